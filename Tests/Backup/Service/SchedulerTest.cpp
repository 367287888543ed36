// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/AutoBackupScheduler.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Notifications/Notifications.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"

#include "MessageCatcher.h"

#include <QCoreApplication>
#include <QPromise>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;
using Qivo::DesignSystem::OperationPhase;
using Qivo::DesignSystem::OperationSummary;

namespace {

// Drives the automatic backup scheduler through its passes with a manual clock, in-memory settings
// and fakes for the backup service and the notifications. The fixture's fields are the world the
// scheduler sees: SetUp hands it functions that read them at each call, so a test changes a field
// and the next look finds the new value. Time moves only when a test advances the clock, and drain
// then delivers what was queued as Qt events. With holdRuns set a backup stays open until
// finishRun, which lets a test act in the middle of a pass.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Goes round three times because handling one event may post another, which a single round could
// miss.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The defaulted comparison lets a test compare whole lists of notices, including their order.
struct Notice
{
    QString title, body;
    bool operator==(const Notice &) const = default;
};

// Keeps each notice in the order posted and shows nothing on screen.
class FakeNotifications final : public NotificationCenter
{
public:
    void post(const QString &title, const QString &body) override { posted << Notice { title, body }; }
    QList<Notice> posted;
};

// The backup service as the scheduler sees it: a folder, its stored
// backups, and runs that end when the test says so (or at once).
struct FakeBackups
{
    QString folder = s("/backups");
    // Equal to the folder at first, meaning that the record list belongs to the current folder. No
    // value means never scanned, and a different one means that the list is out of date.
    std::optional<QString> scanned = s("/backups");
    QList<BackupRecord> records;
    bool driveAbsent = false;
    bool restoreHolds = false;
    OperationPhase phase;
    // What a run leaves as the phase; a run ends at once unless `holdRuns`.
    OperationPhase outcome = OperationPhase::succeeded({ s("Backed up"), s("1,024 files") });
    bool holdRuns = false;
    // Holds the force flag of each refresh asked for. The fake doesn't scan anything, so a test
    // that wants the list renewed has to set the scanned folder and the records itself.
    QList<bool> refreshes;
    QList<AutoBackupScheduler::StartRequest> starts;
    // Called once the request is noted but before the phase changes, so a test can see what the
    // scheduler had already done by the time it asked for the backup.
    std::function<void(const AutoBackupScheduler::StartRequest &)> onStart;
    // Set only while a held run is open. It keeps the promise alive, since a QPromise destroyed
    // before it finishes cancels its future.
    std::shared_ptr<QPromise<void>> running;

    // The phase is set before the future finishes, so whoever waits on the future finds the
    // outcome in place. The promise is released before the drain because the drain may start the
    // next phone's run, which stores its own promise in the same field.
    void finishRun()
    {
        ASSERT_TRUE(running);
        phase = outcome;
        running->finish();
        running.reset();
        drain();
    }

    // The functions hold the address of this object, not a copy. Its contents may be replaced by
    // assignment, but the object has to outlive the scheduler.
    AutoBackupScheduler::Backups functions()
    {
        AutoBackupScheduler::Backups b;
        b.scannedDirectory = [this] { return scanned; };
        b.backupDirectory = [this] { return folder; };
        b.existingBackups = [this] { return records; };
        b.driveAbsent = [this] { return driveAbsent; };
        b.restoreHolds = [this] { return restoreHolds; };
        b.refreshBackups = [this](bool force) { refreshes << force; };
        b.startBackup = [this](const AutoBackupScheduler::StartRequest &request) {
            starts << request;
            if (onStart)
                onStart(request);
            // A QPromise can't be copied, so it is shared between this call and the field that
            // holds an open run.
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            QFuture<void> future = promise->future();
            // A held run returns an unfinished future, and the pass waits on it. Otherwise the
            // future is already finished when the scheduler receives it.
            if (holdRuns) {
                phase = OperationPhase::running();
                running = promise;
            } else {
                phase = outcome;
                promise->finish();
            }
            return future;
        };
        b.phase = [this] { return phase; };
        return b;
    }
};

// Uses the same product type as connect, so a phone looks alike in the list and as the connected
// device.
PhoneSummary listed(const char *udid, const char *name, bool wireless = false)
{
    PhoneSummary phone;
    phone.udid = s(udid);
    phone.name = s(name);
    phone.productType = s("iPhone14,2");
    phone.isWireless = wireless;
    return phone;
}

// Starts with two phones that are both due: the interval is daily, A is connected by cable, B is
// only listed, and each has a backup two days old. A test takes away or changes what it is about.
class Scheduler : public ::testing::Test
{
public:
    // The body can use the clock, the settings and the fakes because members are initialised
    // before it runs, though they are declared further down.
    Scheduler()
    {
        settings->setValue(SettingsKey::autoBackupInterval, s("daily"));
        connect("A", false, false);
        phones = { listed("A", "Ada's iPhone"), listed("B", "Bob's iPhone") };
        backupAt("A", 2);
        backupAt("B", 2);
    }

