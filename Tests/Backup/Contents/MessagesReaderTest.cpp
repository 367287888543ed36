// SPDX-License-Identifier: GPL-3.0-or-later
// The messages read from database copies: the conversation list, the
// conversations, the count and the search in batches.

#include "Backup/Archive/MessagesReader.h"

#include "Backup/Archive/BackupSearchText.h"
#include "DeviceServices/SQLiteFile.h"

#include "ContentsTestValues.h"
#include "MessageFixtures.h"
#include "Mutation.h"
#include "PrintTo.h"
#include "TestDatabase.h"

#include <QRandomGenerator>

#include <limits>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::attributedBody;
using QivoTest::blobLiteral;
using QivoTest::utc;

namespace {

// Dates in nanoseconds as today's systems store them.
constexpr qint64 nanos = 1'000'000'000;

// Chats: 1 named, 2 by identifier (a number), 3 with neither, 4 without
// messages, 5 whose latest message has no text. Messages 10..: see the rows.
QStringList conversationRows()
{
    // The inserts below name no columns, so their values must follow the column order in
    // messageSchema(). For a message that is row id, date, is_from_me, text, handle_id,
    // attributedBody and cache_has_attachments. A column added there breaks all these rows.
    QStringList rows = QivoTest::messageSchema();
    // Small dates are seconds after the start of 2001; chat 2 stores nanoseconds instead. Each
    // chained arg() fills the lowest placeholder left, so the calls must stay in the order date,
    // body, date. Some references lead nowhere on purpose: message 30 names handle 99, and message
    // 60 is joined to chat 7, which has no row.
    rows += {
        QStringLiteral("INSERT INTO chat VALUES (1, 'Family', 'chat123'), (2, NULL, '+1 (555) 010-2030'), "
                       "(3, '', ''), (4, 'Empty', 'none'), (5, NULL, 'mute')"),
        QStringLiteral("INSERT INTO handle VALUES (1, 'anna@example.com'), (2, '')"),
        QStringLiteral("INSERT INTO message VALUES "
                       // chat 1: received, sent, a two-line latest message
                       "(10, 60, 0, 'Hello', 1, NULL, 0), "
                       "(11, 120, 1, 'Hi back', NULL, NULL, 0), "
                       "(12, 180, 0, 'line one\nline two', 1, NULL, 0), "
                       // chat 2: body only (empty text column), attachment only, in nanoseconds
                       "(20, %1, 0, '', 2, %2, 0), "
                       "(21, %3, 0, NULL, NULL, NULL, 1), "
                       // chat 3: one message without handle
                       "(30, 100, 0, 'x', 99, NULL, 0), "
                       // chat 5: an earlier text, a latest message with nothing in it
                       "(50, 10, 0, 'early', NULL, NULL, 0), "
                       "(51, 500, 0, NULL, NULL, X'00', 0), "
                       // in no chat
                       "(60, 900, 0, 'orphan', NULL, NULL, 0)")
            .arg(200 * nanos)
            .arg(blobLiteral(attributedBody("from the body")))
            .arg(300 * nanos),
        QStringLiteral("INSERT INTO chat_message_join VALUES (1, 10), (1, 11), (1, 12), (2, 20), (2, 21), (3, 30), "
                       "(5, 50), (5, 51), (7, 60)"),
    };
    return rows;
}

} // namespace

// An item's title is the chat's name, else its identifier, else its row id, as chat 3 shows. Its
// detail is the latest message with line breaks turned into spaces. The chat without messages and
// the join to a chat without a row give no item.
TEST(BackupContentsMessagesReader, ConversationItemsNewestFirst)
{
    QivoTest::TestDatabases databases;
    // The latest stored dates are 300 * nanos for chat 2, then 500, 180 and 100. They are compared
    // as raw numbers, so chat 2, shown as 0:05, stands before chat 5, shown as 0:08:20.
    const auto result = readConversationItemsAt(databases.make(QStringLiteral("sms.db"), conversationRows()));
    ASSERT_TRUE(result.ok());
    // By the stored latest date: the nanoseconds of chat 2 sort above them all.
    const QList<Item> expected {
        { 2, QStringLiteral("+1 (555) 010-2030"), QStringLiteral("Attachment"), utc(2001, 1, 1, 0, 5),
            QStringLiteral("+1 (555) 010-2030\n+1 (555) 010-2030\n15550102030"), std::nullopt },
        { 5, QStringLiteral("mute"), QString(), utc(2001, 1, 1, 0, 8, 20), QStringLiteral("mute\nmute\n"),
            std::nullopt },
        { 1, QStringLiteral("Family"), QStringLiteral("line one line two"), utc(2001, 1, 1, 0, 3),
            QStringLiteral("Family\nchat123\n123"), std::nullopt },
        { 3, QStringLiteral("3"), QStringLiteral("x"), utc(2001, 1, 1, 0, 1, 40), QStringLiteral("3\n\n"),
            std::nullopt },
    };
    // The search text is three lines: title, identifier, and the digits of the identifier.
    // "chat123" gives "123", "mute" gives an empty last line, and chat 3, without an identifier,
    // gives "3" and two empty lines.
    EXPECT_EQ(result.value(), expected);
}

