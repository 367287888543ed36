// SPDX-License-Identifier: GPL-3.0-or-later
// The readers on an opened plain backup: the database copy comes from the
// archive, the queries run off it.

#include "Backup/Archive/BookmarksReader.h"
#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"

#include "MessageFixtures.h"
#include "PrintTo.h"
#include "TestBackup.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::PlainBackup;

// Puts small SQLite databases into a plain backup, opens it, and checks what the contacts, calls,
// messages, notes and bookmarks readers return. Files are added before open(), each reader hands
// back a future, and result() waits for it. A result is either a value, reached after ok(), or a
// failure. Two cases are kept apart throughout: a database that the backup does not have reads as
// an empty value, while a closed archive gives a failure.
TEST(BackupContentsArchiveReaders, ReadTheCopiesTheArchiveMakes)
{
    PlainBackup backup;
    backup.add(addressBookDatabase,
        backup.databases().make(QStringLiteral("AddressBook.sqlitedb"),
            { QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT)"),
                QStringLiteral("INSERT INTO ABPerson VALUES (1, 'Anna', 'Berg'), (2, 'Bert', NULL)") }));
    backup.add(callHistoryDatabase,
        backup.databases().make(QStringLiteral("CallHistory.storedata"),
            { QStringLiteral("CREATE TABLE ZCALLRECORD (ZDATE TIMESTAMP, ZADDRESS VARCHAR, ZORIGINATED INTEGER, "
                             "ZANSWERED INTEGER, ZDURATION FLOAT)"),
                QStringLiteral("INSERT INTO ZCALLRECORD VALUES (1, 'a', 1, 1, 5), (2, 'b', 0, 0, 0)") }));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);

    const auto contacts = readContacts(*archive).result();
    ASSERT_TRUE(contacts.ok());
    // Asserted, not just expected, because the next check indexes the list and would run past the
    // end of an empty one.
    ASSERT_EQ(contacts.value().size(), 2);
    EXPECT_EQ(contacts.value()[0].first, QStringLiteral("Anna"));
    // Two readers at once, each with its own connection to the one copy.
    auto one = readContacts(*archive, 2);
    // Started before the first result is awaited; waiting in between would run the two readers one
    // after the other.
    auto calls = readCalls(*archive);
    ASSERT_TRUE(one.result().ok());
    // One contact out of two: the second argument picks a single person. Were it a limit, 2 would
    // have let both rows through.
    EXPECT_EQ(one.result().value().size(), 1);
    ASSERT_TRUE(calls.result().ok());
    ASSERT_EQ(calls.result().value().size(), 2);
    // The rows are stored as 'a' with ZDATE 1 and 'b' with ZDATE 2, so 'b' in front means that the
    // newest call comes first, not the first row.
    EXPECT_EQ(calls.result().value()[0].number, QStringLiteral("b"));
    // No pictures database in this backup.
    EXPECT_TRUE(readContactImages(*archive, false).result().isEmpty());
    // Closing is asynchronous too, so it is waited for before the archive and the backup go out of
    // scope.
    archive->close().waitForFinished();
}

TEST(BackupContentsArchiveReaders, MissingDatabasesReadAsEmpty)
{
    PlainBackup backup;
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    const auto contacts = readContacts(*archive).result();
    ASSERT_TRUE(contacts.ok());
    EXPECT_TRUE(contacts.value().isEmpty());
    const auto calls = readCalls(*archive).result();
    ASSERT_TRUE(calls.ok());
    EXPECT_TRUE(calls.value().isEmpty());

    // A closed archive gives its own error, unchanged.
    archive->close().waitForFinished();
    const auto closed = readCalls(*archive).result();
    ASSERT_FALSE(closed.ok());
    // std::get throws if the failure holds another type, so this line checks the type of the error
    // as well as its value.
    EXPECT_EQ(std::get<BackupArchive::ReadError>(closed.failure()), BackupArchive::ReadError::Unreadable);
}

