// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/MessagesReader.h"

#include "Backup/Archive/BackupDates.h"
#include "Backup/Archive/BackupSearchText.h"
#include "DeviceServices/SQLiteFile.h"
#include "Platform/Text/Localized.h"

#include <QHash>

#include <sqlite3.h>

namespace Qivo::BackupContents {

// Turns the phone's message database into conversation rows, whole conversations, search hits and
// a message count. The two readers that take a path open it through openMessages, which tells a
// failure from missing tables; search and count work on a file the caller has opened. Columns that
// a database may lack are replaced by constants, so the queries keep their shape and column
// positions. Each row's text is settled by messageText, and a read error noted on the file
// discards what the rows had given.
const PhoneDatabase messagesDatabase { QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db") };

namespace {

const QString messageTable = QStringLiteral("message");
const QString joinTable = QStringLiteral("chat_message_join");

// The optional columns of the message table, as select-list expressions.
struct MessageColumns
{
    QByteArray body;
    QByteArray attachments;
};

MessageColumns messageColumns(SQLiteFile &file)
{
    const QSet<QString> columns = file.columnNames(messageTable);
    return { columns.contains(QStringLiteral("attributedBody")) ? QByteArray("m.attributedBody") : "NULL",
        columns.contains(QStringLiteral("cache_has_attachments")) ? QByteArray("m.cache_has_attachments") : "0" };
}

// Opens the copy and checks the required tables: the open file, or none when
// a table is missing (an empty result), or the failure.
std::variant<std::unique_ptr<SQLiteFile>, std::monostate, DeviceError> openMessages(const QString &path)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    std::unique_ptr<SQLiteFile> file = std::move(*opened);
    for (const QString &table : { messageTable, joinTable }) {
        const bool exists = file->tableExists(table);
        // Looked at before `exists`, because a failed check must not pass for a missing table,
        // which would give an empty result instead of an error.
        if (file->hasReadError())
            return *file->readError();
        if (!exists)
            return std::monostate();
    }
    return file;
}

// The text the message shows: its text column, else its formatted body's
// text, else (where attachments count) the attachment placeholder.
std::optional<QString> messageText(
    sqlite3_stmt *stmt, int textAt, int bodyAt, int attachmentAt, const QString *attachmentText)
{
    if (auto text = textColumn(stmt, textAt); text && !text->isEmpty())
        return text;
    // A body that messageBodyText cannot decode falls through to the attachment test rather than
    // ending the search for a text.
    if (const auto body = blobColumn(stmt, bodyAt))
        if (auto text = messageBodyText(*body))
            return text;
    // With a null attachmentText the flag column is not read, so such a caller may pass any index
    // for attachmentAt.
    if (attachmentText && flagColumn(stmt, attachmentAt))
        return *attachmentText;
    return std::nullopt;
}

QString numericCharacters(const QString &text)
{
    QString numbers;
    // Goes by code points, so a number outside the 16-bit range is tested whole and not as two
    // surrogates. "+1 (555) 010" becomes "1555010".
    for (const char32_t c : QStringView(text).toUcs4())
        if (QChar::isNumber(c))
            numbers.append(QString::fromUcs4(&c, 1));
    return numbers;
}

void conversationItemFromRow(sqlite3_stmt *stmt, const QString &attachmentText, QList<Item> &items)
{
    const auto chat = integerColumn(stmt, 0);
    if (!chat)
        return;
    const QString identifier = textColumn(stmt, 2).value_or(QString());
    Item item;
    item.id = *chat;
    const auto displayName = textColumn(stmt, 1);
    // Falls back from display name to identifier to row id, so the title is not empty: chat 12
    // with neither name nor identifier is titled "12".
    item.title = displayName && !displayName->isEmpty() ? *displayName
        : !identifier.isEmpty()                         ? identifier
                                                        : QString::number(*chat);
    // A latest message without a text leaves the detail empty but keeps the row.
    QString preview = messageText(stmt, 4, 5, 6, &attachmentText).value_or(QString());
    item.detail = preview.replace(u'\n', u' ');
    item.date = messageDate(integerColumn(stmt, 3));
    // The bare digits let a query typed without spaces or punctuation find a formatted number; the
    // line breaks keep a match from running across two parts.
    item.searchText = item.title + u'\n' + identifier + u'\n' + numericCharacters(identifier);
    items.append(item);
}

template <typename T> ReadResult<T> finish(SQLiteFile &file, T value)
{
    if (file.hasReadError())
        return *file.readError();
    return value;
}

} // namespace

ReadResult<QList<Item>> readConversationItemsAt(const QString &path)
{
    auto opened = openMessages(path);
    if (auto *failure = std::get_if<DeviceError>(&opened))
        return *failure;
    if (std::holds_alternative<std::monostate>(opened))
        return QList<Item>();
    SQLiteFile &file = *std::get<0>(opened);
    const MessageColumns optional = messageColumns(file);
    // Rank 1 is the chat's latest message, equal dates going to the higher ROWID: of rows 4 and 7
    // with the same date, 7 is taken. The rank is given before any text is looked at, so an older
    // message with a text does not step in. The inner join drops chats without messages.
    const QByteArray sql
        = "SELECT c.ROWID, c.display_name, c.chat_identifier, last.date, last.text, last.body, last.attachments\n"
          "FROM chat c\n"
          "JOIN (SELECT j.chat_id AS chat, m.date AS date, m.text AS text, "
        + optional.body + " AS body, " + optional.attachments
        + " AS attachments,\n"
          "             ROW_NUMBER() OVER (PARTITION BY j.chat_id ORDER BY m.date DESC, m.ROWID DESC) AS rank\n"
          "      FROM chat_message_join j JOIN message m ON m.ROWID = j.message_id) last\n"
          "  ON last.chat = c.ROWID AND last.rank = 1\n"
          "ORDER BY last.date DESC, c.ROWID";
    const QString attachmentText = localized(u"backupBrowse.attachment");
    QList<Item> items;
    forEachRow(file, sql, [&](sqlite3_stmt *stmt) { conversationItemFromRow(stmt, attachmentText, items); });
    return finish(file, std::move(items));
}

ReadResult<QList<Conversation>> readConversationsAt(const QString &path, std::optional<qint64> chatID)
{
    auto opened = openMessages(path);
    if (auto *failure = std::get_if<DeviceError>(&opened))
        return *failure;
    if (std::holds_alternative<std::monostate>(opened))
        return QList<Conversation>();
    SQLiteFile &file = *std::get<0>(opened);
    const MessageColumns optional = messageColumns(file);
    // The column numbers read below follow this select list, so a change here must be made there
    // too. The left join keeps messages without a handle, whose sender then comes from the chat.
    // Ordering by ROWID after date gives messages of equal date a fixed order.
    const QByteArray sql = "SELECT c.ROWID, c.display_name, c.chat_identifier, m.date, m.is_from_me, m.text, "
        + optional.body + ", h.id, " + optional.attachments
        + "\n"
          "FROM chat_message_join j\n"
          "JOIN chat c ON c.ROWID = j.chat_id\n"
          "JOIN message m ON m.ROWID = j.message_id\n"
          "LEFT JOIN handle h ON h.ROWID = m.handle_id\n"
        + (chatID ? "WHERE c.ROWID = " + QByteArray::number(*chatID) : QByteArray())
        + "\n"
          "ORDER BY c.ROWID, m.date, m.ROWID";
    const QString attachmentText = localized(u"backupBrowse.attachment");
    const QString me = localized(u"backupBrowse.me");
    QHash<qint64, Conversation> byID;
    // QHash has no order of its own, so the ids are noted in the order the query first delivers
    // them.
    QList<qint64> order;
    forEachRow(file, sql, [&](sqlite3_stmt *stmt) {
        const auto chat = integerColumn(stmt, 0);
        if (!chat)
            return;
        // Tested before the chat is looked up, so a chat gets an entry only with its first message
        // that has a text.
        auto text = messageText(stmt, 5, 6, 8, &attachmentText);
        if (!text)
            return;
        const auto identifier = textColumn(stmt, 2);
        auto found = byID.find(*chat);
        if (found == byID.end()) {
            Conversation conversation;
            conversation.id = *chat;
            const auto displayName = textColumn(stmt, 1);
            conversation.name = displayName && !displayName->isEmpty() ? *displayName
                : identifier                                           ? *identifier
                                                                       : QString::number(*chat);
            found = byID.insert(*chat, conversation);
            order.append(*chat);
        }
        Message message;
        message.fromMe = flagColumn(stmt, 4);
        // Someone else's message is signed with its handle's id, else with the chat's identifier,
        // else with nothing.
        message.sender = message.fromMe ? me : textColumn(stmt, 7).value_or(identifier.value_or(QString()));
        message.date = messageDate(integerColumn(stmt, 3));
        message.text = std::move(*text);
        found->messages.append(message);
    });
    QList<Conversation> conversations;
    conversations.reserve(order.size());
    for (const qint64 id : order)
        conversations.append(byID.take(id));
    return finish(file, std::move(conversations));
}

ReadResult<MessageSearchBatch> searchMessageBatch(const QString &query, SQLiteFile &file, qint64 after)
{
    const QSet<QString> columns = file.columnNames(messageTable);
    const QByteArray body = columnOrFallback(columns, "attributedBody");
    // The limit applies to messages before the join, so a message in two chats gives two rows
    // without shortening the batch. ROWID order makes the highest id seen a valid place to go on
    // from.
    const QByteArray window = "FROM message WHERE ROWID > " + QByteArray::number(after) + " ORDER BY ROWID LIMIT "
        + QByteArray::number(messageSearchBatchSize);
    const QByteArray sql = "SELECT m.ROWID, j.chat_id, m.text, m.body\n"
                           "FROM (SELECT ROWID, text, "
        + body + " AS body " + window
        + ") m\n"
          "JOIN chat_message_join j ON j.message_id = m.ROWID";
    const QString folded = searchFolded(query);
    MessageSearchBatch batch;
    qint64 highest = after;
    bool anyRow = false;
    forEachRow(file, sql, [&](sqlite3_stmt *stmt) {
        anyRow = true;
        // Raised before the chat and text tests, so rows that do not match still move the search
        // forward.
        highest = std::max(highest, integerColumn(stmt, 0).value_or(after));
        const auto chat = integerColumn(stmt, 1);
        if (!chat)
            return;
        // The null placeholder turns attachments off, so the 0 for their column is not used.
        const auto text = messageText(stmt, 2, 3, 0, nullptr);
        if (text && searchContainsFolded(*text, folded))
            batch.chats.insert(*chat);
    });
    if (file.hasReadError())
        return *file.readError();
    if (anyRow) {
        // This is the highest joined id, not the end of the window. If the window ends at 5000 but
        // the last message with a chat is 4990, the next call starts after 4990 and reads the
        // other ten again.
        batch.continueAfter = highest;
        return batch;
    }
    // No joined row: move past messages that belong to no chat, if any.
    forEachRow(file, "SELECT MAX(ROWID) FROM (SELECT ROWID " + window + ")",
        [&](sqlite3_stmt *stmt) { batch.continueAfter = integerColumn(stmt, 0); });
    // MAX over an empty window is NULL, which leaves continueAfter empty and ends the search;
    // otherwise it is the window's last ROWID.
    return finish(file, std::move(batch));
}

ReadResult<qint64> countMessages(SQLiteFile &file)
{
    const MessageColumns optional = messageColumns(file);
    // The joins match those of readConversationsAt, so a message that belongs to two chats counts
    // twice, as it is shown twice.
    const QByteArray sql = "SELECT m.text, " + optional.body + ", " + optional.attachments
        + "\n"
          "FROM chat_message_join j\n"
          "JOIN chat c ON c.ROWID = j.chat_id\n"
          "JOIN message m ON m.ROWID = j.message_id\n"
          "LEFT JOIN handle h ON h.ROWID = m.handle_id";
    // Only its address matters: it makes messageText return a value for an attachment, and the
    // count tests whether there is a value, not what it says.
    const QString attachmentText;
    qint64 count = 0;
    forEachRow(file, sql, [&](sqlite3_stmt *stmt) {
        if (messageText(stmt, 0, 1, 2, &attachmentText))
            ++count;
    });
    return finish(file, count);
}

std::optional<QString> messageBodyText(const QByteArray &body)
{
    static const QByteArray className("NSString");
    const qsizetype size = body.size();
    if (size <= className.size())
        return std::nullopt;
    const qsizetype found = body.indexOf(className);
    if (found < 0)
        return std::nullopt;
    const qsizetype after = found + className.size();
    qsizetype plus = -1;
    // The '+' must lie within the 12 bytes after the class name, so one further on, perhaps in the
    // message itself, is not taken for the marker.
    for (qsizetype i = after; i < std::min(size, after + 12); ++i) {
        if (body[i] == '+') {
            plus = i;
            break;
        }
    }
    if (plus < 0 || plus + 1 >= size)
        return std::nullopt;
    // Going through quint8 keeps bytes from 0x80 up from being sign-extended, which would fill the
    // high bits of the length.
    const auto byte = [&body](qsizetype i) { return quint64(quint8(body[i])); };
    const quint8 marker = quint8(body[plus + 1]);
    quint64 length = 0;
    qsizetype start = 0;
    // These markers announce a length of two or four bytes, lowest byte first: 0x81 0x2C 0x01
    // gives 0x2C + (0x01 << 8) = 300. Any other marker is itself the length, so '+' 0x05 is
    // followed by five bytes of text.
    if (marker == 0x81 || marker == 0x82) {
        const qsizetype width = marker == 0x81 ? 2 : 4;
        if (plus + 2 + width > size)
            return std::nullopt;
        for (qsizetype i = 0; i < width; ++i)
            length |= byte(plus + 2 + i) << (8 * i);
        start = plus + 2 + width;
    } else {
        length = marker;
        start = plus + 2;
    }
    // The checks above keep `start` at or below `size`, so the unsigned difference cannot wrap. A
    // zero length counts as no text, which lets messageText go on to the attachment.
    if (length == 0 || length > quint64(size - start))
        return std::nullopt;
    return QString::fromUtf8(body.constData() + start, qsizetype(length));
}

QFuture<ReadResult<QList<Item>>> readConversationItems(BackupArchive &archive)
{
    return readDatabase<QList<Item>>(archive, messagesDatabase, {}, &readConversationItemsAt);
}

QFuture<ReadResult<QList<Conversation>>> readConversations(BackupArchive &archive, std::optional<qint64> chatID)
{
    // chatID is captured by value because the reader can run after this function has returned.
    return readDatabase<QList<Conversation>>(
        archive, messagesDatabase, {}, [chatID](const QString &path) { return readConversationsAt(path, chatID); });
}

} // namespace Qivo::BackupContents
