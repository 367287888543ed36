// SPDX-License-Identifier: GPL-3.0-or-later
// The media model over the real scanner, the camera layer and the photo
// library reader against the virtual phone: activation and scan, the
// library read, export with progress, cancel and resume, deleting verified
// exports and marked duplicates, and the faults that must lose nothing.
#include "Eventually.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "ModelFixture.h"
#include "PhoneTest.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace Qivo;
using VirtualPhone::CameraRollFile;

namespace {

// Made before main while the process has one thread: mounts of the binary's
// own, so a test can put a small file system where no other process sees it,
// and every thread started later (the pools the export hashes on) sees it as
// the test does. Needs the right to mount (root, as CI runs).
const bool ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

// Called twice for each test, once for the profile the phone is built from and once for the
// fixture's own cameraRoll. The fixed options make both calls yield the same roll, so a random
// seed or an option taken from outside would leave the phone and the fixture describing different
// files.
VirtualPhone::CameraRoll roll()
{
    VirtualPhone::CameraRollOptions options;
    options.seed = 11;
    options.moments = 12;
    options.perFolder = 40;
    return VirtualPhone::makeCameraRoll(options);
}

// Joins one virtual phone to one real media model. SetUp gives the model hooks that record
// transfers, cleanups, library reads and memory releases into the fields below. A test calls
// activate() first, starts an operation that returns a future, waits for it with await(), and then
// compares the model's state, those records and the files on both sides.
class MediaModelPhoneTest : public QivoTest::PhoneTest
{
public:
    // The base class needs its profile before the members of this class exist, so the roll is made
    // here on the spot; cameraRoll is not yet constructed and cannot be passed.
    MediaModelPhoneTest()
        : PhoneTest(VirtualPhone::cameraRollAndLibraryProfile(roll()))
    {
    }

