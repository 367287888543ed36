// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BookmarksReader.h"

#include "DeviceServices/SQLiteFile.h"
#include "Platform/Text/Localized.h"

#include <QHash>

#include <sqlite3.h>

#include <unordered_set>

namespace Qivo::BackupContents {

const PhoneDatabase bookmarksDatabase { QStringLiteral("HomeDomain"), QStringLiteral("Library/Safari/Bookmarks.db") };

namespace {

const QString bookmarkTable = QStringLiteral("bookmarks");

struct Link
{
    qint64 id = 0;
    std::optional<qint64> parent;
};

struct Rows
{
    QHash<qint64, BookmarkNodePtr> nodes; // a later row of the same id wins
    QList<Link> links; // in row order
};

void addBookmarkRow(sqlite3_stmt *stmt, Rows &rows)
{
    const auto id = integerColumn(stmt, 0);
    if (!id)
        return;
    const bool folder = integerColumn(stmt, 2) == 1;
    auto node = std::make_shared<BookmarkNode>();
    if (!folder) {
        node->url = textColumn(stmt, 4);
        if (!node->url || node->url->isEmpty())
            return;
    }
    node->title = bookmarkFolderTitle(textColumn(stmt, 3));
    rows.nodes.insert(*id, node);
    rows.links.append({ *id, integerColumn(stmt, 1) });
}

// A circle of parents in a damaged table leaves nodes outside the tree that
// hold each other; they let go of their children so nothing is kept alive.
void dropUnreachable(const BookmarkNodePtr &root, const Rows &rows)
{
    std::unordered_set<const BookmarkNode *> reachable { root.get() };
    QList<const BookmarkNode *> pending { root.get() };
    while (!pending.isEmpty()) {
        const BookmarkNode *node = pending.takeLast();
        for (const BookmarkNodePtr &child : node->children)
            if (reachable.insert(child.get()).second)
                pending.append(child.get());
    }
    for (const BookmarkNodePtr &node : rows.nodes)
        if (!reachable.count(node.get()))
            node->children.clear();
}

BookmarkNodePtr buildTree(Rows &rows)
{
    auto root = std::make_shared<BookmarkNode>();
    // A damaged table can repeat ids, so that two links reach one node or a
    // link reaches the root; placing each node once keeps the tree a tree.
    std::unordered_set<const BookmarkNode *> placed;
    const auto place = [&](const BookmarkNodePtr &parent, const BookmarkNodePtr &node) {
        if (node == root || !placed.insert(node.get()).second)
            return;
        parent->children.append(node);
    };
    for (const Link &link : std::as_const(rows.links)) {
        const BookmarkNodePtr node = rows.nodes.value(link.id);
        if (!node)
            continue;
        const BookmarkNodePtr parent = link.parent ? rows.nodes.value(*link.parent) : nullptr;
        if (parent) {
            place(parent, node);
        } else if (!link.parent && !node->url) {
            // The top folder: its children, and those met later, are the
            // root's. They were placed already, so they move.
            if (node == root)
                continue;
            root->children.append(std::exchange(node->children, {}));
            rows.nodes.insert(link.id, root);
        } else {
            place(root, node);
        }
    }
    dropUnreachable(root, rows);
    return root;
}

} // namespace

QString bookmarkFolderTitle(const std::optional<QString> &stored)
{
    if (!stored)
        return {};
    if (*stored == u"BookmarksBar")
        return localized(u"backupBrowse.favorites");
    if (*stored == u"BookmarksMenu")
        return localized(u"backupBrowse.bookmarksMenu");
    if (*stored == u"com.apple.ReadingList")
        return localized(u"backupBrowse.readingList");
    return *stored;
}

ReadResult<BookmarkNodePtr> readBookmarksAt(const QString &path)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    SQLiteFile &file = **opened;
    const bool exists = file.tableExists(bookmarkTable);
    if (file.hasReadError())
        return *file.readError();
    if (!exists)
        return BookmarkNodePtr();
    const QSet<QString> columns = file.columnNames(bookmarkTable);
    QList<QByteArray> conditions;
    if (columns.contains(QStringLiteral("deleted")))
        conditions.append("IFNULL(deleted, 0) = 0");
    if (columns.contains(QStringLiteral("hidden")))
        conditions.append("IFNULL(hidden, 0) = 0");
    const QByteArray where = conditions.isEmpty() ? QByteArray() : "WHERE " + conditions.join(" AND ");
    const QByteArray sql = "SELECT id, parent, type, title, url FROM bookmarks " + where + " ORDER BY "
        + columnOrFallback(columns, "order_index", "id") + ", id";
    Rows rows;
    forEachRow(file, sql, [&rows](sqlite3_stmt *stmt) { addBookmarkRow(stmt, rows); });
    if (file.hasReadError())
        return *file.readError();
    return buildTree(rows);
}

QFuture<ReadResult<BookmarkNodePtr>> readBookmarks(BackupArchive &archive)
{
    return readDatabase<BookmarkNodePtr>(archive, bookmarksDatabase, nullptr, &readBookmarksAt);
}

} // namespace Qivo::BackupContents
