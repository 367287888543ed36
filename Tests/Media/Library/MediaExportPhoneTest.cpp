// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaExportStore.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "ScannerFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qivo;
using QivoTest::ScannerTest;
using VirtualPhone::CameraRollFile;

namespace {

// Runs media exports from a virtual phone into a temporary folder and compares the result with the
// phone's own bytes. SetUp() scans the roll into items and clears the phone's request record; a
// test then sets a fault if it needs one, exports, and hands the destination to
// expectNothingLost(), which checks the stored manifest against the disk and the disk against the
// manifest. Tests that interrupt a run start it on the scanner directly, wait until the transfer
// is under way and then act, as acting earlier would miss it. A derived fixture swaps in a roll of
// difficult file names.
class MediaExportPhoneTest : public ScannerTest
{
public:
    // The roll is a parameter so that a derived fixture can run the same helpers on other files.
    explicit MediaExportPhoneTest(VirtualPhone::CameraRoll cameraRoll = QivoTest::fixtureRoll())
        : ScannerTest(std::move(cameraRoll))
    {
    }

    void SetUp() override
    {
        ScannerTest::SetUp();
        items = scan();
        // A fatal failure in SetUp() keeps the test body from running, so tests may call
        // items.first() without checking.
        ASSERT_FALSE(items.isEmpty());
        // The catalogue's warm-up reads the newest items' thumbnails from the
        // phone (no test has a disk of them): done before a test faults a
        // file's reads or counts them.
        ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
        // The listing read the files' headers; runs are judged on their own reads.
        phone().clearReceived();
    }

    void TearDown() override
    {
        // The naming choice is kept in the shared settings and would carry over to the next test
        // in this process. It is removed here because TearDown() also runs after a test that
        // failed half way.
        Settings::standard().remove(SettingsKey::mediaExportNaming);
        ScannerTest::TearDown();
    }

    // Links in the temporary path are resolved once, here. Tests build the expected destination
    // from this text and compare it as a string with the one the run reports.
    QString parentFolder() { return QFileInfo(parent.path()).canonicalFilePath(); }

    // Starts an export and waits for its end. An empty folder stands for parentFolder(), and
    // without a progress function the calls are collected in progressCalls, which is not cleared
    // between runs. A run without a result is reported with EXPECT and replaced by an empty one,
    // since ASSERT cannot be used in a function that returns a value.
    MediaExportResult exportItems(const QList<MediaItem> &chosen, const QSet<QString> &recheck = {},
        std::shared_ptr<Cancellation> cancellation = {}, MediaScanner::ExportProgress progress = {},
        QString folder = {})
    {
        auto result = await(scanner->exportItems(
            chosen, folder.isEmpty() ? parentFolder() : folder, recheck,
            progress ? progress : [this](int done, int total) { progressCalls.append({ done, total }); },
            cancellation));
        EXPECT_TRUE(result);
        return result.value_or(MediaExportResult {});
    }

    // Adds up the sizes as listed by the scan. To match a run's copiedBytes it needs the expanded
    // list, with companions.
    qint64 bytesOf(const QList<MediaItem> &files)
    {
        qint64 total = 0;
        for (const MediaItem &file : files)
            total += file.size;
        return total;
    }

