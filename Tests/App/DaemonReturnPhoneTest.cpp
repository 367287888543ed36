// SPDX-License-Identifier: GPL-3.0-or-later
// The window's content over the state's real media model, its scanner, the
// photo library's reader and the real duplicate scan against a virtual phone
// whose roll holds duplicate videos with their lengths in the library: what
// a person finds on the duplicates page after the phone's daemon restarted
// under it, at any point of the library's read, with or without the phone
// having been reported gone: every group, videos too, and every mark they
// set by hand.
#include "AppFixtures.h"
#include "Eventually.h"
#include "MediaWindowPhoneTest.h"
#include "ViewItems.h"

#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "VirtualPhone/DuplicateRoll.h"
#include "VirtualPhone/Phone.h"
#include "VirtualPhone/Profile.h"

#include <QFileInfo>
#include <QPromise>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace Qivo;

namespace {

const QList<VirtualPhone::DuplicateRollItem> &videoRollItems()
{
    static const QList<VirtualPhone::DuplicateRollItem> items = [] {
        VirtualPhone::DuplicateRollOptions options;
        options.count = 44; // three rounds of videos, two takes of a scene in each
        options.width = 160;
        options.height = 120;
        return VirtualPhone::makeDuplicateRoll(options);
    }();
    return items;
}

const VirtualPhone::CameraRoll &videoRoll()
{
    static const VirtualPhone::CameraRoll roll = [] {
        VirtualPhone::CameraRoll made;
        VirtualPhone::addDuplicateRoll(made, videoRollItems());
        VirtualPhone::makeDuplicateRollMovies(made, videoRollItems(), 0, QSize(160, 120), 2);
        return made;
    }();
    return roll;
}

class DaemonReturnPhoneTest : public QivoTest::MediaWindowPhoneTest
{
public:
    DaemonReturnPhoneTest()
        : MediaWindowPhoneTest(VirtualPhone::cameraRollAndLibraryProfile(videoRoll()), videoRoll())
    {
    }

    // The library's reads go to the phone, or wait while `holdsReads` until
    // the test lets them go.
    void adjustEnvironment(AppState::Environment &env) override
    {
        env.loadPhotoLibrary = [this](const QString &phoneUDID) -> QFuture<PhotoLibraryResult> {
            if (!holdsReads)
                return PhotoLibraryReader::load(phoneUDID);
            auto promise = std::make_shared<QPromise<PhotoLibraryResult>>();
            promise->start();
            heldReads.append({ phoneUDID, promise });
            return promise->future();
        };
    }
    void releaseReads()
    {
        holdsReads = false;
        for (const auto &[phoneUDID, promise] : std::exchange(heldReads, {}))
            PhotoLibraryReader::load(phoneUDID).then([promise](const PhotoLibraryResult &result) {
                promise->addResult(result);
                promise->finish();
            });
    }

    QQuickItem *find(const QString &name) const { return QivoTest::findShownItem(view, name); }

    void click(QQuickItem *item)
    {
        ASSERT_NE(item, nullptr) << warnings().toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(item));
        QivoTest::settleViews();
    }

    bool scanned()
    {
        return media().scanner()->isCatalogComplete() && media().scanner()->cameraDevice()
            && !media().phase().isRunning() && !media().library().albumsPhase().isRunning()
            && media().duplicates()->hasScanned() && !media().duplicates()->phase().isRunning();
    }

    // The phone on the cable, the duplicates page shown and scanned.
    void showDuplicates()
    {
        plugInPhone(AppState::Tab::Media);
        made.coordinator->reportChange(udid());
        QivoTest::renderWindow(views, view, "restart-return-shown");
        window = QivoTest::shownWindow(view);
        ASSERT_NE(window, nullptr);
        waitFor([&] { return media().scanner()->isCatalogComplete() && !media().phase().isRunning(); });
        QQuickItem *modeSwitch = find(QStringLiteral("modeSwitch"));
        ASSERT_NE(modeSwitch, nullptr) << warnings().toStdString();
        click(
            QivoTest::findShownItem(modeSwitch, QStringLiteral("segment:%1").arg(int(MediaBrowse::Mode::Duplicates))));
        waitFor([&] { return scanned(); });
        ASSERT_NE(find(QStringLiteral("groupRows")), nullptr);
    }

    // As the device coordinator tells a phone that went and one that came.
    void reportGone()
    {
        made.coordinator->disconnect();
        made.coordinator->reportChange(std::nullopt);
    }
    void reportBack()
    {
        plugInPhone(AppState::Tab::Media);
        made.coordinator->reportChange(udid());
    }

