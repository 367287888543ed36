// The readers on an opened plain backup: the database copy comes from the
// archive, the queries run off it.

#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"

#include "PrintTo.h"
#include "TestDatabase.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;

namespace {

QString storedName(const PhoneDatabase &database)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((database.domain + u'-' + database.relativePath).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

// A plain backup folder whose Manifest.db lists the databases given, each
// stored under its hashed name.
class PlainBackup
{
public:
    void add(const PhoneDatabase &database, const QString &path)
    {
        const QString name = storedName(database);
        QDir().mkpath(m_folder.filePath(name.left(2)));
        ASSERT_TRUE(QFile::copy(path, m_folder.filePath(name.left(2) + u'/' + name)));
        m_rows.append(QStringLiteral("INSERT INTO Files VALUES ('%1', '%2', '%3', 1, NULL)")
                          .arg(name, database.domain, database.relativePath));
    }

    std::shared_ptr<BackupArchive> open()
    {
        QStringList statements { QStringLiteral(
            "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)") };
        statements += m_rows;
        QFile::rename(m_databases.make(QStringLiteral("Manifest.db"), statements),
            m_folder.filePath(QStringLiteral("Manifest.db")));
        BackupRecord record;
        record.id = QStringLiteral("backup");
        record.path = m_folder.path();
        auto opened = BackupArchive::open(record, std::nullopt, m_scratch.path());
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
        return std::holds_alternative<std::shared_ptr<BackupArchive>>(opened)
            ? std::get<std::shared_ptr<BackupArchive>>(opened)
            : nullptr;
    }

    QivoTest::TestDatabases &databases() { return m_databases; }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_scratch;
    QivoTest::TestDatabases m_databases;
    QStringList m_rows;
};

} // namespace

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
