// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Service/BackupSettings.h"

#include <QDateTime>

#include <optional>

namespace Qivo::AutoBackupPolicy {

// What decides whether one phone is due for an automatic backup.
struct Conditions
{
    AutoBackupInterval interval = AutoBackupInterval::Off; // the setting in force
    QDateTime now; // the moment of evaluation
    std::optional<QDateTime> lastBackup; // newest stored backup of the phone
    std::optional<QDateTime> lastAttempt; // last automatic start for the phone
    bool isWireless = false; // reached over the network, not by cable
    bool isCharging = false;
    bool isBusy = false; // the application cannot start a device operation now
    bool operator==(const Conditions &) const = default;
};

// The gap an automatic attempt keeps from the next, whatever its outcome.
inline constexpr qint64 attemptSpacingSeconds = 3600;

// Due only when the interval is on, nothing else runs, the phone has a stored
// backup at least one interval old, the last attempt is at least an hour old
// and a network phone is charging. A phone's first backup is never automatic.
// Ages are `now` minus the date, so a date in the future is never old enough.
bool isDue(const Conditions &conditions);

} // namespace Qivo::AutoBackupPolicy