    // Only the interval, the retention and the attempts travel through the settings; the rest
    // reaches the scheduler through these functions and pointers. One test calls this again for
    // each of its rows.
    void SetUp() override
    {
        AutoBackupScheduler::Environment environment;
        environment.deviceState = [this] { return state; };
        environment.phones = [this] { return phones; };
        environment.dialogShown = [this] { return dialogShown; };
        environment.isApplicationActive = [this] { return active; };
        environment.backups = backups.functions();
        environment.clock = &clock;
        environment.settings = settings.get();
        environment.notifications = &notices;
        scheduler->setEnvironment(std::move(environment));
    }

    // Replaces the device state as a whole, so calling it again for the same phone changes its
    // connection and charging state.
    void connect(const char *udid, bool wireless, bool charging)
    {
        ConnectedDevice device;
        device.info.udid = s(udid);
        device.info.productType = s("iPhone14,2");
        device.isWireless = wireless;
        BatteryInfo battery;
        battery.isCharging = charging;
        device.battery = battery;
        state = DeviceStates::Connected { device };
    }

    // A stored backup of the phone made `days` ago.
    void backupAt(const char *udid, int days)
    {
        // The phone's own identifier serves as the record's id, so two backups of one phone share
        // it and differ only in their date.
        BackupRecord record;
        record.udid = s(udid);
        record.id = s(udid);
        record.date = clock.now().addDays(-days);
        backups.records << record;
    }

    // The probe answers with the field's current value each time. It also serves passes started by
    // hand, so tests call this before pass.
    void startLoop()
    {
        scheduler->start([this]() -> std::optional<bool> { return busy; });
    }

    // Runs one pass started by hand and reports whether it has finished.
    std::shared_ptr<bool> pass()
    {
        // Shared because the callback may run long after this function has returned, when a held
        // backup is finished later in the test.
        auto finished = std::make_shared<bool>(false);
        scheduler->evaluate([finished] { *finished = true; });
        drain();
        return finished;
    }

    // Keeps the order of the starts, which many tests check along with the phones themselves.
    QStringList started() const
    {
        QStringList udids;
        for (const auto &request : backups.starts)
            udids << request.udid;
        return udids;
    }

    ManualClock clock;
    std::unique_ptr<Settings> settings = Settings::inMemory();
    FakeNotifications notices;
    FakeBackups backups;
    DeviceState state = DeviceStates::Disconnected {};
    QList<PhoneSummary> phones;
    // No value stands for an application state that is gone, which is different from not being
    // busy.
    std::optional<bool> busy = false;
    bool dialogShown = false;
    bool active = false;
    // Declared last so that it is destroyed first, while the clock, settings and fakes it points
    // to still exist.
    std::unique_ptr<AutoBackupScheduler> scheduler = std::make_unique<AutoBackupScheduler>();
};

} // namespace

