// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/AutoBackupPolicy.h"

namespace Qivo::AutoBackupPolicy {
namespace {

double ageSeconds(const QDateTime &date, const QDateTime &now)
{
    return double(date.msecsTo(now)) / 1000.0;
}

} // namespace

bool isDue(const Conditions &c)
{
    const std::optional<qint64> length = intervalSeconds(c.interval);
    if (!length || c.isBusy || !c.lastBackup)
        return false;
    if (ageSeconds(*c.lastBackup, c.now) < double(*length))
        return false;
    if (c.lastAttempt && ageSeconds(*c.lastAttempt, c.now) < double(attemptSpacingSeconds))
        return false;
    // Over the network a backup drains the battery; only a charging phone goes.
    return !c.isWireless || c.isCharging;
}

} // namespace Qivo::AutoBackupPolicy
