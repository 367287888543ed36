// SPDX-License-Identifier: GPL-3.0-or-later
// List rows and records of contacts, notes and conversations, and the
// loaders on an opened backup.

#include "Backup/Archive/ItemRows.h"
#include "Backup/Archive/BackupTextFormats.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/VCardWriter.h"

#include "ContentsTestValues.h"
#include "PrintTo.h"
#include "TestBackup.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::text;
using QivoTest::utc;

namespace {

// Checks how contacts, notes and conversations turn into list rows (Item) and detail pages with an
// export file (Record). The first tests feed hand-built values straight to contactItem, noteItem,
// contactRecord, noteRecord and conversationRecord. The later ones build small SQLite databases
// inside a backup, open it and go through itemLoader and recordLoader, whose result() blocks until
// the load is done. A loaded result has two levels: ok() says whether reading worked, and for a
// record the optional inside says whether the item exists.
ContactValue value(int property, const char *label, const char *text)
{
    return { property, QivoTest::text(label), QString::fromUtf8(text) };
}

// A nullptr leaves a name part absent, while "" makes it present but empty. The code under test
// treats the two differently in places, for example in the search text.
Contact person(
    qint64 id, const char *first, const char *last, const char *organization, QList<ContactValue> values = {})
{
    Contact contact;
    contact.id = id;
    contact.first = text(first);
    contact.last = text(last);
    contact.organization = text(organization);
    contact.values = std::move(values);
    return contact;
}

QStringList titlesOf(const QList<Item> &items)
{
    QStringList titles;
    for (const Item &item : items)
        titles.append(item.title);
    return titles;
}

QList<Record::Field> fieldsOf(const Record &record)
{
    // std::get throws if the body holds another alternative, so each use also checks that a
    // contact's body is a field list.
    return std::get<QList<Record::Field>>(record.body);
}

} // namespace

