// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dates as the interface shows them: the one formatter every page uses, so
// one sheet never shows two forms of date side by side. Qt names neither the
// medium date ("Mar 2, 2024", "2. März 2024") nor the short date of a list
// row that says "today", "this week" or a plain date; both are made here.
// No style shows seconds.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace Qivo {

// The locale dates are written in: the user's region formats (QLocale()),
// unless the process runs in the C locale, whose formats are no one's (an
// English month beside a time with seconds): then the interface language's.
QLocale dateLocale();

// The locale's long date without the weekday and with a short month name.
QString mediumDateFormat(const QLocale &locale);

// The locale's short time pattern, never with seconds. Qt does not know
// CLDR's flexible day period "B" (Traditional Chinese writes it before the
// hour) and would print the letter itself: the AM/PM marker stands in for it.
QString shortTimeFormat(const QLocale &locale);

// The date alone in the medium style, in local time.
QString mediumDateText(const QDateTime &date, const QLocale &locale = dateLocale());

// The date in the medium style, a space and the time in the short style,
// in local time.
QString mediumDateTimeText(const QDateTime &date, const QLocale &locale = dateLocale());

// The date in the long style (no weekday), a space and the short time.
QString longDateTimeText(const QDateTime &date, const QLocale &locale = dateLocale());

// The text of a dated list row, told against `reference` (now) in local
// time: the short time alone on the same day; the weekday's full name when
// the date's day lies at most six days before the reference's (or on any
// later day); otherwise the short numeric date.
QString rowDateText(const QDateTime &date, const QDateTime &reference, const QLocale &locale = dateLocale());

} // namespace Qivo
