// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dates in the phone's databases count from 2001-01-01 00:00:00 UTC. A value
// that is not a finite number, or whose date lies beyond what QDateTime holds
// (the phone writes such values for unset birthdays, e.g. "inf"), is no date.

#include <QDateTime>
#include <QString>

#include <optional>

namespace Qivo::BackupContents {

// 2001-01-01 00:00:00 UTC.
QDateTime referenceDate();

// The date `seconds` after the reference date (REAL columns: call dates, note
// modification dates, birthdays); none when not finite or out of range.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

// Message dates are integers in seconds or, from 100,000,000,001 on (newer
// systems), in nanoseconds after the reference date; 0 and NULL mean none.
inline constexpr qint64 firstNanosecondMessageDate = 100'000'000'001;
std::optional<QDateTime> messageDate(std::optional<qint64> stored);

// A fixed pattern in the POSIX English locale (ASCII digits, Gregorian), in
// UTC or in this computer's time zone.
struct DateFormat
{
    QString pattern;
    bool utc = false;
    QString format(const QDateTime &date) const;
};

} // namespace Qivo::BackupContents
