// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Page/BackupBreakdownLayout.h"
#include "Dashboard/AppSizes.h"
#include "Device/DeviceState.h"

#include <QList>

#include <optional>

// What a phone's first backup is expected to hold and take.
namespace Qivo::BackupEstimate {

// The app data, the photos and videos (when the phone reports their size)
// and the rest of the used storage; none without a phone, its storage or
// its sized apps.
std::optional<QList<BackupBreakdownLayout::Segment>> segments(
    const std::optional<ConnectedDevice> &device, const AppsSnapshot &apps);

// The sum of the segments; without them the used bytes less the system's;
// none when that is not above 0.
std::optional<qint64> bytes(const std::optional<ConnectedDevice> &device, const AppsSnapshot &apps);

} // namespace Qivo::BackupEstimate
