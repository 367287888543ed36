// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dates as the interface shows them, in the styles Qt does not name: the
// medium date ("Mar 2, 2024", "2. März 2024") and the short date of a list
// row that says "today", "this week" or a plain date.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace Qivo {

// The locale's long date without the weekday and with a short month name.
QString mediumDateFormat(const QLocale &locale);

// The date in the medium style, a space and the time in the short style,
// in local time.
QString mediumDateTimeText(const QDateTime &date, const QLocale &locale = QLocale());

// The date in the long style (no weekday), a space and the short time.
QString longDateTimeText(const QDateTime &date, const QLocale &locale = QLocale());

// The text of a dated list row, told against `reference` (now) in local
// time: the short time alone on the same day; the weekday's full name when
// the date's day lies at most six days before the reference's (or on any
// later day); otherwise the short numeric date.
QString rowDateText(const QDateTime &date, const QDateTime &reference, const QLocale &locale = QLocale());

} // namespace Qivo
