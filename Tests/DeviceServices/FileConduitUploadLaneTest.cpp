// SPDX-License-Identifier: GPL-3.0-or-later
// A folder upload of many small files written over several file-service
// sessions at once, against the virtual phone: the tree lands whole under
// its free name with four requests a file, the side sessions take files
// only while the first goes on, one at a time each, a phone that runs fewer
// sessions is written over those it gives, and a cut of any session, a
// refused open, a full phone or a cancel anywhere leaves nothing on the
// phone, tells the cause and finishes the other sessions' files.
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"

#include "AfcCutErrors.h"
#include "LaneRequests.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <thread>

#include <numeric>

using namespace Qivo;
using namespace Qivo::FileConduit;
using QivoTest::folderEntries;
using QivoTest::patternBytes;
using QivoTest::readFile;
using QivoTest::writeFile;
namespace Services = VirtualPhone::Services;
using Kind = DeviceError::Kind;

namespace {

const QString afc = QLatin1String(Services::afc);

class UploadLane : public QivoTest::PhoneTest
{
protected:
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_TRUE(mac.isValid());
        // Enough small files for the side sessions, one in a subfolder,
        // one too long for them and one whose name is asked about.
        for (int i = 0; i < sideLaneFiles + 40; ++i)
            writeFile(mac.filePath(QStringLiteral("Roll/IMG_%1.JPG").arg(i)), patternBytes(100 + i));
        for (int i = 0; i < 20; ++i)
            writeFile(mac.filePath(QStringLiteral("Roll/Edits/E_%1.JPG").arg(i)), patternBytes(300 + i));
        writeFile(mac.filePath(QStringLiteral("Roll/long.bin")), patternBytes(qsizetype(sideLaneLargest) + 1));
        // A name outside ASCII is asked about, and every name after it in
        // its folder: alone in a folder of its own, it is one question.
        writeFile(mac.filePath(QStringLiteral("Roll/Notes/Ünïcode.txt")), "asked about");
        before = folderEntries(media(QStringLiteral("Downloads")));
    }

    DeviceResult<QString> upload(Progress progress = {}, const QString &folder = QStringLiteral("Roll"))
    {
        return FileConduit::upload(udid(), TransferSource::media(), mac.filePath(folder), QStringLiteral("/Downloads"),
            token, std::move(progress))
            .result();
    }
    // Holds the first session's first file until `sessions` file-service
    // connections have opened, so that the side sessions are open while
    // files remain. Opened, not open now: side sessions open before the
    // first session reaches a file of its own take files meanwhile, and one
    // cut or failed closes, while the hold waits for it all the same. The
    // first session's own file: it is that session's walk that must wait.
    void holdFirstFileUntilOpen(int sessions = 1 + sideLanes)
    {
        VirtualPhone::Phone &device = phone();
        const int made = device.connectionsMade(afc) + sessions;
        device.beforeOperationOfNextConnection(
            afc, QStringLiteral("FileOpen"), 1, [&device, made] { device.waitForConnectionsMade(afc, made); });
    }

    // Every local file of the folder, relative to it.
    QStringList localFiles()
    {
        const QDir root(mac.filePath(QStringLiteral("Roll")));
        QStringList files;
        QDirIterator entries(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (entries.hasNext())
            files.append(root.relativeFilePath(entries.next()));
        return files;
    }

    QivoTest::LaneRequests requests() { return QivoTest::LaneRequests(phone().received(afc)); }
    int afcStarts() { return phone().serviceStarts(afc); }

    QTemporaryDir mac;
    QStringList before;
    std::shared_ptr<TransferCancellation> token = std::make_shared<TransferCancellation>();
};

} // namespace

