// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's web bookmarks, favourites and reading list in a stored backup,
// rebuilt as a tree from the flat table that links rows by parent id.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

namespace Qivo::BackupContents {

extern const PhoneDatabase bookmarksDatabase;

// The root (title "", no url) of the tree of folders and bookmarks that are
// neither deleted nor hidden, siblings in stored order. The top folder has
// no node: its children are the root's, as are nodes whose parent is not in
// the tree. Every node is placed once, and the root is never anyone's child,
// however damaged the table's ids. None when the backup has no bookmarks
// database or it has no bookmarks table. Failures: the archive's error;
// SQLite's when the copy does not open or a check or query fails.
QFuture<ReadResult<BookmarkNodePtr>> readBookmarks(BackupArchive &archive);
ReadResult<BookmarkNodePtr> readBookmarksAt(const QString &path);

// The title shown for a stored folder title: the favourites, bookmarks menu
// and reading list in the interface language, any other unchanged.
QString bookmarkFolderTitle(const std::optional<QString> &stored);

} // namespace Qivo::BackupContents