    // The phone files a run opened for reading (metadata reads excluded by
    // clearing the record after the scan).
    QStringList filesRead()
    {
        QStringList paths;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc)))
            if (request.command == QLatin1String("FileOpen"))
                paths.append(request.message.toMap().value(QStringLiteral("path")).toString());
        return paths;
    }

    // Nothing lost: every recorded copy holds exactly the phone's bytes and
    // its capture date; no partial file lies at a final name; no staging
    // folder or temporary is left.
    void expectNothingLost(const QString &folder)
    {
        const auto manifest = MediaExportStore::loadExportManifest(folder);
        ASSERT_TRUE(manifest) << readLocal(folder + QStringLiteral("/BackupManifest.json")).left(300).toStdString();
        for (const auto &entry : manifest->items) {
            SCOPED_TRACE(entry.id.toStdString());
            // The stored manifest is expected to hold verified entries alone, although a run's own
            // result may list failed ones too. Being fatal, it also guards the dereferences below.
            ASSERT_TRUE(entry.verified && entry.exportedRelativePath && entry.contentDigest);
            const QString copy = folder + u'/' + *entry.exportedRelativePath;
            const QByteArray bytes = readLocal(copy);
            const QByteArray original = phoneBytes(entry.id);
            EXPECT_EQ(bytes, original);
            // The recorded digest is compared with one computed from the phone's bytes, not from
            // the copy, so a digest taken over wrongly copied data does not pass.
            EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex()),
                *entry.contentDigest);
            const auto file = scanner->catalog().cameraFilesByID().value(entry.id);
            // Files for which the catalogue has no creation date are skipped. Both times are
            // turned to UTC so that the comparison does not depend on the local zone.
            if (file && file->creationDate()) {
                EXPECT_EQ(QFileInfo(copy).lastModified().toUTC(), file->creationDate()->toUTC());
            }
        }
        QSet<QString> recorded;
        // Built from the same folder text that the iterator below starts from, so the paths can be
        // looked up as plain strings.
        for (const auto &entry : manifest->items)
            recorded.insert(folder + u'/' + entry.exportedRelativePath.value_or(QString()));
        // Hidden is needed because the staging names looked for begin with a dot; without it
        // leftovers would go unnoticed.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            EXPECT_FALSE(name.startsWith(QLatin1String(".download-"))) << path.toStdString();
            EXPECT_FALSE(name.startsWith(QLatin1String(".qivo-"))) << path.toStdString();
            // A copy moved into place whose record failed stays whole.
            if (it.fileInfo().isFile() && !name.startsWith(QLatin1String("BackupManifest."))
                && !recorded.contains(path)) {
                // Cutting the folder off the path leaves the phone's id: below "/t/Qivo Media",
                // the file "/t/Qivo Media/DCIM/100APPLE/IMG_0001.JPG" becomes
                // "/DCIM/100APPLE/IMG_0001.JPG". This holds for copies that kept the phone's path
                // and name, not for renamed ones.
                EXPECT_EQ(readLocal(path), phoneBytes(path.mid(folder.size()))) << path.toStdString();
            }
        }
    }

    // Looks the kind up in the roll, whose paths have no leading slash, and returns the matching
    // listed item. The pointer goes into items and lasts as long as that list is unchanged. It is
    // null if the roll has no such file or if the scan does not list it as an item of its own.
    const MediaItem *firstOfKind(CameraRollFile::Kind kind)
    {
        for (const CameraRollFile &file : roll.files)
            if (file.kind == kind)
                for (const MediaItem &item : std::as_const(items))
                    if (item.id == u'/' + file.path)
                        return &item;
        return nullptr;
    }

    QTemporaryDir parent;
    QList<MediaItem> items;
    // Pairs of files done and files in total, in the order the calls came in.
    QList<std::pair<int, int>> progressCalls;
};

} // namespace

TEST_F(MediaExportPhoneTest, AFreshExportCopiesEveryFileAndItsCompanions)
{
    const QList<MediaItem> files = scanner->expandToCompanions(items);
    ASSERT_GT(files.size(), items.size()) << "the roll has Live Photo movies and adjustments";
    const MediaExportResult result = exportItems(items);
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.requestedFileCount, files.size());
    EXPECT_EQ(result.verifiedCount(), files.size());
    EXPECT_EQ(result.copiedBytes, bytesOf(files));
    EXPECT_EQ(result.destination, parentFolder() + QStringLiteral("/Qivo Media"));
    // Progress is counted in files, companions included, with one call for each and the last one
    // saying that all are done.
    EXPECT_EQ(progressCalls.size(), files.size());
    EXPECT_EQ(progressCalls.last(), std::make_pair(int(files.size()), int(files.size())));
    // The camera's folders are kept below the export folder.
    EXPECT_TRUE(QFileInfo::exists(result.destination + u'/' + items.first().id.mid(1)));
    // A finished run leaves the manifest alone; the journal exists while a run is under way, as
    // the snapshots of the killed run show.
    EXPECT_FALSE(QFileInfo::exists(result.destination + QStringLiteral("/BackupManifest.journal")));
    expectNothingLost(result.destination);
}

