// SPDX-License-Identifier: GPL-3.0-or-later
// The coordinator's real device functions: each blocking read runs on a
// worker thread and its value comes back through the future. Listing and the
// polling round's reads share the detection thread; the follow-up reads and
// the picture writes run as short jobs, so neither waits behind the other or
// behind a transfer.
#include "Device/ConnectedDeviceReader.h"
#include "Device/DeviceCoordinator.h"
#include "DeviceServices/ScreenCapture.h"
#include "DeviceServices/SpringboardReader.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/Workers.h"

#include <QGuiApplication>
#include <QTimer>

namespace Qivo {

namespace {

constexpr int homeScreenIconBudget = 64;

// Test fixtures never reach a device: their one-shot reads give nothing at once.
template <typename T, typename Read> std::function<QFuture<std::optional<T>>(const QString &)> fixtureSafe(Read read)
{
    return [read](const QString &udid) -> QFuture<std::optional<T>> {
        if (ScreenPictureStore::isFixture(udid))
            return QtFuture::makeReadyFuture(std::optional<T>());
        return Workers::shortJob([read, udid] { return std::optional<T>(read(udid)); });
    };
}

} // namespace

DeviceCoordinator::Functions DeviceCoordinator::Functions::defaults()
{
    Functions f;
    f.findDevices = [] { return Workers::detection(&DeviceListing::listPhones); };
    f.readDevice = [](const QString &udid, bool wireless) {
        return Workers::detection(
            [udid, wireless] { return ConnectedDeviceReader::readConnectedDevice(udid, wireless); });
    };
    f.captureScreenshot = [](const QString &udid) -> QFuture<DeviceResult<QByteArray>> {
        if (ScreenPictureStore::isFixture(udid))
            return QtFuture::makeReadyFuture(
                DeviceResult<QByteArray>(deviceError(DeviceError::Kind::NoDevice, QStringLiteral("fixture phone"))));
        return Workers::shortJob(&ScreenCapture::takeScreenshot, udid);
    };
    f.readHomeScreen = fixtureSafe<HomeScreen>(
        [](const QString &udid) { return SpringboardReader::readHomeScreen(udid, homeScreenIconBudget); });
    f.readScreenPicture = fixtureSafe<QByteArray>(&SpringboardReader::readWallpaperPreview);
    f.readCable = fixtureSafe<CableLink>([](const QString &udid) { return CableLink::read(udid); });
    f.readIcons = [](const QString &udid, const QStringList &ids) -> QFuture<Icons> {
        if (ScreenPictureStore::isFixture(udid))
            return QtFuture::makeReadyFuture(Icons());
        return Workers::shortJob([udid, ids] {
            const QString placeholder = Settings::standard().springboardPlaceholderBundleId().value_or(
                QLatin1String(SpringboardReader::defaultPlaceholderBundleId));
            return SpringboardReader::readHomeScreenIcons(udid, int(ids.size()) + 1, ids, placeholder)
                .value_or(Icons());
        });
    };
    f.readPhotoUsage = fixtureSafe<qint64>(&DeviceListing::readPhotoUsage);
    f.readSummary = [](const QString &udid) { return Workers::detection(&DeviceListing::readSummary, udid); };
    f.now = &QDateTime::currentDateTimeUtc;
    f.schedule = [](Milliseconds delay, std::function<void()> run) {
        QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(run));
    };
    f.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    f.runDetached = [](std::function<void()> write) { WorkerPools::shared().shortJobs().start(std::move(write)); };
    f.loadPreferredUDID = [] { return Settings::standard().stringValue(SettingsKey::preferredDeviceUDID); };
    f.storePreferredUDID
        = [](const QString &udid) { Settings::standard().setValue(SettingsKey::preferredDeviceUDID, udid); };
    return f;
}

} // namespace Qivo
