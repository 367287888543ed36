// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ContactsReader.h"

#include "Backup/Archive/BackupDates.h"
#include "Backup/Archive/VCardWriter.h"
#include "DeviceServices/SQLiteFile.h"

#include <sqlite3.h>

namespace Qivo::BackupContents {

// Reads persons from one phone database and their pictures from another. `readContactsAt` collects
// the person rows in a hash and their order in a list, lets `readValues` attach phone numbers and
// addresses by record id, and then drops persons with neither name nor value. Query failures are
// noted in the `SQLiteFile` rather than returned, so the contacts path asks for them before it
// trusts a result. The picture path skips those checks and returns what it could collect.
const PhoneDatabase addressBookDatabase { QStringLiteral("HomeDomain"),
    QStringLiteral("Library/AddressBook/AddressBook.sqlitedb") };
const PhoneDatabase addressBookImagesDatabase { QStringLiteral("HomeDomain"),
    QStringLiteral("Library/AddressBook/AddressBookImages.sqlitedb") };

namespace {

// Older systems lack some of these; a missing one reads as NULL.
constexpr const char *personColumns[]
    = { "First", "Last", "Middle", "Organization", "Nickname", "Note", "JobTitle", "Birthday" };

// Column 0 is the row id, and 1 to 8 follow the order of `personColumns`. A column the table lacks
// is selected as NULL, so these positions hold on older systems too; a change to the array has to
// be matched here.
Contact contactFromRow(sqlite3_stmt *stmt, qint64 id)
{
    Contact contact;
    contact.id = id;
    contact.first = textColumn(stmt, 1);
    contact.last = textColumn(stmt, 2);
    contact.middle = textColumn(stmt, 3);
    contact.organization = textColumn(stmt, 4);
    contact.nickname = textColumn(stmt, 5);
    contact.note = textColumn(stmt, 6);
    contact.jobTitle = textColumn(stmt, 7);
    // Stored as text or as a number; unset birthdays may read "inf".
    if (const auto text = textColumn(stmt, 8)) {
        // A number stored as such arrives here as text, because SQLite converts it, so both forms
        // share one parse. Text that is no number sets no birthday.
        if (const auto seconds = parseCNumber(*text))
            contact.birthday = dateFromReferenceSeconds(*seconds);
    }
    return contact;
}

// Runs after the persons are in `contacts`, since a value whose record id is not there is dropped.
void readValues(SQLiteFile &file, std::optional<qint64> id, QHash<qint64, Contact> &contacts)
{
    const QByteArray labels = file.tableExists(QStringLiteral("ABMultiValueLabel"))
        ? QByteArray("LEFT JOIN ABMultiValueLabel l ON l.ROWID = v.label")
        : QByteArray("LEFT JOIN (SELECT NULL AS ROWID, NULL AS value) l ON 0");
    // `idCondition` begins with a space that the literal before it already has, hence `mid(1)`; id
    // 7 gives "AND v.record_id = 7", no id gives nothing. The order by UID decides which value
    // comes first, and a contact without a name is titled by its first value.
    const QByteArray sql = "SELECT v.record_id, v.property, l.value, v.value FROM ABMultiValue v " + labels
        + " WHERE v.property IN (3, 4, 22) " + idCondition("AND v.record_id =", id).mid(1) + " ORDER BY v.UID";
    forEachRow(file, sql, [&contacts](sqlite3_stmt *stmt) {
        const auto recordID = integerColumn(stmt, 0);
        const auto property = integerColumn(stmt, 1);
        const auto value = textColumn(stmt, 3);
        // Empty values are left out here, so a nameless person who has nothing else is not listed.
        if (!recordID || !property || !value || value->isEmpty())
            return;
        const auto contact = contacts.find(*recordID);
        if (contact == contacts.end())
            return;
        contact->values.append({ int(*property), textColumn(stmt, 2), *value });
    });
}

// With `keepFirst` the first usable row for a person wins and the statement's ORDER BY picks the
// picture; without it a later row replaces an earlier one.
void storeImages(SQLiteFile &file, const QByteArray &sql, bool keepFirst, QHash<qint64, QByteArray> &images)
{
    forEachRow(file, sql, [&images, keepFirst](sqlite3_stmt *stmt) {
        const auto id = integerColumn(stmt, 0);
        if (!id || (keepFirst && images.contains(*id)))
            return;
        // An empty or NULL picture stores nothing, so the person's next row can still supply one.
        if (auto data = blobColumn(stmt, 1))
            images.insert(*id, std::move(*data));
    });
}

} // namespace

ReadResult<QList<Contact>> readContactsAt(const QString &path, std::optional<qint64> id)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    SQLiteFile &file = **opened;
    // `tableExists` also answers false when its own query fails, so the read error is checked
    // before a missing table is taken for an empty address book.
    const bool hasPersons = file.tableExists(QStringLiteral("ABPerson"));
    if (file.hasReadError())
        return *file.readError();
    if (!hasPersons)
        return QList<Contact>();

