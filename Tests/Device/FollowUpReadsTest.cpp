// SPDX-License-Identifier: GPL-3.0-or-later
// What a new connection starts, and the throttled follow-up reads that fill
// the pictures and facts of the connected phone.
#include "FakeDevices.h"
#include "TestFiles.h"

#include "VirtualPhone/Profile.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

using Listed = DeviceCoordinator::ListedPhone;

// Checks which follow-up reads a DeviceCoordinator starts for the connected phone, how they are
// spaced out, and how their answers reach its pictures and facts. The fixture gives the
// coordinator the fake's functions and a store in a temporary folder. A test sets the fake's
// answers, drives rounds with connect() or pollOnce(), moves the clock by hand, and then compares
// the call log and the coordinator's state. Answers arrive at once unless a hold flag is set; then
// the test releases them, oldest request first. Store writes wait for runDetached(), so the files
// they produce can be checked only after it.
QByteArray png(QRgb colour)
{
    return VirtualPhone::solidPng(4, 8, colour);
}

class FollowUpReadsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // a coordinator.
        ASSERT_TRUE(folder.isValid());
        makeCoordinator();
    }
    // Doubles as an application restart: the new coordinator gets the same folder, so it can only
    // know what was stored there, while the fake and the change log keep their content.
    void makeCoordinator()
    {
        coordinator = std::make_unique<DeviceCoordinator>(fake.functions(), ScreenPictureStore(folder.path()));
        // A lost connection is logged as "none", so that a change from one phone to another shows
        // its steps in order.
        coordinator->onDeviceChange
            = [this](const std::optional<QString> &udid) { changes.append(udid.value_or(QStringLiteral("none"))); };
    }
    QString file(const QString &name) const { return QDir(folder.path()).filePath(name); }
    // Lists the phone and reads it in one round.
    void connect(const QString &udid, bool wireless = false)
    {
        // Replaces the whole list and all reads, so a phone connected before is gone in this
        // round: connecting B after A logs A, none, B.
        fake.listed = { Listed { udid, wireless } };
        fake.reads = { { udid, deviceRead(udid, wireless) } };
        coordinator->pollOnce();
    }
    // Empties the call log and drops the entries of the polling round itself, leaving the
    // follow-up reads in the order they were started. A second call returns only what was started
    // since the first.
    QStringList followUps()
    {
        QStringList calls = fake.takeCalls();
        calls.removeIf([](const QString &call) {
            return call == QLatin1String("find") || call.startsWith(QLatin1String("read "));
        });
        return calls;
    }

    // The folder and the fake are declared before the coordinator because members are destroyed in
    // reverse order: both must outlive it.
    QTemporaryDir folder;
    FakeDevices fake;
    std::unique_ptr<DeviceCoordinator> coordinator;
    QStringList changes;
};

} // namespace

TEST_F(FollowUpReadsTest, ANewConnectionStartsEveryFollowUpOnce)
{
    connect(QStringLiteral("A"));
    // The comparison includes order and duplicates, so it fixes the sequence of the reads as well
    // as their number.
    EXPECT_EQ(followUps(),
        (QStringList { QStringLiteral("screenshot A"), QStringLiteral("wallpaper A"), QStringLiteral("cable A"),
            QStringLiteral("icons A 5"), QStringLiteral("photos A") }));
    EXPECT_EQ(changes, QStringList { QStringLiteral("A") });
}

TEST_F(FollowUpReadsTest, NetworkPhoneNeverGetsCableOrPhotoReads)
{
    fake.applicationActive = true;
    connect(QStringLiteral("A"), true);
    // 61 s is past the 60 s spacing of wallpaper reads in active rounds, so the next round reads
    // the wallpaper again. That is the second "wallpaper A" expected below.
    fake.advance(61);
    coordinator->pollOnce();
    // Direct requests are held back too: neither call may add a "photos A" or "cable A" entry for
    // a wireless phone.
    coordinator->refreshPhotoUsage();
    coordinator->refreshCableLink();
    EXPECT_EQ(followUps(),
        (QStringList { QStringLiteral("screenshot A"), QStringLiteral("wallpaper A"), QStringLiteral("icons A 5"),
            QStringLiteral("wallpaper A") }));
}