TEST_F(MediaExportPhoneTest, ARerunConfirmsWithoutCopyingAndARecheckReadsTheCopies)
{
    const MediaExportResult first = exportItems(items);
    // Without this the files opened by the first run would still be on record and the check for no
    // reads below would fail.
    phone().clearReceived();
    const MediaExportResult second = exportItems(items);
    EXPECT_FALSE(second.failure);
    EXPECT_EQ(second.copiedBytes, 0);
    EXPECT_EQ(second.destination, first.destination);
    EXPECT_EQ(second.verifiedIDs, first.verifiedIDs);
    EXPECT_TRUE(filesRead().isEmpty());

    // A copy altered on disk with its size kept: only the recheck sees it,
    // and the new copy never takes the old path.
    const MediaItem &item = items.first();
    const QString copy = first.destination + u'/' + item.id.mid(1);
    QByteArray altered = readLocal(copy);
    // XOR with 0x55 changes the byte whatever its value was, and the length stays as it is.
    altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x55);
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(altered);
    }
    // A plain rerun accepts the altered copy and copies nothing. Naming the id in the recheck set
    // makes the next run compare contents and fetch that one file again, hence exactly item.size
    // bytes.
    EXPECT_EQ(exportItems({ item }).copiedBytes, 0);
    const MediaExportResult rechecked = exportItems({ item }, { item.id });
    EXPECT_FALSE(rechecked.failure);
    EXPECT_EQ(rechecked.copiedBytes, item.size);
    const auto entry = MediaExportStore::loadExportManifest(first.destination);
    ASSERT_TRUE(entry);
    const QString relative = item.id.mid(1);
    // The counter goes between base name and extension: DCIM/100APPLE/IMG_0001.JPG becomes
    // DCIM/100APPLE/IMG_0001 2.JPG. The altered copy may be someone's own edit, and it keeps its
    // name.
    const QString renamed = QFileInfo(relative).path() + u'/' + QFileInfo(relative).completeBaseName()
        + QStringLiteral(" 2.") + QFileInfo(relative).suffix();
    bool found = false;
    for (const auto &e : entry->items)
        if (e.id == item.id) {
            EXPECT_EQ(e.exportedRelativePath, renamed);
            found = true;
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(readLocal(first.destination + u'/' + renamed), phoneBytes(item.id));
}

TEST_F(MediaExportPhoneTest, CaptureDateNamesLieAtTheTopOfTheFolder)
{
    // Has to be set before the export starts; TearDown() removes it again.
    Settings::standard().setValue(SettingsKey::mediaExportNaming, QStringLiteral("captureDate"));
    QList<MediaItem> bursts;
    for (const CameraRollFile &file : roll.files)
        if (file.kind == CameraRollFile::Kind::Burst)
            bursts.append(*scanner->itemWithID(u'/' + file.path));
    ASSERT_GE(bursts.size(), 2) << "the seed should give a burst";
    const MediaExportResult result = exportItems(bursts);
    EXPECT_FALSE(result.failure);
    // Burst pictures share one second, so their date alone is not a unique name. The first takes,
    // for instance, "2023-05-01 10.20.30.JPG"; the second clashes and gets its phone name behind
    // the date, "2023-05-01 10.20.30 IMG_0002.JPG". The stamp is in local time. Indexing items[0]
    // and items[1] relies on the manifest following the order of the selection.
    const QString stamp = bursts.first().date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    EXPECT_EQ(result.manifest.items[0].exportedRelativePath, stamp + QStringLiteral(".JPG"));
    EXPECT_EQ(result.manifest.items[1].exportedRelativePath, stamp + u' ' + bursts[1].name);
    expectNothingLost(result.destination);
}

TEST_F(MediaExportPhoneTest, ALivePhotoAndAnEditTravelWithTheirCompanions)
{
    const MediaItem *still = firstOfKind(CameraRollFile::Kind::LivePhotoStill);
    const MediaItem *edit = firstOfKind(CameraRollFile::Kind::Edit);
    ASSERT_TRUE(still && edit);
    const MediaExportResult result = exportItems({ *still, *edit });
    EXPECT_FALSE(result.failure);
    QStringList exported;
    for (const auto &entry : result.manifest.items)
        exported.append(QFileInfo(entry.id).fileName());
    // The last four characters are the number shared by the files that belong together, also for a
    // name such as IMG_E0012, where a letter stands before it. The companions were not chosen, so
    // finding them in the manifest shows that the run added them.
    const QString stillNumber = QFileInfo(still->name).completeBaseName().right(4);
    const QString editNumber = QFileInfo(edit->name).completeBaseName().right(4);
    EXPECT_TRUE(exported.contains(QStringLiteral("IMG_%1.MOV").arg(stillNumber))) << exported.join(u' ').toStdString();
    EXPECT_TRUE(exported.contains(QStringLiteral("IMG_%1.JPG").arg(editNumber)));
    EXPECT_TRUE(exported.contains(QStringLiteral("IMG_%1.AAE").arg(editNumber)));
    expectNothingLost(result.destination);
}