    void SetUp() override
    {
        PhoneTest::SetUp();
        // The file times are set before the model exists, so that no listing can read the phone
        // with other times.
        VirtualPhone::applyCameraRollTimes(phone(), cameraRoll);
        // The scanner runs on the test's manual clock, so a timeout measured by that clock passes
        // only when a test advances it. The browser comes from a factory rather than as a ready
        // object.
        auto *scanner = new MediaScanner(clock,
            [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
        // Thumbnails an earlier test stored for the same phone would stand
        // in for the phone's answers.
        scanner->setThumbnailCache({});
        MediaViewModel::Environment env;
        env.recordTransfer = [this](qint64 bytes, const QString &phone) { transfers.append({ bytes, phone }); };
        env.recordCleanup = [this](qint64 freed, qint64 photos, const QString &phone) {
            cleanups.append({ freed, photos, phone });
        };
        // Counted before the read, so a read that fails counts as well. The failed-library test
        // depends on this to show that there was one attempt and no second.
        env.loadPhotoLibrary = [this](const QString &id) {
            ++libraryReads;
            return PhotoLibraryReader::load(id);
        };
        // Takes a snapshot in place of freeing memory. It goes through the model field, which is
        // still null while the model is being constructed, so the hook may be called only after
        // make_unique has returned and the field is set.
        env.releaseFreeMemory = [this] {
            releases.append({ model->scanner()->isCatalogComplete(), model->library().libraryAssets().size() });
        };
        model = std::make_unique<MediaViewModel>(scanner, std::move(env));
        ASSERT_TRUE(folder.isValid());
    }

    // The hooks write to transfers, cleanups, releases and libraryReads. These are declared after
    // the model, so they would be destroyed before it if the members were left to go in their
    // normal order. Resetting the model here ends it while what the hooks touch is still alive.
    void TearDown() override { model.reset(); }

    // Gives up after 30 seconds unless told otherwise and then returns false instead of failing
    // the test, so the caller has to assert the result.
    static bool eventually(const std::function<bool()> &condition, int ms = 30000)
    {
        return QivoTest::eventually(condition, ms);
    }

    // Tells only that the operation ended. A cancelled or failed export finishes its future too,
    // so the tests look at the phase or the result afterwards.
    template <typename T> static bool await(QFuture<T> future)
    {
        return eventually([&] { return future.isFinished(); });
    }

    // Activated for the phone, its catalogue complete, its library read and
    // the newest thumbnails the complete catalogue warms up in: their reads
    // of the phone's files (from the phone when the shared disk cache lacks
    // them, as on a first run) would mix with the reads a test counts or
    // fails.
    void activate()
    {
        model->activate(udid());
        // Scan, library read and thumbnails are waited for together, as one can end while another
        // still runs. A library read that failed also ends the wait, since its phase is no longer
        // running. A fatal assertion here leaves this helper only, not the test that called it.
        ASSERT_TRUE(eventually([&] {
            return model->scanner()->isCatalogComplete() && !model->phase().isRunning()
                && !model->library().albumsPhase().isRunning() && !model->scanner()->hasThumbnailWork();
        })) << model->scanner()->isCatalogComplete()
            << model->phase().isRunning() << model->library().albumsPhase().isRunning() << " thumbnails "
            << model->scanner()->hasThumbnailWork() << " camera " << bool(model->scanner()->cameraDevice()) << " known "
            << model->scanner()->knownCameras().size() << " waiters " << model->scanner()->hasCameraDeviceWaiter()
            << model->scanner()->hasReadyWaiter() << " items " << model->scanner()->items().size();
        // The tests take first(), last() and fixed positions from the lists that follow, so an
        // empty catalogue has to be caught here.
        ASSERT_FALSE(model->scanner()->items().isEmpty())
            << "albums " << model->library().albums().size() << " phase "
            << model->library().albumsPhase().message().toStdString() << " files " << cameraRoll.files.size()
            << " camera " << bool(model->scanner()->cameraDevice());
    }

    // Symbolic links in the temporary path are resolved, because tests compare this text with the
    // directory the model reports and look for it inside an error message.
    QString exportParent() { return QFileInfo(folder.path()).canonicalFilePath(); }

    // Selects what the current filter lists, not the whole catalogue. With "Not Exported" switched
    // on and everything exported, the list is empty and the assertion fails.
    void selectAll()
    {
        model->filters().selectAllFiltered();
        ASSERT_FALSE(model->filters().selectedItems().isEmpty());
    }

    // An export of every item, whose read of the middle one the phone holds.
    QFuture<void> startExportHeldMidway()
    {
        activate();
        selectAll();
        const QList<MediaItem> items = model->scanner()->items();
        // Item ids begin with a slash, while the fault takes the path without it:
        // "/DCIM/100APPLE/IMG_0001.HEIC" becomes "DCIM/100APPLE/IMG_0001.HEIC". The read is held
        // after 100 bytes, so the export stays running until the caller cancels it or restarts the
        // daemon.
        phone().failReadAfter(items[items.size() / 2].id.mid(1), 100, true);
        return model->exports().startExport(exportParent());
    }

    // The phone files opened for reading since the record was last cleared.
    QStringList filesOpened()
    {
        // Built from the phone's own record of requests, in the order they came. A file opened
        // twice is listed twice. Clear the record before the step to be measured, or the opens
        // made by earlier steps are counted with it.
        QStringList paths;
        for (const VirtualPhone::Received &r : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
            if (r.command == QLatin1String("FileOpen"))
                paths.append(r.message.toMap().value(QStringLiteral("path")).toString());
        }
        return paths;
    }

    // Every copy the last export recorded holds exactly the phone's bytes.
    void expectNothingLost()
    {
        // Reads the originals from the phone's folder, so it has to be called while the exported
        // files are still there. Without a manifest and a directory there is nothing to compare,
        // and that counts as a failure.
        ASSERT_TRUE(model->exports().lastExportManifest() && model->exports().lastExportDirectory());
        for (const auto &entry : model->exports().lastExportManifest()->items) {
            // An entry that was not verified promises no good copy. After a failed export such
            // entries are expected and are passed over.
            if (!entry.verified)
                continue;
            SCOPED_TRACE(entry.id.toStdString());
            // A verified entry without a path gives the export directory itself, which cannot be
            // opened as a file, so the assertion below fails instead of the entry being passed
            // over.
            QFile copy(*model->exports().lastExportDirectory() + u'/' + entry.exportedRelativePath.value_or(QString()));
            QFile original(phone().mediaFolder() + entry.id);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), original.readAll());
        }
    }

    // Looks at the phone's folder on disk and not at the scanner's list, so a deletion is judged
    // by what happened to the file even while the catalogue is behind.
    bool onPhone(const QString &id) { return QFileInfo::exists(phone().mediaFolder() + id); }

    // The arguments of one recordCleanup call, kept together so a test can check how many calls
    // came and what each one reported.
    struct Cleanup
    {
        qint64 freed;
        qint64 photos;
        QString phone;
    };

