// SPDX-License-Identifier: GPL-3.0-or-later
// The address book and its pictures read from database copies.

#include "Backup/Archive/ContactsReader.h"

#include "ContentsTestValues.h"
#include "PrintTo.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::text;
using QivoTest::utc;

namespace {

// Checks the reading of persons, their phone, e-mail and web values, and their pictures. Each test
// writes a small SQLite database whose tables and rows hold one situation, then compares the
// contacts or images read from it. One shared address book serves the tests for the full list and
// for a single id; the others build tables of their own to leave out columns or store odd values.
// The two readers differ on errors: contacts report a failure, while pictures come back as
// whatever could be read, down to an empty hash.
const QString fullPersons = QStringLiteral(
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT, Organization TEXT, "
    "Nickname TEXT, Note TEXT, JobTitle TEXT, Birthday TEXT, Kind INTEGER)");
// UID sets the order of a person's values, record_id points to ABPerson.ROWID and label to
// ABMultiValueLabel.ROWID.
const QString multiValues = QStringLiteral(
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
    "label INTEGER, value TEXT)");
const QString labels = QStringLiteral("CREATE TABLE ABMultiValueLabel (ROWID INTEGER PRIMARY KEY, value TEXT)");

QStringList addressBook()
{
    // Four persons: 1 is complete, 2 has nothing that gets a person listed, 3 has no name but an
    // e-mail address, and 4 has names that are empty and not NULL. Most of the values exist to be
    // skipped: another property (40), empty or NULL text (50, 60), no person or no property (70,
    // 80), and a person who doesn't exist (90).
    return {
        fullPersons,
        multiValues,
        labels,
        QStringLiteral("INSERT INTO ABMultiValueLabel VALUES (1, '_$!<Mobile>!$_'), (2, 'Grandma')"),
        QStringLiteral("INSERT INTO ABPerson (ROWID, First, Middle, Last, Nickname, JobTitle, Note, Birthday) VALUES "
                       "(1, 'Anna', 'Maria', 'Berg', 'Annie', 'Lead', 'n', '-335404800')"),
        QStringLiteral("INSERT INTO ABPerson (ROWID, Middle, Nickname, Note) VALUES (2, 'M', 'Nick', 'only a note')"),
        QStringLiteral("INSERT INTO ABPerson (ROWID) VALUES (3)"),
        QStringLiteral("INSERT INTO ABPerson (ROWID, Organization, First, Last) VALUES (4, '', '', '')"),
        // Values in UID order, not in insertion order.
        QStringLiteral("INSERT INTO ABMultiValue (UID, record_id, property, label, value) VALUES "
                       "(20, 1, 3, 1, '+49 170 1'), (10, 1, 4, 2, 'anna@example.com'), (30, 1, 22, 99, 'https://a'), "
                       "(40, 1, 5, NULL, 'an address'), (50, 1, 3, NULL, ''), (60, 1, 3, NULL, NULL), "
                       "(70, NULL, 3, NULL, '1'), (80, 1, NULL, NULL, '2'), (90, 999, 3, NULL, '3'), "
                       "(100, 3, 4, NULL, 'three@example.com'), (110, 2, 3, 1, 'not read')"),
        QStringLiteral("DELETE FROM ABMultiValue WHERE UID = 110"),
    };
}

// Without an id the whole address book is read.
ReadResult<QList<Contact>> readAt(const QString &path, std::optional<qint64> id = std::nullopt)
{
    return readContactsAt(path, id);
}

} // namespace