// Each file lands byte for byte at four requests, over the first session
// and every side session at once, each session one file at a time; the
// file too long for a side session and the name asked about go over the
// first; every file's end is reported once, on the copy's thread, and the
// ends add up to the folder's bytes.
TEST_F(UploadLane, AFolderOfManySmallFilesIsWrittenOverSeveralSessions)
{
    QList<qint64> ends;
    QSet<std::thread::id> reporters;
    holdFirstFileUntilOpen();
    const auto result = upload([&](qint64 done, qint64 total) {
        reporters.insert(std::this_thread::get_id());
        if (done == total)
            ends.append(total);
    });
    ASSERT_TRUE(result) << describe(result.error()).toStdString();
    EXPECT_EQ(*result, QStringLiteral("/Downloads/Roll"));
    const QStringList files = localFiles();
    qint64 bytes = 0;
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray content = readFile(mac.filePath(QStringLiteral("Roll/") + file));
        EXPECT_TRUE(readFile(media(QStringLiteral("Downloads/Roll/") + file)) == content);
        bytes += content.size();
    }
    EXPECT_EQ(
        folderEntries(media(QStringLiteral("Downloads/Roll"))), folderEntries(mac.filePath(QStringLiteral("Roll"))));
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))).size(), before.size() + 1);
    EXPECT_EQ(afcStarts(), 1 + sideLanes);
    const QivoTest::LaneRequests sent = requests();
    EXPECT_EQ(sent.connectionsOf("FileWrite").size(), 1 + sideLanes);
    EXPECT_TRUE(sent.oneFileAtATime());
    const QSet<qulonglong> first = sent.connectionsOf("MakeDirectory");
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(sent.connectionsOf("FileOpen", QStringLiteral("/long.bin")), first);
    EXPECT_EQ(sent.connectionsOf("FileOpen", QStringLiteral("/Ünïcode.txt")), first);
    // Made hidden, the two subfolders, the name asked about, the folder's
    // free name and its rename beside each file's open, write, close and
    // size check (the long file writes twice).
    const QStringList steps = operations(Services::afc);
    EXPECT_EQ(steps.count(QStringLiteral("MakeDirectory")), 3);
    EXPECT_EQ(steps.count(QStringLiteral("FileOpen")), files.size());
    EXPECT_EQ(steps.count(QStringLiteral("FileWrite")), files.size() + 1);
    EXPECT_EQ(steps.count(QStringLiteral("GetFileInfo")), files.size() + 2);
    EXPECT_EQ(steps.size(), 4 * files.size() + 1 + 3 + 1 + 2);
    EXPECT_EQ(ends.size(), files.size());
    EXPECT_EQ(std::accumulate(ends.cbegin(), ends.cend(), qint64(0)), bytes);
    EXPECT_EQ(reporters.size(), 1);
}

// Below sideLaneFiles small files the side sessions are not worth their
// opening; a phone that refuses them is written over one, and a phone that
// runs fewer file-service sessions at a time is written over as many as it
// gives.
TEST_F(UploadLane, AFewFilesOrRefusedSideSessionsGoOverTheSessionsThereAre)
{
    ASSERT_TRUE(upload({}, QStringLiteral("Roll/Edits")));
    EXPECT_EQ(afcStarts(), 1);
    EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Edits"))).size(), 20);

    for (const QivoTest::SessionRefusal &c : QivoTest::sessionRefusals(phone(), afc, QStringLiteral("MakeDirectory"))) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        holdFirstFileUntilOpen(c.sessions);
        c.arm();
        const auto result = upload();
        phone().clearFaults();
        ASSERT_TRUE(result) << describe(result.error()).toStdString();
        EXPECT_EQ(*result, QStringLiteral("/Downloads/Roll"));
        EXPECT_EQ(requests().connectionsOf("FileWrite").size(), c.sessions);
        EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Roll"))),
            folderEntries(mac.filePath(QStringLiteral("Roll"))));
        ASSERT_TRUE(QDir(media(QStringLiteral("Downloads/Roll"))).removeRecursively());
    }
}

// Faults on any session at points spread over the upload: the copy lands
// whole (a side session cut before it opened is given up, one cut past its
// last reply never knew) or fails with the fault's cause, every other file
// any session opened is closed (written and checked, or given up), and the
// phone keeps nothing of it, neither the folder nor its hidden tree.
TEST_F(UploadLane, AFaultOnAnySessionAnywhereLeavesNothing)
{
    const int files = int(localFiles().size());
    struct Case
    {
        std::string name;
        std::function<void(VirtualPhone::Phone &)> arm;
        std::function<bool(const DeviceError &)> expected;
        bool mayLand;
        // The side sessions wait at their start for the first one's cut,
        // which carries every file up to it: its first file waits for no
        // side session to open.
        bool sidesHeld = false;
    };
    QList<Case> cases;
    for (const qint64 cut : { 60, 400, 2000, 9000, 20000 }) {
        cases.append({ "a side session cut after " + std::to_string(cut) + " bytes",
            [cut](VirtualPhone::Phone &p) {
                p.beforeOperation(
                    afc, QStringLiteral("MakeDirectory"), 1, [&p, cut] { p.failNextConnectionAfterBytes(afc, cut); });
            },
            QivoTest::isCutAfcError, true });
        cases.append({ "the first session cut after " + std::to_string(cut + 120) + " bytes",
            [cut](VirtualPhone::Phone &p) {
                QivoTest::holdSideSessionsUntilTheFirstCloses(p, afc, sideLanes);
                p.failNextConnectionAfterBytes(afc, cut + 120);
            },
            QivoTest::isCutAfcError, false, true });
    }
    for (const int open : { 2, files / 3, files / 2, files - 5 }) {
        cases.append({ "open " + std::to_string(open) + " refused",
            [open](VirtualPhone::Phone &p) {
                p.beforeOperation(afc, QStringLiteral("FileOpen"), open,
                    [&p] { p.failNextOperation(afc, QStringLiteral("FileOpen"), 10); });
            },
            [](const DeviceError &e) { return e.kind == Kind::PermissionDenied; }, false });
        cases.append({ "the phone full at write " + std::to_string(open),
            [open](VirtualPhone::Phone &p) {
                p.beforeOperation(afc, QStringLiteral("FileWrite"), open, [&p] { p.setDiskFull(true); });
            },
            [](const DeviceError &e) { return e.kind == Kind::NoSpace; }, false });
    }
    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        if (!c.sidesHeld)
            holdFirstFileUntilOpen();
        c.arm(phone());
        const auto result = upload();
        phone().clearFaults();
        phone().setDiskFull(false);
        if (result && c.mayLand) {
            EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads/Roll"))).size(),
                folderEntries(mac.filePath(QStringLiteral("Roll"))).size());
            ASSERT_TRUE(QDir(media(QStringLiteral("Downloads/Roll"))).removeRecursively());
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(c.expected(result.error())) << describe(result.error()).toStdString();
        }
        EXPECT_LE(requests().leftOpen().size(), 1);
        if (c.sidesHeld) {
            EXPECT_LE(requests().connectionsOf("FileOpen").size(), 1);
        }
        EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))), before);
    }
}