TEST_F(FollowUpReadsTest, StoredWallpaperShowsAtOnceAndUdidSlashesBecomeUnderscores)
{
    const QString udid = QStringLiteral("odd/udid");
    // Written after the coordinator was built, so the picture can only come from a look into the
    // folder made later. The slash in "odd/udid" would otherwise name a subfolder.
    QivoTest::writeFile(file(QStringLiteral("odd_udid.png")), png(qRgb(200, 10, 10)));
    // Keeps the phone's own wallpaper answer pending, so the picture checked next must be the
    // stored one.
    fake.wallpaperHeld.hold = true;
    connect(udid);
    ASSERT_TRUE(coordinator->screenPicture());
    EXPECT_EQ(coordinator->screenPicture()->pixel(0, 0), qRgb(200, 10, 10));
    fake.wallpaperHeld.releaseAll(std::nullopt);
    EXPECT_TRUE(coordinator->screenPicture()) << "a failed read leaves the picture";
    // The record is saved through a detached write; before this call the file could not be there.
    fake.runDetached();
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("odd_udid.json")))) << "the appearance record is saved";
}

TEST_F(FollowUpReadsTest, WallpaperEqualToTheStoredOneChangesAndWritesNothing)
{
    const QByteArray stored = png(qRgb(1, 2, 3));
    QivoTest::writeFile(file(QStringLiteral("A.png")), stored);
    fake.wallpaper = stored;
    // Connected before the phone appears, so that a signal sent during the first round would be
    // counted.
    QSignalSpy lastPhone(coordinator.get(), &DeviceCoordinator::lastPhoneChanged);
    connect(QStringLiteral("A"));
    // Any writes handed off must run first, or the missing file below would prove nothing.
    fake.runDetached();
    EXPECT_EQ(lastPhone.count(), 0);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("last-phone.json"))));

    fake.takeCalls();
    // The read is now 4 s old and the refresh accepts up to 5 s, so nothing is asked. If an
    // unchanged picture did not count as a read, "wallpaper A" would appear.
    fake.advance(4);
    coordinator->refreshScreenPicture(std::chrono::seconds(5));
    EXPECT_EQ(followUps(), QStringList()) << "the unchanged read still counts for the age";
}

TEST_F(FollowUpReadsTest, ANewWallpaperBecomesTheLastPhoneAndIsStored)
{
    const QByteArray picture = png(qRgb(9, 9, 9));
    fake.wallpaper = picture;
    connect(QStringLiteral("A"));
    ASSERT_TRUE(coordinator->lastPhone());
    EXPECT_EQ(coordinator->lastPhone()->info.productType, QStringLiteral("iPhone15,2"));
    EXPECT_EQ(coordinator->lastPhone()->info.deviceEnclosureColor, QStringLiteral("1"));
    fake.runDetached();
    EXPECT_EQ(QivoTest::readFile(file(QStringLiteral("A.png"))), picture);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("last-phone.json"))));

    // The next start shows it before any phone is read.
    makeCoordinator();
    // Only the folder links the two coordinators, so this phone and its picture come from
    // last-phone.json and what is stored with it.
    ASSERT_TRUE(coordinator->lastPhone());
    EXPECT_EQ(coordinator->lastPhone()->picture.pixel(0, 0), qRgb(9, 9, 9));
}