// Reads the same rows as whole conversations. Messages run from oldest to newest and keep their
// line breaks. A message with neither text, readable body nor attachment is left out, so chat 5
// keeps only "early" here, although its list item takes its date from the empty message 51.
TEST(BackupContentsMessagesReader, ConversationsWithTheirMessages)
{
    QivoTest::TestDatabases databases;
    // Kept in a variable because the full read, the two reads by id and the count all use this one
    // file.
    const QString path = databases.make(QStringLiteral("sms.db"), conversationRows());
    const auto all = readConversationsAt(path);
    ASSERT_TRUE(all.ok());
    // The sender of a message with is_from_me set, whatever its handle says.
    const QString me = QStringLiteral("Me");
    const QList<Conversation> expected {
        { 1, QStringLiteral("Family"),
            { { utc(2001, 1, 1, 0, 1), QStringLiteral("anna@example.com"), QStringLiteral("Hello"), false },
                { utc(2001, 1, 1, 0, 2), me, QStringLiteral("Hi back"), true },
                { utc(2001, 1, 1, 0, 3), QStringLiteral("anna@example.com"), QStringLiteral("line one\nline two"),
                    false } } },
        // A handle with an empty id is still the sender; no handle row: the
        // chat identifier.
        { 2, QStringLiteral("+1 (555) 010-2030"),
            { { utc(2001, 1, 1, 0, 3, 20), QString(), QStringLiteral("from the body"), false },
                { utc(2001, 1, 1, 0, 5), QStringLiteral("+1 (555) 010-2030"), QStringLiteral("Attachment"), false } } },
        // The record's name is the empty identifier, not the row id.
        { 3, QString(), { { utc(2001, 1, 1, 0, 1, 40), QString(), QStringLiteral("x"), false } } },
        { 5, QStringLiteral("mute"),
            { { utc(2001, 1, 1, 0, 0, 10), QStringLiteral("mute"), QStringLiteral("early"), false } } },
    };
    // Senders traced: message 20 has handle 2, whose id is empty, so the sender is empty. Message
    // 21 has no handle and gets chat 2's identifier. Message 30 points at a missing handle and
    // gets chat 3's identifier, which is itself empty.
    EXPECT_EQ(all.value(), expected);

    // With a chat id, the read returns that chat alone, equal to its entry in the full read.
    const auto one = readConversationsAt(path, 2);
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one.value().size(), 1);
    EXPECT_EQ(one.value()[0], expected[1]);
    // Chat 4 has a row but no messages. Asking for it gives an empty list and not an error.
    const auto none = readConversationsAt(path, 4);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().isEmpty());

    // The count is what the conversations show: 3 + 2 + 1 + 1.
    auto file = SQLiteFile::open(path, false);
    // countMessages() works on an open database and not on a path. The first star below takes the
    // handle out of the result, the second reaches the database behind it.
    ASSERT_TRUE(file.ok());
    const auto count = countMessages(**file);
    ASSERT_TRUE(count.ok());
    // Message 51, which shows nothing, and message 60, whose chat has no row, are not counted.
    EXPECT_EQ(count.value(), 7);
}