    // The daemon stops and starts again; `whileDown` runs once the camera
    // layer saw the phone go.
    void restartDaemon(const std::function<void()> &whileDown = {})
    {
        ASSERT_TRUE(harness.daemon().restart([&] {
            waitFor([&] { return !media().scanner()->cameraDevice(); });
            if (whileDown)
                whileDown();
        }));
    }

    bool isVideo(const QString &id)
    {
        const auto item = media().scanner()->itemWithID(id);
        return item && item->type == MediaItem::MediaType::Video;
    }

    // Each group's members, sorted, as one readable line per group.
    static std::set<std::string> memberships(const QList<DuplicateGroup> &groups)
    {
        std::set<std::string> sets;
        for (DuplicateGroup group : groups) {
            group.itemIDs.sort();
            sets.insert(group.itemIDs.join(u' ').toStdString());
        }
        return sets;
    }

    int videoGroups()
    {
        int count = 0;
        for (const DuplicateGroup &group : media().duplicates()->groups())
            count += std::any_of(
                group.itemIDs.cbegin(), group.itemIDs.cend(), [&](const QString &id) { return isVideo(id); });
        return count;
    }

    // The library's read breaks at byte `offset` of the photo database (every
    // read from there on fails), in a session begun for it, and the daemon
    // restarts; `reported` tells whether the phone is reported gone and back
    // (its library then read again, and held until the catalogue is
    // complete: the order that left the videos out).
    void restartAfterCutAt(qint64 offset, bool reported)
    {
        const QString database = QLatin1String(PhotoLibraryReader::databasePath);
        phone().failReadAfter(database, offset);
        reportGone();
        reportBack();
        waitFor([&] { return media().scanner()->cameraDevice() && !media().library().albumsPhase().isRunning(); });
        restartDaemon([&] {
            phone().clearFaults();
            if (reported)
                reportGone();
        });
        if (reported) {
            holdsReads = true;
            reportBack();
            waitFor([&] { return !heldReads.isEmpty() && media().scanner()->isCatalogComplete(); });
            releaseReads();
        }
        waitFor([&] { return scanned(); });
    }

    bool holdsReads = false;
    QList<std::pair<QString, std::shared_ptr<QPromise<PhotoLibraryResult>>>> heldReads;

    QQuickWindow *window = nullptr;
};

} // namespace

// The groups after a restart at every file read of the library's read are
// the groups before it, the videos' among them, and the page shows them.
TEST_F(DaemonReturnPhoneTest, EveryGroupComesBackWhereverTheLibrarysReadWasCut)
{
    ASSERT_NO_FATAL_FAILURE(showDuplicates());
    const std::set<std::string> before = memberships(media().duplicates()->groups());
    ASSERT_GE(videoGroups(), 3);
    // A cut at each page of the database, and one past its end (the read
    // whole, the restart after it).
    const qint64 size = QFileInfo(phone().mediaFolder() + QLatin1String(PhotoLibraryReader::databasePath)).size();
    ASSERT_GT(size, 0);
    for (const bool reported : { false, true }) {
        for (qint64 offset = 0; offset <= size; offset += 4096) {
            SCOPED_TRACE(QStringLiteral("cut at byte %1 of %2, %3")
                             .arg(offset)
                             .arg(size)
                             .arg(QLatin1String(reported ? "reported" : "unseen"))
                             .toStdString());
            restartAfterCutAt(offset, reported);
            EXPECT_EQ(memberships(media().duplicates()->groups()), before);
            EXPECT_GE(videoGroups(), 3);
            EXPECT_NE(find(QStringLiteral("groupRows")), nullptr);
        }
    }
    QivoTest::renderWindow(views, view, "restart-video-groups");
}

