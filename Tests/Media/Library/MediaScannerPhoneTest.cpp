// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScannerFixture.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::ScannerTest;
using VirtualPhone::CameraRollFile;

namespace {

// The ids come out in list order, so two unsorted results compare equal only when the order
// matches too; a test that cares for the set alone sorts both sides first.
QStringList idsOf(const QList<MediaItem> &items)
{
    QStringList ids;
    for (const MediaItem &item : items)
        ids.append(item.id);
    return ids;
}

// A roll path has no leading slash while a scanner id has one: DCIM/100APPLE/IMG_0001.JPG becomes
// /DCIM/100APPLE/IMG_0001.JPG. The same string appended to mediaFolder() names the file on disk,
// which the tests below use to change or check it.
QString idOf(const CameraRollFile &file)
{
    return u'/' + file.path;
}

class MediaScannerPhoneTest : public ScannerTest
{
public:
    // Counts the requests recorded under exactly this name. A caller that wants to know what one
    // step caused takes a count before it and compares afterwards.
    qsizetype lockdownRequests(const QString &request)
    {
        return operations(VirtualPhone::Services::lockdown).count(request);
    }
};

} // namespace

TEST_F(MediaScannerPhoneTest, ListsTheRollWithoutLivePhotoMoviesOrSidecars)
{
    const QList<MediaItem> items = scan();
    QStringList expected;
    for (const CameraRollFile &file : roll.files)
        if (file.kind != CameraRollFile::Kind::LivePhotoMovie && file.kind != CameraRollFile::Kind::Adjustments)
            expected.append(idOf(file));
    expected.sort();
    // With nothing expected, an empty scan would pass the comparison below and prove nothing.
    ASSERT_FALSE(expected.isEmpty());
    QStringList listed = idsOf(items);
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(scanner->items(), items);
    EXPECT_TRUE(scanner->isCatalogComplete());
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_FALSE(scanner->isAccessRestricted());

    bool sawLivePhoto = false;
    for (const CameraRollFile &file : roll.files) {
        SCOPED_TRACE(file.path.toStdString());
        // Live Photo movies stay reachable for the export and the deletion.
        EXPECT_TRUE(scanner->catalog().cameraFilesByID().contains(idOf(file))
            || file.kind == CameraRollFile::Kind::Adjustments);
        const auto item = scanner->itemWithID(idOf(file));
        // Live Photo movies and sidecars are in the roll but are no items, so they have nothing
        // more to compare.
        if (!item)
            continue;
        EXPECT_EQ(item->size, file.bytes.size());
        // The capture date from the file's header, else the phone's birth time.
        EXPECT_EQ(item->date, file.captureDate.value_or(file.born));
        EXPECT_EQ(item->modificationDate, file.modified);
        // Set only once the item was found, so the check after the loop needs a Live Photo still
        // that is in the roll and listed as well.
        sawLivePhoto |= file.kind == CameraRollFile::Kind::LivePhotoStill;
    }
    EXPECT_TRUE(sawLivePhoto) << "the seed should give a Live Photo";
}

TEST_F(MediaScannerPhoneTest, AnUnchangedRollListsTheSameFingerprints)
{
    // Each fingerprint is joined to its item's id, so two items that swapped fingerprints, or came
    // in another order, would show as a difference.
    const auto fingerprints = [](const QList<MediaItem> &items) {
        QStringList out;
        for (const MediaItem &item : items)
            out.append(item.id + u'=' + item.sourceFingerprint());
        return out;
    };
    const QStringList first = fingerprints(scan());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(fingerprints(scan()), first);
    // A new camera after an unplug reads the files again.
    phone().detach();
    // The drop has to be seen before the phone is attached again, or the next scan could still be
    // answered by the old camera and its catalogue.
    ASSERT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
    phone().attach();
    EXPECT_EQ(fingerprints(scan()), first);
}

