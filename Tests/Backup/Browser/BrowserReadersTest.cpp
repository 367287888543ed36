// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's own reads of the message database (its count and the
// search in batches) on stored backups built by the test.
#include "BrowserFakes.h"

#include "../Contents/MessageFixtures.h"
#include "../Contents/TestBackup.h"

#include "Backup/Archive/MessagesReader.h"
#include "Platform/Time/ManualClock.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Kind = BackupContentKind;

namespace {

// Both tests store the database they build under this entry. The reads under test receive only the
// archive, never a path to the database.
const BackupContents::PhoneDatabase &sms = BackupContents::messagesDatabase;

// 12,000 messages in three chats; messages 5001 to 5100 belong to none.
// "ferry" is in message 100 (chat 1), 5050 (no chat) and 7000 (chat 2).
QStringList twelveThousandMessages()
{
    QStringList statements = messageSchema();
    // Message i joins chat 1 up to 5999, chat 2 from 6000 to 10999 and chat 3 from 11000 on.
    // BETWEEN includes both ends, so 100 messages get no join row and 12,000 - 100 = 11,900
    // remain, the count both tests expect.
    statements << QStringLiteral("INSERT INTO chat VALUES (1, 'Crew', 'c1'), (2, 'Family', 'c2'), (3, 'Work', 'c3')")
               << QStringLiteral("INSERT INTO handle VALUES (1, '+15550001')")
               << QStringLiteral(
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                      "INSERT INTO message (ROWID, date, is_from_me, text, handle_id) SELECT i, i * 1000000000, 0, "
                      "CASE WHEN i IN (100, 5050, 7000) THEN 'take the ferry ' || i ELSE 'message ' || i END, 1 FROM n")
               << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                                 "INSERT INTO chat_message_join SELECT CASE WHEN i < 6000 THEN 1 WHEN i < 11000 THEN 2 "
                                 "ELSE 3 END, i FROM n WHERE i NOT BETWEEN 5001 AND 5100");
    return statements;
}

} // namespace

// A missing database or table reads as an empty one, so the count is 0 and the search still
// succeeds. Only a file that is not a database makes both fail.
TEST(BrowserReaders, MessagesCountZeroWithoutTheirDatabaseOrTablesAndFailOnADamagedOne)
{
    const struct
    {
        const char *name;
        std::optional<QStringList> statements; // none: no message database at all
        bool garbage;
        std::optional<qint64> count; // none: the count fails
    } cases[] = {
        { "no database", std::nullopt, false, 0 },
        { "no message table", QStringList { QStringLiteral("CREATE TABLE chat_message_join (chat_id, message_id)") },
            false, 0 },
        { "no join table",
            QStringList { QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT)") }, false, 0 },
        { "not a database", std::nullopt, true, std::nullopt },
        { "messages", twelveThousandMessages(), false, 11900 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlainBackup backup;
        // With neither statements nor garbage, nothing is added, which gives the case of a backup
        // without any message database.
        if (c.statements)
            backup.add(sms, backup.databases().make(QStringLiteral("sms.db"), *c.statements));
        if (c.garbage)
            backup.add(sms, backup.databases().garbage(QStringLiteral("sms.db")));
        auto archive = backup.open();
        ASSERT_NE(archive, nullptr);
        const auto counted = BrowserReaders::countKind(Kind::Messages, archive).result();
        // This must stop the test on a mismatch, because the value is read below only when a count
        // is expected.
        ASSERT_EQ(counted.ok(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(counted.value(), *c.count);
        }
        const auto batch = BrowserReaders::searchMessages(QStringLiteral("ferry"), archive, 0).result();
        EXPECT_EQ(batch.ok(), !c.garbage);
        // The close has to finish within the iteration, since the backup under the archive is
        // destroyed at its end.
        archive->close().waitForFinished();
    }
}

TEST(BrowserReaders, TheModelSearchesTwelveThousandMessagesInBatchesAndSkipsThoseInNoChat)
{
    PlainBackup backup;
    backup.add(sms, backup.databases().make(QStringLiteral("sms.db"), twelveThousandMessages()));
    auto archive = backup.open();
    ASSERT_NE(archive, nullptr);

    BackupBrowserServices services = BackupBrowserServices::standard();
    // The model gets this archive whatever record it opens, so the record passed to open() below
    // is only a placeholder for the header and the phase.
    services.openArchive = [archive](const BackupRecord &, const std::optional<QString> &) {
        return QtFuture::makeReadyFuture(BackupArchive::Opened(archive));
    };
    // Declared before the model and therefore destroyed after it, as the search callback appends
    // here by reference.
    QList<qint64> batches;
    // The standard search is copied before the member is replaced, so the wrapper can note where
    // each batch starts and still run the real read.
    const auto search = services.searchMessages;
    services.searchMessages = [&batches, search](const QString &query, const auto &opened, qint64 after) {
        batches.append(after);
        return search(query, opened, after);
    };
    ManualClock clock;
    BackupBrowserModel browser({ .services = services, .clock = &clock });
    ASSERT_TRUE(browser.open(plainRecord(), QString()));
    ASSERT_TRUE(settleUntil([&] { return browser.session()->counts().size() == 7; }));
    EXPECT_EQ(browser.session()->counts().value(Kind::Messages), 11900);
    browser.list()->browse(Kind::Messages);
    ASSERT_TRUE(settleUntil([&] { return browser.list()->itemsPhase() == BrowserLoading::Phase::Ready; }));
    ASSERT_EQ(browser.list()->items().size(), 3);

    // The capital F checks that case is ignored, as the stored texts say "ferry".
    browser.list()->setQuery(QStringLiteral("Ferry"));
    clock.advance(250);
    ASSERT_TRUE(settleUntil([&] { return !browser.list()->isSearching(); }));
    EXPECT_FALSE(browser.list()->searchFailed());
    // Matches are chat ids, not message ids: message 100 gives chat 1, 7000 gives chat 2, and 5050
    // has no chat to give.
    EXPECT_EQ(browser.list()->matches(), (QSet<qint64> { 1, 2 }));
    // The reader asks once more after a short batch before it knows the end.
    EXPECT_EQ(batches, (QList<qint64> { 0, 5000, 10000, 12000 }));
    // Closing runs asynchronously, so the test waits for it before the model and the backup go out
    // of scope.
    browser.close();
    QFuture<void> closed = browser.awaitClosing();
    ASSERT_TRUE(settleUntil([&] { return closed.isFinished(); }));
}
