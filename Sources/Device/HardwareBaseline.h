// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/HardwareReport.h"

#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace Qivo {

// The part serials of one phone as first seen. Comparing a fresh report with
// it reveals replaced parts; a replaced part keeps being reported against the
// serial first seen.
struct HardwareBaseline
{
    QDateTime firstSeen;
    QMap<QString, QString> serials; // part id -> serial
    std::optional<QMap<QString, QDateTime>> recorded; // part id -> when a later part appeared

    bool operator==(const HardwareBaseline &) const = default;

    // A baseline with no parts yet, created at `now` (to whole seconds, as
    // the file keeps it).
    static HardwareBaseline created(const QDateTime &now);

    // Ids whose stored serial differs from the current one. New ids and ids
    // missing from the current serials are not changes.
    QSet<QString> changedPartIDs(const QMap<QString, QString> &current) const;
    // A copy that gains every id not yet known; ids gained after `firstSeen`
    // are dated in `recorded`. Known serials are never replaced.
    HardwareBaseline merge(const QMap<QString, QString> &current, const QDateTime &date) const;
};

// Part id -> serial of a report: its components (the first of a repeated id
// wins) and "battery" when the battery has a serial.
QMap<QString, QString> partSerials(const HardwareReport &report);

// The file "HardwareBaselines.json": one object from phone UDID to baseline,
// pretty-printed, keys sorted, dates as ISO-8601 UTC text.
class HardwareBaselineFile
{
public:
    // "<application data>/Qivo/HardwareBaselines.json"; checks nothing.
    static QString defaultPath();

    struct Loaded
    {
        QMap<QString, HardwareBaseline> baselines; // every entry that decoded
        // False when the file held data that could not be read and could not
        // be moved aside either: saving would destroy it, so it must not happen.
        bool writable = true;
        // Where an undecodable file (or one with undecodable entries) was moved.
        std::optional<QString> setAsidePath;
    };

    // A missing file is an empty set. A file that does not decode, or holds
    // entries that do not, is moved aside (beside it, stamped with `now`)
    // before anything is written over it; every entry that decodes is kept.
    static Loaded load(const QString &path, const QDateTime &now);
    // Writes atomically; reports nothing, and leaves the old file on failure.
    static void save(const QMap<QString, HardwareBaseline> &baselines, const QString &path);

    static QByteArray encode(const QMap<QString, HardwareBaseline> &baselines);
    static std::optional<HardwareBaseline> decodeEntry(const QJsonValue &value);

    // What one inspection found: the parts whose serial differs from the
    // baseline, and for every current part when it entered the baseline.
    struct Inspection
    {
        QSet<QString> changed;
        QMap<QString, QDateTime> recordedDates;
        bool operator==(const Inspection &) const = default;
    };
    // One inspection of one phone with a single timestamp for the new
    // baseline and its merge: load, compare, merge, save. None when the
    // stored baselines could not be read and had to be left untouched (then
    // nothing was compared, and nothing written).
    static std::optional<Inspection> inspect(
        const QString &path, const QString &udid, const QMap<QString, QString> &current, const QDateTime &now);
};

} // namespace Qivo
