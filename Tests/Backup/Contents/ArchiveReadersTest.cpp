// The readers on an opened plain backup: the database copy comes from the
// archive, the queries run off it.

#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"

#include "PrintTo.h"
#include "TestBackup.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::PlainBackup;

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
    ASSERT_EQ(contacts.value().size(), 2);
    EXPECT_EQ(contacts.value()[0].first, QStringLiteral("Anna"));
    // Two readers at once, each with its own connection to the one copy.
    auto one = readContacts(*archive, 2);
    auto calls = readCalls(*archive);
    ASSERT_TRUE(one.result().ok());
    EXPECT_EQ(one.result().value().size(), 1);
    ASSERT_TRUE(calls.result().ok());
    ASSERT_EQ(calls.result().value().size(), 2);
    EXPECT_EQ(calls.result().value()[0].number, QStringLiteral("b"));
    // No pictures database in this backup.
    EXPECT_TRUE(readContactImages(*archive, false).result().isEmpty());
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
    EXPECT_EQ(std::get<BackupArchive::ReadError>(closed.failure()), BackupArchive::ReadError::Unreadable);
}