// A photo the person chose to keep stays kept after a restart, reported or
// not, and so does one they marked by hand; choosing another phone drops
// the marks, so its groups start from the proposal.
TEST_F(DaemonReturnPhoneTest, TheMarksSetByHandOutliveARestartAndGoWithAnotherPhone)
{
    ASSERT_NO_FATAL_FAILURE(showDuplicates());
    // The first group of photos, whose copies the scan proposes to delete
    // (a video group is proposed whole to keep).
    const QList<DuplicateGroup> groups = media().duplicates()->groups();
    const auto first = std::find_if(groups.cbegin(), groups.cend(), [&](const DuplicateGroup &group) {
        return group.itemIDs.size() >= 2 && media().duplicates()->selection().contains(group.itemIDs[1]);
    });
    ASSERT_NE(first, groups.cend());
    const QString keeper = first->itemIDs[0];
    const QString copy = first->itemIDs[1];
    ASSERT_TRUE(media().duplicates()->selection().contains(copy));
    ASSERT_FALSE(media().duplicates()->selection().contains(keeper));
    const auto status = [&](const QString &id) {
        QQuickItem *tile = find(QStringLiteral("tile-") + id);
        QQuickItem *text = tile ? QivoTest::findShownItem(tile, QStringLiteral("tileStatus")) : nullptr;
        return text ? text->property("text").toString() : QString();
    };
    // Keep the copy, delete the proposed keeper: by clicks on their tiles.
    click(find(QStringLiteral("tile-") + copy));
    click(find(QStringLiteral("tile-") + keeper));
    ASSERT_FALSE(media().duplicates()->selection().contains(copy));
    ASSERT_TRUE(media().duplicates()->selection().contains(keeper));
    const QSet<QString> marked = media().duplicates()->selection();
    const QString willDelete = localized(u"media.duplicates.willDelete");
    ASSERT_EQ(status(keeper).toStdString(), willDelete.toStdString());
    QivoTest::renderWindow(views, view, "restart-marks-before");

    for (const bool reported : { false, true, false }) {
        SCOPED_TRACE(reported ? "reported gone and back" : "unseen by the coordinator");
        restartDaemon([&] {
            if (reported)
                reportGone();
        });
        if (reported)
            reportBack();
        waitFor([&] { return scanned(); });
        EXPECT_EQ(media().duplicates()->selection(), marked);
        EXPECT_NE(status(copy).toStdString(), willDelete.toStdString());
        EXPECT_EQ(status(keeper).toStdString(), willDelete.toStdString());
    }
    QivoTest::renderWindow(views, view, "restart-marks-after");

    // Another phone chosen, then this one again: the proposal.
    reportGone();
    made.coordinator->connect(QStringLiteral("00008110-000A1B2C3D4E5F60"));
    made.coordinator->reportChange(QStringLiteral("00008110-000A1B2C3D4E5F60"));
    QivoTest::settleViews();
    reportGone();
    reportBack();
    waitFor([&] { return scanned(); });
    EXPECT_TRUE(media().duplicates()->selection().contains(copy));
    EXPECT_FALSE(media().duplicates()->selection().contains(keeper));
}

namespace {

// The scanner on a clock that moves only when told, made before the state
// so that it outlives the scanner that waits on it.
struct HeldMediaClock
{
    ManualClock clock;
};

class LateCameraPhoneTest : protected HeldMediaClock, public DaemonReturnPhoneTest
{
public:
    void adjustEnvironment(AppState::Environment &env) override
    {
        DaemonReturnPhoneTest::adjustEnvironment(env);
        env.mediaClock = &clock;
    }
};

} // namespace

// The daemon restarts and the phone is reported gone and back, but the
// phone is slow to answer the camera's first handshake, so its camera comes
// only after the scan stopped waiting for it. The camera that comes is read
// all the same and the page shows every group again: before, it was taken
// and never read, and the page stayed empty until the phone was plugged in
// again.
TEST_F(LateCameraPhoneTest, TheGroupsComeBackWhenThePhonesCameraComesAfterTheScanStoppedWaiting)
{
    ASSERT_NO_FATAL_FAILURE(showDuplicates());
    const std::set<std::string> before = memberships(media().duplicates()->groups());
    ASSERT_GE(videoGroups(), 3);

    const QString lockdown = QLatin1String(VirtualPhone::Services::lockdown);
    restartDaemon([&] {
        reportGone();
        // The next camera's probe waits inside its pairing handshake.
        phone().stallTlsHandshake(lockdown);
    });
    holdsReads = true;
    reportBack();
    waitFor([&] { return media().scanner()->isScanning(); });
    ASSERT_EQ(media().scanner()->cameraDevice(), nullptr) << "the camera came before its handshake";
    clock.advance(MediaScanner::scanCameraWaitMs);
    waitFor([&] { return !media().scanner()->isScanning() && !media().phase().isRunning(); });
    ASSERT_EQ(media().scanner()->cameraDevice(), nullptr);

    phone().unstallTlsHandshake(lockdown);
    waitFor([&] { return media().scanner()->cameraDevice() != nullptr; });
    // Bounded only so that a camera nobody reads fails here rather than at
    // CTest's timeout.
    ASSERT_TRUE(QivoTest::eventually([&] { return media().scanner()->isCatalogComplete(); }, 60000))
        << "the camera that came after the scan's wait was never read";
    releaseReads();
    ASSERT_TRUE(QivoTest::eventually([&] { return scanned(); }, 60000));
    QivoTest::settleViews();
    EXPECT_EQ(memberships(media().duplicates()->groups()), before);
    EXPECT_GE(videoGroups(), 3);
    EXPECT_NE(find(QStringLiteral("groupRows")), nullptr) << "the groups are shown again";
    QivoTest::renderWindow(views, view, "restart-late-camera");
}