// The phone leaves recent messages in the write-ahead log; the copy the
// reader opens has the log beside it, so they are read.
TEST(BackupContentsArchiveReaders, MessagesInTheWriteAheadLog)
{
    PlainBackup backup;
    // Only a path at this point: sqlite3_open creates the database there.
    const QString path = backup.databases().missing(QStringLiteral("sms.db"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // WAL mode comes first so that the later writes go to the log, and an autocheckpoint of 0
    // stops SQLite from moving them into the main file by itself.
    QStringList statements { QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA wal_autocheckpoint=0") };
    statements += QivoTest::messageSchema();
    statements += { QStringLiteral("INSERT INTO chat VALUES (1, 'Anna', 'anna@example.com'), (2, NULL, '+15550100')"),
        QStringLiteral("INSERT INTO message VALUES (1, 10, 0, 'Hello', NULL, NULL, 0), "
                       "(2, 20, 1, NULL, NULL, NULL, 1), (3, 30, 0, 'Call me', NULL, NULL, 0)"),
        QStringLiteral("INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3)") };
    for (const QString &statement : statements)
        ASSERT_EQ(sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Stored while the log is still open, as the phone's backup does.
    for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
        // The empty suffix is the main file, "-wal" is its log. Both are stored under the same
        // relative path plus suffix, which is how SQLite pairs them.
        QFile file(path + suffix);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        backup.addFile(messagesDatabase.domain, messagesDatabase.relativePath + suffix, file.readAll());
    }
    // Closed only after both files were read: closing the last connection checkpoints the log into
    // the database and deletes it.
    sqlite3_close(db);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);

    const auto items = readConversationItems(*archive).result();
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 2);
    // Chat 2 leads because its message has date 30, while the latest in chat 1 has 20. Its name is
    // NULL, so the number serves as the title.
    EXPECT_EQ(items.value()[0].title, QStringLiteral("+15550100"));
    // The latest message of chat 1 is number 2, which has no text, so a fixed word stands in for
    // it.
    EXPECT_EQ(items.value()[1].detail, QStringLiteral("Attachment"));
    const auto anna = readConversations(*archive, 1).result();
    ASSERT_TRUE(anna.ok());
    ASSERT_EQ(anna.value().size(), 1);
    // Messages 1 and 2 are joined to chat 1 and message 3 is not. The one without text still
    // counts.
    EXPECT_EQ(anna.value()[0].messages.size(), 2);
    archive->close().waitForFinished();
}

TEST(BackupContentsArchiveReaders, NotesAndBookmarks)
{
    PlainBackup backup;
    // A note body stored uncompressed is no body: the note is left out.
    backup.add(notesDatabase,
        backup.databases().make(QStringLiteral("NoteStore.sqlite"),
            { QStringLiteral("CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 VARCHAR)"),
                QStringLiteral("CREATE TABLE ZICNOTEDATA (ZNOTE INTEGER, ZDATA BLOB)"),
                QStringLiteral("INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (1, 'plain')"),
                QStringLiteral("INSERT INTO ZICNOTEDATA VALUES (1, X'120512033a0161')") }));
    // The parent column builds the tree: row 0 is the root, row 1 a folder in it, row 2 a link in
    // that folder.
    backup.add(bookmarksDatabase,
        backup.databases().make(QStringLiteral("Bookmarks.db"),
            { QStringLiteral("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title "
                             "TEXT, url TEXT)"),
                QStringLiteral("INSERT INTO bookmarks VALUES (0, NULL, 1, 'Root', NULL), "
                               "(1, 0, 1, 'BookmarksBar', NULL), (2, 1, 0, 'Site', 'https://example.com')") }));
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    const auto notes = readNotes(*archive).result();
    ASSERT_TRUE(notes.ok());
    EXPECT_TRUE(notes.value().isEmpty());
    const auto root = readBookmarks(*archive).result();
    ASSERT_TRUE(root.ok());
    // The value is itself a pointer, so ok() alone does not make it fit to dereference.
    ASSERT_TRUE(root.value());
    ASSERT_EQ(root.value()->children.size(), 1);
    // The stored title is 'BookmarksBar'; the reader replaces it with the name shown to the user.
    EXPECT_EQ(root.value()->children[0]->title, QStringLiteral("Favorites"));

    // The messages database is not in this backup: nothing, and no error.
    const auto items = readConversationItems(*archive).result();
    ASSERT_TRUE(items.ok());
    EXPECT_TRUE(items.value().isEmpty());
    const auto conversations = readConversations(*archive).result();
    ASSERT_TRUE(conversations.ok());
    EXPECT_TRUE(conversations.value().isEmpty());

    archive->close().waitForFinished();
    // All four readers run on the closed archive before the first check, and each must report a
    // failure, not an empty value.
    for (const bool failed : { !readNotes(*archive).result().ok(), !readBookmarks(*archive).result().ok(),
             !readConversationItems(*archive).result().ok(), !readConversations(*archive).result().ok() })
        EXPECT_TRUE(failed);
}