TEST_F(MediaExportPhoneTest, AFileThatChangedOnThePhoneFailsAloneAndLeavesNoCopy)
{
    const MediaItem &changed = items.first();
    {
        // Changes the file behind the phone after the scan, so what the run reads no longer agrees
        // with the size it was told. Done before the scan, this would simply be a larger file.
        QFile file(phone().mediaFolder() + changed.id);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more bytes");
    }
    const MediaExportResult result = exportItems(items);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->reason, MediaExportFailure::Reason::CopyFailed);
    EXPECT_FALSE(result.verifiedIDs.contains(changed.id));
    // One less than all: the failure must not take the other files, or their companions, down with
    // it.
    EXPECT_EQ(result.verifiedIDs.size(), scanner->expandToCompanions(items).size() - 1);
    EXPECT_FALSE(QFileInfo::exists(result.destination + changed.id));
    bool failedEntry = false;
    for (const auto &entry : result.manifest.items)
        failedEntry |= entry.id == changed.id && !entry.verified && entry.exportedSize == 0;
    EXPECT_TRUE(failedEntry);
    expectNothingLost(result.destination);
}

TEST_F(MediaExportPhoneTest, AStalledFileFailsAtTheWatchdogAndTheRunGoesOn)
{
    const MediaItem &stalled = items.first();
    // The fault takes the path without its leading slash, and has to be in place before the run
    // opens the file.
    phone().failReadAfter(stalled.id.mid(1), 100, true);
    auto running = scanner->exportItems(items, parentFolder(), {}, {}, {});
    // Both waits are needed before the clock moves. If it were advanced before the download had
    // begun, that time would not count as time without data and the stalled file would keep the
    // run waiting.
    ASSERT_TRUE(eventually([&] { return !scanner->activeDownloads().empty(); }));
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::afc), QStringLiteral("FileRead")));
    // 120 s without a new byte, seen at the fourth 30-second check.
    for (int check = 0; check < 4; ++check)
        clock.advance(30000);
    const auto result = await(running);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failure);
    EXPECT_FALSE(result->verifiedIDs.contains(stalled.id));
    EXPECT_EQ(result->verifiedIDs.size(), scanner->expandToCompanions(items).size() - 1);
    // The fault is lifted before the second run, which has to be able to read this very file.
    phone().clearFaults();
    expectNothingLost(result->destination);
    // The next run copies only what is missing.
    phone().clearReceived();
    const MediaExportResult again = exportItems(items);
    EXPECT_FALSE(again.failure);
    // Compares the complete list, so it also fails if a recorded file is opened again or the
    // missing one is opened twice.
    EXPECT_EQ(filesRead(), QStringList { stalled.id });
    expectNothingLost(again.destination);
}

TEST_F(MediaExportPhoneTest, UnpluggingMidCopyEndsTheRunCancelledWithWhatWasRecorded)
{
    // Taken from the middle so that some files are already recorded when the phone goes away; the
    // check for a non-empty verifiedIDs depends on it.
    const MediaItem &held = items[items.size() / 2];
    phone().failReadAfter(held.id.mid(1), 100, true);
    auto running = scanner->exportItems(items, parentFolder(), {}, {}, {});
    // Detaching earlier could hit another file or no transfer at all, so the test waits until this
    // one has been opened and is downloading.
    ASSERT_TRUE(eventually([&] { return filesRead().contains(held.id) && !scanner->activeDownloads().empty(); }));
    phone().detach();
    const auto result = await(running);
    ASSERT_TRUE(result);
    // A lost phone counts as a cancelled run and not as a failure. The journal is gone even so,
    // and the stored manifest has as many entries as the run verified.
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->failure);
    EXPECT_FALSE(result->verifiedIDs.contains(held.id));
    EXPECT_FALSE(result->verifiedIDs.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(result->destination + QStringLiteral("/BackupManifest.journal")));
    const auto manifest = MediaExportStore::loadExportManifest(result->destination);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->items.size(), result->verifiedIDs.size());
    expectNothingLost(result->destination);
}

