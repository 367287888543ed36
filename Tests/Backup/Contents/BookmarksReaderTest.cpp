// SPDX-License-Identifier: GPL-3.0-or-later
// The bookmark tree rebuilt from database copies of the flat table.

#include "Backup/Archive/BookmarksReader.h"

#include "Backup/Archive/BackupTextFormats.h"

#include "PrintTo.h"
#include "TestDatabase.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;

namespace {

// Checks how rows that name their parent by id become a tree of shared nodes. Each test writes a
// small SQLite database, reads it with readBookmarksAt and flattens the result to indented lines,
// so a whole tree is compared as one string list. The cases go from a usual table, through schemas
// lacking columns or the table itself, to ids that repeat or form circles. The flattening keeps a
// set of the nodes it has met, so it ends and shows the fault even if the result is not a tree.
const QString fullTable = QStringLiteral("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type "
                                         "INTEGER, title TEXT, url TEXT, deleted INTEGER, hidden INTEGER, "
                                         "order_index INTEGER)");

// The tree one node a line, indented two spaces a level, "title <url>" for
// bookmarks; a node met twice (which a tree never has) is marked.
void render(const BookmarkNode &node, int depth, QSet<const BookmarkNode *> &seen, QStringList &lines)
{
    // The set is shared by the whole walk, so a node reached through two different branches is
    // noticed as well as one that is its own ancestor.
    for (const BookmarkNodePtr &child : node.children) {
        QString line = QString(depth * 2, u' ') + child->title;
        // Tests whether a URL is present, not whether it has text: a bookmark with an empty URL
        // would show as "<>" and not pass for a folder.
        if (child->url)
            line += QStringLiteral(" <") + *child->url + u'>';
        if (seen.contains(child.get())) {
            lines.append(line + QStringLiteral(" AGAIN"));
            // The children of a repeated node are not walked again; without this a circle would
            // recurse without end.
            continue;
        }
        // The node must be in the set before the walk goes down into it, or a path leading back to
        // it would not be recognised.
        seen.insert(child.get());
        lines.append(line);
        render(*child, depth + 1, seen, lines);
    }
}

QStringList rendered(const ReadResult<BookmarkNodePtr> &result)
{
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. The placeholder line returned on failure also differs from an expected empty tree.
    EXPECT_TRUE(result.ok());
    if (!result.ok() || !result.value())
        return { QStringLiteral("(none)") };
    EXPECT_EQ(result.value()->title, QString());
    EXPECT_FALSE(result.value()->url);
    // Starting with the root in the set means a root that turns up as somebody's child is marked
    // too.
    QSet<const BookmarkNode *> seen { result.value().get() };
    QStringList lines;
    render(*result.value(), 0, seen, lines);
    return lines;
}

} // namespace

TEST(BackupContentsBookmarksReader, TypicalTree)
{
    QivoTest::TestDatabases databases;
    // Row 0 is the top folder and gives no line of its own. NULL flags count as not set, so "Mail"
    // stays, while the hidden row and the two bookmarks with an empty or NULL URL are dropped.
    // "Work" is a folder by its type, so its URL is ignored. Bookmarks whose parent is deleted or
    // unknown move to the top level.
    const auto result = readBookmarksAt(databases.make(QStringLiteral("Bookmarks.db"),
        { fullTable,
            QStringLiteral("INSERT INTO bookmarks VALUES "
                           "(0, NULL, 1, 'Root', NULL, 0, 0, 0), "
                           "(1, 0, 1, 'BookmarksBar', NULL, 0, 0, 0), "
                           "(2, 0, 1, 'BookmarksMenu', NULL, 0, 0, 1), "
                           "(3, 0, 1, 'com.apple.ReadingList', NULL, 0, 0, 2), "
                           "(10, 1, 0, 'News', 'https://news.example', 0, 0, 1), "
                           "(11, 1, 0, 'Mail', 'https://mail.example', NULL, NULL, 0), "
                           "(12, 2, 1, 'Work', 'https://ignored.example', 0, 0, 0), "
                           "(13, 12, 0, 'Wiki', 'https://wiki.example', 0, 0, 0), "
                           "(14, 2, 0, 'No url', '', 0, 0, 1), "
                           "(15, 2, 0, 'Null url', NULL, 0, 0, 1), "
                           "(16, 2, 0, 'Hidden', 'https://hidden.example', 0, 1, 2), "
                           "(17, 3, 0, NULL, 'https://later.example', 0, 0, 0), "
                           "(18, 3, 0, 'Same index, higher id', 'https://b.example', 0, 0, 0), "
                           "(20, NULL, 1, 'Gone', NULL, 1, 0, 3), "
                           "(21, 20, 0, 'Orphan', 'https://orphan.example', 0, 0, 0), "
                           "(22, 99, 0, 'Lost parent', 'https://lost.example', 0, 0, 9)") }));
    // The top level sorts by index, then id: Favorites (0, id 1), Orphan (0, id 21), Bookmarks
    // Menu (1), Reading List (2), Lost parent (9). The three built-in folders get display names,
    // and the NULL title shows as nothing but its indent before the URL.
    const QStringList expected {
        // The orphan's deleted folder, and its parent, are not in the tree;
        // siblings of one index follow their ids.
        QStringLiteral("Favorites"),
        QStringLiteral("  Mail <https://mail.example>"),
        QStringLiteral("  News <https://news.example>"),
        QStringLiteral("Orphan <https://orphan.example>"),
        QStringLiteral("Bookmarks Menu"),
        QStringLiteral("  Work"),
        QStringLiteral("    Wiki <https://wiki.example>"),
        QStringLiteral("Reading List"),
        QStringLiteral("   <https://later.example>"),
        QStringLiteral("  Same index, higher id <https://b.example>"),
        QStringLiteral("Lost parent <https://lost.example>"),
    };
    EXPECT_EQ(rendered(result), expected);
    // Mail, News, Orphan, Wiki, the untitled one, "Same index, higher id" and Lost parent; the
    // four folders are not counted.
    EXPECT_EQ(bookmarkCount(*result.value()), 7);
}