    const QSet<QString> columns = file.columnNames(QStringLiteral("ABPerson"));
    QByteArrayList selected;
    for (const char *name : personColumns)
        selected.append(columnOrFallback(columns, name));
    const QByteArray sql = "SELECT ROWID, " + selected.join(", ") + " FROM ABPerson "
        + idCondition("WHERE ROWID =", id).mid(1) + " ORDER BY ROWID";
    // The hash serves the lookup by record id in `readValues`; as it has no order of its own,
    // `order` keeps the rows' sequence.
    QHash<qint64, Contact> contacts;
    QList<qint64> order;
    forEachRow(file, sql, [&contacts, &order](sqlite3_stmt *stmt) {
        const auto rowID = integerColumn(stmt, 0);
        if (!rowID)
            return;
        if (!contacts.contains(*rowID))
            order.append(*rowID);
        contacts.insert(*rowID, contactFromRow(stmt, *rowID));
    });
    if (file.tableExists(QStringLiteral("ABMultiValue")))
        readValues(file, id, contacts);
    // One check covers both queries: a failure in either returns the error instead of a partial
    // list.
    if (file.hasReadError())
        return *file.readError();

    QList<Contact> listed;
    for (const qint64 rowID : order) {
        const Contact &contact = *contacts.constFind(rowID);
        // Decided after the values are attached, as a single phone number is enough to list a
        // nameless person.
        if (contactDisplayName(contact) || !contact.values.isEmpty())
            listed.append(contact);
    }
    return listed;
}

QFuture<ReadResult<QList<Contact>>> readContacts(BackupArchive &archive, std::optional<qint64> id)
{
    return readDatabase<QList<Contact>>(
        archive, addressBookDatabase, {}, [id](const QString &path) { return readContactsAt(path, id); });
}

QHash<qint64, QByteArray> readContactImagesAt(const QString &path, bool fullSize, std::optional<qint64> id)
{
    QHash<qint64, QByteArray> images;
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return images;
    SQLiteFile &file = **opened;
    // Whatever was read before a failing query is kept: a picture is a
    // nicety, and the contacts themselves come from the other database.
    const QByteArray filter = idCondition("WHERE record_id =", id);
    // Full-size pictures go in first; the thumbnails below then fill in just the persons still
    // without one.
    if (fullSize && file.tableExists(QStringLiteral("ABFullSizeImage")))
        storeImages(file, "SELECT record_id, data FROM ABFullSizeImage" + filter, false, images);
    if (!file.tableExists(QStringLiteral("ABThumbnailImage")))
        return images;
    // With thumbnails of 3000 and 9000 bytes for one person, ASC keeps the 3000 and DESC the 9000,
    // because the first row wins.
    storeImages(file,
        "SELECT record_id, data FROM ABThumbnailImage" + filter + " ORDER BY record_id, length(data) "
            + (fullSize ? "DESC" : "ASC"),
        true, images);
    return images;
}

QFuture<QHash<qint64, QByteArray>> readContactImages(BackupArchive &archive, bool fullSize, std::optional<qint64> id)
{
    return archive.database(addressBookImagesDatabase.domain, addressBookImagesDatabase.relativePath)
        .then(&WorkerPools::shared().longJobs(),
            [fullSize, id](const BackupArchive::Result<std::optional<QString>> &copy) {
                // An archive error and a backup without the database both end as an empty map, so
                // a caller cannot tell them apart.
                if (!copy.ok() || !copy.value())
                    return QHash<qint64, QByteArray>();
                return readContactImagesAt(*copy.value(), fullSize, id);
            });
}

} // namespace Qivo::BackupContents
