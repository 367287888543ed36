// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDevices.h"

#include <gtest/gtest.h>

namespace QivoTest {

using namespace Qivo;

// Stands in for real phones when a DeviceCoordinator is tested. Two helpers build a device record
// and a successful read of it, and functions() returns a set of callbacks that answer from the
// fields of FakeDevices. Calls that reach for a phone are logged as text, so a test can compare
// their order. Timed and detached work is stored instead of run, which leaves the test to decide
// when it happens.
ConnectedDevice phoneDevice(const QString &udid, bool wireless, const QString &name)
{
    ConnectedDevice device;
    device.info.udid = udid;
    device.info.name = name.isEmpty() ? QStringLiteral("Phone ") + udid : name;
    device.info.productType = QStringLiteral("iPhone15,2");
    device.info.deviceEnclosureColor = QStringLiteral("1");
    device.isWireless = wireless;
    device.battery = BatteryInfo {};
    device.battery->currentCapacity = 80;
    device.storage = StorageInfo {};
    device.storage->totalBytes = 128;
    device.storage->usedBytes = 64;
    return device;
}

DeviceRead deviceRead(const QString &udid, bool wireless, const QString &name)
{
    return DeviceReads::Device { phoneDevice(udid, wireless, name) };
}

// The callbacks hold a pointer to this object, so it must outlive the coordinator that uses them.
// They read its fields when called, so a test can change an answer between calls.
DeviceCoordinator::Functions FakeDevices::functions()
{
    const auto log = [this](const QString &call) { calls.append(call); };
    DeviceCoordinator::Functions f;
    f.findDevices = [this, log] {
        log(QStringLiteral("find"));
        // The answer goes through a holder of its own, as do several others below, while summaries
        // and icons are returned as futures that are already finished.
        return findHeld.answer({ listed, service });
    };
    f.readDevice = [this, log](const QString &udid, bool wireless) {
        log(QStringLiteral("read ") + udid + (wireless ? QStringLiteral(" network") : QStringLiteral(" usb")));
        const auto found = reads.find(udid);
        // A phone without a prepared read counts as unreadable, so a test has to enter each one it
        // wants to be read.
        return readHeld.answer(found != reads.end() ? found->second : DeviceRead(DeviceReads::Unreadable {}));
    };
    f.captureScreenshot = [this, log](const QString &udid) {
        log(QStringLiteral("screenshot ") + udid);
        return screenshotHeld.answer(screenshot);
    };
    f.readHomeScreen = [log](const QString &udid) {
        log(QStringLiteral("homescreen ") + udid);
        return QtFuture::makeReadyFuture(std::optional<HomeScreen>());
    };
    f.readScreenPicture = [this, log](const QString &udid) {
        log(QStringLiteral("wallpaper ") + udid);
        return wallpaperHeld.answer(wallpaper);
    };
    f.readCable = [this, log](const QString &udid) {
        log(QStringLiteral("cable ") + udid);
        return cableHeld.answer(cable);
    };
    f.readIcons = [this, log](const QString &udid, const QStringList &ids) {
        // The log has the number of ids and not the ids themselves.
        log(QStringLiteral("icons ") + udid + QLatin1Char(' ') + QString::number(ids.size()));
        return QtFuture::makeReadyFuture(icons);
    };
    f.readPhotoUsage = [this, log](const QString &udid) {
        log(QStringLiteral("photos ") + udid);
        return photoHeld.answer(photoUsage);
    };
    f.readSummary = [this, log](const QString &udid) {
        log(QStringLiteral("summary ") + udid);
        const auto found = summaries.find(udid);
        return QtFuture::makeReadyFuture(found != summaries.end() ? found->second : DeviceCoordinator::Summary {});
    };
    f.now = [this] { return clock; };
    f.schedule = [this](DeviceCoordinator::Milliseconds delay, std::function<void()> run) {
        // Any other delay fails the test, so polling is the one use of the timer accepted here.
        EXPECT_EQ(delay, DeviceCoordinator::pollInterval);
        scheduled.push_back(std::move(run));
    };
    f.isApplicationActive = [this] { return applicationActive; };
    f.runDetached = [this](std::function<void()> write) { detached.push_back(std::move(write)); };
    f.loadPreferredUDID = [this] { return storedPreferred; };
    f.storePreferredUDID = [this](const QString &udid) {
        storedPreferred = udid;
        // Keeps each write in order, so that a repeated or needless store can be noticed, which
        // the last value alone would hide.
        preferredWrites.append(udid);
    };
    return f;
}

} // namespace QivoTest
