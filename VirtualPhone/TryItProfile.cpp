// The phone of the README's "Trying it without a phone": every page has
// something real to show, and the storage it claims is what it holds, so a
// backup fits on an ordinary laptop.
#include "CameraRoll.h"
#include "DuplicateRoll.h"
#include "Installation.h"
#include "PhotoLibrary.h"
#include "Profile.h"

namespace VirtualPhone {

namespace {

// After the camera roll's own numbers (a moment takes at most three).
constexpr int duplicateRollFirstNumber = 500;

qint64 treeBytes(const FileTree &tree)
{
    qint64 bytes = 0;
    for (const auto &[path, content] : tree)
        bytes += content.size();
    return bytes;
}

} // namespace

qint64 tryItContentBytes(const Profile &profile)
{
    qint64 bytes = treeBytes(profile.media) + treeBytes(profile.backup.content) + treeBytes(profile.crashLogs);
    for (const App &app : profile.apps) {
        bytes += app.info.value(QStringLiteral("StaticDiskUsage")).toLongLong()
            + app.info.value(QStringLiteral("DynamicDiskUsage")).toLongLong() + treeBytes(app.container);
    }
    return bytes;
}

Profile tryItProfile(CameraRoll *madeRoll)
{
    CameraRollOptions options;
    options.moments = 36;
    CameraRoll roll = makeCameraRoll(options);
    DuplicateRollOptions duplicates;
    duplicates.count = 120;
    addDuplicateRoll(roll, makeDuplicateRoll(duplicates), duplicateRollFirstNumber);

    Profile profile = withStoreApps(cameraRollAndLibraryProfile(roll), StoreIcons::Drawn);
    profile.root.insert(QStringLiteral("DeviceName"), QStringLiteral("Try-It iPhone"));

    // What it claims is what it holds: the data partition's use is the
    // content (no purgeable space), photos and apps as they are.
    qint64 cameraBytes = 0;
    for (const CameraRollFile &file : roll.files)
        cameraBytes += file.bytes.size();
    qint64 appBytes = 0;
    for (const App &app : profile.apps)
        appBytes += app.info.value(QStringLiteral("StaticDiskUsage")).toLongLong()
            + app.info.value(QStringLiteral("DynamicDiskUsage")).toLongLong();
    const qint64 total = 64000000000ll;
    const qint64 system = 9600000000ll;
    const qint64 available = total - system - tryItContentBytes(profile);
    profile.purgeableBytes = 0;
    for (const char *name : { "com.apple.disk_usage", "com.apple.disk_usage.factory" }) {
        QVariantMap &usage = profile.domains[QLatin1String(name)];
        usage.insert(QStringLiteral("TotalDiskCapacity"), total);
        usage.insert(QStringLiteral("TotalSystemCapacity"), system);
        usage.insert(QStringLiteral("TotalDataCapacity"), total - system);
        usage.insert(QStringLiteral("TotalDataAvailable"), available);
        usage.insert(QStringLiteral("AmountDataAvailable"), available);
        usage.insert(QStringLiteral("AmountDataReserved"), qlonglong(0));
    }
    QVariantMap &factory = profile.domains[QStringLiteral("com.apple.disk_usage.factory")];
    factory.insert(QStringLiteral("PhotoUsage"), treeBytes(profile.media));
    factory.insert(QStringLiteral("CameraUsage"), cameraBytes);
    factory.insert(QStringLiteral("MobileApplicationUsage"), appBytes);
    if (madeRoll)
        *madeRoll = std::move(roll);
    return profile;
}

} // namespace VirtualPhone
