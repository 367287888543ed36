// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace Qivo {

// One day's battery reading of a phone.
struct BatterySample
{
    QString day; // "yyyy-MM-dd" in the computer's time zone when it was taken
    qint64 maximumCapacityPercent = 0;
    std::optional<qint64> cycleCount;
    bool operator==(const BatterySample &) const = default;
};

// The day of `time` in its own time zone as a sample files it.
QString batteryDayText(const QDateTime &time);
// Local midnight of a sample's day; none for a text that is not such a day.
std::optional<QDateTime> batteryDayStart(const QString &day);

// "BatteryHistory.json": one object from phone UDID to that phone's samples,
// ascending by day, compact with keys sorted. Blocking; the store below runs
// it off the main thread.
namespace BatteryHistoryFile {

// The most samples kept for one phone: the newest days, about five years.
inline constexpr int sampleLimit = 1830;

struct Loaded
{
    QMap<QString, QList<BatterySample>> histories; // every phone and sample that decoded
    // False when the file held data that could not be read and could not be
    // copied aside either: a save would destroy it, so none may happen.
    bool writable = true;
    std::optional<QString> setAsidePath; // where an undecodable file was copied
};

// A missing file holds nothing. A file with anything that does not decode (a
// phone's list, one sample) is copied aside, stamped with `now`, before
// anything is written over it; every phone and sample that decodes is kept.
Loaded load(const QString &path, const QDateTime &now);
QByteArray encode(const QMap<QString, QList<BatterySample>> &histories);

// The phone's list with `sample` merged in: the day's earlier samples
// replaced, in day order, the newest `sampleLimit`. Writes only when the
// list changed and the file may be written.
QList<BatterySample> record(
    const BatterySample &sample, const QString &udid, const QString &path, const QDateTime &now);
// The phone's stored list as it is in the file, or an empty list.
QList<BatterySample> history(const QString &udid, const QString &path);

} // namespace BatteryHistoryFile

} // namespace Qivo
