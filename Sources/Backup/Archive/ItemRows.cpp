// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ItemRows.h"

#include "Backup/Archive/BackupSearchText.h"
#include "Backup/Archive/BackupTextFormats.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"
#include "Backup/Archive/VCardWriter.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QStringList>

#include <algorithm>

namespace Qivo::BackupContents {

namespace {

// Turns contacts, notes and conversations into the two forms the browser shows: an `Item` for a
// list row with its search text, and a `Record` for the opened entry with the text of its export
// file. `itemLoader` and `recordLoader` pick the reader for a kind and chain the conversion onto
// its future on the shared worker pool. A reader's failure is passed on unchanged. Kinds without a
// reader here give an empty list or no record, which counts as success.
QStringList valueStrings(const Contact &contact)
{
    QStringList values;
    values.reserve(contact.values.size());
    for (const ContactValue &value : contact.values)
        values.append(value.value);
    return values;
}

// A nameless contact is titled by its first value. Row and record both use this, so they agree;
// the title is empty only when there is neither name nor value.
QString contactTitle(const Contact &contact, const std::optional<QString> &displayName)
{
    if (displayName)
        return *displayName;
    return contact.values.isEmpty() ? QString() : contact.values.first().value;
}

// Every character that counts as a number in Unicode (digits of any script,
// numeric letters and signs); a number typed with "+", spaces, brackets and
// hyphens is then also found by its digits alone.
QString numericCharacters(const QString &text)
{
    QString kept;
    // Goes by code points, not UTF-16 units, so digits outside the basic plane stay whole. "+49
    // (30) 12-34" becomes "49301234".
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (QChar::isNumber(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept;
}

// Split at every line break, each one a break of its own, keeping empty
// lines: "a\r\nb" gives "a", "" and "b".
QStringList allLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last break is added even when empty: "a\n" gives "a" and "", and an empty
    // text gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

// Drops lines of length zero but keeps those of white space, which callers have to test with
// `isBlank`.
QStringList nonEmptyLines(const QString &text)
{
    QStringList lines = allLines(text);
    lines.removeAll(QString());
    return lines;
}

// An empty line counts as blank as well, since `all_of` is true for an empty range.
bool isBlank(const QString &line)
{
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); });
}

// A non-empty text the title does not already say.
bool isDetail(const std::optional<QString> &candidate, const QString &title)
{
    return candidate && !candidate->isEmpty() && *candidate != title;
}

QThreadPool *rowPool()
{
    return &WorkerPools::shared().longJobs();
}

// The record of the first value the reader found, none when it found none.
template <typename T, typename Build>
QFuture<ReadResult<std::optional<Record>>> firstRecord(QFuture<ReadResult<QList<T>>> read, Build build)
{
    // The callers hand over reads already narrowed to one id, so the first value is the one asked
    // for. `build` is captured by copy because the continuation outlives this call.
    return read.then(rowPool(), [build](const ReadResult<QList<T>> &found) -> ReadResult<std::optional<Record>> {
        if (!found.ok())
            return found.failure();
        if (found.value().isEmpty())
            return std::optional<Record>();
        return std::optional<Record>(build(found.value().first()));
    });
}

} // namespace

Item contactItem(const Contact &contact, const QHash<qint64, QByteArray> &thumbnails)
{
    const std::optional<QString> displayName = contactDisplayName(contact);
    const QStringList values = valueStrings(contact);

    Item item;
    item.id = contact.id;
    item.title = contactTitle(contact, displayName);
    // The first value is a detail only under a name: without one it is the
    // title already.
    const std::optional<QString> firstValue
        = displayName && !values.isEmpty() ? std::optional<QString>(values.first()) : std::nullopt;
    // The first value is preferred, then the organization, each passed over when it equals the
    // title. A contact titled by its organization and without values gets no detail.
    if (isDetail(firstValue, item.title))
        item.detail = *firstValue;
    else if (isDetail(contact.organization, item.title))
        item.detail = *contact.organization;

    QStringList search;
    for (const std::optional<QString> &part :
        { displayName, contact.organization, contact.nickname, contact.jobTitle }) {
        if (part)
            search.append(*part);
    }
    search += values;
    for (const ContactValue &value : contact.values) {
        if (value.property == ContactProperty::phone)
            search.append(numericCharacters(value.value));
    }
    // Joined by line breaks, so a search typed on one line cannot match across the end of one part
    // and the start of the next.
    item.searchText = search.join(u'\n');

    const auto photo = thumbnails.constFind(contact.id);
    if (photo != thumbnails.constEnd())
        item.photo = *photo;
    return item;
}