TEST_F(FollowUpReadsTest, WallpaperThrottles)
{
    connect(QStringLiteral("A"));
    // The connection has already read the wallpaper; that entry must go, or the first row would
    // find it.
    fake.takeCalls();
    // The rows share one coordinator and one clock, so their order matters. Counted from the
    // connection: no read at 4 s, a read at 5 s, none right after it, none at 125 s because the
    // application is inactive, then a forced read at 125 s.
    const struct
    {
        const char *name;
        qint64 advance;
        std::function<void(DeviceCoordinator &)> trigger;
        bool reads;
    } cases[] = {
        { "became active within 5 s of the last read", 4, [](DeviceCoordinator &c) { c.applicationBecameActive(); },
            false },
        { "became active 5 s after", 1, [](DeviceCoordinator &c) { c.applicationBecameActive(); }, true },
        { "became active again at once", 0, [](DeviceCoordinator &c) { c.applicationBecameActive(); }, false },
        { "a round while inactive", 120, [](DeviceCoordinator &c) { c.pollOnce(); }, false },
        { "forced refresh", 0, [](DeviceCoordinator &c) { c.refreshScreenPicture(std::chrono::seconds(0)); }, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.advance(c.advance);
        c.trigger(*coordinator);
        EXPECT_EQ(fake.takeCalls().contains(QStringLiteral("wallpaper A")), c.reads);
    }
    fake.applicationActive = true;
    // The forced read of the last row started the 60 s again: 59 s after it is too early, one
    // second more is due.
    fake.advance(59);
    coordinator->pollOnce();
    EXPECT_FALSE(fake.takeCalls().contains(QStringLiteral("wallpaper A")));
    fake.advance(1);
    coordinator->pollOnce();
    EXPECT_TRUE(fake.takeCalls().contains(QStringLiteral("wallpaper A"))) << "active rounds read every 60 s";

    // An age of 0 s accepts no earlier read, so only the one still in flight can hold back the
    // second request.
    fake.wallpaperHeld.hold = true;
    coordinator->refreshScreenPicture(std::chrono::seconds(0));
    coordinator->refreshScreenPicture(std::chrono::seconds(0));
    EXPECT_EQ(fake.takeCalls().count(QStringLiteral("wallpaper A")), 1) << "never two at a time";
    fake.wallpaperHeld.releaseAll(std::nullopt);
}

TEST_F(FollowUpReadsTest, CableFactsAtMostEvery4SecondsAndClearedByAFailedRead)
{
    // A default link is enough, since only its presence is checked.
    CableLink link;
    fake.cable = link;
    connect(QStringLiteral("A"));
    EXPECT_TRUE(coordinator->cableLink());
    fake.takeCalls();
    fake.cable.reset();
    // The first round comes 2 s after the cable read and must not ask; the next comes at 4 s,
    // which is just enough.
    fake.advance(2);
    coordinator->pollOnce();
    EXPECT_FALSE(fake.takeCalls().contains(QStringLiteral("cable A")));
    fake.advance(2);
    coordinator->pollOnce();
    EXPECT_TRUE(fake.takeCalls().contains(QStringLiteral("cable A")));
    // An empty answer removes the old facts, unlike a failed wallpaper or screenshot read, which
    // leaves the last picture.
    EXPECT_FALSE(coordinator->cableLink());
}

TEST_F(FollowUpReadsTest, ScreenshotsDecodeOrClear)
{
    fake.screenshot = png(qRgb(5, 5, 5));
    connect(QStringLiteral("A"));
    ASSERT_TRUE(coordinator->lastScreenshot());
    EXPECT_FALSE(coordinator->screenshotError());
    const DeviceError refused = deviceError(DeviceError::Kind::ServiceUnavailable, QStringLiteral("start"));
    fake.screenshot = refused;
    // The clock stands still in this test, yet every refreshScreenshot() asks again: screenshots
    // on request are not spaced out.
    coordinator->refreshScreenshot();
    EXPECT_TRUE(coordinator->lastScreenshot()) << "a failed capture leaves the screenshot";
    EXPECT_EQ(coordinator->screenshotError(), refused) << "and keeps its cause";
    fake.screenshot = QByteArray("not a picture");
    coordinator->refreshScreenshot();
    EXPECT_FALSE(coordinator->lastScreenshot()) << "bytes that do not decode clear it";
    ASSERT_TRUE(coordinator->screenshotError());
    EXPECT_EQ(coordinator->screenshotError()->kind, DeviceError::Kind::InvalidReply);

    // Only the newest request is applied.
    fake.screenshotHeld.hold = true;
    // Two requests are now waiting. The first one released belongs to the older request, so its
    // valid picture is ignored and the screenshot stays cleared until the second arrives.
    coordinator->refreshScreenshot();
    coordinator->refreshScreenshot();
    fake.screenshotHeld.release(png(qRgb(1, 1, 1)));
    EXPECT_FALSE(coordinator->lastScreenshot());
    fake.screenshotHeld.release(png(qRgb(2, 2, 2)));
    ASSERT_TRUE(coordinator->lastScreenshot());
    EXPECT_EQ(coordinator->lastScreenshot()->pixel(0, 0), qRgb(2, 2, 2));
    EXPECT_FALSE(coordinator->screenshotError()) << "a picture clears the cause";
}

TEST_F(FollowUpReadsTest, ResultsOfThePreviousPhoneAreDropped)
{
    // The icon reads are not held; the other four follow-ups of both phones wait in their queues,
    // A's in front of B's.
    fake.screenshotHeld.hold = fake.wallpaperHeld.hold = fake.cableHeld.hold = fake.photoHeld.hold = true;
    connect(QStringLiteral("A"));
    const QUuid first = coordinator->connectionID();
    connect(QStringLiteral("B"));
    EXPECT_NE(coordinator->connectionID(), first);
    EXPECT_EQ(changes, (QStringList { QStringLiteral("A"), QStringLiteral("none"), QStringLiteral("B") }));
    // Six entries: the read of B itself and its five follow-ups. A pending read of A must not
    // block the same read for B.
    EXPECT_EQ(fake.takeCalls().filter(QStringLiteral(" B")).size(), 6)
        << "B's reads start although A's are still in flight";

    // A's results come back first, then B's.
    fake.screenshotHeld.release(png(qRgb(1, 0, 0)));
    fake.wallpaperHeld.release(png(qRgb(1, 0, 0)));
    fake.cableHeld.release(CableLink {});
    fake.photoHeld.release(111);
    // None of A's answers may show under B's connection, though each is a valid value.
    EXPECT_FALSE(coordinator->lastScreenshot());
    EXPECT_FALSE(coordinator->screenPicture());
    EXPECT_FALSE(coordinator->cableLink());
    EXPECT_FALSE(coordinator->photoUsage());

    fake.screenshotHeld.release(png(qRgb(0, 0, 2)));
    fake.wallpaperHeld.release(png(qRgb(0, 0, 2)));
    fake.cableHeld.release(CableLink {});
    fake.photoHeld.release(222);
    EXPECT_TRUE(coordinator->lastScreenshot());
    EXPECT_TRUE(coordinator->screenPicture());
    EXPECT_TRUE(coordinator->cableLink());
    ASSERT_TRUE(coordinator->photoUsage());
    EXPECT_EQ(coordinator->photoUsage()->bytes, 222);
    // The photo size is also entered into the storage facts of the connected device, so both
    // places must agree.
    EXPECT_EQ(connectedDevice(coordinator->state())->storage->photoBytes, 222);
}

TEST_F(FollowUpReadsTest, PhotoUsageGivesUpAfterThreeFailedReadsOfAConnection)
{
    connect(QStringLiteral("A"));
    // The connection's own read and four rounds 15 s apart give five chances to ask, of which only
    // three are used.
    for (int round = 0; round < 4; ++round) {
        fake.advance(15);
        coordinator->pollOnce();
    }
    EXPECT_EQ(fake.takeCalls().count(QStringLiteral("photos A")), 3);
    EXPECT_TRUE(coordinator->photoUsageGaveUp());

    // refreshNow may still ask, and a success fills the size.
    fake.photoUsage = 42;
    // Gets past the limit that stops the polling rounds, but its success does not lift that limit.
    coordinator->refreshNow();
    ASSERT_TRUE(coordinator->photoUsage());
    EXPECT_EQ(coordinator->photoUsage()->bytes, 42);
    EXPECT_TRUE(coordinator->photoUsageGaveUp()) << "until the next connection";

    fake.photoUsage.reset();
    connect(QStringLiteral("B"));
    EXPECT_FALSE(coordinator->photoUsageGaveUp());
    // The count starts again with each connection, so B's first read makes it 1.
    EXPECT_EQ(coordinator->photoUsageAttempts(), 1);
}

TEST_F(FollowUpReadsTest, FixturePhonesLiveInMemoryOnly)
{
    // The "debug-fixture-" start of the udid sets such a phone apart; the rest of the name is
    // free.
    const QString udid = QStringLiteral("debug-fixture-1");
    fake.wallpaper = png(qRgb(3, 3, 3));
    connect(udid);
    // Runs whatever was handed off before the folder is checked, so an empty folder means that no
    // write was even queued.
    fake.runDetached();
    EXPECT_TRUE(coordinator->screenPicture());
    EXPECT_TRUE(coordinator->lastPhone());
    EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "nothing is written for a fixture";
}

TEST_F(FollowUpReadsTest, DefaultFunctionsAnswerFixturesWithoutADevice)
{
    // These are the coordinator's own functions, not the fake's, so nothing here is answered by
    // the test.
    const DeviceCoordinator::Functions defaults = DeviceCoordinator::Functions::defaults();
    const QString udid = QStringLiteral("debug-fixture-phone");
    const auto expectEmpty = [](auto future) {
        // Checked before the result, because result() waits for an unfinished future and would
        // hide that the answer was not immediate.
        EXPECT_TRUE(future.isFinished());
        EXPECT_FALSE(future.result().has_value());
    };
    const auto screenshot = defaults.captureScreenshot(udid);
    EXPECT_TRUE(screenshot.isFinished());
    EXPECT_FALSE(screenshot.result());
    expectEmpty(defaults.readHomeScreen(udid));
    expectEmpty(defaults.readScreenPicture(udid));
    expectEmpty(defaults.readCable(udid));
    expectEmpty(defaults.readPhotoUsage(udid));
    const auto icons = defaults.readIcons(udid, DeviceCoordinator::systemIconBundleIds());
    EXPECT_TRUE(icons.isFinished());
    // Icons answer with an empty collection instead of no value, so expectEmpty() does not fit
    // here.
    EXPECT_TRUE(icons.result().isEmpty());
}

TEST_F(FollowUpReadsTest, SwitchShowsTheSavedPhoneWhileOpening)
{
    const auto record = [](const QString &udid, const QString &productType) {
        ScreenPictureStore::Phone phone;
        phone.udid = udid;
        phone.productType = productType;
        return phone;
    };
    // B is saved together with a picture, C below only as a record. That difference decides which
    // of them can be shown while it opens.
    ScreenPictureStore(folder.path())
        .saveLastPhone(png(qRgb(7, 7, 7)), record(QStringLiteral("B"), QStringLiteral("iPhone14,5")));
    ScreenPictureStore(folder.path()).savePhone(record(QStringLiteral("C"), QStringLiteral("iPhone13,1")));
    fake.listed = { Listed { QStringLiteral("A"), false }, Listed { QStringLiteral("B"), false },
        Listed { QStringLiteral("C"), false } };
    // Only A can be read, so the first round connects A although three phones are listed.
    fake.reads = { { QStringLiteral("A"), deviceRead(QStringLiteral("A")) } };
    coordinator->pollOnce();
    // Set after A is connected, so each switch below stays in its opening stage until the test
    // answers the read.
    fake.readHeld.hold = true;

    coordinator->switchToPhone(QStringLiteral("C"));
    EXPECT_FALSE(coordinator->openingPhone()) << "a record without its picture";
    EXPECT_TRUE(coordinator->switchingTo());
    // The failed read ends the switch to C. It must be released before B is tried, because
    // release() completes the oldest held call.
    fake.readHeld.release(DeviceReads::Unreadable {});

    coordinator->switchToPhone(QStringLiteral("B"));
    ASSERT_TRUE(coordinator->openingPhone());
    EXPECT_EQ(coordinator->openingPhone()->info.productType, QStringLiteral("iPhone14,5"));
    fake.readHeld.release(DeviceReads::Unreadable {});
    // The saved phone is shown only while the switch is open; a failed read takes it away again.
    EXPECT_FALSE(coordinator->openingPhone());
}