TEST(BackupContentsItemRows, ContactRowTitleAndDetail)
{
    constexpr int phone = ContactProperty::phone;
    // The title is the name, else the organization, else the first value. The detail is the first
    // value unless it is empty or repeats the title, then the organization unless that is the
    // title. For "Anna" at "Acme" with the value "Anna", the value is passed over and "Acme"
    // shown.
    const struct
    {
        const char *name;
        Contact contact;
        const char *title;
        const char *detail;
    } cases[] = {
        { "a number alone is the title and no detail",
            person(1, nullptr, nullptr, nullptr, { value(phone, nullptr, "+1 555") }), "+1 555", "" },
        { "a named contact's first value", person(1, "Anna", "Berg", "Acme", { value(phone, nullptr, "+1 555") }),
            "Anna Berg", "+1 555" },
        { "the organization without values", person(1, "Anna", nullptr, "Acme"), "Anna", "Acme" },
        { "a value equal to the title yields to the organization",
            person(1, "Anna", nullptr, "Acme", { value(phone, nullptr, "Anna") }), "Anna", "Acme" },
        { "an empty first value yields to the organization",
            person(1, "Anna", nullptr, "Acme", { value(phone, nullptr, "") }), "Anna", "Acme" },
        { "the organization as name is no detail of itself", person(1, nullptr, nullptr, "Acme"), "Acme", "" },
        { "the organization as name, a value as detail",
            person(1, nullptr, nullptr, "Acme", { value(4, nullptr, "a@b.c") }), "Acme", "a@b.c" },
        { "nothing at all", person(1, nullptr, nullptr, nullptr), "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Item item = contactItem(c.contact, {});
        EXPECT_EQ(item.title, QString::fromUtf8(c.title));
        // QString compares null and empty as equal, so "" in the table accepts either kind of
        // missing detail.
        EXPECT_EQ(item.detail, QString::fromUtf8(c.detail));
        EXPECT_FALSE(item.date);
        EXPECT_FALSE(item.photo);
    }
}

TEST(BackupContentsItemRows, ContactSearchTextAndPhoto)
{
    // The empty organization is there to leave a blank line in the search text, and the label is
    // there to show that labels are not searchable. Reducing "+49 (170) 123-45" to "4917012345"
    // lets a number be found without its punctuation.
    Contact contact = person(7, "Anna", "Berg", "",
        { value(ContactProperty::phone, "_$!<Mobile>!$_", "+49 (170) 123-45"),
            value(ContactProperty::email, nullptr, "a@b.c"), value(ContactProperty::phone, nullptr, "٠١٢ x") });
    contact.nickname = QStringLiteral("Annie");
    const QHash<qint64, QByteArray> thumbnails { { 7, "png7" }, { 8, "png8" } };
    const Item item = contactItem(contact, thumbnails);
    EXPECT_EQ(item.id, 7);
    // Name, the present (even empty) organization, nickname, the values, then
    // the phone numbers reduced to their digits (of any script).
    EXPECT_EQ(
        item.searchText, QString::fromUtf8("Anna Berg\n\nAnnie\n+49 (170) 123-45\na@b.c\n٠١٢ x\n4917012345\n٠١٢"));
    EXPECT_EQ(item.photo, QByteArray("png7"));
    // The thumbnails are looked up by contact id; 9 has no entry, so the photo stays unset instead
    // of being empty data.
    EXPECT_FALSE(contactItem(person(9, "B", nullptr, nullptr), thumbnails).photo);
}

TEST(BackupContentsItemRows, ContactRowsSortByTitleThenId)
{
    QList<Item> items;
    // The rows with equal titles arrive as ids 3, 4, 2, so a stable sort by title alone would keep
    // that order. Only the comparison by id gives 2, 3, 4.
    const std::pair<qint64, const char *> rows[]
        = { { 5, "bert" }, { 3, "Anna" }, { 9, "10" }, { 1, "2" }, { 4, "anna" }, { 2, "Anna" }, { 6, "Émile" } };
    for (const auto &[id, title] : rows)
        items.append(Item { id, QString::fromUtf8(title), {}, {}, {}, {} });
    sortContactItems(items);
    QList<qint64> ids;
    for (const Item &item : items)
        ids.append(item.id);
    // Digits by value, case ignored; equal titles by id.
    EXPECT_EQ(titlesOf(items).mid(0, 2), (QStringList { QStringLiteral("2"), QStringLiteral("10") }));
    // "Anna", "Anna" and "anna" count as one title here. If case mattered, id 4 would not be tied
    // with the others.
    EXPECT_EQ(ids.mid(2, 3), (QList<qint64> { 2, 3, 4 }));
    EXPECT_EQ(ids.mid(5), (QList<qint64> { 5, 6 }));
}

// The detail is found by walking the lines and skipping those that are blank or exactly equal to
// the title. The comparison is case-sensitive, and the line is returned with its spaces.
TEST(BackupContentsItemRows, NoteRowDetailIsTheFirstLineBeyondTheTitle)
{
    // U+2028 and U+2029 end a line just as CR and LF do. "A", "A", "B" separated by them gives
    // "B", as both title lines are skipped and not just the first.
    const struct
    {
        const char *name;
        const char *title;
        const char *text;
        const char *detail;
    } cases[] = {
        { "title line, blank lines, text", "Shopping", "Shopping\n\n \t\nMilk\nEggs", "Milk" },
        { "the line untrimmed", "T", "T\r\n  Milk  ", "  Milk  " },
        { "another case is another line", "Shopping", "shopping\nMilk", "shopping" },
        { "title repeated later too", "A", "A\u2028A\u2029B", "B" },
        { "nothing beyond the title", "A", "A\n\n", "" },
        { "empty text", "A", "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Note note { 4, QString::fromUtf8(c.title), QString::fromUtf8(c.text), utc(2024, 1, 2) };
        const Item item = noteItem(note);
        EXPECT_EQ(item.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(item.title, note.title);
        EXPECT_EQ(item.id, 4);
        EXPECT_EQ(item.date, utc(2024, 1, 2));
        // The search text takes the whole note, so words outside the one-line detail are found
        // too.
        EXPECT_EQ(item.searchText, note.title + u'\n' + note.text);
    }
}

TEST(BackupContentsItemRows, ContactRecordFields)
{
    // The three values cover the three label sources: a built-in label in its wrapper becomes
    // "mobile", a custom label is shown as written, and a missing one falls back to a name for the
    // property, "web page".
    Contact contact = person(3, "Anna", "Berg", "Acme",
        { value(ContactProperty::phone, "_$!<Mobile>!$_", "+1 555"), value(ContactProperty::email, "Private", ""),
            value(ContactProperty::url, nullptr, "https://a.example") });
    contact.jobTitle = QStringLiteral("Lead");
    contact.birthday = utc(1990, 5, 17);
    contact.note = QStringLiteral("met at the fair");
    const Record record = contactRecord(contact, QByteArray("jpeg"));
    EXPECT_EQ(record.title, QStringLiteral("Anna Berg"));
    // The order is part of the check: work line, then the values in the contact's own order, then
    // birthday and note. The birthday shows the date only, without the midnight time it is stored
    // with.
    const QList<Record::Field> expected {
        { QStringLiteral("work"), QStringLiteral("Lead, Acme") },
        { QStringLiteral("mobile"), QStringLiteral("+1 555") },
        { QStringLiteral("Private"), QString() }, // an empty value keeps its field
        { QStringLiteral("web page"), QStringLiteral("https://a.example") },
        { QStringLiteral("birthday"), QStringLiteral("1990-05-17") },
        { QStringLiteral("note"), QStringLiteral("met at the fair") },
    };
    EXPECT_EQ(fieldsOf(record), expected);
    EXPECT_EQ(record.fileName, QStringLiteral("Anna Berg.vcf"));
    EXPECT_EQ(record.fileText, writeVCard(contact));
    // A contact record carries no date, so its exported file keeps the time at which it is
    // written.
    EXPECT_FALSE(record.modified);
    EXPECT_EQ(record.photo, QByteArray("jpeg"));
}

TEST(BackupContentsItemRows, ContactRecordWorkLineAndTitle)
{
    // The work line leaves out whatever already serves as the title. With "Acme" as the title and
    // "Boss" as the job, only "Boss" remains; if nothing remains, the field is dropped. A value
    // used as the title, such as "+1 555", still keeps its own field.
    const struct
    {
        const char *name;
        Contact contact;
        const char *jobTitle;
        const char *title;
        QList<Record::Field> fields;
    } cases[] = {
        { "a job title equal to the name, no organization", person(1, "Chef", nullptr, nullptr), "Chef", "Chef", {} },
        { "the organization as the name is no work line", person(1, nullptr, nullptr, "Acme"), "", "Acme", {} },
        { "only the qualifying part", person(1, nullptr, nullptr, "Acme"), "Boss", "Acme",
            { { QStringLiteral("work"), QStringLiteral("Boss") } } },
        { "the first value as title, an empty note left out",
            person(1, nullptr, nullptr, nullptr, { value(ContactProperty::phone, nullptr, "+1 555") }), nullptr,
            "+1 555", { { QStringLiteral("phone"), QStringLiteral("+1 555") } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Contact contact = c.contact;
        contact.jobTitle = text(c.jobTitle);
        // This sets a note that is present but empty, which is not the same as no note. It must
        // give no field, whereas an empty contact value does keep one.
        contact.note = QString();
        const Record record = contactRecord(contact, std::nullopt);
        EXPECT_EQ(record.title, QString::fromUtf8(c.title));
        EXPECT_EQ(fieldsOf(record), c.fields);
        EXPECT_EQ(record.fileName, QString::fromUtf8(c.title) + QStringLiteral(".vcf"));
        EXPECT_FALSE(record.photo);
    }
    // With no name, organization or value the title is empty, and the file name needs a fallback.
    EXPECT_EQ(contactRecord(Contact {}, std::nullopt).fileName, QStringLiteral("Untitled.vcf"));
}

TEST(BackupContentsItemRows, NoteRecordBodyLeavesOutTheTitleLine)
{
    // The first line is dropped only if it equals the title exactly, then the blank lines before
    // the text go. Blank lines further down stay, as between "Step one" and "Step two". CR and LF
    // each end a line, so "Plan\r\nStep" reads as "Plan", an empty line and "Step".
    const struct
    {
        const char *name;
        const char *title;
        const char *text;
        const char *body;
    } cases[] = {
        { "title, two blank lines, text", "Plan", "Plan\n\n  \nStep one\n\nStep two", "Step one\n\nStep two" },
        { "another case stays", "Plan", "plan\nStep", "plan\nStep" },
        { "CR LF leaves an empty line, dropped as blank", "Plan", "Plan\r\nStep", "Step" },
        { "blank lines before the text without title line", "Plan", "\n\t\nStep", "Step" },
        { "only the title", "Plan", "Plan", "" },
        { "line breaks become line feeds", "P", "P\nA\u2028B\rC", "A\nB\nC" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Note note { 2, QString::fromUtf8(c.title), QString::fromUtf8(c.text), utc(2023, 3, 4, 5, 6, 7) };
        const Record record = noteRecord(note);
        EXPECT_EQ(std::get<QString>(record.body), QString::fromUtf8(c.body));
        EXPECT_EQ(record.title, note.title);
        // The exported file holds the full text, title line and all.
        EXPECT_EQ(record.fileText, note.text);
        EXPECT_EQ(record.fileName, note.title + QStringLiteral(".txt"));
        EXPECT_EQ(record.modified, utc(2023, 3, 4, 5, 6, 7));
        EXPECT_FALSE(record.photo);
    }
}

TEST(BackupContentsItemRows, ConversationRecordShowsNoSenderForThePhonesMessages)
{
    // The name contains a colon and a slash, which can't stay in the file name. Both become "-"
    // there, while the record's title keeps them.
    const Conversation conversation { 12, QStringLiteral("Anna: Trip/Plans"),
        {
            { utc(2024, 6, 1, 10, 0), QStringLiteral("+1 555"), QStringLiteral("Hi"), false },
            { std::nullopt, QStringLiteral("Me"), QStringLiteral("Hello"), true },
        } };
    const Record record = conversationRecord(conversation);
    // Only the sender of the message flagged true is cleared. The missing date and the other
    // message pass through unchanged.
    const QList<Message> shown {
        { utc(2024, 6, 1, 10, 0), QStringLiteral("+1 555"), QStringLiteral("Hi"), false },
        { std::nullopt, QString(), QStringLiteral("Hello"), true },
    };
    EXPECT_EQ(std::get<QList<Message>>(record.body), shown);
    EXPECT_EQ(record.title, conversation.name);
    EXPECT_EQ(record.fileName, QStringLiteral("Anna- Trip-Plans.txt"));
    // The transcript keeps the reader's sender of the phone's own messages.
    EXPECT_EQ(record.fileText, messageTranscript(conversation.messages));
    EXPECT_TRUE(record.fileText.contains(QStringLiteral("Me: Hello")));
    EXPECT_FALSE(record.modified);
    EXPECT_FALSE(record.photo);
}

namespace {

// An address book of three listed persons (two with the same title) and
// their thumbnails.
void addAddressBook(QivoTest::PlainBackup &backup)
{
    // Person 4 has neither name, organization nor value, only a note, and so is not listed. The
    // rows are inserted as 5, 2, 9, 4, so insertion order can't pass for display order. The table
    // also lacks columns such as a nickname, which the reader has to cope with.
    backup.add(addressBookDatabase,
        backup.databases().make(QStringLiteral("AddressBook.sqlitedb"),
            {
                QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, "
                               "Organization TEXT, Note TEXT)"),
                QStringLiteral("CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, "
                               "property INTEGER, label INTEGER, value TEXT)"),
                QStringLiteral("INSERT INTO ABPerson VALUES (5, 'Zoe', NULL, NULL, NULL), (2, 'Bert', NULL, NULL, "
                               "'n'), (9, 'Bert', NULL, NULL, NULL), (4, NULL, NULL, NULL, 'a note only')"),
                QStringLiteral("INSERT INTO ABMultiValue VALUES (1, 2, 3, NULL, '+1 (555) 01')"),
            }));
    // Person 2 has two thumbnails, of three bytes and one byte, and no full-size picture. Person 9
    // has only a full-size one. That lets the tests tell the choice made for lists from the one
    // made for records.
    backup.add(addressBookImagesDatabase,
        backup.databases().make(QStringLiteral("AddressBookImages.sqlitedb"),
            {
                QStringLiteral("CREATE TABLE ABThumbnailImage (record_id INTEGER, data BLOB)"),
                QStringLiteral("CREATE TABLE ABFullSizeImage (record_id INTEGER, data BLOB)"),
                QStringLiteral("INSERT INTO ABThumbnailImage VALUES (2, X'AAAAAA'), (2, X'BB')"),
                QStringLiteral("INSERT INTO ABFullSizeImage VALUES (9, X'FF00FF00')"),
            }));
}

} // namespace

TEST(BackupContentsItemRows, ContactItemsLoadInDisplayOrderWithThumbnails)
{
    QivoTest::PlainBackup backup;
    addAddressBook(backup);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);

    const auto items = itemLoader(BackupContentKind::Contacts, archive).result();
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 3);
    EXPECT_EQ(titlesOf(items.value()),
        (QStringList { QStringLiteral("Bert"), QStringLiteral("Bert"), QStringLiteral("Zoe") }));
    EXPECT_EQ(items.value()[0].id, 2);
    // The two "Bert" rows share a title, so their order comes from the id alone.
    EXPECT_EQ(items.value()[1].id, 9);
    // The smallest thumbnail; a full-size picture is no list avatar.
    EXPECT_EQ(items.value()[0].photo, QByteArray::fromHex("BB"));
    EXPECT_FALSE(items.value()[1].photo);
    EXPECT_EQ(items.value()[0].detail, QStringLiteral("+1 (555) 01"));
    // close() returns a future. Waiting for it lets the close finish before the backup goes out of
    // scope.
    archive->close().waitForFinished();
}

TEST(BackupContentsItemRows, ContactRecordsLoadWithTheirPicture)
{
    QivoTest::PlainBackup backup;
    addAddressBook(backup);
    const auto archive = backup.open();
    ASSERT_TRUE(archive);

    // The record is looked up by the person's row id, the same id that the list items carry.
    const auto bert = recordLoader(BackupContentKind::Contacts, 2, archive).result();
    ASSERT_TRUE(bert.ok());
    ASSERT_TRUE(bert.value());
    EXPECT_EQ(bert.value()->title, QStringLiteral("Bert"));
    // No full-size picture: the largest thumbnail.
    EXPECT_EQ(bert.value()->photo, QByteArray::fromHex("AAAAAA"));
    EXPECT_EQ(fieldsOf(*bert.value()),
        (QList<Record::Field> { { QStringLiteral("phone"), QStringLiteral("+1 (555) 01") },
            { QStringLiteral("note"), QStringLiteral("n") } }));

    const auto other = recordLoader(BackupContentKind::Contacts, 9, archive).result();
    ASSERT_TRUE(other.ok() && other.value());
    // The list shows no photo for person 9, but the record does: a full-size picture counts for
    // the record only.
    EXPECT_EQ(other.value()->photo, QByteArray::fromHex("FF00FF00"));

    // A person the reader does not list, and an id that is no person.
    for (const qint64 id : { 4, 77 }) {
        // An id without a record is a successful read with an empty optional, not a failure, so
        // callers have to check both levels.
        const auto none = recordLoader(BackupContentKind::Contacts, id, archive).result();
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none.value());
    }
    archive->close().waitForFinished();
}

TEST(BackupContentsItemRows, KindsWithoutPagesReadNothing)
{
    // A closed archive fails every read: a kind that read anything would
    // show that failure.
    QivoTest::PlainBackup backup;
    const auto archive = backup.open();
    ASSERT_TRUE(archive);
    archive->close().waitForFinished();
    for (const BackupContentKind kind : { BackupContentKind::Photos, BackupContentKind::VoiceMemos,
             BackupContentKind::Calls, BackupContentKind::Bookmarks }) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const auto items = itemLoader(kind, archive).result();
        ASSERT_TRUE(items.ok());
        EXPECT_TRUE(items.value().isEmpty());
        const auto record = recordLoader(kind, 1, archive).result();
        ASSERT_TRUE(record.ok());
        EXPECT_FALSE(record.value());
    }
    // This is the control for the loop above: on the same closed archive a kind that does read
    // reports the failure, so the empty results there really come from not reading.
    const auto contacts = itemLoader(BackupContentKind::Contacts, archive).result();
    ASSERT_FALSE(contacts.ok());
    // The failure is a variant. A closed archive gives the archive's own ReadError, while a
    // damaged database in the next test gives a DeviceError.
    EXPECT_EQ(std::get<BackupArchive::ReadError>(contacts.failure()), BackupArchive::ReadError::Unreadable);
}

TEST(BackupContentsItemRows, AnUnreadableAddressBookFailsAndUnreadablePicturesOnlyLoseThePhoto)
{
    QivoTest::PlainBackup backup;
    // The backup itself still opens with a damaged database inside. The error appears only when a
    // loader reads the address book, so it is the loaders that have to report it.
    backup.add(addressBookDatabase, backup.databases().garbage(QStringLiteral("AddressBook.sqlitedb")));
    const auto broken = backup.open();
    ASSERT_TRUE(broken);
    const auto items = itemLoader(BackupContentKind::Contacts, broken).result();
    ASSERT_FALSE(items.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(items.failure()));
    const auto record = recordLoader(BackupContentKind::Contacts, 1, broken).result();
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(record.failure()));
    broken->close().waitForFinished();

    QivoTest::PlainBackup pictures;
    // A minimal address book: one table with a single name column and no value table. It must
    // still list the person, so that the damaged picture database is the only thing wrong here.
    pictures.add(addressBookDatabase,
        pictures.databases().make(QStringLiteral("AddressBook.sqlitedb"),
            { QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT)"),
                QStringLiteral("INSERT INTO ABPerson VALUES (1, 'Anna')") }));
    pictures.add(addressBookImagesDatabase, pictures.databases().garbage(QStringLiteral("Images.sqlitedb")));
    const auto archive = pictures.open();
    ASSERT_TRUE(archive);
    const auto listed = itemLoader(BackupContentKind::Contacts, archive).result();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1);
    // Pictures are optional extras: if their database can't be read, the row and the record below
    // still load, just without a photo.
    EXPECT_FALSE(listed.value()[0].photo);
    const auto anna = recordLoader(BackupContentKind::Contacts, 1, archive).result();
    ASSERT_TRUE(anna.ok() && anna.value());
    EXPECT_FALSE(anna.value()->photo);
    archive->close().waitForFinished();
}