TEST(BackupContentsBookmarksReader, SchemaVariantsAndTopFolders)
{
    QivoTest::TestDatabases databases;
    // No flag or order columns: nothing filtered, by id. Two top folders
    // both hand their children to the root, also those met later.
    const auto result = readBookmarksAt(databases.make(QStringLiteral("Bookmarks.db"),
        { QStringLiteral("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT, "
                         "url TEXT)"),
            QStringLiteral("INSERT INTO bookmarks VALUES (1, NULL, 1, 'Top A', NULL), (2, 1, 0, 'a', 'u:a'), "
                           "(3, NULL, 1, 'Top B', NULL), (4, 3, 1, 'Folder', NULL), (5, 4, 0, 'b', 'u:b'), "
                           "(6, 1, 0, 'c', 'u:c'), (7, NULL, 0, 'Loose', 'u:loose')") }));
    // The children of both top folders are merged by id, not grouped by folder: 2 from Top A, 4
    // from Top B, 6 from Top A again. "Loose" has no parent either, but as a bookmark it becomes
    // an entry itself.
    const QStringList expected { QStringLiteral("a <u:a>"), QStringLiteral("Folder"), QStringLiteral("  b <u:b>"),
        QStringLiteral("c <u:c>"), QStringLiteral("Loose <u:loose>") };
    EXPECT_EQ(rendered(result), expected);

    const auto noTable = readBookmarksAt(
        databases.make(QStringLiteral("other.db"), { QStringLiteral("CREATE TABLE other (id INTEGER)") }));
    ASSERT_TRUE(noTable.ok());
    // A database without the table is a successful read with a null root, which callers must tell
    // apart from a failure and check before use.
    EXPECT_EQ(noTable.value(), nullptr);
    EXPECT_FALSE(readBookmarksAt(databases.garbage(QStringLiteral("garbage.db"))).ok());
    // Unlike the flag and order columns, parent, type and url can't all be missing: the read
    // fails.
    EXPECT_FALSE(readBookmarksAt(databases.make(QStringLiteral("broken.db"),
                                     { QStringLiteral("CREATE TABLE bookmarks (id INTEGER, title TEXT)") }))
                     .ok());
}

// Ids repeated in a damaged table must not make the tree a graph: the root
// is never a child and every node is placed once.
TEST(BackupContentsBookmarksReader, DamagedIdsStillGiveATree)
{
    // Columns run order, id, parent, type, title, URL. Where two rows share an id below the top
    // folder, the later one shows: "G" takes the place of "F", and "y" appears under Q while P
    // stays empty. Folders that only lead back to themselves are left out, as is the row without
    // an id. The circle case expects an empty tree, so a root must still come back.
    const struct
    {
        const char *name;
        const char *rows;
        QStringList expected;
    } cases[] = {
        { "a row reusing the top folder's id under a bookmark",
            "(1, 1, NULL, 1, 'Top', NULL), (2, 2, 1, 0, 'a', 'u:a'), (3, 1, 2, 1, 'Again', NULL)",
            { QStringLiteral("a <u:a>") } },
        { "a folder reusing its child's id",
            "(1, 1, NULL, 1, 'Top', NULL), (2, 5, 1, 1, 'F', NULL), (3, 5, 5, 1, 'G', NULL)", { QStringLiteral("G") } },
        { "two rows of one id under two parents",
            "(1, 1, NULL, 1, 'Top', NULL), (2, 2, 1, 1, 'P', NULL), (3, 3, 1, 1, 'Q', NULL), (4, 9, 2, 0, 'x', 'u:1'), "
            "(5, 9, 3, 0, 'y', 'u:2')",
            { QStringLiteral("P"), QStringLiteral("  y <u:2>"), QStringLiteral("Q") } },
        { "parents in a circle through a top folder",
            "(1, 1, NULL, 1, 'Top', NULL), (2, 2, 3, 1, 'A', NULL), (3, 3, 2, 1, 'B', NULL), "
            "(4, 1, 2, 1, 'Top again', NULL)",
            {} },
        { "a folder that is its own parent",
            "(1, 4, 4, 1, 'Self', NULL), (2, 5, NULL, 0, 'u', 'u:u'), (3, NULL, 0, 0, 'No id', 'u:none')",
            { QStringLiteral("u <u:u>") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::TestDatabases databases;
        // A table without a primary key, so ids can repeat; order by row.
        const auto result = readBookmarksAt(databases.make(QStringLiteral("Bookmarks.db"),
            { QStringLiteral("CREATE TABLE bookmarks (order_index INTEGER, id INTEGER, parent INTEGER, type "
                             "INTEGER, title TEXT, url TEXT)"),
                QStringLiteral("INSERT INTO bookmarks VALUES ") + QString::fromUtf8(c.rows) }));
        const QStringList lines = rendered(result);
        EXPECT_EQ(lines, c.expected);
        // The comparison above would catch a repeated node as well; this names the line at fault.
        for (const QString &line : lines)
            EXPECT_FALSE(line.endsWith(QStringLiteral(" AGAIN"))) << line.toStdString();
        // A failed read has only been recorded by then, not ended the test, so the result needs
        // checking again before it is dereferenced.
        if (result.ok() && result.value())
            bookmarkCount(*result.value()); // ends
    }
}
