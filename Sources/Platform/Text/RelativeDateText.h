// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

namespace Qivo {

// How long ago (or how far ahead) a date lies from `reference`, in words of
// the interface language and its largest whole calendar unit: "3 days ago",
// "in 2 hours", "1 year ago"; "0 seconds ago" for the same moment. Weeks
// count from seven days on, months and years by the calendar in local time.
QString relativeDateText(const QDateTime &date, const QDateTime &reference);

// The plural form of a count in an interface language: "one" or "other"
// (French counts 0 as one, the Chinese localizations have no plural).
bool usesSingular(qint64 count, const QString &language);

} // namespace Qivo