// The wait is counted from the end of a pass, not from its start, so a long backup pushes the next
// pass back. The stored backups stay two days old throughout, as the fake adds none, so only the
// recorded attempts keep the later passes from starting more.
TEST_F(Scheduler, TheLoopPassesSixtySecondsAfterStartAndSixtyAfterEachPassEnds)
{
    startLoop();
    EXPECT_TRUE(scheduler->isRunning());
    // One millisecond short of the minute, so the next advance by 1 shows the exact moment of the
    // first pass.
    clock.advance(59'999);
    EXPECT_EQ(scheduler->evaluationsRun(), 0);
    backups.holdRuns = true;
    clock.advance(1);
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    EXPECT_EQ(started(), QStringList { s("A") });

    // The pass waits for its backup; no pass starts meanwhile.
    clock.advance(10 * 60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    backups.finishRun();
    // B was due too and is backed up in the same pass, after A.
    EXPECT_EQ(started(), (QStringList { s("A"), s("B") }));
    // B's run is held for five minutes as well; the minute checked below begins only when it
    // finishes.
    clock.advance(5 * 60'000);
    backups.finishRun();

    clock.advance(59'999);
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    clock.advance(1);
    EXPECT_EQ(scheduler->evaluationsRun(), 2);
    clock.advance(60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 3);
    // Both were attempted within the hour: nothing more started.
    EXPECT_EQ(backups.starts.size(), 2);
}

// A second start replaces the probe without adding another wait, or the phones would be checked
// twice a minute.
TEST_F(Scheduler, StartingTwiceRunsOneLoopWithTheLatestProbe)
{
    startLoop();
    scheduler->start([]() -> std::optional<bool> { return true; });
    clock.advance(60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    EXPECT_TRUE(backups.starts.isEmpty()); // the second probe says busy
    EXPECT_EQ(clock.pendingWaits(), 1);
}

// The last pass is not run inside stop but queued, so the count is still 0 right after the call
// and 1 after the drain.
TEST_F(Scheduler, StoppingCutsTheWaitShortWithOneLastPassAndEndsTheLoop)
{
    startLoop();
    clock.advance(30'000);
    scheduler->stop();
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(scheduler->evaluationsRun(), 0);
    drain();
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    clock.advance(10 * 60'000);
    drain();
    EXPECT_EQ(scheduler->evaluationsRun(), 1);

    // A later start makes a new loop.
    startLoop();
    clock.advance(60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 2);
}

// Here the loop isn't waiting, so there is no wait to cut short and no extra pass. The pass under
// way still goes on to B.
TEST_F(Scheduler, StoppingDuringAPassEndsTheLoopWhenThePassEnds)
{
    backups.holdRuns = true;
    startLoop();
    clock.advance(60'000);
    ASSERT_EQ(started(), QStringList { s("A") });
    scheduler->stop();
    drain();
    EXPECT_EQ(scheduler->evaluationsRun(), 1); // no wait was cut short
    backups.finishRun();
    // This one finishes B; it would fail if stopping had ended the pass after A.
    backups.finishRun();
    EXPECT_EQ(clock.pendingWaits(), 0);
    clock.advance(10 * 60'000);
    drain();
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
}

// The new loop begins its wait while the old pass is still open. When that pass ends it must
// notice that its loop is over, or two loops would run side by side.
TEST_F(Scheduler, RestartingDuringAPassLeavesOneLoop)
{
    backups.holdRuns = true;
    startLoop();
    clock.advance(60'000);
    ASSERT_EQ(started(), QStringList { s("A") });
    scheduler->stop();
    startLoop();
    backups.finishRun();
    backups.finishRun();
    // The old loop's pass has ended without waiting again.
    EXPECT_EQ(clock.pendingWaits(), 1);
    clock.advance(60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 2);
    EXPECT_EQ(clock.pendingWaits(), 1);
}

// The phone appears at 50 s, so its pass is due at 70 s. Stopping ends the loop but leaves this
// single pass in place: nothing at 69.999 s, one pass at 70 s and none in the ten minutes after.
TEST_F(Scheduler, APhoneAppearingPassesOnceTwentySecondsLaterEvenAfterStop)
{
    startLoop();
    clock.advance(50'000);
    scheduler->deviceDidChange();
    scheduler->stop();
    drain(); // the stopped loop's last pass
    ASSERT_EQ(scheduler->evaluationsRun(), 1);
    EXPECT_EQ(scheduler->evaluationsScheduled(), 1);
    clock.advance(19'999);
    EXPECT_EQ(scheduler->evaluationsRun(), 1);
    clock.advance(1);
    EXPECT_EQ(scheduler->evaluationsRun(), 2);
    clock.advance(10 * 60'000);
    EXPECT_EQ(scheduler->evaluationsRun(), 2);
}

// Both the loop's wait and the pass for the new phone are pending when the scheduler is destroyed.
// The clock outlives it, so their callbacks must not reach it any more.
TEST_F(Scheduler, AGoneSchedulerRunsNoPendingPass)
{
    startLoop();
    scheduler->deviceDidChange();
    scheduler.reset();
    clock.advance(10 * 60'000);
    drain();
    EXPECT_TRUE(backups.starts.isEmpty());
}

// The refresh list tells how far a pass got: it stays empty if the pass ended before looking at
// the folder, and holds one unforced refresh if the list was out of date.
TEST_F(Scheduler, APassEndsEarlyWithoutStateIntervalPhoneOrAFreshList)
{
    struct Case
    {
        const char *name;
        std::function<void(Scheduler &)> arrange;
        QList<bool> refreshes;
    };
    const QList<Case> cases {
        { "application state gone", [](Scheduler &t) { t.busy.reset(); }, {} },
        { "interval off",
            [](Scheduler &t) {
                // The scanned folder is cleared too, so that a pass looking at the folder before
                // the interval would ask for a refresh and fail the row.
                t.settings->setValue(SettingsKey::autoBackupInterval, s("off"));
                t.backups.scanned.reset();
            },
            {} },
        { "no connected phone", [](Scheduler &t) { t.state = DeviceStates::Disconnected {}; }, {} },
        { "a phone waiting for trust", [](Scheduler &t) { t.state = DeviceStates::Pairing { PairingStep::Trust }; },
            {} },
        { "folder never scanned", [](Scheduler &t) { t.backups.scanned.reset(); }, { false } },
        { "folder changed in the settings", [](Scheduler &t) { t.backups.folder = s("/elsewhere"); }, { false } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler &t = *this;
        // The rows share one fixture, so the state that an earlier row may have changed is put
        // back here. The fake is replaced by assignment and keeps its address.
        t.busy = false;
        t.settings->setValue(SettingsKey::autoBackupInterval, s("daily"));
        t.connect("A", false, false);
        t.backups = FakeBackups();
        t.backupAt("A", 2);
        t.SetUp();
        startLoop();
        // Applied after the loop has started; the clock stands still, so the pass started by hand
        // is the first to see it.
        c.arrange(t);
        EXPECT_TRUE(*pass());
        EXPECT_EQ(t.backups.refreshes, c.refreshes);
        EXPECT_TRUE(t.backups.starts.isEmpty());
        // A pass that ends early leaves no attempt behind, so it doesn't hold the phone back for
        // an hour.
        EXPECT_EQ(scheduler->lastAttempt(s("A")), std::nullopt);
    }
}

// The first pass only asks for a refresh. The test then plays the part of the finished scan by
// setting the scanned folder and the new records.
TEST_F(Scheduler, AfterARescanTheNextPassComparesTheNewFolder)
{
    startLoop();
    backups.folder = s("/elsewhere");
    pass();
    EXPECT_EQ(backups.refreshes, QList<bool> { false });
    EXPECT_TRUE(backups.starts.isEmpty());

    // The new folder holds only a fresh backup of A.
    backups.scanned = backups.folder;
    backups.records.clear();
    backupAt("A", 0);
    pass();
    EXPECT_EQ(started(), QStringList());
    backups.records.clear();
    // Exactly one day old is enough for the daily interval, while the backup made just now was
    // not.
    backupAt("A", 1);
    pass();
    EXPECT_EQ(started(), QStringList { s("A") });
}

// Whether a phone is charging is known only for the connected one. A phone that is merely listed
// on the network therefore counts as not charging and is left out, even when the connected phone
// charges.
TEST_F(Scheduler, ANetworkPhoneGoesOnlyWhileItIsTheConnectedOneAndCharging)
{
    struct Case
    {
        const char *name;
        bool aWireless, aCharging, bWireless;
        QStringList started;
    };
    const QList<Case> cases {
        { "connected on the network, not charging; other cabled", true, false, false, { s("B") } },
        { "connected on the network, charging", true, true, false, { s("A"), s("B") } },
        { "other on the network: never charging", false, true, true, { s("A") } },
        { "both cabled", false, false, false, { s("A"), s("B") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backups.starts.clear();
        // Without this the attempts of the previous row, made at the same clock time, would hold
        // back the phones for an hour.
        settings->remove(SettingsKey::autoBackupAttempts);
        connect("A", c.aWireless, c.aCharging);
        phones = { listed("A", "Ada's iPhone", c.aWireless), listed("B", "Bob's iPhone", c.bWireless) };
        startLoop();
        pass();
        EXPECT_EQ(started(), c.started);
        for (const auto &request : backups.starts)
            EXPECT_EQ(request.isWireless, request.udid == s("A") ? c.aWireless : c.bWireless);
    }
}

// Each of the three holds is enough by itself, though both phones are due.
TEST_F(Scheduler, NothingStartsWhileAnythingHoldsTheApplication)
{
    struct Case
    {
        const char *name;
        std::function<void(Scheduler &)> arrange;
    };
    const QList<Case> cases {
        { "busy", [](Scheduler &t) { t.busy = true; } },
        { "a dialog on screen", [](Scheduler &t) { t.dialogShown = true; } },
        { "a restore or its result", [](Scheduler &t) { t.backups.restoreHolds = true; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier rows set, so that each row tests a single hold.
        busy = false;
        dialogShown = false;
        backups.restoreHolds = false;
        startLoop();
        c.arrange(*this);
        EXPECT_TRUE(*pass());
        EXPECT_TRUE(backups.starts.isEmpty());
        // Being held back doesn't count as an attempt, so the next pass after the hold ends can
        // start the backup at once.
        EXPECT_EQ(scheduler->lastAttempt(s("A")), std::nullopt);
    }
}

// If the attempt were recorded only after a run, one that is declined or fails could be started
// again at every pass.
TEST_F(Scheduler, TheAttemptIsRecordedBeforeTheStartAndCountsWhateverHappens)
{
    std::optional<QDateTime> attemptSeenByService;
    // Reads the attempt from inside the start call, which is the only point where the order of
    // recording and starting shows.
    backups.onStart = [&](const AutoBackupScheduler::StartRequest &request) {
        attemptSeenByService = scheduler->lastAttempt(request.udid);
    };
    // The service declines: the run ends at once and leaves no new phase.
    backups.outcome = OperationPhase::idle();
    phones = { listed("A", "Ada's iPhone") };
    startLoop();
    clock.advance(60'000);
    drain();
    ASSERT_EQ(started(), QStringList { s("A") });
    EXPECT_EQ(attemptSeenByService, clock.now());
    EXPECT_TRUE(notices.posted.isEmpty());

    // Retried only at the first pass an hour after the attempt.
    const QDateTime attempt = clock.now();
    // Lets 59 more passes go by with the phone still due. One more minute makes the hour exact,
    // and 3600 s is already enough.
    clock.advance(59 * 60'000);
    drain();
    EXPECT_EQ(backups.starts.size(), 1);
    clock.advance(60'000);
    drain();
    ASSERT_EQ(backups.starts.size(), 2);
    EXPECT_EQ(scheduler->lastAttempt(s("A")), attempt.addSecs(3600));
}

// The retention is read from the settings when the request is made, and the second phone has no
// name, so its request carries the localised text for an unnamed phone.
TEST_F(Scheduler, TheRequestNamesThePhoneAndTheStoredRetention)
{
    settings->setValue(SettingsKey::backupRetention, 7);
    phones = { listed("A", "Ada's iPhone", false), listed("B", "", false) };
    phones[1].name.reset();
    startLoop();
    pass();
    ASSERT_EQ(backups.starts.size(), 2);
    AutoBackupScheduler::StartRequest expected;
    expected.udid = s("A");
    expected.deviceName = s("Ada's iPhone");
    expected.retention = BackupRetention::Seven;
    EXPECT_EQ(backups.starts[0], expected);
    EXPECT_EQ(backups.starts[0].destination, std::nullopt);
    EXPECT_TRUE(backups.starts[0].automatic);
    EXPECT_EQ(backups.starts[1].deviceName, localized(u"device.switch.unnamed"));
}

// The phone list may lag behind the connection, so the connected phone is added from its device
// information and still goes first.
TEST_F(Scheduler, AConnectedPhoneMissingFromTheListIsBackedUpUnderItsModelName)
{
    phones = { listed("B", "Bob's iPhone") };
    startLoop();
    pass();
    ASSERT_EQ(started(), (QStringList { s("A"), s("B") }));
    ConnectedDevice device = *connectedDevice(state);
    const QString model = DeviceAppearance::resolve(device.info).modelName;
    // An empty model name would let the comparison below pass without showing anything.
    ASSERT_FALSE(model.isEmpty());
    EXPECT_EQ(backups.starts[0].deviceName, model);
}

// The phones are looked at again before each turn: B was listed when the pass began but is gone by
// the time A's backup ends, and the pass goes on with C.
TEST_F(Scheduler, APhoneUnpluggedBeforeItsTurnIsSkipped)
{
    phones = { listed("A", "Ada's iPhone"), listed("B", "Bob's iPhone"), listed("C", "Cy's iPhone") };
    backupAt("C", 3);
    backups.holdRuns = true;
    startLoop();
    const auto finished = pass();
    ASSERT_EQ(started(), QStringList { s("A") });
    // Index 1 is B, removed while A's backup is still open.
    phones.removeAt(1);
    backups.finishRun();
    EXPECT_EQ(started(), (QStringList { s("A"), s("C") }));
    // C's run is held as well, so the pass isn't over until that one finishes too.
    EXPECT_FALSE(*finished);
    backups.finishRun();
    EXPECT_TRUE(*finished);
}

// The interval is read again before each phone. The backup already running is left to finish, but
// B isn't started.
TEST_F(Scheduler, TurningTheIntervalOffMidPassSkipsTheRest)
{
    backups.holdRuns = true;
    startLoop();
    const auto finished = pass();
    ASSERT_EQ(started(), QStringList { s("A") });
    settings->setValue(SettingsKey::autoBackupInterval, s("off"));
    backups.finishRun();
    EXPECT_TRUE(*finished);
    EXPECT_EQ(started(), QStringList { s("A") });
}

TEST_F(Scheduler, ThePhonesNewestStoredBackupDecides)
{
    // A's newest backup is fresh although an old one is listed after it; B
    // has only an old one, though another phone's backup is fresh.
    backups.records.clear();
    // The fresh record comes first on purpose: taking the last one listed would find nine days and
    // start a backup of A.
    backupAt("A", 0);
    backupAt("A", 9);
    backupAt("B", 9);
    backupAt("Z", 0);
    startLoop();
    pass();
    EXPECT_EQ(started(), QStringList { s("B") });
}

// A failed run leaves its folder incomplete, dated by the phone at the start
// of that run, beside the copy kept before it: the phone stays due, and the
// hour between attempts is all that holds the next try back.
TEST_F(Scheduler, AFailedAutomaticBackupIsTriedAgainAfterAnHourNotADay)
{
    // The loop reuses one fixture. A backup 8 days old is past both intervals, so both rounds
    // begin with a phone that is due.
    for (const char *interval : { "daily", "weekly" }) {
        SCOPED_TRACE(interval);
        settings->setValue(SettingsKey::autoBackupInterval, s(interval));
        backups.records.clear();
        backups.starts.clear();
        backupAt("A", 8);
        phones = { listed("A", "Ada's iPhone") };
        backups.outcome = OperationPhase::failed(s("The backup could not be completed."));
        backups.onStart = [this](const AutoBackupScheduler::StartRequest &request) {
            // What the folder holds once the run failed: the live folder the
            // run began, listed as incomplete, and the kept copy.
            backups.records.clear();
            BackupRecord cut;
            cut.id = request.udid;
            cut.udid = request.udid;
            // This flag is what keeps the phone due. If incomplete records counted, the date below
            // would make the backup look fresh and put the next try off by a whole interval.
            cut.isComplete = false;
            cut.date = clock.now();
            BackupRecord copy;
            // The kept copy has an id of its own, so it can be tied to the phone only by its udid.
            copy.id = request.udid + s("-auto-20260101-120000-0A1B2C3D");
            copy.udid = request.udid;
            copy.date = clock.now().addDays(-8);
            backups.records << copy << cut;
        };
        startLoop();
        pass();
        ASSERT_EQ(started(), QStringList { s("A") });
        // The second try then leaves the records as the first one made them.
        backups.onStart = nullptr;

        clock.advance(59 * 60'000);
        drain();
        EXPECT_EQ(backups.starts.size(), 1) << "not within the hour";
        // Brings the time since the attempt to 61 minutes, past the hour.
        clock.advance(2 * 60'000);
        drain();
        EXPECT_EQ(backups.starts.size(), 2) << "again after the hour, though the failed run's folder is dated now";
        scheduler->stop();
        drain();
        // A day goes by so that the attempts recorded in this round are older than an hour when
        // the next interval is tested. They aren't removed from the settings.
        clock.advance(24 * 3600'000);
        drain();
    }
}

// Having no backup doesn't count as an old one: A is passed over although it is connected, while B
// is due after 30 days.
TEST_F(Scheduler, APhoneWithoutAStoredBackupIsNeverBackedUpAutomatically)
{
    backups.records.clear();
    backupAt("B", 30);
    startLoop();
    pass();
    EXPECT_EQ(started(), QStringList { s("B") });
}

// With the backup folder's drive away the list says nothing of the phones'
// backups: no pass starts one, the wait is told once in the log, and once
// the drive is back and its list read the phones due are backed up.
TEST_F(Scheduler, NothingStartsWhileTheBackupDriveIsAwayAndTheReasonIsLogged)
{
    QivoTest::MessageCatcher messages;
    backups.driveAbsent = true;
    // The list is empty as well, and without the absent drive this would look like phones that
    // have never been backed up.
    backups.records.clear();
    startLoop();
    // Three passes find the drive away, but only one warning may come of it.
    for (int i = 0; i < 3; ++i) {
        clock.advance(AutoBackupScheduler::loopIntervalMs);
        drain();
    }
    EXPECT_TRUE(started().isEmpty());
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1) << qPrintable(messages.warnings().join(u'\n'));
    EXPECT_TRUE(messages.warningsIn("qivo.backup").value(0).contains(QLatin1String("not connected")));

    backups.driveAbsent = false;
    // Only A gets a record back, so only A is due once the drive returns.
    backupAt("A", 2);
    clock.advance(AutoBackupScheduler::loopIntervalMs);
    drain();
    EXPECT_EQ(started(), QStringList { s("A") });
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
    scheduler->stop();
    drain();
}

// The notice has a localised title with the phone's name, and its body is the second part of the
// success summary or the failure message. A phase that is neither success nor failure posts
// nothing.
TEST_F(Scheduler, TheOutcomeIsNoticedOnlyWhenTheApplicationIsNotInFront)
{
    struct Case
    {
        const char *name;
        bool active;
        OperationPhase outcome;
        QList<Notice> posted;
    };
    const QString name = s("Ada's iPhone");
    const QList<Case> cases {
        { "in front, succeeded", true, OperationPhase::succeeded({ s("Done"), s("1,024 files") }), {} },
        { "in front, failed", true, OperationPhase::failed(s("The phone is locked.")), {} },
        { "behind, succeeded", false, OperationPhase::succeeded({ s("Done"), s("1,024 files") }),
            { { localized(u"autoBackup.notify.done", name), s("1,024 files") } } },
        { "behind, failed", false, OperationPhase::failed(s("The phone is locked.")),
            { { localized(u"autoBackup.notify.failed", name), s("The phone is locked.") } } },
        { "behind, still running", false, OperationPhase::running(), {} },
        { "behind, idle", false, OperationPhase::idle(), {} },
    };
    phones = { listed("A", "Ada's iPhone") };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notices.posted.clear();
        // Each row needs a real start, and the attempt of the row before would prevent one.
        settings->remove(SettingsKey::autoBackupAttempts);
        active = c.active;
        backups.outcome = c.outcome;
        startLoop();
        pass();
        // Shows that a backup did run, so an empty list of notices means silence and not a skipped
        // phone.
        ASSERT_EQ(started().size(), 1);
        backups.starts.clear();
        EXPECT_EQ(notices.posted, c.posted);
    }
    // Guards the rows above: if the translation had no place for the name, expected and posted
    // titles would still agree.
    EXPECT_TRUE(localized(u"autoBackup.notify.done", name).contains(name));
}

// The connected phone moves to the front and the others keep their order.
TEST_F(Scheduler, CandidatesPutTheConnectedPhoneFirstAndOnce)
{
    ConnectedDevice device = *connectedDevice(state);
    const QString model = DeviceAppearance::resolve(device.info).modelName;
    const PhoneSummary a = listed("A", "Ada's iPhone"), b = listed("B", "Bob's iPhone"), c = listed("C", "Cy");
    PhoneSummary made;
    made.udid = s("A");
    made.name = model;
    made.productType = s("iPhone14,2");
    made.isWireless = true;
    // The device is on the network while the listed entry for A is cabled. The first two rows
    // therefore show that a listed phone is used as the list has it, and only the made-up entry
    // takes its connection from the device.
    device.isWireless = true;
    struct Case
    {
        const char *name;
        QList<PhoneSummary> phones, candidates;
    };
    const QList<Case> cases {
        { "listed in the middle", { b, a, c }, { a, b, c } },
        { "listed first", { a, b }, { a, b } },
        { "not listed", { c, b }, { made, c, b } },
        { "nothing listed", {}, { made } },
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(AutoBackupScheduler::candidatePhones(cs.phones, device), cs.candidates);
    }
}

// Unlike the run records, the attempts are plain numbers. One value that isn't a number makes the
// whole map unreadable, so the good time for A is lost with it.
TEST_F(Scheduler, AttemptsAreAMapOfSecondsSince1970ReadWholeAndReplacedWhenUnreadable)
{
    scheduler->recordAttempt(s("A"));
    const QVariantMap written = settings->value(SettingsKey::autoBackupAttempts).toMap();
    // The clock's milliseconds are divided by 1000 as a double, so fractions of a second are kept.
    EXPECT_DOUBLE_EQ(written.value(s("A")).toDouble(), double(clock.now().toMSecsSinceEpoch()) / 1000.0);
    EXPECT_EQ(scheduler->lastAttempt(s("A")), clock.now());
    EXPECT_EQ(scheduler->lastAttempt(s("B")), std::nullopt);

    struct Case
    {
        const char *name;
        QVariant stored;
    };
    // QVariant could turn the text "1000" into a number, so rejecting it takes a look at the
    // stored type and not just an attempt to convert it.
    QVariantMap withText { { s("A"), 1.0e9 }, { s("B"), s("1000") } };
    QVariantMap withList { { s("A"), 1.0e9 }, { s("B"), QVariantList {} } };
    const QList<Case> cases {
        { "a text among the numbers", withText },
        { "a list among the numbers", withList },
        { "not a map", s("A") },
        { "a list", QVariantList { 1.0e9 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings->setValue(SettingsKey::autoBackupAttempts, c.stored);
        EXPECT_EQ(scheduler->lastAttempt(s("A")), std::nullopt);
        scheduler->recordAttempt(s("C"));
        // Recording starts a new map with C alone, so unreadable contents are gone after the next
        // attempt.
        EXPECT_EQ(settings->value(SettingsKey::autoBackupAttempts).toMap().keys(), QStringList { s("C") });
    }

    // Whole-number seconds, as another writer may store them, read too.
    settings->setValue(SettingsKey::autoBackupAttempts, QVariantMap { { s("A"), qint64(1'000'000'000) } });
    EXPECT_EQ(scheduler->lastAttempt(s("A")), QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC));
}