// A cancel at any file stops every session, each closing the file it has
// in hand: the upload fails as cancelled and leaves nothing.
TEST_F(UploadLane, ACancelAtAnyFileLeavesNothing)
{
    for (const int at : { 1, 60, 150, 280 }) {
        SCOPED_TRACE(at);
        token = std::make_shared<TransferCancellation>();
        phone().clearReceived();
        holdFirstFileUntilOpen();
        int reported = 0;
        const auto result = upload([&](qint64 done, qint64 total) {
            if (done == total && ++reported == at)
                token->cancel();
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Cancelled);
        EXPECT_TRUE(requests().leftOpen().isEmpty());
        EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))), before);
    }
}

// The folder's tally, over the first session and the side sessions: told on
// one thread, its copied files only ever counting up and never past
// those found, and at the end every file once with the folder's bytes. A
// cancel on the way leaves the count it had reached, and nothing behind.
TEST_F(UploadLane, TheTallyCountsEveryFileOnce)
{
    for (const bool cancelOnTheWay : { true, false }) {
        SCOPED_TRACE(cancelOnTheWay ? "cancelled on the way" : "whole");
        token = std::make_shared<TransferCancellation>();
        QList<FolderTally> tallies;
        QSet<std::thread::id> reporters;
        const qsizetype total = localFiles().size();
        const FolderProgress tallied = [&](const FolderTally &tally) {
            reporters.insert(std::this_thread::get_id());
            tallies.append(tally);
        };
        holdFirstFileUntilOpen();
        // Stopped when a third of the files are being opened, over any session.
        if (cancelOnTheWay)
            phone().beforeOperation(afc, QStringLiteral("FileOpen"), int(total / 3), [this] { token->cancel(); });
        const auto result = FileConduit::upload(udid(), TransferSource::media(), mac.filePath(QStringLiteral("Roll")),
            QStringLiteral("/Downloads"), token, {}, {}, tallied)
                                .result();
        ASSERT_FALSE(tallies.isEmpty());
        EXPECT_EQ(reporters.size(), 1u);
        QivoTest::expectTalliesOnlyGrow(tallies);
        const FolderTally &last = tallies.last();
        if (cancelOnTheWay) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, Kind::Cancelled);
            EXPECT_GT(last.filesCopied, 0);
            EXPECT_LT(last.filesCopied, total);
            EXPECT_EQ(folderEntries(media(QStringLiteral("Downloads"))), before);
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error()).toStdString();
        qint64 bytes = 0;
        for (const QString &file : localFiles())
            bytes += QFileInfo(mac.filePath(QStringLiteral("Roll/")) + file).size();
        EXPECT_EQ(last.filesFound, total);
        EXPECT_EQ(last.filesCopied, total);
        EXPECT_EQ(last.bytesFound, bytes);
        EXPECT_EQ(last.bytesCopied, bytes);
        EXPECT_EQ(last.inHandSize, 0);
        // The whole tree is counted before the first file is written.
        for (const FolderTally &tally : std::as_const(tallies)) {
            if (tally.filesCopied > 0 || tally.inHandSize > 0) {
                ASSERT_EQ(tally.filesFound, total);
            }
        }
    }
}