    VirtualPhone::CameraRoll cameraRoll = roll(); // the same bytes as the profile's (one seed)
    // Stands still until a test advances it. Declared ahead of the model, so it also outlives the
    // scanner that was given it.
    ManualClock clock;
    std::unique_ptr<MediaViewModel> model;
    QTemporaryDir folder;
    // One entry for each export that ended, as bytes copied and phone. An export that found
    // everything already copied still adds an entry, with 0 bytes.
    QList<std::pair<qint64, QString>> transfers;
    QList<Cleanup> cleanups;
    int libraryReads = 0;
    // Each time the model handed its free memory back: whether the
    // catalogue was complete then, and the library's assets it held.
    QList<std::pair<bool, qsizetype>> releases;
};

// A second activation of a phone already listed must change nothing, while a reset must start
// over. The task, the session id and the count of library reads tell the two apart.
TEST_F(MediaModelPhoneTest, ActivationScansAndReadsTheLibraryOnce)
{
    activate();
    EXPECT_EQ(libraryReads, 1);
    EXPECT_EQ(model->library().albumsPhase(), DesignSystem::OperationPhase::idle());
    EXPECT_FALSE(model->library().libraryAssets().isEmpty());
    EXPECT_EQ(model->library().librarySyncsWithICloud(), false);
    const QHash<QString, qint64> matches = model->library().assetMatches();
    // Leaves room for one asset without a match: with 50 assets, 49 matches are enough.
    EXPECT_GE(matches.size(), model->library().libraryAssets().size() - 1)
        << "the roll's shots are matched to their assets";
    EXPECT_LT(model->library().primaryItems().size(), model->scanner()->items().size()) << "edits join their originals";

    const MediaTaskHandle scan = model->scanTask();
    const QUuid session = model->sessionID();
    model->activate(udid());
    EXPECT_EQ(model->scanTask(), scan) << "listed: no second scan";
    EXPECT_EQ(model->sessionID(), session);
    EXPECT_EQ(libraryReads, 1);

    // Both revisions are noted before the reset, since the reset must raise them. If they stayed
    // or started again from zero, a holder of old results could not tell by the number that the
    // data had changed.
    const int exported = model->filters().exportedRevision();
    const int library = model->library().libraryRevision();
    model->resetMediaSession(udid());
    EXPECT_GT(model->filters().exportedRevision(), exported);
    EXPECT_GT(model->library().libraryRevision(), library);
    // The camera told its catalogue complete before the reset: the scan
    // finds the files listed and goes on without that news.
    ASSERT_TRUE(eventually([&] {
        return !model->scanner()->items().isEmpty() && !model->phase().isRunning()
            && !model->library().albumsPhase().isRunning();
    }));
    // One read from the first activation, none from the repeated one and one from the reset make
    // two.
    EXPECT_EQ(libraryReads, 2) << "a reset reads the library again";
}

// The listing and the library read each hand back what they freed once they
// are done.
TEST_F(MediaModelPhoneTest, TheFreedMemoryIsHandedBackAfterTheListingAndTheLibraryRead)
{
    activate();
    const qsizetype assets = model->library().libraryAssets().size();
    // With no assets the second check below would prove nothing, because a release made before the
    // library was read also holds 0 assets.
    ASSERT_GT(assets, 0);
    // Any release may satisfy either check, as the listing and the library read may end in either
    // order and a single release can come after both.
    EXPECT_TRUE(std::any_of(releases.cbegin(), releases.cend(), [](const auto &r) { return r.first; }))
        << "after the complete listing";
    EXPECT_TRUE(std::any_of(releases.cbegin(), releases.cend(), [&](const auto &r) { return r.second == assets; }))
        << "after the library's read";
}

TEST_F(MediaModelPhoneTest, AFailedLibraryReadShowsAlbumsUnavailableAndIsNotRetried)
{
    // Removed before the activation, so the one library read of this test finds no database. The
    // scan does not depend on it: activate() still requires a list of items.
    ASSERT_TRUE(QFile::remove(phone().mediaFolder() + QStringLiteral("/PhotoData/Photos.sqlite")));
    activate();
    EXPECT_EQ(
        model->library().albumsPhase(), DesignSystem::OperationPhase::failed(localized(u"media.albumsUnavailable")));
    EXPECT_TRUE(model->library().albums().isEmpty());
    EXPECT_TRUE(model->library().assetMatches().isEmpty());
    EXPECT_EQ(model->library().librarySummary(), std::nullopt);
    model->activate(udid());
    // Lets work queued by the second activation run, so that a retry waiting in the event loop
    // would show in the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(libraryReads, 1);
}

TEST_F(MediaModelPhoneTest, ExportWithProgressLedgerAndNothingCopiedTwice)
{
    activate();
    selectAll();
    QList<double> progress;
    QObject::connect(
        &model->exports(), &MediaExports::progressChanged, [&] { progress.append(model->exports().progress()); });
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    ASSERT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << model->phase().message().toStdString();
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(model->exports().isSelectionVerified());
    EXPECT_EQ(model->exports().lastExportDirectory(), exportParent() + QStringLiteral("/Qivo Media"));
    // One ledger entry for the whole export, however many files it copied.
    ASSERT_EQ(transfers.size(), 1);
    EXPECT_GT(transfers[0].first, 0);
    EXPECT_EQ(transfers[0].second, udid());
    EXPECT_EQ(model->exports().exportTask(), nullptr);
    EXPECT_FALSE(model->exports().canResumeExport()) << "nothing to resume after a success";

    model->filters().setShowsUnexported(true);
    // The list of exported ids is worked out again from the folder, so the empty list below shows
    // that the copies are recognised there and not merely remembered from the run.
    ASSERT_TRUE(await(model->exports().refreshExportedIDs(exportParent())));
    EXPECT_TRUE(model->filters().filteredItems().isEmpty()) << "everything has a good copy";

    model->filters().selectAllFiltered();
    // The filter has to go off before selectAll(): everything is exported, so the filtered list is
    // empty and its check for a selection would fail.
    model->filters().setShowsUnexported(false);
    selectAll();
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    ASSERT_EQ(transfers.size(), 2);
    EXPECT_EQ(transfers[1].first, 0) << "a second export copies nothing again";
}

TEST_F(MediaModelPhoneTest, ACancelledExportResumesIntoItsFolder)
{
    QFuture<void> running = startExportHeldMidway();
    const QList<MediaItem> items = model->scanner()->items();
    EXPECT_TRUE(model->phase().isRunning());
    EXPECT_EQ(model->activeWriteCount(), 1);
    ASSERT_TRUE(
        eventually([&] { return !model->scanner()->activeDownloads().empty() && model->exports().progress() > 0; }));
    // The wait above is also met by a preview download. This one asks for a real file in transit
    // with progress already made, so the cancel lands in the middle of a copy.
    ASSERT_TRUE(eventually([&] {
        for (const auto &[id, download] : model->scanner()->activeDownloads())
            if (!download.isPreview)
                return model->exports().progress() > 0;
        return false;
    }));
    // The page's Cancel: the export and the downloads it started.
    model->exports().cancelExport();
    // The phone still holds the read at this point, so the export has to end through the cancel
    // and not through the file arriving.
    ASSERT_TRUE(await(running));
    EXPECT_EQ(model->phase(), DesignSystem::OperationPhase::idle());
    ASSERT_TRUE(model->exports().exportResult());
    EXPECT_TRUE(model->exports().exportResult()->cancelled);
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_TRUE(model->exports().canResumeExport());
    // value(0) gives 0 bytes if no transfer was recorded, where an index would run past the end;
    // the count of transfers is asserted further down.
    const qint64 firstBytes = transfers.value(0).first;

    // Cleared before the resume, or the same file would be held again and the resume would never
    // finish.
    phone().clearFaults();
    ASSERT_TRUE(await(model->exports().resumeExport()));
    ASSERT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded);
    ASSERT_EQ(transfers.size(), 2);
    qint64 all = 0;
    // The total covers what the export really copies: the selected items, the rest of their photo
    // groups and their companions. If that is 100 MB and the cancelled run recorded 40 MB, the
    // resume must record 60 MB. A file copied again, or one left out, breaks the sum.
    for (const MediaItem &item : model->scanner()->expandToCompanions(model->library().expandToPhotoGroups(items)))
        all += item.size;
    EXPECT_EQ(firstBytes + transfers[1].first, all) << "the resume copies only what the cancel left";
}