// Without attributedBody and cache_has_attachments, the reader must not name these columns in its
// queries, or each read of such a database would fail.
TEST(BackupContentsMessagesReader, OlderSchemaReadsTextColumnsOnly)
{
    QivoTest::TestDatabases databases;
    QStringList rows = QivoTest::messageSchema(false);
    // Three messages in one chat, of which only the first has text. With no body and no attachment
    // flag to fall back on, NULL and the empty string both mean there is nothing to show.
    rows += { QStringLiteral("INSERT INTO chat VALUES (1, NULL, 'a')"),
        QStringLiteral(
            "INSERT INTO message VALUES (1, 1, 0, 'kept', NULL), (2, 2, 0, NULL, NULL), (3, 3, 1, '', NULL)"),
        QStringLiteral("INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3)") };
    const QString path = databases.make(QStringLiteral("sms.db"), rows);
    const auto conversations = readConversationsAt(path);
    ASSERT_TRUE(conversations.ok());
    ASSERT_EQ(conversations.value().size(), 1);
    ASSERT_EQ(conversations.value()[0].messages.size(), 1);
    EXPECT_EQ(conversations.value()[0].messages[0].text, QStringLiteral("kept"));
    const auto items = readConversationItemsAt(path);
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 1);
    // The detail belongs to the latest message, number 3, which is empty. The reader does not go
    // back to "kept" for a preview.
    EXPECT_EQ(items.value()[0].detail, QString());
    auto file = SQLiteFile::open(path, false);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(countMessages(**file).value(), 1);
}

// Separates a database with nothing to list from one that cannot be read. Callers can tell the two
// apart only by ok(), so the test checks it before the content.
TEST(BackupContentsMessagesReader, EmptyResultsAndFailures)
{
    QivoTest::TestDatabases databases;
    // No message table, or no join table: nothing, and no error.
    for (const QString &table : { QStringLiteral("message"), QStringLiteral("chat_message_join") }) {
        SCOPED_TRACE(table.toStdString());
        QStringList rows = QivoTest::messageSchema();
        // The full schema is made first and one table dropped afterwards, so each case differs
        // from a complete database in that table alone.
        rows.append(QStringLiteral("DROP TABLE ") + table);
        const QString path = databases.make(table + QStringLiteral(".db"), rows);
        const auto items = readConversationItemsAt(path);
        ASSERT_TRUE(items.ok());
        EXPECT_TRUE(items.value().isEmpty());
        const auto conversations = readConversationsAt(path);
        ASSERT_TRUE(conversations.ok());
        EXPECT_TRUE(conversations.value().isEmpty());
    }
    // The chat and handle tables are not checked: missing, they fail the read.
    for (const QString &table : { QStringLiteral("chat"), QStringLiteral("handle") }) {
        SCOPED_TRACE(table.toStdString());
        QStringList rows = QivoTest::messageSchema();
        rows.append(QStringLiteral("DROP TABLE ") + table);
        const QString path = databases.make(QStringLiteral("no-") + table + QStringLiteral(".db"), rows);
        EXPECT_FALSE(readConversationsAt(path).ok());
        auto file = SQLiteFile::open(path, false);
        // Opening succeeds although a table is missing; the failure comes only with the query.
        ASSERT_TRUE(file.ok());
        EXPECT_FALSE(countMessages(**file).ok());
    }
    EXPECT_FALSE(readConversationItemsAt(databases.garbage(QStringLiteral("garbage.db"))).ok());
    EXPECT_FALSE(readConversationsAt(databases.missing(QStringLiteral("missing.db"))).ok());
}