TEST_F(MediaExportPhoneTest, CancellingStopsAtOnceWithoutAMessage)
{
    // The first file is held so that nothing can be finished when the cancel arrives, which is why
    // the manifest is expected to be empty below.
    const MediaItem &held = items.first();
    phone().failReadAfter(held.id.mid(1), 100, true);
    auto token = std::make_shared<Cancellation>();
    auto running = scanner->exportItems(items, parentFolder(), {}, {}, token);
    ASSERT_TRUE(eventually([&] { return !scanner->activeDownloads().empty(); }));
    token->cancel();
    const auto result = await(running);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    // The stop was asked for, so there is no failure to show to the user.
    EXPECT_FALSE(result->failure);
    EXPECT_TRUE(result->manifest.items.isEmpty());
    phone().clearFaults();
    expectNothingLost(result->destination);
}

TEST_F(MediaExportPhoneTest, AFullDiskFailsTheFilesThatDoNotFit)
{
    // The computer's disk fills: writes beyond this size fail (EFBIG).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    getrlimit(RLIMIT_FSIZE, &previous);
    // Just the soft limit is lowered to 8192 bytes. The hard limit stays, since an ordinary
    // process could not raise it again afterwards.
    rlimit limit { rlim_t(8192), previous.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const MediaExportResult result = exportItems(items);
    // The limit holds for the whole process, so it is lifted right after the run, before any
    // check. exportItems() reports with EXPECT and returns in any case, so this line is reached.
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_EQ(result.destination, parentFolder() + QStringLiteral("/Qivo Media"));
    EXPECT_TRUE(result.failure);
    // Files that fit below the limit may still succeed, so the count is only required to fall
    // short of the total.
    EXPECT_LT(result.verifiedIDs.size(), scanner->expandToCompanions(items).size());
    expectNothingLost(result.destination);
}

TEST_F(MediaExportPhoneTest, NoCameraFailsAtOnceAndAnEmptySelectionSavesTheFolder)
{
    // Nothing chosen is still a complete run: the export folder is made and gets a manifest
    // without any file.
    const MediaExportResult empty = exportItems({});
    EXPECT_FALSE(empty.failure);
    EXPECT_EQ(empty.requestedFileCount, 0);
    EXPECT_TRUE(QFileInfo::exists(empty.destination + QStringLiteral("/BackupManifest.json")));

    // After this there is no camera to read from. The items are the fixture's own list, so they
    // can still be passed in.
    scanner->reset();
    QTemporaryDir other;
    const MediaExportResult none = exportItems(items, {}, {}, {}, other.path());
    ASSERT_TRUE(none.failure);
    EXPECT_FALSE(none.cancelled);
    // The destination is the chosen folder itself, without "Qivo Media" below it, and the folder
    // stays empty: the run gives up before it creates anything.
    EXPECT_EQ(none.destination, other.path());
    EXPECT_EQ(none.copiedBytes, 0);
    EXPECT_TRUE(QDir(other.path()).isEmpty());
}

TEST_F(MediaExportPhoneTest, AnItemChosenTwiceIsOneGoodCopy)
{
    const MediaItem &item = items.first();
    QSet<QString> distinct;
    for (const MediaItem &file : scanner->expandToCompanions({ item }))
        distinct.insert(file.id);
    const MediaExportResult result = exportItems({ item, item });
    EXPECT_FALSE(result.failure);
    // Requests are counted as they were made, duplicates included, while verifiedIDs is a set. An
    // item without companions chosen twice gives two requests and one verified id.
    EXPECT_EQ(result.requestedFileCount, scanner->expandToCompanions({ item, item }).size());
    EXPECT_GT(result.requestedFileCount, distinct.size());
    EXPECT_EQ(result.verifiedIDs, distinct);
    expectNothingLost(result.destination);
}

// What a run that is killed leaves on disk is what the folder holds at that
// moment: snapshots taken at each step are resumed by a new run, which
// copies only files not recorded yet and clears the stale staging folders.
TEST_F(MediaExportPhoneTest, AKilledRunResumesWithoutCopyingRecordedFilesAgain)
{
    const QList<MediaItem> files = scanner->expandToCompanions(items);
    QTemporaryDir snapshots;
    const QString live = parentFolder() + QStringLiteral("/Qivo Media");
    // Copies the export folder as it is at this moment into a folder of its own, under the same
    // name "Qivo Media", so that a later run finds it there. Hidden entries are included, or the
    // staging folders would be missing from the picture.
    const auto snapshot = [&](const QString &name) {
        const QString target = snapshots.path() + u'/' + name + QStringLiteral("/Qivo Media");
        QDir().mkpath(target);
        QDirIterator it(live, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString copy = target + path.mid(live.size());
            if (it.fileInfo().isDir()) {
                QDir().mkpath(copy);
                continue;
            }
            QFile::copy(path, copy);
            QFile file(copy);
            // QFile::copy does not carry the modification time over. It is set by hand because the
            // copies hold the capture date there, and expectNothingLost() compares it after the
            // resumed run.
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(it.fileInfo().lastModified(), QFileDevice::FileModificationTime);
        }
    };
    // Killed after the first file, in the middle, and during a download.
    const int middle = int(files.size()) / 2;
    // Two places past the middle when counted from one, so that the call for the middle file comes
    // before the run gets stuck. With ten files, middle is 5 and the held file is the seventh.
    const MediaItem &held = files[middle + 1];
    phone().failReadAfter(held.id.mid(1), 100, true);
    auto running = scanner->exportItems(items, parentFolder(), {}, [&](int done, int) {
        if (done == 1 || done == middle)
            snapshot(QStringLiteral("after-%1").arg(done));
    });
    ASSERT_TRUE(eventually([&] { return filesRead().contains(held.id); }));
    // The request alone is not enough: the snapshot has to contain a staging folder, so the test
    // waits until one is visible on disk.
    ASSERT_TRUE(eventually(
        [&] { return !QDir(live).entryList({ QStringLiteral(".download-*") }, QDir::Dirs | QDir::Hidden).isEmpty(); }));
    snapshot(QStringLiteral("mid-download"));
    phone().clearFaults();
    // Waited for because the progress function refers to local variables here and must not be
    // called once the test has returned.
    ASSERT_TRUE(await(running));

    for (const QString &name : QDir(snapshots.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = snapshots.path() + u'/' + name;
        // Read before resuming, since the new run writes to the same manifest. The ids found now
        // are the files that must not be opened again.
        const auto before = MediaExportStore::loadExportManifest(folder + QStringLiteral("/Qivo Media"));
        ASSERT_TRUE(before);
        // Shows that the snapshot is of an unfinished run; a finished one has no journal left.
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Qivo Media/BackupManifest.journal")));
        QSet<QString> recorded;
        for (const auto &entry : before->items)
            recorded.insert(entry.id);
        EXPECT_FALSE(recorded.isEmpty());
        phone().clearReceived();
        // The parent of the snapshot's "Qivo Media" is passed, and the run has to continue in that
        // existing folder instead of making a second one.
        const MediaExportResult resumed = exportItems(items, {}, {}, {}, folder);
        EXPECT_FALSE(resumed.failure);
        EXPECT_EQ(resumed.destination, folder + QStringLiteral("/Qivo Media"));
        for (const QString &path : filesRead())
            EXPECT_FALSE(recorded.contains(path)) << "copied again: " << path.toStdString();
        EXPECT_EQ(resumed.verifiedIDs.size(), files.size());
        expectNothingLost(resumed.destination);
    }
}

namespace {

// Names a phone may hold (at most 255 bytes each, as its file system
// allows) that make no file name as they are: a bidirectional override that
// shows ".exe" as ".jpg" (the camera lists pictures and movies only, so
// the name's own extension is a picture's), names at and past the room the rule keeps for a
// clash's counter in characters of two, three and four bytes and in
// clusters of several code points, and two long names alike up to where
// they are cut.
QStringList phoneNames()
{
    QStringList names { QStringLiteral("IMG_\u202Egpj.exe.JPG"), QStringLiteral("IMG\u200B_\u2066\u00010042.JPG") };
    const QString extension = QStringLiteral(".JPG");
    // In UTF-8 these take 2, 3, 4, 3 and 8 bytes. The last two are each a pair of code points
    // shown as one character: a letter with a combining accent, and an emoji with a skin tone.
    const QStringList characters { QStringLiteral("\u00E9"), QStringLiteral("\u5199"), QString::fromUcs4(U"\U0001F4F7"),
        QStringLiteral("e\u0301"), QString::fromUcs4(U"\U0001F44D\U0001F3FD") };
    for (const QString &character : characters) {
        for (const int bytes : { 236, 240, 244, 246, 247, 248, 250, 252, 253, 254, 255 }) {
            QString stem = QStringLiteral("IMG_");
            // Fills up to the limit without passing it, so the name can end up a little shorter.
            // With the two-byte character, limits of 246 and 247 both give 119 of them and a name
            // of 246 bytes, which is why repeats are skipped below.
            while ((stem + character + extension).toUtf8().size() <= bytes)
                stem += character;
            const QString name = stem + extension;
            if (!names.contains(name))
                names.append(name);
        }
    }
    // 246 letters, one digit and the extension make 251 bytes. The difference lies in the last
    // character before the extension, which is lost when the name is cut.
    const QString alike(246, u'A');
    names << alike + QStringLiteral("1") + extension << alike + QStringLiteral("2") + extension;
    return names;
}

// One photo of a seeded roll under each of those names, each its own file.
VirtualPhone::CameraRoll namedRoll()
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 7;
    options.moments = 14;
    const VirtualPhone::CameraRoll source = VirtualPhone::makeCameraRoll(options);
    const CameraRollFile *photo = nullptr;
    for (const CameraRollFile &file : source.files)
        if (file.kind == CameraRollFile::Kind::Photo && file.path.endsWith(QLatin1String(".JPG")))
            photo = photo ? photo : &file;
    const CameraRollFile *still = nullptr;
    const CameraRollFile *movie = nullptr;
    for (const CameraRollFile &file : source.files) {
        if (file.kind == CameraRollFile::Kind::LivePhotoStill && !still)
            still = &file;
        if (file.kind == CameraRollFile::Kind::LivePhotoMovie && !movie)
            movie = &file;
    }
    VirtualPhone::CameraRoll roll;
    // An empty roll gives an empty scan, so a seed without one of these kinds fails in SetUp() and
    // does not quietly test less.
    if (!photo || !still || !movie)
        return roll;
    const QStringList names = phoneNames();
    for (int i = 0; i < names.size(); ++i) {
        CameraRollFile file = *photo;
        file.path = QStringLiteral("DCIM/100APPLE/") + names[i];
        // Different bytes behind each picture let expectNothingLost() notice two photos whose
        // contents were swapped. The picture data itself is the same, including the capture date
        // in it.
        file.bytes += QByteArray::number(i); // past the picture's end: each file its own bytes
        file.modified = file.modified.addSecs(i);
        roll.files.append(file);
    }
    // Live Photos under long names in wide characters: each still and its
    // movie share the name, so they travel together.
    for (int i = 0; i < 6; ++i) {
        // Each wide character takes three bytes, so the stem is 6 + 240 = 246 bytes for the first
        // pair and 6 + 225 = 231 for the last. The six pairs add twelve files, the 12 that the
        // test below expects.
        const QString stem = QStringLiteral("IMG_%1 ").arg(i) + QStringLiteral("\u5199").repeated(80 - i);
        for (const CameraRollFile *part : { still, movie }) {
            CameraRollFile file = *part;
            file.path = QStringLiteral("DCIM/100APPLE/") + stem + u'.' + QFileInfo(part->path).suffix();
            file.bytes += QByteArray::number(i);
            roll.files.append(file);
        }
    }
    return roll;
}

// The same fixture on the roll from namedRoll(), with a check of the exported names that both
// naming choices share: the caller says what the uncut name would be.
class NamedPhotosExportTest : public MediaExportPhoneTest
{
public:
    NamedPhotosExportTest()
        : MediaExportPhoneTest(namedRoll())
    {
    }

    // Every photo exported under a name the rule allows: at most 255 bytes,
    // no format or control character, its extension kept, its start that of
    // the phone's name (without those characters) cut on a character
    // boundary, a clash numbered; no two alike.
    void expectSafeNames(
        const MediaExportResult &result, const std::function<QString(const MediaItem &)> &expectedStart)
    {
        EXPECT_FALSE(result.failure);
        const qsizetype files = scanner->expandToCompanions(items).size();
        EXPECT_EQ(result.verifiedCount(), files);
        EXPECT_EQ(result.manifest.items.size(), files);
        // Collected in lower case, so that two names differing in case alone count as a clash, as
        // they do on a file system that ignores case.
        QSet<QString> leaves;
        for (const auto &entry : result.manifest.items) {
            ASSERT_TRUE(entry.exportedRelativePath);
            const QString leaf = QFileInfo(*entry.exportedRelativePath).fileName();
            SCOPED_TRACE(leaf.toStdString());
            const auto item = scanner->itemWithID(entry.id);
            ASSERT_TRUE(item);
            EXPECT_LE(leaf.toUtf8().size(), 255);
            // A cut inside a surrogate pair leaves half a character, which UTF-8 cannot carry: it
            // would come back as a replacement character and the texts would differ.
            EXPECT_EQ(QString::fromUtf8(leaf.toUtf8()), leaf);
            for (const char32_t c : leaf.toUcs4())
                EXPECT_TRUE(QChar::category(c) != QChar::Other_Format && QChar::category(c) != QChar::Other_Control)
                    << "U+" << std::hex << quint32(c);
            const QString extension = u'.' + QFileInfo(item->name).suffix();
            EXPECT_TRUE(leaf.endsWith(extension));
            QString stem = leaf.chopped(extension.size());
            static const QRegularExpression counter(QStringLiteral(" \\d+$"));
            const QString start = expectedStart(*item);
            // A counter is taken off only if the stem does not match as it is, so a number that
            // belongs to the phone's own name is not mistaken for one. "AAA 2" against "AAA1"
            // fails at first and matches as "AAA".
            if (!start.startsWith(stem))
                stem.remove(counter);
            EXPECT_TRUE(start.startsWith(stem)) << qPrintable(start);
            // The stem is a beginning of start, so its length is also a position in start. A cut
            // between a letter and its combining accent, or between an emoji and its skin tone, is
            // no grapheme boundary.
            QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, start);
            boundaries.setPosition(stem.size());
            EXPECT_TRUE(boundaries.isAtBoundary()) << "cut inside a character";
            EXPECT_FALSE(leaves.contains(leaf.toLower()));
            leaves.insert(leaf.toLower());
        }
        expectNothingLost(result.destination);
    }

    static QString cleanStem(const QString &name)
    {
        QString clean;
        for (const char32_t c : name.toUcs4())
            if (QChar::category(c) != QChar::Other_Format && QChar::category(c) != QChar::Other_Control)
                clean += QChar::fromUcs4(c);
        return clean.left(clean.lastIndexOf(u'.'));
    }
};

} // namespace