TEST_F(MediaModelPhoneTest, AStalledOrFullExportFailsWithOneMessageAndLosesNothing)
{
    activate();
    selectAll();
    const MediaItem stalled = model->scanner()->items().first();
    phone().failReadAfter(stalled.id.mid(1), 100, true);
    // The wait below looks for the stalled file among the opened ones. An open left over from the
    // activation would end that wait too early.
    phone().clearReceived();
    QFuture<void> running = model->exports().startExport(exportParent());
    // The export copies one file after the other, in its own order: the
    // clock moves once the stalled file is the one being copied. Moved
    // earlier, it timed out a file still arriving, and the export then
    // waited at the stalled file with the clock standing still.
    ASSERT_TRUE(eventually([&] { return filesOpened().contains(stalled.id); }));
    // 120 s without a new byte, seen at the fourth 30-second check.
    for (int check = 0; check < 4; ++check)
        clock.advance(30000);
    // Given up, the stalled file fails and the export goes on with the rest.
    ASSERT_TRUE(eventually([&] { return model->scanner()->activeDownloads().empty() || running.isFinished(); }));
    // By now the stalled file has been given up, so removing the fault cannot rescue it; the
    // checks below still expect exactly that file to be missing.
    phone().clearFaults();
    ASSERT_TRUE(await(running));
    EXPECT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    EXPECT_FALSE(model->phase().message().isEmpty());
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_FALSE(model->exports().verifiedSelectionIDs().isEmpty()) << "what was copied stays recorded";
    ASSERT_TRUE(model->exports().exportResult());
    const QSet<QString> verified = model->exports().exportResult()->verifiedIDs;
    EXPECT_FALSE(verified.contains(stalled.id)) << "the stalled file is the one given up";
    // The expected number includes companions, since they are copied and verified as files of
    // their own. With 90 files in all, 89 must be verified.
    EXPECT_EQ(verified.size(), model->scanner()->expandToCompanions(model->scanner()->items()).size() - 1)
        << "every other file was copied";
    expectNothingLost();
    EXPECT_TRUE(model->exports().canResumeExport());
}