Item noteItem(const Note &note)
{
    Item item;
    item.id = note.id;
    item.title = note.title;
    item.date = note.modified;
    item.searchText = note.title + u'\n' + note.text;
    // The title may recur on any line, not just the first, so the detail is the first line that is
    // neither blank nor the title: "Shopping", "  ", "milk" under the title "Shopping" gives
    // "milk".
    for (const QString &line : nonEmptyLines(note.text)) {
        if (line != note.title && !isBlank(line)) {
            item.detail = line;
            break;
        }
    }
    return item;
}

void sortContactItems(QList<Item> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        const int order = standardCompare(a.title, b.title);
        // Equal titles fall back to the id, so two contacts named "Ann" with ids 9 and 4 are
        // listed as 4, 9 whatever order they came in.
        return order != 0 ? order < 0 : a.id < b.id;
    });
}

// The fields are for display and leave out what the title already says; the exported card is
// written from the whole contact instead.
Record contactRecord(const Contact &contact, std::optional<QByteArray> photo)
{
    Record record;
    record.title = contactTitle(contact, contactDisplayName(contact));

    QList<Record::Field> fields;
    QStringList work;
    // The job title comes before the organization, as in "Baker, Corner Shop". A contact titled by
    // its organization shows the job title alone.
    for (const std::optional<QString> &part : { contact.jobTitle, contact.organization }) {
        if (isDetail(part, record.title))
            work.append(*part);
    }
    if (!work.isEmpty())
        fields.append({ localized(u"backupBrowse.field.work"), work.join(QStringLiteral(", ")) });
    // All values are listed, including one that already serves as the title, so its label stays
    // visible.
    for (const ContactValue &value : contact.values)
        fields.append({ contactFieldLabel(value.label, value.property), value.value });
    if (contact.birthday)
        fields.append({ localized(u"backupBrowse.field.birthday"), birthdayFormatter().format(*contact.birthday) });
    if (contact.note && !contact.note->isEmpty())
        fields.append({ localized(u"backupBrowse.field.note"), *contact.note });
    record.body = std::move(fields);

    record.fileName = safeFileName(record.title) + QStringLiteral(".vcf");
    record.fileText = writeVCard(contact);
    // The picture goes to the record alone; `writeVCard` above is not given it.
    record.photo = std::move(photo);
    return record;
}

Record noteRecord(const Note &note)
{
    QStringList lines = allLines(note.text);
    // The body under the title heading does not repeat it; only an exact
    // repetition is dropped.
    if (!lines.isEmpty() && lines.first() == note.title)
        lines.removeFirst();
    // Runs after the title line is gone, so the blank lines that separated it from the body go
    // too: "Shopping", "", "milk" leaves "milk".
    while (!lines.isEmpty() && isBlank(lines.first()))
        lines.removeFirst();

    Record record;
    record.title = note.title;
    // Each break becomes "\n", so "\r\n" in the stored text turns into two of them here, because
    // `allLines` keeps the empty line between.
    record.body = lines.join(u'\n');
    record.fileName = safeFileName(note.title) + QStringLiteral(".txt");
    // The file gets the stored text untouched, with its title line and original line breaks.
    record.fileText = note.text;
    record.modified = note.modified;
    return record;
}

Record conversationRecord(const Conversation &conversation)
{
    QList<Message> messages;
    messages.reserve(conversation.messages.size());
    for (const Message &message : conversation.messages) {
        // Works on a copy, as the conversation's own messages are needed with their senders for
        // the transcript below.
        Message shown = message;
        // The page marks the phone's own messages by side, not by name; the
        // exported transcript keeps the reader's name for them.
        if (message.fromMe)
            shown.sender.clear();
        messages.append(std::move(shown));
    }

    Record record;
    record.title = conversation.name;
    record.body = std::move(messages);
    record.fileName = safeFileName(conversation.name) + QStringLiteral(".txt");
    // Built from the conversation, not from `messages`, which has lost the phone owner's name and
    // has been moved from.
    record.fileText = messageTranscript(conversation.messages);
    return record;
}

