// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/HardwareBaseline.h"
#include "Hardware/BatteryHistory.h"

#include <QFuture>

namespace Qivo {

// The part-serial baselines of every phone. Calls run one at a time, in the
// order made, on the state-file worker, so two inspections never interleave
// their read-modify-write of the file; file errors never reach the caller.
class HardwareBaselineStore
{
public:
    static HardwareBaselineStore &shared();
    // Compares the report's part serials with the phone's baseline and merges
    // the new parts in, dated `now`; none when the file could not be read
    // and was left alone.
    QFuture<std::optional<HardwareBaselineFile::Inspection>> record(
        const HardwareReport &report, const QString &udid, const QString &path, const QDateTime &now);
};

// The day samples of every phone's battery, on the same worker.
class BatteryHistoryStore
{
public:
    static BatteryHistoryStore &shared();
    QFuture<QList<BatterySample>> record(
        const BatterySample &sample, const QString &udid, const QString &path, const QDateTime &now);
    QFuture<QList<BatterySample>> history(const QString &udid, const QString &path);
};

} // namespace Qivo