TEST_F(MediaModelPhoneTest, AFullDiskFailsTheExportWithOneMessageAndLosesNothing)
{
    activate();
    selectAll();
    // This computer's disk fills: writes beyond this size fail (EFBIG).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    // The limit holds for the whole process, so the earlier value is kept to be put back.
    getrlimit(RLIMIT_FSIZE, &previous);
    qint64 largest = 0;
    for (const MediaItem &item : model->scanner()->items())
        largest = std::max(largest, item.size);
    // Half the largest item guarantees that at least one file cannot be written whole, while files
    // under the limit still can. With a largest item of 4 MB, writes stop at 2 MB. The hard limit
    // stays as it was, so the soft one can be raised again.
    rlimit limit { rlim_t(largest / 2), previous.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The outcome is kept and asserted only after the limit is restored. An assertion at this
    // point would leave the test with the limit still set, and later tests in the same process
    // would fail with it.
    const bool ended = await(model->exports().startExport(exportParent()));
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    EXPECT_EQ(model->phase().message(), localized(u"media.exportFailed"));
    EXPECT_EQ(model->activeWriteCount(), 0);
    expectNothingLost();
}

TEST_F(MediaModelPhoneTest, AFullFileSystemStopsTheExportAtOnceNamingItAndKeepsWhatWasCopied)
{
    if (!ownMounts)
        GTEST_SKIP() << "no right to mount a small file system here";
    activate();
    selectAll();
    qint64 total = 0;
    for (const MediaItem &item : model->scanner()->items())
        total += item.size;
    // A real file system that holds about a third of the export.
    const QString disk = exportParent();
    // tmpfs is given its size in KiB, rounded up to whole pages of 4096 bytes. A total of
    // 3,000,000 bytes has a third of 1,000,000, which takes 245 pages, or 980 KiB.
    const QByteArray size = QByteArray::number((total / 3 + 4095) / 4096 * 4);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=" + size + "k"), 0);
    // Runs on each way out of the test, before the fixture removes its temporary folder.
    // MNT_DETACH lets the mount go even if a file on it is still open. The copies vanish with the
    // mount, so they have to be compared before the scope ends.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
    phone().clearReceived();

    ASSERT_TRUE(await(model->exports().startExport(disk)));
    EXPECT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    const QString message = model->phase().message();
    // A full volume gets a message of its own, unlike the file size limit in the test before,
    // which ends with the general one.
    EXPECT_NE(message, localized(u"media.exportFailed"));
    EXPECT_TRUE(message.contains(disk)) << message.toStdString() << " names the full volume";
    EXPECT_EQ(model->activeWriteCount(), 0);

    // Stopped at the first full write: the files after it were never asked
    // for. The export reads one file at a time, so the phone was asked for
    // the files copied and at most the one in hand when the disk filled.
    const QStringList openedPaths = filesOpened();
    const int opened = int(openedPaths.size());
    ASSERT_TRUE(model->exports().lastExportManifest());
    int copied = 0;
    for (const auto &entry : model->exports().lastExportManifest()->items)
        copied += entry.verified ? 1 : 0;
    EXPECT_GT(copied, 0);
    // With 10 verified copies the phone may have seen 11 opens at most: those 10 and the file
    // being written when the space ran out. An export that tried the remaining files as well would
    // go past this.
    EXPECT_LE(opened, copied + 1) << "files read from the phone after the disk was full: "
                                  << openedPaths.join(u' ').toStdString();
    // Together with the check that something was copied, this shows that the disk filled partway:
    // neither before the first file nor after the last.
    EXPECT_LT(copied, int(model->filters().selectedItems().size()));
    expectNothingLost();
    EXPECT_TRUE(model->exports().canResumeExport());
}

TEST_F(MediaModelPhoneTest, AnExportEndingAfterAPhoneChangeOnlyCountsItsBytes)
{
    activate();
    selectAll();
    const MediaItem held = model->scanner()->items().last();
    phone().failReadAfter(held.id.mid(1), 100, true);
    QFuture<void> running = model->exports().startExport(exportParent());
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(VirtualPhone::Services::afc), QStringLiteral("FileRead")));
    // No phone is given and the fault is not cleared, nor is the clock moved, so the held export
    // has to end because of this reset.
    model->resetMediaSession(std::nullopt);
    EXPECT_EQ(model->activeWriteCount(), 1) << "a change of phone does not reset the count";
    ASSERT_TRUE(await(running));
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_EQ(model->phase(), DesignSystem::OperationPhase::idle());
    // The export belonged to the session that was reset, so its result and manifest must not
    // appear in the new one. Only the bytes it moved are still recorded.
    EXPECT_EQ(model->exports().exportResult(), std::nullopt);
    EXPECT_EQ(model->exports().lastExportManifest(), std::nullopt);
    ASSERT_EQ(transfers.size(), 1) << "its ledger entry is still written";
}

