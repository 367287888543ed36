#include "App/MediaPageWiring.h"

#include "App/AppState.h"
#include "Apps/Model/AppsViewModel.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/Pages/DecodedPhoto.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Previews/FileThumbnails.h"

namespace Qivo {

void MediaPagePhone::setPhone(bool connected, bool wireless, const QString &udid, const QString &connectionID)
{
    if (connected == m_connected && wireless == m_wireless && udid == m_udid && connectionID == m_connectionID)
        return;
    m_connected = connected;
    m_wireless = wireless;
    m_udid = udid;
    m_connectionID = connectionID;
    Q_EMIT changed();
}

void MediaPagePhone::setAppNames(const QVariantMap &names)
{
    setIfChanged(this, m_appNames, names, &MediaPagePhone::appNamesChanged);
}

MediaPagePhone *wireMediaPage(AppState &state)
{
    auto *phone = new MediaPagePhone(&state);
    DeviceCoordinatorPort *port = state.deviceCoordinator();
    const auto follow = [phone, port] {
        const DeviceState deviceState = port->state();
        const ConnectedDevice *device = connectedDevice(deviceState);
        phone->setPhone(device != nullptr, device && device->isWireless, device ? device->info.udid : QString(),
            device ? port->connectionID().toString(QUuid::WithoutBraces) : QString());
    };
    QObject::connect(port, &DeviceCoordinatorPort::stateChanged, phone, follow);
    follow();

    AppsViewModel *apps = state.apps();
    const auto names = [phone, apps] {
        QVariantMap map;
        for (const InstalledApp &app : apps->apps())
            map.insert(app.id, app.name);
        phone->setAppNames(map);
    };
    QObject::connect(apps, &AppsViewModel::appsChanged, phone, names);
    names();

    // The viewer decodes the neighbours the model has prepared ahead, into
    // the one cache the viewer draws from.
    MediaViewModel *media = state.media();
    media->prefetchDecodedPhoto = [](const MediaPreviewResource &resource) {
        DecodedPhotoCache::shared().prefetch(resource.fileURL, resource.type == MediaItem::MediaType::Photo);
    };
    media->clearDecodedPhotos = [] { DecodedPhotoCache::shared().clear(); };

    // Items are copied off the phone for viewing by the scanner itself, and
    // the copy's own thumbnail replaces the grid's smaller one.
    MediaScanner *scanner = media->scanner();
    media->preparePreview = [scanner](const MediaItem &item) { return scanner->preparePreview(item); };
    scanner->canMakeFileThumbnail = [](const QString &name) { return canMakeFileThumbnail(name); };
    scanner->makeFileThumbnail = [](const QUrl &url, const QString &id) { return makeFileThumbnail(url, id); };
    return phone;
}

} // namespace Qivo
