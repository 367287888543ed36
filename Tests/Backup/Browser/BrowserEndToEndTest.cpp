// SPDX-License-Identifier: GPL-3.0-or-later
// The engine backs the virtual phone up; the browser opens that backup with
// its real readers and writers, plain and encrypted, reads its contents and
// exports every kind into a folder picked in the chooser.
#include "BrowserFakes.h"

#include "../Engine/EngineRun.h"

#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"
#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Kind = BackupContentKind;

// The parameter says whether the virtual phone has a backup password, so the same body covers the
// direct open and the unlock path.
class BrowserEndToEnd : public ::testing::TestWithParam<bool>
{
};

// The steps build on one another: the engine writes a backup, the browser counts it, lists and
// opens records, searches, exports, and finally closes. ASSERT stops the case where a later step
// would have nothing to work on.
TEST_P(BrowserEndToEnd, BrowsesAndExportsWhatTheEngineStored)
{
    const bool encrypted = GetParam();
    const QString password = QStringLiteral("Lantern-52");
    const VirtualPhone::Profile profile = quickProfile();
    VirtualPhone::Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    // Set before the engine runs, because the backup it makes has to match the record's
    // isEncrypted flag below.
    if (encrypted)
        harness.phone().setBackupPassword(password);
    // Backup, opened archive and exports each get a folder of their own, so the last check can
    // demand an empty scratch folder. All three are declared before the browser and so outlive it.
    QTemporaryDir folder;
    QTemporaryDir scratch;
    QTemporaryDir exports;
    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(run.result, 0) << qPrintable(run.output);

    BackupRecord record;
    record.id = profile.udid;
    record.udid = profile.udid;
    // The engine puts the backup in a subfolder named after the udid, not in the folder it was
    // given.
    record.path = folder.filePath(profile.udid);
    record.isEncrypted = encrypted;

    QStringList revealed;
    BackupBrowserServices services = BackupBrowserServices::standard();
    const QString scratchPath = scratch.path();
    // Still the real reader, only pointed at this case's scratch folder. The job runs later on a
    // worker, so it captures copies of the record, password and path rather than references.
    services.openArchive = [scratchPath](const BackupRecord &r, const std::optional<QString> &pw) {
        return Workers::longJob([r, pw, scratchPath] { return BackupArchive::open(r, pw, scratchPath); });
    };
    services.reveal = [&revealed](const QString &path) { revealed.append(path); };
    QStringList writtens;
    // Adds to both lists, while a plain reveal adds to the first alone. Equal sizes further down
    // therefore show that each reveal came with a text about what was written.
    services.revealWritten = [&revealed, &writtens](const QString &path, const QString &written) {
        revealed.append(path);
        writtens.append(written);
    };
    BackupBrowserModel browser({ .services = services });
    ASSERT_TRUE(browser.open(record, QStringLiteral("Ada's iPhone")));
    // The wrong password comes first, so the right one also proves that a failed attempt leaves
    // the session usable.
    if (encrypted) {
        EXPECT_EQ(browser.phase(), BackupBrowserModel::Phase::Locked);
        browser.unlock(QStringLiteral("wrong"));
        ASSERT_TRUE(settleUntil([&] { return browser.phase() != BackupBrowserModel::Phase::Unlocking; }));
        EXPECT_TRUE(browser.wrongPassword());
        browser.unlock(password);
    }
    // Seven counts mean that each kind was read. Failed is accepted too, so that a broken read
    // ends the wait at once and shows in the next assertion instead of running into the deadline.
    ASSERT_TRUE(settleUntil([&] {
        return browser.session()->counts().size() == 7 || browser.phase() == BackupBrowserModel::Phase::Failed;
    }));
    ASSERT_EQ(browser.phase(), BackupBrowserModel::Phase::Ready);
    // These are the numbers the quick profile puts on the phone. Comparing the whole hash also
    // catches a missing or an additional kind.
    const QHash<Kind, qint64> expected { { Kind::Photos, 3 }, { Kind::VoiceMemos, 2 }, { Kind::Contacts, 2 },
        { Kind::Messages, 5 }, { Kind::Calls, 3 }, { Kind::Notes, 2 }, { Kind::Bookmarks, 5 } };
    EXPECT_EQ(browser.session()->counts(), expected);

    // Messages, contacts and notes list and open.
    for (const Kind kind : { Kind::Messages, Kind::Contacts, Kind::Notes }) {
        SCOPED_TRACE(qPrintable(BackupContents::rawValue(kind)));
        browser.list()->browse(kind);
        // Waits for the end of Loading rather than for Ready, so a failed read stops here quickly
        // and the check for rows reports it.
        ASSERT_TRUE(settleUntil([&] { return browser.list()->itemsPhase() != BrowserLoading::Phase::Loading; }));
        ASSERT_FALSE(browser.list()->items().isEmpty());
        browser.list()->openItem(browser.list()->items().first().id);
        ASSERT_TRUE(settleUntil([&] { return browser.recordPage()->phase() != BrowserLoading::Phase::Loading; }));
        ASSERT_EQ(browser.recordPage()->phase(), BrowserLoading::Phase::Ready);
        EXPECT_NE(browser.recordPage()->body(), BrowserRecordPage::Body::None);
        if (kind == Kind::Messages) {
            EXPECT_GT(browser.recordPage()->messagesModel()->rowCount(), 0);
        }

        // Choosing and answering are separate calls: the first notes that the folder is meant for
        // the open record, the second starts the export with it.
        browser.exports()->chooseFolderForRecord();
        browser.exports()->folderChosen(QUrl::fromLocalFile(exports.path()));
        ASSERT_TRUE(settleUntil([&] { return browser.recordPage()->activeExports() == 0; }));
        EXPECT_FALSE(browser.recordPage()->exportFailed());
        ASSERT_FALSE(revealed.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(revealed.last()));
        // What was saved and where, for a desktop that shows no folder.
        ASSERT_EQ(writtens.size(), revealed.size());
        // A record's text names the file and its folder separately; the text for a whole kind,
        // further down, names the kind and the full path.
        EXPECT_EQ(writtens.last(),
            localized(u"backupBrowse.recordWritten", QFileInfo(revealed.last()).fileName(),
                QDir::toNativeSeparators(QFileInfo(revealed.last()).absolutePath())));
        browser.list()->end();
    }
    EXPECT_EQ(browser.list()->items().size(), 0);
    // The message search finds a conversation by a message's text.
    browser.list()->browse(Kind::Messages);
    ASSERT_TRUE(settleUntil([&] { return browser.list()->itemsPhase() == BrowserLoading::Phase::Ready; }));
    browser.list()->setQuery(QStringLiteral("ferry"));
    ASSERT_TRUE(settleUntil([&] { return !browser.list()->isSearching(); }));
    EXPECT_FALSE(browser.list()->searchFailed());
    browser.list()->end();

    // Every kind, twice: the second export never replaces the first.
    for (int round = 0; round < 2; ++round) {
        for (size_t index = 0; index < BackupContents::allKinds.size(); ++index) {
            const Kind kind = BackupContents::allKinds[index];
            SCOPED_TRACE(qPrintable(BackupContents::rawValue(kind)));
            // Taken before the export, so that exactly one new reveal can be required of it.
            const qsizetype before = revealed.size();
            browser.exports()->chooseFolderForKind(int(index));
            ASSERT_TRUE(browser.exports()->choosingFolder());
            browser.exports()->folderChosen(QUrl::fromLocalFile(exports.path()));
            ASSERT_TRUE(settleUntil([&] { return !browser.exports()->exporting(); }));
            EXPECT_EQ(browser.exports()->failedExport(), std::nullopt);
            ASSERT_EQ(revealed.size(), before + 1);
            EXPECT_TRUE(QFileInfo::exists(revealed.last()));
            EXPECT_EQ(writtens.last(),
                localized(u"backupBrowse.exportWritten", BackupContents::title(kind),
                    QDir::toNativeSeparators(revealed.last())));
        }
    }
    const QStringList written = QDir(exports.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Three record exports and two rounds of seven kinds give 17 paths. A reused name would make
    // the set smaller than the list; the folder's listing is printed to show which.
    EXPECT_EQ(QSet<QString>(revealed.begin(), revealed.end()).size(), revealed.size())
        << qPrintable(written.join(u' '));
    EXPECT_TRUE(browser.session()->activeArchiveIDs().isEmpty());

    browser.close();
    // Closing goes on after close() returns, so the scratch folder may be judged only once this
    // future has finished.
    QFuture<void> closed = browser.awaitClosing();
    ASSERT_TRUE(settleUntil([&] { return closed.isFinished(); }));
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Names the two runs by what they cover, so a failure reads as Plain or Encrypted instead of an
// index.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, BrowserEndToEnd, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Encrypted" : "Plain"; });
