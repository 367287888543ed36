// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/RelativeDateText.h"

#include "Platform/Text/Localized.h"

#include <array>
#include <cstdlib>

namespace Qivo {

namespace {

// Turns the distance between two moments into a localized phrase. relativeDateText puts the
// earlier moment first, measures seconds and whole calendar months, and takes the largest unit
// that fits at least once; usesSingular and key then choose the table entry that the count is
// formatted into. The enumerators index the rows of the key table, so their order and the rows
// must change together.
enum class Unit { Second, Minute, Hour, Day, Week, Month, Year };

// Each key is spelled out for the key check of the string tables.
QStringView key(Unit unit, bool future, bool singular)
{
    static const std::array<std::array<QStringView, 4>, 7> keys { {
        { textKey(u"relativeDate.past.second.one"), textKey(u"relativeDate.past.second.other"),
            textKey(u"relativeDate.future.second.one"), textKey(u"relativeDate.future.second.other") },
        { textKey(u"relativeDate.past.minute.one"), textKey(u"relativeDate.past.minute.other"),
            textKey(u"relativeDate.future.minute.one"), textKey(u"relativeDate.future.minute.other") },
        { textKey(u"relativeDate.past.hour.one"), textKey(u"relativeDate.past.hour.other"),
            textKey(u"relativeDate.future.hour.one"), textKey(u"relativeDate.future.hour.other") },
        { textKey(u"relativeDate.past.day.one"), textKey(u"relativeDate.past.day.other"),
            textKey(u"relativeDate.future.day.one"), textKey(u"relativeDate.future.day.other") },
        { textKey(u"relativeDate.past.week.one"), textKey(u"relativeDate.past.week.other"),
            textKey(u"relativeDate.future.week.one"), textKey(u"relativeDate.future.week.other") },
        { textKey(u"relativeDate.past.month.one"), textKey(u"relativeDate.past.month.other"),
            textKey(u"relativeDate.future.month.one"), textKey(u"relativeDate.future.month.other") },
        { textKey(u"relativeDate.past.year.one"), textKey(u"relativeDate.past.year.other"),
            textKey(u"relativeDate.future.year.one"), textKey(u"relativeDate.future.year.other") },
    } };
    // Columns run past one, past other, future one, future other: a future plural is 2 + 1 = 3.
    return keys[size_t(unit)][size_t((future ? 2 : 0) + (singular ? 0 : 1))];
}

// Whole calendar months from `from` to a later `to`, in local time.
qint64 wholeMonths(const QDateTime &from, const QDateTime &to)
{
    const QDate a = from.date();
    const QDate b = to.date();
    qint64 months = qint64(b.year() - a.year()) * 12 + (b.month() - a.month());
    // The difference of month numbers overshoots by at most one, so a single step back is enough.
    // From 31 January to 1 March it is 2, but 31 January plus two months is 31 March, past the
    // end, which leaves 1.
    if (months > 0 && from.addMonths(int(months)) > to)
        --months;
    return months;
}

} // namespace

bool usesSingular(qint64 count, const QString &language)
{
    // A prefix match, so "zh-Hans" and similar tags are covered too.
    if (language.startsWith(QStringLiteral("zh")))
        return false;
    if (language.startsWith(QStringLiteral("fr")))
        return count == 0 || count == 1;
    return count == 1;
}

QString relativeDateText(const QDateTime &date, const QDateTime &reference)
{
    // Equal moments count as past, which gives "0 seconds ago".
    const bool future = date > reference;
    // With the earlier moment first, both measures below are never negative and the direction
    // lives in `future` alone.
    const QDateTime from = (future ? reference : date).toLocalTime();
    const QDateTime to = (future ? date : reference).toLocalTime();
    const qint64 seconds = from.secsTo(to);
    const qint64 months = wholeMonths(from, to);
    Unit unit = Unit::Second;
    qint64 count = seconds;
    // Calendar months are tested before weeks because a month has no fixed length in seconds: 30
    // days from 1 January is still 4 weeks, while 28 days from 1 February is a month in a common
    // year.
    if (months >= 12) {
        unit = Unit::Year;
        // Division drops the remainder: 23 months read as 1 year.
        count = months / 12;
    } else if (months >= 1) {
        unit = Unit::Month;
        count = months;
    } else if (seconds >= 7 * 86400) {
        unit = Unit::Week;
        count = seconds / (7 * 86400);
    } else if (seconds >= 86400) {
        unit = Unit::Day;
        count = seconds / 86400;
    } else if (seconds >= 3600) {
        unit = Unit::Hour;
        count = seconds / 3600;
    } else if (seconds >= 60) {
        unit = Unit::Minute;
        count = seconds / 60;
    }
    const QString language = StringCatalog::shared().interfaceLanguage();
    return localized(key(unit, future, usesSingular(count, language)), count);
}

} // namespace Qivo