QFuture<ReadResult<QList<Item>>> itemLoader(BackupContentKind kind, const std::shared_ptr<BackupArchive> &archive)
{
    switch (kind) {
    case BackupContentKind::Contacts:
        // Thumbnails are read first. That read has no failure to report, so the contacts read
        // alone decides whether the list succeeds.
        return readContactImages(*archive, false)
            .then(rowPool(),
                [archive](const QHash<qint64, QByteArray> &thumbnails) {
                    // Starting a second read makes the continuation return a future of its own,
                    // which `unwrap` flattens. The captured shared pointer keeps the archive alive
                    // until this read is started.
                    return readContacts(*archive).then(
                        rowPool(), [thumbnails](const ReadResult<QList<Contact>> &contacts) -> ReadResult<QList<Item>> {
                            if (!contacts.ok())
                                return contacts.failure();
                            QList<Item> items;
                            items.reserve(contacts.value().size());
                            for (const Contact &contact : contacts.value())
                                items.append(contactItem(contact, thumbnails));
                            sortContactItems(items);
                            return items;
                        });
                })
            .unwrap();
    case BackupContentKind::Messages:
        return readConversationItems(*archive);
    case BackupContentKind::Notes:
        // Notes stay in the order the reader gives; contacts are the ones sorted here.
        return readNotes(*archive).then(rowPool(), [](const ReadResult<QList<Note>> &notes) -> ReadResult<QList<Item>> {
            if (!notes.ok())
                return notes.failure();
            QList<Item> items;
            items.reserve(notes.value().size());
            for (const Note &note : notes.value())
                items.append(noteItem(note));
            return items;
        });
    // With no default label, a compiler that warns about unhandled enum values points here when a
    // kind is added.
    case BackupContentKind::Photos:
    case BackupContentKind::VoiceMemos:
    case BackupContentKind::Calls:
    case BackupContentKind::Bookmarks:
        break;
    }
    return QtFuture::makeReadyFuture(ReadResult<QList<Item>>(QList<Item>()));
}

QFuture<ReadResult<std::optional<Record>>> recordLoader(
    BackupContentKind kind, qint64 itemID, const std::shared_ptr<BackupArchive> &archive)
{
    using Result = ReadResult<std::optional<Record>>;
    switch (kind) {
    case BackupContentKind::Contacts:
        // The contact is read before its picture, the reverse of the list, so an id that is not
        // found costs no picture read.
        return readContacts(*archive, itemID)
            .then(rowPool(),
                [archive, itemID](const ReadResult<QList<Contact>> &contacts) -> QFuture<Result> {
                    if (!contacts.ok())
                        return QtFuture::makeReadyFuture(Result(contacts.failure()));
                    if (contacts.value().isEmpty())
                        return QtFuture::makeReadyFuture(Result(std::optional<Record>()));
                    // Copied out, because the picture read finishes after the `contacts` reference
                    // has gone.
                    const Contact contact = contacts.value().first();
                    return readContactImages(*archive, true, itemID)
                        .then(rowPool(), [contact, itemID](const QHash<qint64, QByteArray> &images) -> Result {
                            // No entry means no picture was found or it could not be read; the
                            // record is still returned, without a photo.
                            const auto photo = images.constFind(itemID);
                            return std::optional<Record>(contactRecord(contact,
                                photo != images.constEnd() ? std::optional<QByteArray>(*photo) : std::nullopt));
                        });
                })
            .unwrap();
    case BackupContentKind::Messages:
        return firstRecord(readConversations(*archive, itemID), conversationRecord);
    case BackupContentKind::Notes:
        return firstRecord(readNotes(*archive, itemID), noteRecord);
    case BackupContentKind::Photos:
    case BackupContentKind::VoiceMemos:
    case BackupContentKind::Calls:
    case BackupContentKind::Bookmarks:
        break;
    }
    // An absent record is a success without a value, the same answer as for an id the reader does
    // not find.
    return QtFuture::makeReadyFuture(Result(std::optional<Record>()));
}

} // namespace Qivo::BackupContents