TEST_F(MediaModelPhoneTest, DeletingVerifiedExportsChecksEveryCopyFirst)
{
    activate();
    const QList<MediaItem> primaries = model->library().primaryItems();
    const MediaItem first = primaries[0];
    const MediaItem second = primaries[1];
    model->filters().setSelection({ first.id, second.id });
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    ASSERT_TRUE(model->exports().isSelectionVerified());

    // An altered copy: nothing is deleted and the copy is queued for a recheck.
    const auto entry = std::find_if(model->exports().lastExportManifest()->items.cbegin(),
        model->exports().lastExportManifest()->items.cend(), [&](const auto &e) { return e.id == second.id; });
    ASSERT_NE(entry, model->exports().lastExportManifest()->items.cend());
    const QString copy = *model->exports().lastExportDirectory() + u'/' + *entry->exportedRelativePath;
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Two bytes overwritten at offset 10 leave the file's size as it was, so the change is found
    // only by checking the contents. The file is closed before the deletion starts, so the new
    // bytes have left its buffer.
    file.seek(10);
    file.write("XX");
    file.close();
    ASSERT_TRUE(await(model->deletion().deleteExportedItems()));
    EXPECT_EQ(model->deletion().deletePhase(),
        DesignSystem::OperationPhase::failed(localized(u"media.exportVerificationFailed")));
    EXPECT_TRUE(model->exports().recheckIDs().contains(second.id));
    // One bad copy holds back the whole deletion: the first item's copy is intact, yet it stays on
    // the phone too.
    EXPECT_TRUE(onPhone(first.id) && onPhone(second.id));
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_TRUE(cleanups.isEmpty());
    EXPECT_FALSE(model->exports().isSelectionVerified()) << "the bar offers to export the selection again";

    // Exported again (the recheck finds the altered copy), then deleted.
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    EXPECT_FALSE(model->exports().recheckIDs().contains(second.id));
    ASSERT_TRUE(await(model->deletion().deleteExportedItems()));
    ASSERT_EQ(model->deletion().deletePhase().kind(), DesignSystem::OperationPhase::Kind::Succeeded)
        << model->deletion().deletePhase().message().toStdString();
    EXPECT_EQ(model->deletion().deletePhase().detail(), localized(u"media.deleteCompleteDetail", 2));
    EXPECT_FALSE(onPhone(first.id) || onPhone(second.id));
    EXPECT_TRUE(model->filters().selectedItems().isEmpty());
    ASSERT_EQ(cleanups.size(), 1);
    // The detail counts the 2 selected photos, but their companions are deleted with them, so the
    // bytes freed can exceed the two sizes added together.
    EXPECT_GE(cleanups[0].freed, first.size + second.size);
    EXPECT_EQ(model->activeWriteCount(), 0);

    // Cached positions never outlive the catalogue change the delete made.
    ASSERT_TRUE(eventually([&] { return !model->scanner()->itemWithID(first.id); }));
    // Selected afresh from the filtered list after the catalogue changed. A list still cached from
    // before the deletion would bring back ids that no longer resolve.
    model->filters().selectAllFiltered();
    for (const QString &id : model->filters().selectedItems())
        EXPECT_TRUE(model->scanner()->itemWithID(id)) << id.toStdString();
}

TEST_F(MediaModelPhoneTest, AnItemWhoseCompanionLostItsCopyIsExportedAgainNotDeleted)
{
    activate();
    const QList<MediaItem> primaries = model->library().primaryItems();
    const auto companions = model->scanner()->companionsByID(primaries);
    // The choice is made from the companions found, not from a fixed position, so the test does
    // not depend on where the roll puts such an item.
    const auto withCompanion = std::find_if(
        primaries.cbegin(), primaries.cend(), [&](const MediaItem &item) { return companions.contains(item.id); });
    ASSERT_NE(withCompanion, primaries.cend()) << "the roll holds a Live Photo or an edit";
    const MediaItem item = *withCompanion;
    model->filters().setSelection({ item.id });
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    ASSERT_TRUE(model->exports().isSelectionVerified());

    // The companion's copy changes on this computer: the item itself is no
    // longer exported, so it is offered for export rather than deletion.
    const QString companion = companions.value(item.id).first().id;
    const auto entry = std::find_if(model->exports().lastExportManifest()->items.cbegin(),
        model->exports().lastExportManifest()->items.cend(), [&](const auto &e) { return e.id == companion; });
    ASSERT_NE(entry, model->exports().lastExportManifest()->items.cend());
    QFile file(*model->exports().lastExportDirectory() + u'/' + *entry->exportedRelativePath);
    // One byte shorter than the manifest says, so here the size alone gives the changed copy away.
    // The item's own copy is left untouched: what is tested is that a companion's loss counts
    // against the item it belongs to.
    ASSERT_TRUE(file.resize(entry->exportedSize - 1));
    ASSERT_TRUE(await(model->deletion().deleteExportedItems()));
    EXPECT_EQ(model->deletion().deletePhase(),
        DesignSystem::OperationPhase::failed(localized(u"media.exportVerificationFailed")));
    EXPECT_FALSE(model->exports().isSelectionVerified());
    EXPECT_TRUE(onPhone(item.id) && onPhone(companion));

    // "Not Exported" lists it again.
    model->filters().setShowsUnexported(true);
    ASSERT_TRUE(await(model->exports().refreshExportedIDs(exportParent())));
    EXPECT_FALSE(model->filters().exportedIDs()->contains(item.id));
}

