// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Qivo {

class Settings;

// The last successful backup run of one phone, kept per UDID in the stored
// setting `backupRunStats`: a map from UDID to the JSON of the record
// ({"finishedAt": seconds since 2001-01-01 00:00:00 UTC, "files": integer,
// "duration": seconds}) as a byte array.
struct BackupRunStats
{
    QDateTime finishedAt; // millisecond precision survives storing
    qint64 files = 0; // files counted during the run
    double duration = 0; // seconds

    // The phone's record, or none: when the setting is missing, when any of
    // its values is not a byte array (then no phone has one), when the phone
    // has no entry or its entry is not such JSON (warned once per read).
    static std::optional<BackupRunStats> load(const QString &udid, const Settings &settings);
    // Replaces the phone's entry and writes the whole map back. A map that
    // load() could not read is started afresh, losing the other phones'
    // entries. A record JSON cannot hold (a time or duration that is not
    // finite, or a time out of range) removes the phone's entry instead, with
    // a warning.
    static void save(const BackupRunStats &stats, const QString &udid, Settings &settings);

    bool operator==(const BackupRunStats &) const = default;
};

} // namespace Qivo
