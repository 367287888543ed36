// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupEstimate.h"

#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/Localized.h"

namespace Qivo::BackupEstimate {

using DesignSystem::DesignTokens;

// Splits the used storage of a connected phone into the parts a first backup would hold, and adds
// those parts up to one byte count. bytes() builds on segments() and falls back to the plain
// storage figures when there are no app sizes, so such a phone can still get a number. Both work
// on the snapshots passed in and keep no state.
std::optional<QList<BackupBreakdownLayout::Segment>> segments(
    const std::optional<ConnectedDevice> &device, const AppsSnapshot &apps)
{
    if (!device || !device->storage)
        return std::nullopt;
    const std::optional<QList<AppSize>> sized = apps.sizedApps(device->info.udid);
    if (!sized)
        return std::nullopt;
    qint64 appsTotal = 0;
    qint64 dataTotal = 0;
    for (const AppSize &app : *sized) {
        appsTotal += app.total();
        dataTotal += app.dataBytes.value_or(0);
    }
    const StorageInfo &storage = *device->storage;
    // The split needs the whole app sizes, while the apps segment takes only their data: an app
    // with a total() of 300 MB and 50 MB in dataBytes adds 50 MB to the estimate.
    const StorageBreakdown split = storage.breakdown(appsTotal, storage.photoBytes);
    QList<BackupBreakdownLayout::Segment> result;
    result.append(
        { QStringLiteral("apps"), localized(u"backup.category.appData"), DesignTokens::storageApps(), dataTotal });
    if (storage.photoBytes)
        result.append({ QStringLiteral("photos"), localized(u"backup.category.photosVideos"),
            DesignTokens::storagePhotos(), split.photos.value_or(0) });
    result.append({ QStringLiteral("rest"),
        storage.photoBytes ? localized(u"dashboard.storage.other") : localized(u"dashboard.storage.rest"),
        DesignTokens::storageOther(), split.other });
    return result;
}

std::optional<qint64> bytes(const std::optional<ConnectedDevice> &device, const AppsSnapshot &apps)
{
    qint64 estimate = 0;
    if (const auto parts = segments(device, apps)) {
        for (const BackupBreakdownLayout::Segment &part : *parts)
            estimate += part.bytes;
    } else if (device && device->storage) {
        // 60 GB used with 12 GB of system gives 48 GB; an unreported system size takes nothing
        // off.
        estimate = device->storage->usedBytes - device->storage->systemBytes.value_or(0);
    } else {
        return std::nullopt;
    }
    if (estimate <= 0)
        return std::nullopt;
    return estimate;
}

} // namespace Qivo::BackupEstimate
