// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hardware/HardwareStores.h"

#include "Platform/Workers/Workers.h"

namespace Qivo {

// Hands the blocking baseline and history file work to the state-file worker and returns futures
// at once; the stores hold no data themselves, so a history read queued after a record gets its
// list from the file.
HardwareBaselineStore &HardwareBaselineStore::shared()
{
    static HardwareBaselineStore store;
    return store;
}

QFuture<std::optional<HardwareBaselineFile::Inspection>> HardwareBaselineStore::record(
    const HardwareReport &report, const QString &udid, const QString &path, const QDateTime &now)
{
    // The serials are extracted before the task is queued, and the rest is captured by copy, so
    // nothing refers to the caller's report once this returns.
    return Workers::stateFile([current = partSerials(report), udid, path, now] {
        return HardwareBaselineFile::inspect(path, udid, current, now);
    });
}

BatteryHistoryStore &BatteryHistoryStore::shared()
{
    static BatteryHistoryStore store;
    return store;
}

QFuture<QList<BatterySample>> BatteryHistoryStore::record(
    const BatterySample &sample, const QString &udid, const QString &path, const QDateTime &now)
{
    return Workers::stateFile(
        [sample, udid, path, now] { return BatteryHistoryFile::record(sample, udid, path, now); });
}

QFuture<QList<BatterySample>> BatteryHistoryStore::history(const QString &udid, const QString &path)
{
    return Workers::stateFile([udid, path] { return BatteryHistoryFile::history(udid, path); });
}

} // namespace Qivo
