// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/DateText.h"

#include <QRegularExpression>

namespace Qivo {

QString mediumDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,，]?\\s*|[,，]?\\s*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString mediumDateTimeText(const QDateTime &date, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), mediumDateFormat(locale)) + u' '
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString longDateTimeText(const QDateTime &date, const QLocale &locale)
{
    static const QRegularExpression weekday(QStringLiteral("d{4}[,，]?\\s*|[,，]?\\s*d{4}"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), format.trimmed()) + u' ' + locale.toString(local.time(), QLocale::ShortFormat);
}

QString rowDateText(const QDateTime &date, const QDateTime &reference, const QLocale &locale)
{
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    const QDate referenceDay = reference.toLocalTime().date();
    if (day == referenceDay)
        return locale.toString(local.time(), QLocale::ShortFormat);
    if (day.daysTo(referenceDay) <= 6)
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    return locale.toString(day, QLocale::ShortFormat);
}

} // namespace Qivo