TEST_F(MediaModelPhoneTest, ACancelledVerificationDeletesNothingAndEndsIdle)
{
    activate();
    model->filters().setSelection({ model->library().primaryItems()[0].id });
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    auto caller = std::make_shared<Cancellation>();
    // Cancelled before the deletion is even started, so the verification meets the cancellation
    // from its first step. The outcome must be idle and not a failure.
    caller->cancel();
    ASSERT_TRUE(await(model->deletion().deleteExportedItems(caller)));
    EXPECT_EQ(model->deletion().deletePhase(), DesignSystem::OperationPhase::idle());
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_TRUE(onPhone(model->library().primaryItems()[0].id));
    // The cancelled deletion must give back its place among the active writes. A second export
    // that runs to success shows that nothing is left blocking.
    ASSERT_TRUE(await(model->exports().startExport(exportParent()))) << "later writes still start";
    EXPECT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Succeeded);
}

TEST_F(MediaModelPhoneTest, MarkedDuplicatesNeverTakeAWholeGroup)
{
    activate();
    const QList<MediaItem> primaries = model->library().primaryItems();
    ASSERT_GE(primaries.size(), 5);
    const QStringList three { primaries[0].id, primaries[1].id, primaries[2].id };
    const QStringList pair { primaries[3].id, primaries[4].id };
    model->duplicates()->setGroups({ { DuplicateGroup::Kind::Similar, three, DuplicateKeepReason::Faces },
        { DuplicateGroup::Kind::Identical, pair, std::nullopt } });
    // The first group is marked whole and the pair only in part. A wholly marked group would leave
    // no copy on the phone, so its marks are ignored, while the deletion still succeeds for the
    // pair's second member.
    model->duplicateScan().replaceSelection({ three[0], three[1], three[2], pair[1] });
    ASSERT_TRUE(await(model->deletion().deleteItems()));
    ASSERT_EQ(model->deletion().deletePhase().kind(), DesignSystem::OperationPhase::Kind::Succeeded);
    EXPECT_TRUE(onPhone(three[0]) && onPhone(three[1]) && onPhone(three[2])) << "a wholly marked group stays";
    EXPECT_TRUE(onPhone(pair[0]));
    EXPECT_FALSE(onPhone(pair[1]));
    // Two groups went in. The group of three is untouched and the pair falls to a single member,
    // which has no duplicate left, so one group remains.
    EXPECT_EQ(model->duplicates()->groups().size(), 1) << "the pair has one member left and goes";
    EXPECT_FALSE(model->duplicates()->selection().contains(pair[1]));
    ASSERT_EQ(cleanups.size(), 1);
    EXPECT_EQ(cleanups[0].phone, udid());
}

TEST_F(MediaModelPhoneTest, ADaemonRestartUnderAnExportSaysWhatWasCopiedAndThePhotosComeBack)
{
    QFuture<void> running = startExportHeldMidway();
    const QList<MediaItem> items = model->scanner()->items();
    ASSERT_TRUE(eventually([&] {
        for (const auto &[id, download] : model->scanner()->activeDownloads())
            if (!download.isPreview)
                return model->exports().progress() > 0;
        return false;
    }));
    // The waiting is done inside the callback, as part of the restart: the export has to end and
    // the camera has to disappear without the phone letting go of the held read, since the fault
    // is cleared only afterwards.
    ASSERT_TRUE(harness.daemon().restart([&] {
        EXPECT_TRUE(await(running));
        EXPECT_TRUE(eventually([&] { return !model->scanner()->cameraDevice(); }));
    }));
    phone().clearFaults();
    ASSERT_EQ(model->phase().kind(), DesignSystem::OperationPhase::Kind::Failed);
    ASSERT_TRUE(model->exports().lastExportManifest());
    int copied = 0;
    for (const auto &entry : model->exports().lastExportManifest()->items)
        copied += entry.verified ? 1 : 0;
    EXPECT_GT(copied, 0);
    const QString message = model->phase().message();
    EXPECT_NE(message, localized(u"media.exportFailed"));
    // Only the text before the first colon is compared: from "A: B" it takes "A". The second
    // number passed is a placeholder 0, so whatever follows the colon, where a real count may
    // stand, is left out of the comparison.
    EXPECT_TRUE(message.startsWith(localized(u"media.export.phoneGone", copied, 0).section(u':', 0, 0)))
        << message.toStdString();
    // The count is looked for as the locale writes it, since a larger number may carry a group
    // separator, such as 1,234 in English.
    EXPECT_TRUE(message.contains(QLocale().toString(copied))) << message.toStdString();
    EXPECT_EQ(model->activeWriteCount(), 0);
    expectNothingLost();

    // The phone is listed again: the page activates it and its photos return.
    ASSERT_TRUE(eventually([&] { return model->scanner()->cameraDevice() != nullptr; }));
    model->activate(udid());
    ASSERT_TRUE(eventually([&] { return model->scanner()->isCatalogComplete() && !model->phase().isRunning(); }));
    EXPECT_EQ(QivoTest::idsOf(model->scanner()->items()), QivoTest::idsOf(items));
}

