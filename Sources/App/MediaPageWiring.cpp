// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MediaPageWiring.h"

#include "App/AppState.h"
#include "App/DuplicateScanWiring.h"
#include "App/MaintenanceLedger.h"
#include "Apps/Model/AppsViewModel.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/Pages/DecodedPhoto.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"
#include "Previews/FileThumbnails.h"

#include <QPointer>

namespace Qivo {

// Builds the media model and the phone object of the media page out of the application state.
// makeMediaModel packs the state's services into callbacks that the model calls when it needs
// them. wireMediaPage works the other way: it listens to the device coordinator and the apps model
// and pushes their values through setPhone and setAppNames. Both results are created with the
// state as their parent or owner argument.
void MediaPagePhone::setPhone(bool connected, bool wireless, const QString &udid, const QString &connectionID)
{
    if (connected == m_connected && wireless == m_wireless && udid == m_udid && connectionID == m_connectionID)
        return;
    m_connected = connected;
    m_wireless = wireless;
    m_udid = udid;
    m_connectionID = connectionID;
    // Emitted once, after all four fields are stored, so a listener never reads a new UDID beside
    // the old connection ID.
    Q_EMIT changed();
}

void MediaPagePhone::setAppNames(const QVariantMap &names)
{
    setIfChanged(this, m_appNames, names, &MediaPagePhone::appNamesChanged);
}

// The scanner is made first because the preview callback captures its previews object and the
// model is constructed over it.
MediaViewModel *makeMediaModel(AppState &state)
{
    // A copy made for viewing gives the grid its own, larger thumbnail.
    Clock *clock = state.environment().mediaClock;
    auto *scanner = new MediaScanner(clock ? *clock : Clock::system(), {},
        FileThumbnailer { [](const QString &name) { return canMakeFileThumbnail(name); },
            [](const QUrl &url, const QString &id) { return makeFileThumbnail(url, id); } });

    MediaViewModel::Environment env;
    const QPointer<AppState> self(&state);
    // Once the state is gone this answers false, so no operation is allowed to start.
    env.canStartOperation = [self] { return self && self->canStartDeviceOperation(); };
    const QPointer<MaintenanceLedger> ledger(&MaintenanceLedger::shared());
    env.recordCleanup = [ledger](qint64 freedBytes, qint64 photosRemoved, const QString &udid) {
        if (ledger)
            ledger->recordCleanup(freedBytes, photosRemoved, udid);
    };
    env.recordTransfer = [ledger](qint64 bytes, const QString &udid) {
        if (ledger)
            ledger->recordTransfer(bytes, udid);
    };
    env.loadPhotoLibrary = state.environment().loadPhotoLibrary;
    // A loader given by the state's environment wins; the real photo library reader is only the
    // fallback.
    if (!env.loadPhotoLibrary)
        env.loadPhotoLibrary = [](const QString &udid) { return PhotoLibraryReader::load(udid); };
    env.makeDuplicateScan = duplicateScanMaker(Clock::system());
    // Items are copied off the phone for viewing by the model's own scanner.
    env.preparePreview = [previews = &scanner->previews()](const MediaItem &item) { return previews->prepare(item); };
    // The viewer decodes the neighbours the model has prepared ahead, into
    // the one cache the viewer draws from.
    env.prefetchDecodedPhoto = [](const MediaPreviewResource &resource) {
        // The second argument is true for photos only, which tells the cache which kind of file it
        // is given.
        DecodedPhotoCache::shared().prefetch(resource.fileURL, resource.type == MediaItem::MediaType::Photo);
    };
    env.clearDecodedPhotos = [] { DecodedPhotoCache::shared().clear(); };
    env.releaseFreeMemory = [] { releaseFreeMemory(); };
    env.settings = state.environment().mediaSettings;
    return new MediaViewModel(scanner, std::move(env), &state);
}

MediaPagePhone *wireMediaPage(AppState &state)
{
    auto *phone = new MediaPagePhone(&state);
    DeviceCoordinatorPort *port = state.deviceCoordinator();
    const auto follow = [phone, port] {
        // Kept in a local so that the device pointer taken from it is used while the state is
        // still alive.
        const DeviceState deviceState = port->state();
        const ConnectedDevice *device = connectedDevice(deviceState);
        // Without a connected device this passes false, false and two empty strings, so the
        // connection ID reads as empty and not as the text of a null UUID.
        phone->setPhone(device != nullptr, device && device->isWireless, device ? device->info.udid : QString(),
            device ? port->connectionID().toString(QUuid::WithoutBraces) : QString());
    };
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, phone, follow);
    // Supplies the starting values, as stateChanged covers only what happens afterwards.
    follow();

    AppsViewModel *apps = state.apps();
    const auto names = [phone, apps] {
        // Built afresh each time, so the name of a removed app does not linger.
        QVariantMap map;
        for (const InstalledApp &app : apps->apps())
            map.insert(app.id, app.name);
        phone->setAppNames(map);
    };
    QObject::connect(apps, &AppsViewModel::appsChanged, phone, names);
    names();

    return phone;
}

} // namespace Qivo

#include "moc_MediaPageWiring.cpp"