TEST_F(MediaScannerPhoneTest, FilesAddedAndRemovedWhileAttachedReachTheCatalogue)
{
    ASSERT_FALSE(scan().isEmpty());
    const CameraRollFile *photo = nullptr;
    for (const CameraRollFile &file : roll.files)
        if (file.kind == CameraRollFile::Kind::Photo && !photo)
            photo = &file;
    ASSERT_TRUE(photo);
    const QString folder = phone().mediaFolder() + QStringLiteral("/DCIM/100APPLE/");
    // Copied before the original is removed, since the original is the source. The roll then loses
    // one name and gains another with the same bytes.
    QFile::copy(phone().mediaFolder() + idOf(*photo), folder + QStringLiteral("IMG_0990.JPG"));
    QFile::remove(phone().mediaFolder() + idOf(*photo));
    // Read before the poll, so the publish that carries the two changes has to show as a higher
    // number.
    const qint64 revision = scanner->catalogRevision();
    // Waits for both changes together: seeing the new file alone would not show that the old one
    // has left.
    pollChanges([&] {
        return scanner->itemWithID(QStringLiteral("/DCIM/100APPLE/IMG_0990.JPG")) && !scanner->itemWithID(idOf(*photo));
    });
    EXPECT_GT(scanner->catalogRevision(), revision);
    EXPECT_FALSE(scanner->catalog().cameraFilesByID().contains(idOf(*photo)));
    // A new folder is seen too.
    QDir().mkpath(phone().mediaFolder() + QStringLiteral("/DCIM/150APPLE"));
    // The copy made above is the source, because the first photo is gone by now. The folder had to
    // be made first, as QFile::copy creates none.
    QFile::copy(
        folder + QStringLiteral("IMG_0990.JPG"), phone().mediaFolder() + QStringLiteral("/DCIM/150APPLE/IMG_5000.JPG"));
    pollChanges([&] { return scanner->itemWithID(QStringLiteral("/DCIM/150APPLE/IMG_5000.JPG")).has_value(); });
}

TEST_F(MediaScannerPhoneTest, AnUntrustedPhoneIsRestrictedUntilItTrustsAgain)
{
    // Done before browsing starts, so the scanner meets the phone without trust from the outset.
    phone().forgetHosts();
    scanner->setExpectedUDID(udid());
    auto scanning = scanner->startBrowsing();
    ASSERT_TRUE(eventually([&] { return scanner->cameraDevice() != nullptr; }));
    EXPECT_TRUE(scanner->isAccessRestricted());
    // The session is refused; the scan waits for a catalogue that never comes.
    ASSERT_TRUE(eventually([&] { return scanner->hasReadyWaiter(); }));
    // The wait runs on the test's clock, so time may move only once the waiter is in place; an
    // earlier advance would not count towards its bound.
    clock.advance(MediaScanner::scanCatalogWaitMs);
    const auto items = await(scanning);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->isEmpty());

    harness.pair(phone());
    // Makes the camera look at the phone now. The restriction has to lift and the catalogue has to
    // fill from this alone, before another scan is started.
    camera()->pollNow();
    ASSERT_TRUE(eventually([&] { return !scanner->isAccessRestricted() && scanner->isCatalogComplete(); }));
    EXPECT_FALSE(scan().isEmpty());
}

TEST_F(MediaScannerPhoneTest, UnpluggingDropsTheCameraAndItsCatalogue)
{
    ASSERT_FALSE(scan().isEmpty());
    // Taken while the camera is still held, to show that dropping it begins another generation.
    const QUuid generation = scanner->generation();
    phone().detach();
    ASSERT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
    EXPECT_TRUE(scanner->items().isEmpty());
    EXPECT_TRUE(scanner->knownCameras().isEmpty());
    EXPECT_NE(scanner->generation(), generation);
}

TEST_F(MediaScannerPhoneTest, TheRollComesBackAfterThePhonesDaemonRestarts)
{
    struct Case
    {
        const char *name;
        bool seenGone; // the restart is slow enough for the scanner to see the phone go
        // The new daemon lists the phone under the handle it had, and the
        // old one's connections stay open without answering: only the end
        // of the daemon itself tells that the camera's connections died.
        bool sameHandleSilent;
    };
    const Case cases[] = {
        { "a slow restart", true, false },
        { "a quick restart", false, false },
        { "a quick restart under the same handle, the old connections silent", false, true },
    };
    // Listed once before any restart and used as the measure for every case, order included.
    const QList<MediaItem> first = scan();
    ASSERT_FALSE(first.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Holding the old camera here keeps its object alive, so a new camera cannot come up at
        // the same address and pass for the old one.
        const Camera::CameraDevicePtr before = scanner->cameraDevice();
        // Both settings follow the same flag and are set again for each case, so a case does not
        // inherit them from the one before.
        harness.daemon().silenceTunnelsOnRestart(c.sameHandleSilent);
        harness.daemon().numberAfreshOnRestart(c.sameHandleSilent);
        // In the slow case the callback holds the restart until the scanner has dropped the
        // camera. In the quick ones it returns at once, and the scanner may go from the old camera
        // to the new without a gap.
        ASSERT_TRUE(harness.daemon().restart([&] {
            if (c.seenGone) {
                EXPECT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
            }
        }));
        // A camera of its own, with new connections, lists the same roll.
        ASSERT_TRUE(eventually([&] { return scanner->cameraDevice() && scanner->cameraDevice() != before; }));
        EXPECT_EQ(idsOf(scan()), idsOf(first));
        // Closed only after the checks: closing them earlier would give the scanner the very sign
        // that the silent case withholds.
        harness.daemon().closeSilencedConnections();
    }
}