TEST_F(MediaModelPhoneTest, ADaemonRestartUnderAMoveEndsItAndThePhotosComeBack)
{
    // A move: exported, then deleted from the phone; the daemon goes while
    // the phone holds the deletion.
    activate();
    const QList<MediaItem> primaries = model->library().primaryItems();
    model->filters().setSelection({ primaries[0].id, primaries[1].id });
    ASSERT_TRUE(await(model->exports().startExport(exportParent())));
    ASSERT_TRUE(model->exports().isSelectionVerified());
    const QStringList before = QivoTest::idsOf(model->scanner()->items());
    // The export and the scan use the same service, so the record is cleared for the wait below to
    // see only requests made by the deletion.
    phone().clearReceived();
    // Holds the whole file service rather than one file's read, because a deletion does not read
    // the files and a read fault would not stop it.
    phone().stall(QLatin1String(VirtualPhone::Services::afc));
    QFuture<void> deleting = model->deletion().deleteExportedItems();
    // The copies are checked on a worker first: run the loop until the phone is asked.
    ASSERT_TRUE(eventually([&] {
        return model->deletion().deletePhase().isRunning()
            && operations(VirtualPhone::Services::afc).contains(QStringLiteral("GetFileInfo"));
    }));
    ASSERT_TRUE(harness.daemon().restart([&] {
        EXPECT_TRUE(await(deleting));
        EXPECT_TRUE(eventually([&] { return !model->scanner()->cameraDevice(); }));
    }));
    // Released only after the deletion has ended. Released earlier, the phone could carry out the
    // removals and the files checked below would be gone.
    phone().unstall(QLatin1String(VirtualPhone::Services::afc));
    EXPECT_FALSE(model->deletion().deletePhase().isRunning());
    EXPECT_EQ(model->activeWriteCount(), 0);
    EXPECT_TRUE(onPhone(primaries[0].id) && onPhone(primaries[1].id)) << "nothing went while the phone held it";

    ASSERT_TRUE(eventually([&] { return model->scanner()->cameraDevice() != nullptr; }));
    model->activate(udid());
    ASSERT_TRUE(eventually([&] { return model->scanner()->isCatalogComplete() && !model->phase().isRunning(); }));
    EXPECT_EQ(QivoTest::idsOf(model->scanner()->items()), before);
}

TEST_F(MediaModelPhoneTest, TryAgainReadsThePhotosOverAFreshSession)
{
    activate();
    const QStringList listed = QivoTest::idsOf(model->scanner()->items());
    const auto before = model->scanner()->cameraDevice();
    model->retryScan();
    // The old session already has a complete catalogue, so without the comparison with the earlier
    // device this wait could end before the retry had replaced anything.
    ASSERT_TRUE(eventually([&] {
        return model->scanner()->cameraDevice() && model->scanner()->cameraDevice() != before
            && model->scanner()->isCatalogComplete() && !model->phase().isRunning();
    }));
    EXPECT_EQ(QivoTest::idsOf(model->scanner()->items()), listed);
}

TEST_F(MediaModelPhoneTest, ARefusedOrUnpluggedDeleteSaysSoAndCountsWhatWent)
{
    activate();
    const QList<MediaItem> primaries = model->library().primaryItems();
    const QStringList pair { primaries[0].id, primaries[1].id };
    const QStringList other { primaries[2].id, primaries[3].id };
    model->duplicates()->setGroups({ { DuplicateGroup::Kind::Identical, pair, std::nullopt },
        { DuplicateGroup::Kind::Identical, other, std::nullopt } });
    // One member of each pair is marked, so neither group is marked whole and both deletions are
    // really tried. The phone accepts the first and refuses the second.
    model->duplicateScan().replaceSelection({ pair[1], other[1] });
    phone().refuseRemoval(other[1].mid(1));
    ASSERT_TRUE(await(model->deletion().deleteItems()));
    EXPECT_EQ(model->deletion().deletePhase(), DesignSystem::OperationPhase::failed(localized(u"media.deleteFailed")));
    EXPECT_FALSE(onPhone(pair[1]));
    EXPECT_TRUE(onPhone(other[1]));
    // What was refused stays selected, so the same call can try it again, as the second half of
    // this test does.
    EXPECT_EQ(model->duplicates()->selection(), QSet<QString> { other[1] }) << "what went leaves the selection";
    EXPECT_EQ(model->activeWriteCount(), 0);

    // The refusal is lifted before the phone is detached, so what the second attempt meets is the
    // missing phone. It must still end and give back its active write.
    phone().clearFaults();
    phone().detach();
    ASSERT_TRUE(await(model->deletion().deleteItems()));
    EXPECT_FALSE(model->deletion().deletePhase().isRunning());
    EXPECT_EQ(model->activeWriteCount(), 0);
}

} // namespace
