// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/DateText.h"

#include "Platform/Text/Localized.h"

#include <QRegularExpression>

namespace Qivo {

namespace {

// Makes date and time texts by editing the locale's own format patterns and handing the result
// back to QLocale. The date pattern loses its weekday, and for the medium style its long month
// name; the time pattern loses its seconds. The text functions convert to local time before they
// take the date or time apart, so both belong to the same local moment.
QString withoutWeekday(QString format)
{
    // The first branch takes a weekday with the comma after it ("dddd, MMMM d" leaves "MMMM d"),
    // the second one with the comma before it ("MMMM d, dddd" leaves the same).
    static const QRegularExpression weekday(QStringLiteral("d{4}[,，]?\\s*|[,，]?\\s*d{4}"));
    format.remove(weekday);
    return format.trimmed();
}

} // namespace

QLocale dateLocale()
{
    const QLocale region;
    if (region.language() != QLocale::C)
        return region;
    return QLocale(StringCatalog::shared().interfaceLanguage());
}

QString mediumDateFormat(const QLocale &locale)
{
    QString format = withoutWeekday(locale.dateFormat(QLocale::LongFormat));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

QString shortTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    QString shown;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // Quoted text is literal, so a letter in it must not be taken for a field. The quote
        // itself is still copied, because QLocale needs it; a doubled quote flips the flag twice
        // and changes nothing.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('B')) {
            shown += QStringLiteral("AP");
            continue;
        }
        // A separator and the seconds after it (the C locale's "HH:mm:ss").
        if (!quoted && (c == QLatin1Char(':') || c == QLatin1Char('.')) && i + 1 < format.size()
            && format.at(i + 1) == QLatin1Char('s')) {
            // Stops on the last "s", which the loop's own step then passes: "HH:mm:ss" becomes
            // "HH:mm".
            while (i + 1 < format.size() && format.at(i + 1) == QLatin1Char('s'))
                ++i;
            continue;
        }
        shown += c;
    }
    return shown;
}

QString mediumDateText(const QDateTime &date, const QLocale &locale)
{
    return locale.toString(date.toLocalTime().date(), mediumDateFormat(locale));
}

QString mediumDateTimeText(const QDateTime &date, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), mediumDateFormat(locale)) + u' '
        + locale.toString(local.time(), shortTimeFormat(locale));
}

QString longDateTimeText(const QDateTime &date, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), withoutWeekday(locale.dateFormat(QLocale::LongFormat))) + u' '
        + locale.toString(local.time(), shortTimeFormat(locale));
}

QString rowDateText(const QDateTime &date, const QDateTime &reference, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    // Calendar days are compared, not elapsed hours: 23:50 seen at 00:10 is already another day.
    const QDate referenceDay = reference.toLocalTime().date();
    if (day == referenceDay)
        return locale.toString(local.time(), shortTimeFormat(locale));
    // Seven days back would bear the reference day's own weekday name, so six is the limit.
    if (day.daysTo(referenceDay) <= 6)
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    return locale.toString(day, QLocale::ShortFormat);
}

} // namespace Qivo