TEST(BackupContentsContactsReader, ReadsPersonsWithValuesInStoredOrder)
{
    QivoTest::TestDatabases databases;
    const auto result = readAt(databases.make(QStringLiteral("AddressBook.sqlitedb"), addressBook()));
    ASSERT_TRUE(result.ok());
    const QList<Contact> &contacts = result.value();
    // Persons 1, 3 and 4; the size is asserted because the lines below index into the list.
    ASSERT_EQ(contacts.size(), 3);

    Contact anna;
    anna.id = 1;
    anna.first = text("Anna");
    anna.middle = text("Maria");
    anna.last = text("Berg");
    anna.nickname = text("Annie");
    anna.jobTitle = text("Lead");
    anna.note = text("n");
    // The stored text counts seconds from the start of 2001 in UTC: -335404800 is 3882 days before
    // it, which is 17 May 1990.
    anna.birthday = utc(1990, 5, 17);
    // UID order 10, 20, 30, though row 20 was inserted first. Labels come back as stored, with
    // their _$!< >!$_ wrapping, and label 99, which has no row in the label table, gives no label
    // but keeps the value.
    anna.values = {
        { ContactProperty::email, text("Grandma"), QStringLiteral("anna@example.com") },
        { ContactProperty::phone, text("_$!<Mobile>!$_"), QStringLiteral("+49 170 1") },
        { ContactProperty::url, std::nullopt, QStringLiteral("https://a") },
    };
    EXPECT_EQ(contacts[0], anna);
    // Without any name, listed for its e-mail address.
    EXPECT_EQ(contacts[1].id, 3);
    // NULL reads as an absent name, kept apart from the empty text that person 4 has.
    EXPECT_EQ(contacts[1].first, std::nullopt);
    EXPECT_EQ(contacts[1].values.size(), 1);
    // An empty organization is a name; empty given and family names stay empty.
    EXPECT_EQ(contacts[2].id, 4);
    EXPECT_EQ(contacts[2].organization, text(""));
    EXPECT_EQ(contacts[2].first, text(""));
}

TEST(BackupContentsContactsReader, OneContactById)
{
    QivoTest::TestDatabases databases;
    const QString path = databases.make(QStringLiteral("AddressBook.sqlitedb"), addressBook());
    const auto anna = readAt(path, 1);
    ASSERT_TRUE(anna.ok());
    ASSERT_EQ(anna.value().size(), 1);
    EXPECT_EQ(anna.value()[0].values.size(), 3);
    // A person with only a note, middle name and nickname is never listed.
    const auto noteOnly = readAt(path, 2);
    ASSERT_TRUE(noteOnly.ok());
    EXPECT_TRUE(noteOnly.value().isEmpty());
    // An id that isn't there is an empty list and not a failure, the same answer as for a person
    // who exists but isn't listed.
    const auto unknown = readAt(path, 12345);
    ASSERT_TRUE(unknown.ok());
    EXPECT_TRUE(unknown.value().isEmpty());
}