TEST_F(NamedPhotosExportTest, EveryPhotoExportsUnderASafeName)
{
    // Checked first, because a name that the scan left out would otherwise go untested without
    // notice.
    ASSERT_EQ(scanner->expandToCompanions(items).size(), phoneNames().size() + 12) << "the camera lists every name";
    const MediaExportResult result = exportItems(items);
    const int files = int(scanner->expandToCompanions(items).size());
    ASSERT_EQ(progressCalls.size(), files);
    EXPECT_EQ(progressCalls.last(), std::make_pair(files, files));
    expectSafeNames(result, [](const MediaItem &item) { return cleanStem(item.name); });
    // The two alike past the cut: one keeps the cut name, the other is numbered.
    QStringList alike;
    for (const auto &entry : result.manifest.items)
        if (const QString leaf = QFileInfo(*entry.exportedRelativePath).fileName(); leaf.startsWith(QString(200, u'A')))
            alike.append(leaf);
    // The order in the manifest is not relied on; the shorter name is the one without a counter.
    std::sort(alike.begin(), alike.end(), [](const QString &a, const QString &b) { return a.size() < b.size(); });
    ASSERT_EQ(alike.size(), 2);
    // Taking off ".JPG" and adding " 2.JPG" has to give the second name exactly, so both were cut
    // at the same place and the counter fitted without a further cut.
    EXPECT_TRUE(alike[1] == alike[0].chopped(4) + QStringLiteral(" 2.JPG")) << qPrintable(alike.join(u'|'));
    // Without the override character the name shows its real order of letters, and the picture's
    // extension is still the last one.
    EXPECT_TRUE(QFileInfo::exists(result.destination + QStringLiteral("/DCIM/100APPLE/IMG_gpj.exe.JPG")));
}

// Capture-date names put the date before the phone's name: longer still,
// and every photo of the roll taken at one moment, so they clash as well.
TEST_F(NamedPhotosExportTest, CaptureDateNamesAreCutAndNumberedAlike)
{
    Settings::standard().setValue(SettingsKey::mediaExportNaming, QStringLiteral("captureDate"));
    const MediaExportResult result = exportItems(items);
    expectSafeNames(result, [](const MediaItem &item) {
        // The date and the space add 20 bytes in front. A photo named by its date alone passes
        // too, because that is a beginning of this text; the ones that clash with it go on into
        // the phone's name.
        return item.date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) + u' ' + cleanStem(item.name);
    });
}
