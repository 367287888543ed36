// SPDX-License-Identifier: GPL-3.0-or-later
// Installing a new device state and the throttled reads that fill the
// pictures and facts of the connected phone.
#include "Device/Completion.h"

#include "Device/DeviceCoordinator.h"
#include "Device/DeviceLog.h"
#include "Platform/Properties/SetIfChanged.h"

#include <QDir>
#include <QFile>

namespace Qivo {

// Publishes a new device state and, when the phone behind it changed, starts a new connection:
// cached values are reset, the stored picture is loaded and the first follow-up reads begin. Each
// read captures the connection id when it starts and compares it when the answer arrives, so a
// late answer from an earlier phone is not shown for the current one. Some reads also compare a
// runtime id or a request id of their own, and some are throttled by an in-flight flag and a start
// time. Photo usage is not started here; its result is merged into the published state.
void DeviceCoordinator::applyDeviceRead(const DeviceState &state)
{
    // Points into m_state, which setState replaces; the UDID is therefore copied out first and the
    // pointer is not used afterwards.
    const ConnectedDevice *old = connectedDevice(m_state);
    const std::optional<QString> oldUdid = old ? std::optional<QString>(old->info.udid) : std::nullopt;
    const ConnectedDevice *incoming = connectedDevice(state);
    const std::optional<QString> newUdid = incoming ? std::optional<QString>(incoming->info.udid) : std::nullopt;
    // The new connection's id is in place before its state is published, so
    // whoever reads the state reads the connection it belongs to.
    if (oldUdid != newUdid)
        setIfChanged(this, m_connectionID, QUuid::createUuid(), &DeviceCoordinator::connectionIDChanged);
    // Runs for the same phone as well, so a new battery level is published, but the return below
    // then keeps the connection id, the pictures and the reads in flight.
    setState(state);
    if (oldUdid == newUdid)
        return;

    beginConnection(newUdid);
    if (onDeviceChange)
        onDeviceChange(newUdid);
    const ConnectedDevice *device = connectedDevice(m_state); // the callback may have moved on
    if (device && !ScreenPictureStore::isFixture(device->info.udid))
        saveAppearance(*device);
    if (!newUdid)
        return;
    // These start only after beginConnection has cleared the in-flight flags and read times; run
    // earlier, they could be held back by the previous phone's throttle.
    refreshScreenshot();
    refreshScreenPicture(Milliseconds(0));
    refreshCableLink();
    refreshIcons();
}

// Everything known about the previous phone goes (its connection id has
// moved on with the state); its reads still in flight are dropped by the new
// identifiers, and their in-flight flags are cleared
// so the new phone's reads start at once.
void DeviceCoordinator::beginConnection(const std::optional<QString> &udid)
{
    m_wirelessMissingSince.reset();
    // A fresh id matches no capture in flight, so an answer still on its way fails the request
    // check in refreshScreenshot.
    setIfChanged(this, m_screenshotRequestID, QUuid::createUuid(), &DeviceCoordinator::screenshotRequestIDChanged);
    setIfChanged(this, m_lastScreenshot, std::optional<QImage>(), &DeviceCoordinator::lastScreenshotChanged);
    setIfChanged(this, m_screenshotError, std::optional<DeviceError>(), &DeviceCoordinator::screenshotErrorChanged);
    setIfChanged(this, m_homeScreen, std::optional<HomeScreen>(), &DeviceCoordinator::homeScreenChanged);

    // The stored picture of this phone, if there is one, is shown until the phone answers. The raw
    // bytes are kept even when they do not decode, because refreshScreenPicture compares against
    // them; without a file both the bytes and the picture are empty.
    m_screenPictureData.reset();
    if (udid && m_screenPictures.directory()) {
        QFile file(
            QDir(*m_screenPictures.directory()).filePath(ScreenPictureStore::stem(*udid) + QLatin1String(".png")));
        if (file.open(QIODevice::ReadOnly))
            m_screenPictureData = file.readAll();
    }
    std::optional<QImage> picture;
    if (m_screenPictureData) {
        QImage decoded = QImage::fromData(*m_screenPictureData);
        if (!decoded.isNull())
            picture = std::move(decoded);
    }
    setIfChanged(this, m_screenPicture, picture, &DeviceCoordinator::screenPictureChanged);
    m_screenPictureReadAt.reset();
    m_isReadingScreenPicture = false;
    setIfChanged(this, m_systemIcons, Icons(), &DeviceCoordinator::systemIconsChanged);
    setIfChanged(this, m_cableLink, std::optional<CableLink>(), &DeviceCoordinator::cableLinkChanged);
    m_cableReadAt.reset();
    m_isReadingCable = false;
    m_photoUsage.reset();
    // The attempt limit counts per connection, so a phone that used up its attempts gets a full
    // set after reconnecting.
    m_photoUsageAttempts = 0;
    m_isReadingPhotoUsage = false;
    setIfChanged(this, m_photoUsageGaveUp, false, &DeviceCoordinator::photoUsageGaveUpChanged);
    // Besides marking a new request, this makes an older photo answer return before it touches the
    // in-flight flag just cleared.
    setIfChanged(this, m_photoUsageRequestID, QUuid::createUuid(), &DeviceCoordinator::photoUsageRequestIDChanged);
}

void DeviceCoordinator::saveAppearance(const ConnectedDevice &device)
{
    // Without a background runner nothing is saved. The job captures its own store and phone
    // values instead of this, so it does not depend on the coordinator still existing.
    if (!m_functions.runDetached)
        return;
    m_functions.runDetached([store = m_screenPictures, phone = ScreenPictureStore::Phone::fromDeviceInfo(device.info)] {
        store.savePhone(phone);
    });
}

// Does nothing without a phone, while a read is in flight, or when the last read started less than
// maximumAge ago. With a maximum age of 5000 ms, a read begun 3000 ms ago is recent enough and one
// begun 6000 ms ago is repeated; zero asks for a read whatever the age.
QFuture<void> DeviceCoordinator::refreshScreenPicture(Milliseconds maximumAge)
{
    Completion done;
    const ConnectedDevice *connected = connectedDevice(m_state);
    if (!connected || m_isReadingScreenPicture)
        return done.finished();
    if (m_screenPictureReadAt && msecsSince(*m_screenPictureReadAt) < maximumAge.count())
        return done.finished();
    const ConnectedDevice device = *connected;
    const QUuid connection = m_connectionID;
    const QUuid runtime = m_runtimeID;
    m_isReadingScreenPicture = true;
    // Stamped at the start and not undone on failure, so a failed read also counts towards the age
    // limit.
    m_screenPictureReadAt = m_functions.now();
    await(m_functions.readScreenPicture(device.info.udid),
        [this, done, device, connection, runtime](const std::optional<QByteArray> &bytes) {
            m_isReadingScreenPicture = false;
            if (m_connectionID != connection || m_runtimeID != runtime || !bytes)
                return;
            // Equal bytes end here, before decoding, signalling or writing to disk. The comparison
            // also covers the bytes beginConnection loaded from the store.
            if (m_screenPictureData == bytes)
                return;
            QImage image = QImage::fromData(*bytes);
            if (image.isNull())
                return;
            // Replaced only once the new bytes have decoded, so a broken answer leaves the
            // previous picture and its bytes in place.
            m_screenPictureData = bytes;
            setIfChanged(this, m_screenPicture, std::optional<QImage>(image), &DeviceCoordinator::screenPictureChanged);
            const auto phone = ScreenPictureStore::Phone::fromDeviceInfo(device.info);
            // The last phone is rebuilt from the same phone record that is saved below, so what is
            // shown now and what is stored carry the same facts.
            setLastPhone(PhonePicture { deviceInfoFromPhone(phone), image });
            if (!ScreenPictureStore::isFixture(device.info.udid) && m_functions.runDetached) {
                m_functions.runDetached(
                    [store = m_screenPictures, picture = *bytes, phone] { store.saveLastPhone(picture, phone); });
            }
        });
    return done.future();
}

// Has no throttle: each call starts a capture, and its new request id makes the answer to an
// earlier call stale. If A is asked before B, only B's answer is used, even when A's arrives last.
QFuture<void> DeviceCoordinator::refreshScreenshot()
{
    Completion done;
    const ConnectedDevice *device = connectedDevice(m_state);
    if (!device)
        return done.finished();
    const QUuid connection = m_connectionID;
    const QUuid runtime = m_runtimeID;
    const QUuid request = QUuid::createUuid();
    setIfChanged(this, m_screenshotRequestID, request, &DeviceCoordinator::screenshotRequestIDChanged);
    await(m_functions.captureScreenshot(device->info.udid),
        [this, done, connection, runtime, request](const DeviceResult<QByteArray> &bytes) {
            if (m_connectionID != connection || m_runtimeID != runtime || m_screenshotRequestID != request)
                return;
            // A failed capture keeps the picture shown; the reader warned.
            if (!bytes) {
                setIfChanged(this, m_screenshotError, std::optional<DeviceError>(bytes.error()),
                    &DeviceCoordinator::screenshotErrorChanged);
                return;
            }
            const QImage image = QImage::fromData(*bytes);
            if (image.isNull()) {
                qCWarning(lcDevice).noquote() << "screenshot of" << bytes->size() << "bytes is no picture";
                setIfChanged(this, m_screenshotError,
                    std::optional<DeviceError>(deviceError(DeviceError::Kind::InvalidReply,
                        QStringLiteral("decode screenshot"), QStringLiteral("%1 bytes").arg(bytes->size()))),
                    &DeviceCoordinator::screenshotErrorChanged);
            } else {
                setIfChanged(
                    this, m_screenshotError, std::optional<DeviceError>(), &DeviceCoordinator::screenshotErrorChanged);
            }
            // An answer that is no picture clears the screenshot, unlike a failed capture, which
            // returned above and left it alone.
            setIfChanged(this, m_lastScreenshot,
                image.isNull() ? std::optional<QImage>() : std::optional<QImage>(image),
                &DeviceCoordinator::lastScreenshotChanged);
        });
    return done.future();
}

// Skipped for a wireless phone, while a read is in flight, and within cableIntervalMs of the last
// start. The start time is set before the answer is known, so failed reads are spaced out as well.
QFuture<void> DeviceCoordinator::refreshCableLink()
{
    Completion done;
    const ConnectedDevice *device = connectedDevice(m_state);
    if (!device || device->isWireless || m_isReadingCable)
        return done.finished();
    if (m_cableReadAt && msecsSince(*m_cableReadAt) < cableIntervalMs)
        return done.finished();
    const QUuid connection = m_connectionID;
    m_isReadingCable = true;
    m_cableReadAt = m_functions.now();
    await(m_functions.readCable(device->info.udid), [this, done, connection](const std::optional<CableLink> &link) {
        m_isReadingCable = false;
        if (m_connectionID != connection)
            return;
        // A failed read clears the facts shown.
        setIfChanged(this, m_cableLink, link, &DeviceCoordinator::cableLinkChanged);
    });
    return done.future();
}

// Neither throttled nor guarded by a flag, so each call asks the phone again; applyDeviceRead
// calls it once per new connection.
QFuture<void> DeviceCoordinator::refreshIcons()
{
    Completion done;
    const ConnectedDevice *device = connectedDevice(m_state);
    if (!device)
        return done.finished();
    const QUuid connection = m_connectionID;
    await(
        m_functions.readIcons(device->info.udid, systemIconBundleIds()), [this, done, connection](const Icons &icons) {
            if (m_connectionID == connection)
                setIfChanged(this, m_systemIcons, icons, &DeviceCoordinator::systemIconsChanged);
        });
    return done.future();
}

// Needs a phone on the cable. An overlapping call is not refused: it takes over the request id,
// and the earlier answer is then ignored, though both calls count as attempts.
QFuture<void> DeviceCoordinator::refreshPhotoUsage()
{
    Completion done;
    const ConnectedDevice *device = connectedDevice(m_state);
    if (!device || device->isWireless)
        return done.finished();
    const QString udid = device->info.udid;
    const QUuid connection = m_connectionID;
    const QUuid runtime = m_runtimeID;
    const QUuid request = QUuid::createUuid();
    setIfChanged(this, m_photoUsageRequestID, request, &DeviceCoordinator::photoUsageRequestIDChanged);
    ++m_photoUsageAttempts;
    m_isReadingPhotoUsage = true;
    await(m_functions.readPhotoUsage(udid),
        [this, done, udid, connection, runtime, request](const std::optional<qint64> &bytes) {
            // A newer request or a new connection owns the in-flight flag.
            if (m_photoUsageRequestID != request)
                return;
            m_isReadingPhotoUsage = false;
            if (!bytes) {
                // The attempt was counted before the read began, so with a limit of 3 the third
                // failure is the one that gives up.
                if (m_connectionID == connection && m_photoUsageAttempts >= photoUsageAttemptLimit)
                    setIfChanged(this, m_photoUsageGaveUp, true, &DeviceCoordinator::photoUsageGaveUpChanged);
                return;
            }
            if (m_connectionID != connection || m_runtimeID != runtime)
                return;
            // The state may have been replaced while the read ran, so the phone is looked up again
            // instead of using the pointer from the start.
            const ConnectedDevice *current = connectedDevice(m_state);
            if (!current || current->info.udid != udid)
                return;
            m_photoUsage = PhotoUsage { udid, *bytes };
            // Works on a copy because current points into the state that setState replaces.
            // Without storage facts the byte count is kept only in m_photoUsage.
            ConnectedDevice updated = *current;
            if (updated.storage)
                updated.storage->photoBytes = *bytes;
            setState(DeviceStates::Connected { updated });
        });
    return done.future();
}

} // namespace Qivo