TEST(BackupContentsContactsReader, BirthdaysAsStored)
{
    const struct
    {
        const char *name;
        // Put into the INSERT as it stands, so quotes belong to the value. The column is declared
        // TEXT, so SQLite turns the bare numbers into text when storing them: 86400 is kept as
        // '86400'.
        const char *stored; // SQL literal
        // Seconds from the start of 2001, fractions included: 12.5 is 12 s and 500 ms, and '1e3'
        // is 1000 s or 16 min 40 s. The text must be a number from first to last character, so '
        // 5' and '5 days' give no date; nor do values that are not finite or lie beyond what a
        // date can hold.
        std::optional<QDateTime> birthday;
    } cases[] = {
        { "negative seconds text", "'-335404800'", utc(1990, 5, 17) },
        { "a real with a fraction", "12.5", utc(2001, 1, 1, 0, 0, 12, 500) },
        { "exponent notation", "'1e3'", utc(2001, 1, 1, 0, 16, 40) },
        { "an integer", "86400", utc(2001, 1, 2) },
        { "unset birthday written as infinity", "'inf'", std::nullopt },
        { "a real infinity", "9e999", std::nullopt },
        { "not a number", "'nan'", std::nullopt },
        { "out of range", "'1e300'", std::nullopt },
        { "empty text", "''", std::nullopt },
        { "leading white space", "' 5'", std::nullopt },
        { "trailing text", "'5 days'", std::nullopt },
        { "a decimal comma", "'5,5'", std::nullopt },
        { "NULL", "NULL", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::TestDatabases databases;
        const auto result = readAt(databases.make(QStringLiteral("AddressBook.sqlitedb"),
            { fullPersons,
                QStringLiteral("INSERT INTO ABPerson (ROWID, First, Birthday) VALUES (1, 'A', %1)")
                    .arg(QLatin1String(c.stored)) }));
        ASSERT_TRUE(result.ok());
        // The person is listed in every case: an unusable birthday costs only that field, never
        // the contact.
        ASSERT_EQ(result.value().size(), 1);
        EXPECT_EQ(result.value()[0].birthday, c.birthday);
    }
}

TEST(BackupContentsContactsReader, OlderSchemas)
{
    QivoTest::TestDatabases databases;
    // No Nickname, no Birthday, no label table: those read as absent.
    const auto older = readAt(databases.make(QStringLiteral("older.sqlitedb"),
        { QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT, "
                         "Organization TEXT, Note TEXT, JobTitle TEXT)"),
            multiValues, QStringLiteral("INSERT INTO ABPerson (ROWID, First) VALUES (7, 'Old')"),
            QStringLiteral("INSERT INTO ABMultiValue (UID, record_id, property, label, value) VALUES "
                           "(1, 7, 3, 1, '555')") }));
    ASSERT_TRUE(older.ok());
    ASSERT_EQ(older.value().size(), 1);
    EXPECT_EQ(older.value()[0].first, text("Old"));
    EXPECT_EQ(older.value()[0].nickname, std::nullopt);
    EXPECT_EQ(older.value()[0].birthday, std::nullopt);
    // The value still carries label 1, but with no label table to look it up in, the label is
    // absent and the number is kept.
    EXPECT_EQ(older.value()[0].values,
        (QList<ContactValue> { { ContactProperty::phone, std::nullopt, QStringLiteral("555") } }));

    // No multi-value table: persons without values.
    const auto noValues = readAt(databases.make(QStringLiteral("novalues.sqlitedb"),
        { fullPersons, QStringLiteral("INSERT INTO ABPerson (ROWID, First) VALUES (1, 'A'), (2, NULL)") }));
    ASSERT_TRUE(noValues.ok());
    // Person 2 has neither a name nor a value, so only "A" is listed.
    ASSERT_EQ(noValues.value().size(), 1);
    EXPECT_TRUE(noValues.value()[0].values.isEmpty());
}

TEST(BackupContentsContactsReader, EmptyResultsAndFailures)
{
    QivoTest::TestDatabases databases;
    const auto noPersons = readAt(databases.make(QStringLiteral("empty.sqlitedb"), { multiValues }));
    // A missing person table means no contacts, not an error, even though the value table exists.
    ASSERT_TRUE(noPersons.ok());
    EXPECT_TRUE(noPersons.value().isEmpty());

    const auto garbage = readAt(databases.garbage(QStringLiteral("garbage.sqlitedb")));
    ASSERT_FALSE(garbage.ok());
    ASSERT_TRUE(std::holds_alternative<DeviceError>(garbage.failure()));

    // A file that doesn't exist fails in the same way as one that isn't a database, so neither can
    // be mistaken for an empty address book.
    const auto missing = readAt(databases.missing(QStringLiteral("missing.sqlitedb")));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(missing.failure()));

    // A multi-value table without its order column fails the whole read,
    // persons included.
    const auto broken = readAt(databases.make(QStringLiteral("broken.sqlitedb"),
        { fullPersons,
            QStringLiteral(
                "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, label INTEGER, value TEXT)"),
            QStringLiteral("INSERT INTO ABPerson (ROWID, First) VALUES (1, 'A')") }));
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(broken.failure()));
}