TEST_F(MediaScannerPhoneTest, RenewingTheCameraListsTheRollOverANewSession)
{
    const QList<MediaItem> first = scan();
    ASSERT_FALSE(first.isEmpty());
    const Camera::CameraDevicePtr before = scanner->cameraDevice();
    // The scan above has already started services, so only a rise over this count shows a new
    // session.
    const int sessions = int(lockdownRequests(QStringLiteral("StartService")));
    scanner->renewCamera();
    // Checked without waiting: the camera and its items have to be gone by the time renewCamera
    // returns.
    EXPECT_FALSE(scanner->cameraDevice());
    EXPECT_TRUE(scanner->items().isEmpty());
    EXPECT_EQ(idsOf(scan()), idsOf(first));
    EXPECT_NE(scanner->cameraDevice(), before);
    EXPECT_GT(lockdownRequests(QStringLiteral("StartService")), sessions) << "a new session was opened";
}

TEST_F(MediaScannerPhoneTest, UnpluggedMidListingTheScanEndsEmptyAndTheNextCameraLists)
{
    // Stalled before browsing starts, so the listing cannot finish before the phone is unplugged.
    phone().stall(QLatin1String(VirtualPhone::Services::afc));
    scanner->setExpectedUDID(udid());
    auto scanning = scanner->startBrowsing();
    // The scanner adopts the camera on this thread: run its jobs meanwhile.
    ASSERT_TRUE(
        eventually([&] { return operations(VirtualPhone::Services::afc).contains(QStringLiteral("GetFileInfo")); }));
    phone().detach();
    ASSERT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
    // The scan may still be waiting for the catalogue or may have ended already; either is
    // accepted, and the advance below matters only to a scan that still waits.
    ASSERT_TRUE(eventually([&] { return scanner->hasReadyWaiter() || scanning.isFinished(); }));
    clock.advance(MediaScanner::scanCatalogWaitMs);
    const auto items = await(scanning);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->isEmpty());
    EXPECT_FALSE(scanner->isScanning());

    // Answers have to flow again before the phone returns, or the next camera's listing would hang
    // like the first.
    phone().unstall(QLatin1String(VirtualPhone::Services::afc));
    phone().attach();
    EXPECT_FALSE(scan().isEmpty());
}

TEST_F(MediaScannerPhoneTest, NoCameraWithinTheWaitEndsTheScanEmpty)
{
    scanner->setExpectedUDID(QStringLiteral("00000000-0000000000000000"));
    auto scanning = scanner->startBrowsing();
    // The waiter is there as soon as startBrowsing returns, so the clock can be moved without
    // waiting for anything else.
    ASSERT_TRUE(scanner->hasCameraDeviceWaiter());
    clock.advance(MediaScanner::scanCameraWaitMs);
    const auto items = await(scanning);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->isEmpty());
    EXPECT_FALSE(scanner->isScanning());
}

TEST_F(MediaScannerPhoneTest, ANewerScanSupersedesAndResetClearsEverything)
{
    scanner->setExpectedUDID(QStringLiteral("00000000-0000000000000000"));
    auto first = scanner->startBrowsing();
    auto second = scanner->startBrowsing();
    // The second wait ended the first one at once.
    const auto firstItems = await(first);
    ASSERT_TRUE(firstItems);
    EXPECT_TRUE(firstItems->isEmpty());
    // The first scan's end must not clear the scanning state, which now belongs to the second.
    EXPECT_TRUE(scanner->isScanning());

    // The clock is not moved in this test, so it is the reset that ends the second scan, and not
    // its timeout.
    scanner->reset();
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_FALSE(scanner->expectedUDID());
    const auto secondItems = await(second);
    ASSERT_TRUE(secondItems);
    EXPECT_TRUE(secondItems->isEmpty());
}

