// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text files of exported conversations, call history and bookmarks.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/BackupDates.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Qivo::BackupContents {

// "yyyy-MM-dd HH:mm" and "yyyy-MM-dd HH:mm:ss" in this computer's time zone.
const DateFormat &messageLineDateFormatter();
const DateFormat &callDateFormatter();

// One localized line per message (date, sender, text), each ended by "\n";
// a conversation without messages gives a single "\n".
QString messageTranscript(const QList<Message> &messages);

// A CSV list of the calls under the localized header: date, number, type and
// duration ("m:ss", from an hour on "h:mm:ss"). Starts with a byte order mark
// and ends every line with CR LF, as spreadsheets expect.
QString callListCSV(const QList<Call> &calls);

// "m:ss" below an hour, "h:mm:ss" from there on, rounded to whole seconds
// (halves away from zero). A duration that is no finite number or too large
// to count counts as 0.
QString callDurationText(double seconds);

// Appends the <DL> list of `nodes` and of their descendants at `depth`
// (four spaces of indent per level). Folders holding no bookmark anywhere
// below are left out; the children of a node with a url are not written.
void writeBookmarksHTML(const QList<BookmarkNodePtr> &nodes, int depth, QStringList &lines);

// The bookmarks of the node and of everything below it.
int bookmarkCount(const BookmarkNode &node);

// The whole bookmark file browsers import: the fixed header and the root's
// children, lines joined and ended by "\n".
QString bookmarksHTML(const BookmarkNode &root);

} // namespace Qivo::BackupContents
