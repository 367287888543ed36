// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Qivo::FileNames {

// A file name holds at most 255 bytes on Linux file systems.
constexpr qsizetype maxNameBytes = 255;
// Room a name leaves for a " 9999" counter a clash adds.
constexpr qsizetype counterBytes = 8;

// The text without bidirectional controls (which make a name read otherwise
// than it is: "\u202Eevil.txt" shows as "txt.live") and other format and
// control characters (invisible, or refused by file systems); the two
// joiners stay, as emoji sequences and some scripts need them, and so does
// a tab.
QString withoutFormatCharacters(const QString &text);

// The first `count` user-perceived characters (grapheme clusters), fewer
// when they would take more than `maxBytes` of UTF-8; a first cluster larger
// than that on its own is cut between code points.
QString leadingCharacters(const QString &text, int count, qsizetype maxBytes);

// One name of a path written to disk from outside (a phone's file name):
// format and control characters out, "/" as "-", leading and trailing dots
// and spaces trimmed, shortened on a character boundary to fit
// `maxBytes` less room for a counter, its extension (up to 16 characters)
// kept. `fallback` when nothing is left.
QString safeLeafName(const QString &name, const QString &fallback, qsizetype maxBytes = maxNameBytes);

// The longest name (in UTF-8 bytes) taken from a phone's folder listing. A
// phone's file system holds 255 bytes a name; four times that leaves room
// for any name a phone could hold and stops one of megabytes before it is
// listed, asked about or shown.
constexpr qsizetype maxListedNameBytes = 4 * maxNameBytes;
// How much of an outside text a log line or an error text carries.
constexpr qsizetype shortFormBytes = 256;

// An outside text (a name, a path, a service's words) as a log line or an
// error text carries it: whole when it fits in `maxBytes` of UTF-8, else its
// start cut on a character boundary, then "…" and its full size in bytes.
QString shortForm(const QString &text, qsizetype maxBytes = shortFormBytes);

// The start of a name too long to be listed as it is: its first
// `shortFormBytes` cut on a character boundary, then "…". What is shown and
// matched stays readable, so the user still knows the name.
QString cutName(const QString &start);

// A name from a phone (its own name, an app's, a folder's, a profile's) as
// it is listed and shown: whole when it takes at most `maxListedNameBytes`
// of UTF-8, else cut as `cutName` does. `cutFromBytes` is its full size when it
// was cut, 0 when it is whole, for the one log line its reader leaves.
struct ShownName
{
    QString text;
    qsizetype cutFromBytes = 0;
};
ShownName shownName(const QString &name);

} // namespace Qivo::FileNames