TEST_F(MediaScannerPhoneTest, CompanionsTravelTogether)
{
    ASSERT_FALSE(scan().isEmpty());
    for (const CameraRollFile &file : roll.files) {
        if (file.kind != CameraRollFile::Kind::LivePhotoStill && file.kind != CameraRollFile::Kind::Photo)
            continue;
        SCOPED_TRACE(file.path.toStdString());
        const auto item = scanner->itemWithID(idOf(file));
        ASSERT_TRUE(item);
        // Built from the roll itself, so the scanner's grouping is checked against file names and
        // folders and not against its own answer.
        QStringList expected { idOf(file) };
        // Cuts at the first dot and keeps the last four characters: /DCIM/100APPLE/IMG_0001.HEIC
        // gives the stem /DCIM/100APPLE/IMG_0001 and the number 0001.
        const QString stem = idOf(file).section(u'.', 0, 0);
        const QString number = stem.right(4);
        for (const CameraRollFile &other : roll.files) {
            // Matching the end of the stem lets the prefix differ, so IMG_E0001 goes with
            // IMG_0001. The folder has to match as well, since another folder may use the same
            // number.
            const bool sameNumber = idOf(other).section(u'.', 0, 0).endsWith(number)
                && QFileInfo(other.path).path() == QFileInfo(file.path).path();
            // A burst picture is no companion even when its number fits.
            if (sameNumber && other.path != file.path && other.kind != CameraRollFile::Kind::Burst)
                expected.append(idOf(other));
        }
        // The result can hold more than items() does: movies and sidecars are expected here
        // although the list leaves them out.
        QStringList got = idsOf(scanner->expandToCompanions({ *item }));
        // Checked before the sort, which would lose it: the item asked for comes first and its
        // companions after it.
        EXPECT_EQ(got.first(), idOf(file));
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(idsOf(scanner->expandToCompanions({})), QStringList());
}

TEST_F(MediaScannerPhoneTest, DeletesExactlyTheGivenUnchangedFiles)
{
    ASSERT_FALSE(scan().isEmpty());
    const CameraRollFile *edit = nullptr;
    const CameraRollFile *changed = nullptr;
    const CameraRollFile *refused = nullptr;
    for (const CameraRollFile &file : roll.files) {
        // Looks for a photo that expands to three files, itself and two companions. The lookup is
        // tested before it is dereferenced, and the first match of each kind is kept.
        if (file.kind == CameraRollFile::Kind::Photo && !edit && scanner->itemWithID(idOf(file))
            && scanner->expandToCompanions({ *scanner->itemWithID(idOf(file)) }).size() == 3)
            edit = &file;
        else if (file.kind == CameraRollFile::Kind::Burst && !changed)
            changed = &file;
        else if (file.kind == CameraRollFile::Kind::Screenshot && !refused)
            refused = &file;
    }
    ASSERT_TRUE(edit && changed && refused) << "the seed should give an edit, a burst and a screenshot";
    // The choice comes to five files: the photo with its two companions, the burst picture and the
    // screenshot.
    QList<MediaItem> chosen = scanner->expandToCompanions({ *scanner->itemWithID(idOf(*edit)) });
    chosen += *scanner->itemWithID(idOf(*changed));
    chosen += *scanner->itemWithID(idOf(*refused));
    {
        // The block closes the file, which flushes the added bytes before the deletion starts. The
        // file is then longer than the scan listed it.
        QFile file(phone().mediaFolder() + idOf(*changed));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("edited on the phone");
    }
    phone().refuseRemoval(refused->path);
    // Forgets the scan's requests, so the removals gathered below are those of this deletion.
    phone().clearReceived();

    QList<std::pair<int, int>> progress;
    const auto result = await(scanner->deleteFiles(chosen, [&](int done, int total) {
        progress.append({ done, total });
    }));
    ASSERT_TRUE(result);
    QStringList removed;
    for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc)))
        if (request.command == QLatin1String("RemovePath"))
            removed.append(request.message.toMap().value(QStringLiteral("path")).toString());
    QStringList expectedRemovals;
    // The changed file is left out because no removal may even be asked for it. The refused one
    // stays in, as only the phone's answer stops it: four requests for five files.
    for (const MediaItem &item : std::as_const(chosen))
        if (item.id != idOf(*changed))
            expectedRemovals.append(item.id);
    removed.sort();
    expectedRemovals.sort();
    EXPECT_EQ(removed, expectedRemovals);
    QSet<QString> deleted;
    for (const MediaItem &item : std::as_const(chosen))
        if (item.id != idOf(*changed) && item.id != idOf(*refused))
            deleted.insert(item.id);
    EXPECT_EQ(result->deletedIDs, deleted);
    // The changed file and the refused one. With the three deleted they account for all five.
    EXPECT_EQ(result->failedCount, 2);
    // The changed file was refused on the phone's side, after a fresh look at it.
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { int(chosen.size()), int(chosen.size()) } }));
    EXPECT_TRUE(QFileInfo::exists(phone().mediaFolder() + idOf(*changed)));
    EXPECT_TRUE(QFileInfo::exists(phone().mediaFolder() + idOf(*refused)));
    for (const QString &id : deleted)
        EXPECT_FALSE(QFileInfo::exists(phone().mediaFolder() + id));
    // The phone's removal report takes them out of the catalogue.
    ASSERT_TRUE(eventually([&] { return !scanner->itemWithID(idOf(*edit)); }));
    EXPECT_TRUE(scanner->itemWithID(idOf(*refused)));
    // A refused file must not stay marked as pending once the deletion has ended.
    EXPECT_FALSE(scanner->catalog().pendingDeleteIDsByItemKey().contains(idOf(*refused)));
}

