// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's messages in a stored backup: the conversation list, the
// conversations with their messages, the message search in batches and the
// message count.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

namespace Qivo::BackupContents {

extern const PhoneDatabase messagesDatabase;

// One row per chat with at least one message, newest latest message first:
// the title, the latest message's text on one line as detail, its date. No
// message database or no message or chat_message_join table: an empty list.
// Failures: the archive's error; SQLite's when the copy does not open or a
// check or query fails (a missing chat or handle table is such a failure).
QFuture<ReadResult<QList<Item>>> readConversationItems(BackupArchive &archive);
ReadResult<QList<Item>> readConversationItemsAt(const QString &path);

// The chats in ascending row id, each with its messages that have a text in
// date order; at most the chat `chatID` when given. A chat none of whose
// messages has a text is left out. Failures as above.
QFuture<ReadResult<QList<Conversation>>> readConversations(
    BackupArchive &archive, std::optional<qint64> chatID = std::nullopt);
ReadResult<QList<Conversation>> readConversationsAt(const QString &path, std::optional<qint64> chatID = std::nullopt);

inline constexpr int messageSearchBatchSize = 5000;

struct MessageSearchBatch
{
    QSet<qint64> chats; // chats with a message of this batch that matches
    std::optional<qint64> continueAfter; // none: no message left to search
    bool operator==(const MessageSearchBatch &) const = default;
};

// Searches the next messageSearchBatchSize messages after row id `after` for
// `query` (already normalized), in their text or formatted body; attachments
// never match. The caller has checked the message and chat_message_join
// tables and starts after 0. Failure: SQLite's error.
ReadResult<MessageSearchBatch> searchMessageBatch(const QString &query, SQLiteFile &file, qint64 after);

// The number of messages the conversations show (those with a text, an
// attachment counting as one). The caller has checked the tables. Failure:
// SQLite's error.
ReadResult<qint64> countMessages(SQLiteFile &file);

// The text of a message's formatted body (an archived attributed string),
// found by its position after the class name "NSString"; none when the bytes
// do not have that form.
std::optional<QString> messageBodyText(const QByteArray &body);

} // namespace Qivo::BackupContents
