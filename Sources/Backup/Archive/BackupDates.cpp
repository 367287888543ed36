// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupDates.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace Qivo::BackupContents {

namespace {

// Turns the phone's date numbers into UTC date-times and prints dates by a fixed pattern.
// messageDate only settles the unit of a stored value; the range checks are left to
// dateFromReferenceSeconds, which it calls either way.
constexpr qint64 referenceMSecsSinceEpoch = 978'307'200'000;
// Well inside qint64 milliseconds, so the sum below cannot overflow.
constexpr double maxAbsoluteMSecs = 9.0e18;

} // namespace

QDateTime referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(referenceMSecsSinceEpoch, QTimeZone::utc());
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // Rounds to the earlier millisecond, also before the reference date: -0.0005 s becomes -1 ms.
    // Infinity and NaN pass through floor and are caught below.
    const double msecs = std::floor(seconds * 1000.0);
    if (!std::isfinite(msecs) || std::fabs(msecs) > maxAbsoluteMSecs)
        return std::nullopt;
    const qint64 sinceEpoch = qint64(msecs) + referenceMSecsSinceEpoch;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(sinceEpoch, QTimeZone::utc());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDateTime> messageDate(std::optional<qint64> stored)
{
    if (!stored || *stored == 0)
        return std::nullopt;
    // Negative values take this branch as well, so the unsigned cast below only sees positive
    // ones.
    if (*stored < firstNanosecondMessageDate)
        return dateFromReferenceSeconds(double(*stored));
    return dateFromReferenceSeconds(double(quint64(*stored)) / 1'000'000'000.0);
}

QString DateFormat::format(const QDateTime &date) const
{
    const QDateTime shown = utc ? date.toUTC() : date.toLocalTime();
    return QLocale::c().toString(shown, pattern);
}

} // namespace Qivo::BackupContents