TEST(BackupContentsContactsReader, ImagesPickTheRightPicture)
{
    QivoTest::TestDatabases databases;
    // Person 1 has two thumbnails and no full-size picture, person 2 has both kinds, and person 3
    // has only empty data. Person 3 and the row without a person must not appear in any result.
    const QString path = databases.make(QStringLiteral("AddressBookImages.sqlitedb"),
        {
            QStringLiteral("CREATE TABLE ABThumbnailImage (record_id INTEGER, format INTEGER, data BLOB)"),
            QStringLiteral("CREATE TABLE ABFullSizeImage (record_id INTEGER, data BLOB)"),
            QStringLiteral("INSERT INTO ABThumbnailImage (record_id, data) VALUES "
                           "(1, zeroblob(9000)), (1, zeroblob(2000)), (2, zeroblob(500)), (3, X''), (NULL, X'01')"),
            QStringLiteral("INSERT INTO ABFullSizeImage VALUES (2, zeroblob(40000)), (2, zeroblob(50000)), (3, X'')"),
        });
    // The pictures are all zero bytes of different lengths, so the length alone tells which row
    // was picked.
    const auto sizes = [](const QHash<qint64, QByteArray> &images) {
        QHash<qint64, qsizetype> sizes;
        for (auto it = images.begin(); it != images.end(); ++it)
            sizes.insert(it.key(), it.value().size());
        return sizes;
    };
    // Asked for small pictures, person 1 gets the one of 2000 bytes and not the one of 9000.
    EXPECT_EQ(sizes(readContactImagesAt(path, false)), (QHash<qint64, qsizetype> { { 1, 2000 }, { 2, 500 } }));
    // The later full-size row of a person replaces the earlier one.
    EXPECT_EQ(sizes(readContactImagesAt(path, true)), (QHash<qint64, qsizetype> { { 1, 9000 }, { 2, 50000 } }));
    // With an id given, the same choice is made but the hash holds that person alone.
    EXPECT_EQ(sizes(readContactImagesAt(path, true, 1)), (QHash<qint64, qsizetype> { { 1, 9000 } }));
    EXPECT_EQ(sizes(readContactImagesAt(path, false, 2)), (QHash<qint64, qsizetype> { { 2, 500 } }));
}

TEST(BackupContentsContactsReader, ImagesNeverFail)
{
    QivoTest::TestDatabases databases;
    // The image reader returns a plain hash with no place for an error, so an unreadable or
    // missing file looks just like one without pictures.
    EXPECT_TRUE(readContactImagesAt(databases.garbage(QStringLiteral("garbage.sqlitedb")), true).isEmpty());
    EXPECT_TRUE(readContactImagesAt(databases.missing(QStringLiteral("missing.sqlitedb")), false).isEmpty());
    // The full-size pictures read before a failing thumbnail query are kept.
    const QString path = databases.make(QStringLiteral("partial.sqlitedb"),
        { QStringLiteral("CREATE TABLE ABFullSizeImage (record_id INTEGER, data BLOB)"),
            QStringLiteral("CREATE TABLE ABThumbnailImage (record_id INTEGER, bytes BLOB)"),
            QStringLiteral("INSERT INTO ABFullSizeImage VALUES (5, X'0102')") });
    // The thumbnail table here has "bytes" in place of "data", which is what makes its query fail.
    EXPECT_EQ(readContactImagesAt(path, true), (QHash<qint64, QByteArray> { { 5, QByteArray("\x01\x02", 2) } }));
    // A full-size picture doesn't stand in for a missing thumbnail: person 5 has one, yet the
    // result is empty.
    EXPECT_TRUE(readContactImagesAt(path, false).isEmpty());
}

TEST(BackupContentsContactsReader, ArchiveErrorsPassThrough)
{
    // An archive made from a default record can't be read. For contacts the failure holds the
    // archive's own ReadError, not the DeviceError of a bad database, so callers have to handle
    // both; for pictures it is an empty hash again.
    BackupArchive archive { BackupRecord {} };
    const auto contacts = readContacts(archive).result();
    ASSERT_FALSE(contacts.ok());
    ASSERT_TRUE(std::holds_alternative<BackupArchive::ReadError>(contacts.failure()));
    EXPECT_EQ(std::get<BackupArchive::ReadError>(contacts.failure()), BackupArchive::ReadError::Unreadable);
    EXPECT_TRUE(readContactImages(archive, true).result().isEmpty());
}