// A stored date has no unit, so its size decides: up to 100'000'000'000 it counts as seconds,
// above that as nanoseconds, both from the start of 2001 in UTC. NULL and zero mean no date, and
// the message is listed all the same.
TEST(BackupContentsMessagesReader, MessageDates)
{
    // Just past the limit, 100'000'000'001 nanoseconds are a little over 100 seconds, hence
    // 0:01:40. 788'918'400 seconds are 9131 days, or 25 years with 6 leap days, which leads to the
    // start of 2026. The largest value is cut to whole milliseconds, 9'223'372'036'854 of them.
    const struct
    {
        const char *name;
        std::optional<qint64> stored;
        std::optional<QDateTime> expected;
    } cases[] = {
        { "null", std::nullopt, std::nullopt },
        { "zero", 0, std::nullopt },
        { "last seconds value", 100'000'000'000, utc(2001, 1, 1).addSecs(100'000'000'000) },
        { "first nanoseconds value", 100'000'000'001, utc(2001, 1, 1, 0, 1, 40) },
        { "present day in nanoseconds", 788'918'400 * nanos, utc(2026, 1, 1) },
        { "seconds before the reference date", -60, utc(2000, 12, 31, 23, 59) },
        // The largest value, read unsigned, lies some 292 years on.
        { "largest nanoseconds value", std::numeric_limits<qint64>::max(),
            utc(2001, 1, 1).addMSecs(9'223'372'036'854) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each turn, so every case can write its own sms.db.
        QivoTest::TestDatabases databases;
        QStringList rows = QivoTest::messageSchema();
        // A missing stored value is written as the SQL word NULL and not as a number, which keeps
        // it apart from the zero case.
        rows += { QStringLiteral("INSERT INTO chat VALUES (1, 'a', 'a')"),
            QStringLiteral("INSERT INTO message VALUES (1, %1, 0, 't', NULL, NULL, 0)")
                .arg(c.stored ? QString::number(*c.stored) : QStringLiteral("NULL")),
            QStringLiteral("INSERT INTO chat_message_join VALUES (1, 1)") };
        const auto result = readConversationsAt(databases.make(QStringLiteral("sms.db"), rows));
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(result.value().size(), 1);
        // Reading messages[0] relies on the message being kept even when it has no date.
        EXPECT_EQ(result.value()[0].messages[0].date, c.expected);
    }
}

// A search goes through the messages in batches of 5000 rows, and each batch names the row to
// continue after. It must move on even when no row of a batch belongs to a chat; otherwise the
// caller would ask for the same batch again or stop too early.
TEST(BackupContentsMessagesReader, SearchBatchesMovePastMessagesInNoChat)
{
    QivoTest::TestDatabases databases;
    QStringList rows = QivoTest::messageSchema();
    // Messages 1..12000; 1..9000 belong to chats 1..3 (by row id mod 3),
    // 9001..12000 to none. Message 4000 of chat 2 matches only by its body,
    // 4001 (chat 3) is attachment-only, 7002 says "Café" in chat 1.
    rows += { QStringLiteral("INSERT INTO chat VALUES (1, 'a', 'a'), (2, 'b', 'b'), (3, 'c', 'c')"),
        QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 12000) "
                       "INSERT INTO message SELECT x, x, 0, 'message ' || x, NULL, NULL, 0 FROM n"),
        QStringLiteral("UPDATE message SET text = NULL, attributedBody = %1 WHERE ROWID = 4000")
            .arg(blobLiteral(attributedBody("a needle in the body"))),
        QStringLiteral("UPDATE message SET text = NULL, cache_has_attachments = 1 WHERE ROWID = 4001"),
        QStringLiteral("UPDATE message SET text = 'at the Café' WHERE ROWID = 7002"),
        QStringLiteral("INSERT INTO chat_message_join SELECT 1 + ROWID % 3, ROWID FROM message WHERE ROWID <= 9000") };
    const QString path = databases.make(QStringLiteral("sms.db"), rows);
    auto file = SQLiteFile::open(path, false);
    ASSERT_TRUE(file.ok());

    // Drives the search as a caller has to: start after row 0, hand each continueAfter to the next
    // call, and stop when there is none.
    const auto search = [&](const QString &query) {
        QList<MessageSearchBatch> batches;
        qint64 after = 0;
        // The limit ends the loop if continueAfter should fail to advance, so the test fails on
        // the comparison and does not hang. The expected search needs four batches.
        while (batches.size() < 10) {
            // The query is normalized here, outside the batch search, which takes it in its
            // normalized form.
            const auto batch = searchMessageBatch(normalizeSearchQuery(query), **file, after);
            EXPECT_TRUE(batch.ok());
            if (!batch.ok())
                break;
            batches.append(batch.value());
            if (!batch.value().continueAfter)
                break;
            after = *batch.value().continueAfter;
        }
        return batches;
    };
    // Message 4000 has a NULL text column and is found through its body. 4000 mod 3 is 1, so it
    // belongs to chat 2, in the first batch.
    const QList<MessageSearchBatch> needle = search(QStringLiteral("NEEDLE"));
    // Batch by batch: rows 1 to 5000 are all joined, so the search continues after 5000. The next
    // batch reaches beyond the joined rows and continues after 9000. From 9001 on nothing is
    // joined, so the last row, 12000, is taken. After that no rows are left, and the missing value
    // ends the search.
    const QList<MessageSearchBatch> expected {
        { { 2 }, 5000 },
        { {}, 9000 }, // the highest joined row, not 10000
        { {}, 12000 }, // no joined row: the highest row of the batch
        { {}, std::nullopt },
    };
    EXPECT_EQ(needle, expected);
    // Case and diacritics are ignored; a text column wins over the body.
    EXPECT_EQ(search(QStringLiteral("cafe")).value(1).chats, QSet<qint64> { 1 });
    // The attachment placeholder is never searched.
    for (const auto &batch : search(QStringLiteral("Attachment")))
        EXPECT_TRUE(batch.chats.isEmpty());
    // Though the attachment-only message counts; the body-only one too.
    EXPECT_EQ(countMessages(**file).value(), 9000);
    // An empty message table ends at once.
    const QString empty = databases.make(QStringLiteral("empty.db"), QivoTest::messageSchema());
    auto emptyFile = SQLiteFile::open(empty, false);
    ASSERT_TRUE(emptyFile.ok());
    // The query is already in normalized form, so it is passed as it is.
    const auto end = searchMessageBatch(QStringLiteral("x"), **emptyFile, 0);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value(), (MessageSearchBatch { {}, std::nullopt }));
}

