// SPDX-License-Identifier: GPL-3.0-or-later
// A folder download of many small files read over several file-service
// sessions at once, against the virtual phone: the tree lands whole and
// byte for byte, the side sessions take files only while the first goes
// on, one at a time each, a phone that runs fewer sessions is read over
// those it gives, and a cut of any session, a refused open, this
// computer's disk refusing a write or a cancel anywhere leaves nothing on
// this computer, tells the cause and finishes the other sessions' files.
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

#include <csignal>
#include <numeric>
#include <sys/resource.h>
#include <thread>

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

class DownloadLane : public QivoTest::PhoneTest
{
protected:
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_TRUE(mac.isValid());
        // Enough small files for the side sessions, some in a subfolder
        // and one too long for them.
        for (int i = 0; i < sideLaneFiles + 40; ++i)
            writeFile(media(QStringLiteral("Roll/IMG_%1.JPG").arg(i)), patternBytes(100 + i));
        for (int i = 0; i < 20; ++i)
            writeFile(media(QStringLiteral("Roll/Edits/E_%1.JPG").arg(i)), patternBytes(300 + i));
        writeFile(media(QStringLiteral("Roll/long.bin")), patternBytes(qsizetype(sideLaneLargest) + 1));
    }

    QString destination() const { return mac.filePath(QStringLiteral("Roll")); }

    DeviceResult<QString> download(Progress progress = {})
    {
        return FileConduit::download(
            udid(), TransferSource::media(), QStringLiteral("/Roll"), true, destination(), token, std::move(progress))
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

    // Every file of the phone's folder, relative to it.
    QStringList phoneFiles()
    {
        const QDir root(media(QStringLiteral("Roll")));
        QStringList files;
        QDirIterator entries(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (entries.hasNext())
            files.append(root.relativeFilePath(entries.next()));
        return files;
    }

    QivoTest::LaneRequests requests() { return QivoTest::LaneRequests(phone().received(afc)); }

    QTemporaryDir mac;
    std::shared_ptr<TransferCancellation> token = std::make_shared<TransferCancellation>();
};

} // namespace

// Each file lands byte for byte at four requests, over the first session
// and every side session at once, each session one file at a time; the
// file too long for a side session goes over the first; every file's end
// is reported once, on the copy's thread, and the ends add up to the
// folder's bytes.
TEST_F(DownloadLane, AFolderOfManySmallFilesIsReadOverSeveralSessions)
{
    QList<qint64> ends;
    QSet<std::thread::id> reporters;
    holdFirstFileUntilOpen();
    const auto result = download([&](qint64 done, qint64 total) {
        reporters.insert(std::this_thread::get_id());
        if (done == total)
            ends.append(total);
    });
    ASSERT_TRUE(result) << describe(result.error()).toStdString();
    EXPECT_EQ(*result, destination());
    const QStringList files = phoneFiles();
    qint64 bytes = 0;
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray content = readFile(media(QStringLiteral("Roll/") + file));
        EXPECT_TRUE(readFile(destination() + QLatin1Char('/') + file) == content);
        bytes += content.size();
    }
    EXPECT_EQ(folderEntries(destination()), folderEntries(media(QStringLiteral("Roll"))));
    EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("Roll") });
    EXPECT_EQ(phone().serviceStarts(afc), 1 + sideLanes);
    const QivoTest::LaneRequests sent = requests();
    EXPECT_EQ(sent.connectionsOf("FileOpen").size(), 1 + sideLanes);
    EXPECT_TRUE(sent.oneFileAtATime());
    const QSet<qulonglong> first = sent.connectionsOf("ReadDirectory");
    EXPECT_EQ(first.size(), 1);
    EXPECT_EQ(sent.connectionsOf("FileOpen", QStringLiteral("/long.bin")), first);
    // The walk asks about both folders and every entry, each file is
    // opened, read and closed once (the long one read twice), and one
    // question more confirms the walk's last answer.
    const QStringList steps = operations(Services::afc);
    EXPECT_EQ(steps.count(QStringLiteral("FileOpen")), files.size());
    EXPECT_EQ(steps.count(QStringLiteral("FileClose")), files.size());
    EXPECT_EQ(steps.count(QStringLiteral("ReadDirectory")), 2);
    // Beside them the long file's second read, the two listings, three
    // questions about folders (the top one, the subfolder as an entry and
    // as a folder), each folder's question confirmed, and last the one
    // request that confirms the walk's last answer before the folder lands.
    EXPECT_EQ(steps.size(), 4 * files.size() + 1 + 2 + 3 + 3);
    EXPECT_EQ(steps.count(QStringLiteral("FileTell")), 3);
    EXPECT_EQ(steps.last(), QStringLiteral("FileTell"));
    EXPECT_EQ(ends.size(), files.size());
    EXPECT_EQ(std::accumulate(ends.cbegin(), ends.cend(), qint64(0)), bytes);
    EXPECT_EQ(reporters.size(), 1);
}

