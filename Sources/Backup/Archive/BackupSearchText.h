// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the backup browser compares and searches texts: one folding for every
// containment test (the item search and the message search use the same), a
// numeric, case-insensitive collation for sorting.

#include <QString>

namespace Qivo::BackupContents {

// The query the search matches with: trimmed, and a telephone number typed
// with separators (" +-().") reduced to its digits, so it finds the
// digits-only numbers of the rows. "+" or "()" alone stay as typed.
QString normalizeSearchQuery(const QString &query);

// The text decomposed (NFD), its combining marks dropped and its case folded:
// "Émile" and "emile" fold alike.
QString searchFolded(const QString &text);

// Whether `text` contains `query`, ignoring case and diacritics. An empty
// query is contained in nothing.
bool searchContains(const QString &text, const QString &query);
// The same with a query folded once by searchFolded, for loops over rows.
bool searchContainsFolded(const QString &text, const QString &foldedQuery);

// Negative, 0 or positive as `a` sorts before, with or after `b` in the
// user's locale: digits by numeric value ("2" before "10"), case ignored.
int standardCompare(const QString &a, const QString &b);

} // namespace Qivo::BackupContents