// The decoder looks for the class name NSString, then for a '+' among the next 12 bytes, then
// reads a length and that many bytes of UTF-8. The cases take one step at a time and cut or
// stretch it at its limit.
TEST(BackupContentsMessagesReader, BodyText)
{
    // Has bytes before the class name, so the decoder has to search for it and cannot expect it at
    // the start.
    const QByteArray head("prefix NSString");
    // 300 is 0x012C, too long for the one-byte form. The length is written as 0x81 followed by 2C
    // 01, low byte first.
    const QByteArray long300(300, 'a');
    // A first byte of 0x82 announces four length bytes: 03 00 00 00 takes "abc" and leaves the
    // "d". With 11 bytes in between, the '+' is the 12th and is found; with 12 it is not. Split
    // literals such as "\xFF" "a" keep the letter from being read as part of the hex escape, and
    // the zero-length case gives its size because its data contains a zero byte.
    const struct
    {
        const char *name;
        QByteArray body;
        std::optional<QString> expected;
    } cases[] = {
        { "phone's layout", attributedBody("Grüße"), QStringLiteral("Grüße") },
        { "two-byte length", attributedBody(long300), QString::fromLatin1(long300) },
        { "two-byte length written by hand", head + "\x01+\x81\x2C\x01" + long300 + "tail",
            QString::fromLatin1(long300) },
        { "four-byte length", head + QByteArray::fromHex("2b820300000061626364"), QStringLiteral("abc") },
        { "invalid UTF-8 replaced",
            head
                + "+\x02\xFF"
                  "a",
            QStringLiteral("\uFFFDa") },
        { "only the class name", QByteArray("NSString"), std::nullopt },
        { "no class name",
            QByteArray("NSStrin+\x01"
                       "abcdef"),
            std::nullopt },
        { "plus too far",
            head + QByteArray(12, 'x')
                + "+\x01"
                  "a",
            std::nullopt },
        { "plus as the 12th byte",
            head + QByteArray(11, 'x')
                + "+\x01"
                  "a",
            QStringLiteral("a") },
        { "plus is the last byte", head + "xx+", std::nullopt },
        { "length bytes cut", head + "+\x81\x01", std::nullopt },
        { "four length bytes cut", head + QByteArray::fromHex("2b82010000"), std::nullopt },
        { "zero length", head + QByteArray("+\x00xyz", 5), std::nullopt },
        { "text past the end",
            head
                + "+\x05"
                  "abcd",
            std::nullopt },
        { "text to the end",
            head
                + "+\x04"
                  "abcd",
            QStringLiteral("abcd") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is between optionals, so a body that cannot be decoded is told apart from
        // one that decodes to an empty text.
        EXPECT_EQ(messageBodyText(c.body), c.expected);
    }
}

// Damaged bodies never crash the decoder (run under the sanitizers, this
// also finds reads past the end).
TEST(BackupContentsMessagesReader, MutatedBodiesNeverCrash)
{
    // A fixed seed makes each run use the same mutations, so a crash can be repeated.
    QRandomGenerator random(20261217);
    // One seed for each length form: one byte, two bytes and four bytes. The last claims
    // 0xFFFFFFFF bytes of text with none following, so the comparison with the end of the data
    // must hold for very large lengths too.
    const QByteArray seeds[] = { attributedBody("hello"), attributedBody(QByteArray(300, 'b')),
        QByteArray("NSString+\x82\xFF\xFF\xFF\xFF") };
    int decoded = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray body = QivoTest::mutated(random, seeds[round % 3], 4);
        if (messageBodyText(body))
            ++decoded;
    }
    // Shows that some mutated bodies still decode. If none did, the rounds might exercise nothing
    // but the early exits.
    EXPECT_GT(decoded, 0);
}