// Below sideLaneFiles entries the side sessions are not worth their
// opening; a phone that refuses them is read over one, and a phone that
// runs fewer file-service sessions at a time is read over as many as it
// gives.
TEST_F(DownloadLane, AFewFilesOrRefusedSideSessionsGoOverTheSessionsThereAre)
{
    ASSERT_TRUE(FileConduit::download(udid(), TransferSource::media(), QStringLiteral("/Roll/Edits"), true,
        mac.filePath(QStringLiteral("Edits")), token)
                    .result());
    EXPECT_EQ(phone().serviceStarts(afc), 1);
    EXPECT_EQ(folderEntries(mac.filePath(QStringLiteral("Edits"))).size(), 20);

    for (const QivoTest::SessionRefusal &c : QivoTest::sessionRefusals(phone(), afc, QStringLiteral("ReadDirectory"))) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        holdFirstFileUntilOpen(c.sessions);
        c.arm();
        const auto result = download();
        phone().clearFaults();
        ASSERT_TRUE(result) << describe(result.error()).toStdString();
        EXPECT_EQ(requests().connectionsOf("FileOpen").size(), c.sessions);
        EXPECT_EQ(folderEntries(destination()), folderEntries(media(QStringLiteral("Roll"))));
        ASSERT_TRUE(QDir(destination()).removeRecursively());
    }
}

// Faults on any session at points spread over the download, and this
// computer's disk refusing a write (the file size limit stands in for a
// full disk) on whichever session meets it: the copy lands whole (a side
// session cut before it opened is given up, the others go on) or fails
// with the fault's cause, every other file any session opened is closed
// (read to its end and checked, or given up), and this computer keeps
// nothing of it, neither the folder nor its hidden tree.
TEST_F(DownloadLane, AFaultOnAnySessionAnywhereLeavesNothing)
{
    const int files = int(phoneFiles().size());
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
        rlim_t largestLocalFile = RLIM_INFINITY;
    };
    QList<Case> cases;
    for (const qint64 cut : { 60, 400, 2000, 9000, 20000 }) {
        cases.append({ "a side session cut after " + std::to_string(cut) + " bytes",
            [cut](VirtualPhone::Phone &p) {
                p.beforeOperation(
                    afc, QStringLiteral("ReadDirectory"), 1, [&p, cut] { p.failNextConnectionAfterBytes(afc, cut); });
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
    }
    for (const rlim_t largest : { 150, 300, 390 }) {
        cases.append(
            { "this disk refuses files over " + std::to_string(largest) + " bytes", [](VirtualPhone::Phone &) {},
                [](const DeviceError &e) { return e.operation.startsWith(QLatin1String("write ")); }, false, false,
                largest });
    }
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        if (!c.sidesHeld)
            holdFirstFileUntilOpen();
        c.arm(phone());
        const rlimit limit { std::min(c.largestLocalFile, unlimited.rlim_max), unlimited.rlim_max };
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto result = download();
        setrlimit(RLIMIT_FSIZE, &unlimited);
        phone().clearFaults();
        if (result && c.mayLand) {
            EXPECT_EQ(folderEntries(destination()), folderEntries(media(QStringLiteral("Roll"))));
            ASSERT_TRUE(QDir(destination()).removeRecursively());
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(c.expected(result.error())) << describe(result.error()).toStdString();
        }
        EXPECT_LE(requests().leftOpen().size(), 1);
        if (c.sidesHeld) {
            EXPECT_LE(requests().connectionsOf("FileOpen").size(), 1);
        }
        EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
    }
    std::signal(SIGXFSZ, previous);
}

// A cancel at any file stops every session, each closing the file it has
// in hand: the download fails as cancelled and leaves nothing.
TEST_F(DownloadLane, ACancelAtAnyFileLeavesNothing)
{
    for (const int at : { 1, 60, 150, 280 }) {
        SCOPED_TRACE(at);
        token = std::make_shared<TransferCancellation>();
        phone().clearReceived();
        holdFirstFileUntilOpen();
        int reported = 0;
        const auto result = download([&](qint64 done, qint64 total) {
            if (done == total && ++reported == at)
                token->cancel();
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::Cancelled);
        EXPECT_TRUE(requests().leftOpen().isEmpty());
        EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
    }
}

// The folder's tally, over the first session and the side sessions: told on
// one thread, its copied files only ever counting up and never past
// those found, and at the end every file once with the folder's bytes. A
// cancel on the way leaves the count it had reached, and nothing behind.
TEST_F(DownloadLane, TheTallyCountsEveryFileOnce)
{
    for (const bool cancelOnTheWay : { true, false }) {
        SCOPED_TRACE(cancelOnTheWay ? "cancelled on the way" : "whole");
        token = std::make_shared<TransferCancellation>();
        QList<FolderTally> tallies;
        QSet<std::thread::id> reporters;
        const qsizetype total = phoneFiles().size();
        const FolderProgress tallied = [&](const FolderTally &tally) {
            reporters.insert(std::this_thread::get_id());
            tallies.append(tally);
        };
        holdFirstFileUntilOpen();
        // Stopped when a third of the files are being opened, over any session.
        if (cancelOnTheWay)
            phone().beforeOperation(afc, QStringLiteral("FileOpen"), int(total / 3), [this] { token->cancel(); });
        const auto result = FileConduit::download(
            udid(), TransferSource::media(), QStringLiteral("/Roll"), true, destination(), token, {}, {}, tallied)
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
            EXPECT_FALSE(QFileInfo::exists(destination()));
            EXPECT_EQ(
                QDir(mac.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error()).toStdString();
        qint64 bytes = 0;
        for (const QString &file : phoneFiles())
            bytes += QFileInfo(media(QStringLiteral("Roll/")) + file).size();
        EXPECT_EQ(last.filesFound, total);
        EXPECT_EQ(last.filesCopied, total);
        EXPECT_EQ(last.bytesFound, bytes);
        EXPECT_EQ(last.bytesCopied, bytes);
        EXPECT_EQ(last.inHandSize, 0);
    }
}