TEST_F(MediaScannerPhoneTest, ADeletionOnAnUnpluggedPhoneStillEnds)
{
    const QList<MediaItem> items = scan();
    // Three items are passed on below, and the failure count is checked against that number.
    ASSERT_GE(items.size(), 3);
    // Without this the scan's own requests would satisfy the wait below before the deletion had
    // sent anything.
    phone().clearReceived();
    phone().stall(QLatin1String(VirtualPhone::Services::afc));
    auto deleting = scanner->deleteFiles(items.mid(0, 3));
    // Held at the deletion's first request (the fresh look at the file).
    ASSERT_TRUE(eventually([&] { return !operations(VirtualPhone::Services::afc).isEmpty(); }));
    phone().detach();
    const auto result = await(deleting);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->deletedIDs.isEmpty());
    // The deletion was held at its first request, yet the files it had not come to count as failed
    // too, so the result accounts for all three.
    EXPECT_EQ(result->failedCount, 3);
}

TEST_F(MediaScannerPhoneTest, ARescanAfterAResetSeesTheCatalogueCompleteAgain)
{
    const QList<MediaItem> first = scan();
    ASSERT_FALSE(first.isEmpty());
    scanner->reset();
    // The reset clears the flag although the phone is still attached, so the check after the
    // rescan cannot pass on a value left over from the first scan.
    EXPECT_FALSE(scanner->isCatalogComplete());
    // The camera listed its catalogue whole before: the rescan needs no new listing.
    const QList<MediaItem> again = scan();
    EXPECT_TRUE(scanner->isCatalogComplete());
    EXPECT_EQ(idsOf(again), idsOf(first));
}

TEST_F(MediaScannerPhoneTest, ASecondScannerOfTheProcessSeesThePhone)
{
    const QList<MediaItem> first = scan();
    ASSERT_FALSE(first.isEmpty());
    // The phone was attached before the second one started browsing.
    MediaScanner second(clock,
        [] { return Camera::PhoneBrowser::create(Camera::PhoneCameraOptions { std::chrono::milliseconds(0) }); });
    second.setThumbnailCache({});
    second.setExpectedUDID(udid());
    const auto listed = await(second.startBrowsing());
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->isEmpty());
    // The scan's result was only checked for not being empty; the lists are compared once the
    // second scanner's catalogue is complete.
    ASSERT_TRUE(eventually([&] { return second.isCatalogComplete(); }));
    EXPECT_EQ(idsOf(second.items()), idsOf(first));

    // And its removal reaches both.
    phone().detach();
    EXPECT_TRUE(eventually([&] { return !scanner->cameraDevice() && !second.cameraDevice(); }));
}
