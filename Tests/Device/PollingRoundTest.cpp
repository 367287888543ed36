// SPDX-License-Identifier: GPL-3.0-or-later
// Polling rounds of the device coordinator, stepped by hand over fake device
// functions and a fake clock.
#include "FakeDevices.h"
#include "MessageCatcher.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

using Listed = DeviceCoordinator::ListedPhone;

// One-letter UDIDs keep the call log and the state names short, as in "read A usb".
const QString udidA = QStringLiteral("A");
const QString udidB = QStringLiteral("B");

// The second member of a listed phone tells the connection: false here for a cable, true in
// network() below. The same flag later decides between "usb" and "network" in the expected texts.
Listed cable(const QString &udid)
{
    return { udid, false };
}
Listed network(const QString &udid)
{
    return { udid, true };
}

// "none", "pairing trust", "A usb", "A network".
QString describe(const DeviceState &state)
{
    // A connected device is looked for first, and its suffix comes from isWireless of the device
    // that was read, not from the listing. A state that is neither connected nor pairing falls
    // through to "none" at the end.
    if (const ConnectedDevice *device = connectedDevice(state))
        return device->info.udid + (device->isWireless ? QStringLiteral(" network") : QStringLiteral(" usb"));
    if (const auto *pairing = std::get_if<DeviceStates::Pairing>(&state)) {
        switch (pairing->step) {
        case PairingStep::Unlock:
            return QStringLiteral("pairing unlock");
        case PairingStep::Trust:
            return QStringLiteral("pairing trust");
        case PairingStep::Denied:
            return QStringLiteral("pairing denied");
        }
    }
    return QStringLiteral("none");
}

// Wraps a step as the result of a read, so that a table row can give a phone that answers with a
// pairing prompt in place of its data.
DeviceRead pairing(PairingStep step)
{
    return DeviceReads::Pairing { step };
}

// Each test drives a real coordinator through pollOnce or its public calls. The fake answers its
// device functions and logs them, and the tests compare that log, the state and the reported
// changes.
class CoordinatorTest : public ::testing::Test
{
public:
    // The table tests call this again for each case, so it must bring back a full fresh start. The
    // old coordinator works through functions taken from fake, so it goes before fake is replaced,
    // and the new one is built last from the new fake.
    void SetUp() override
    {
        coordinator.reset();
        fake = FakeDevices();
        changes.clear();
        makeCoordinator();
    }
    // Kept apart from SetUp so that a test can first change what the fake has stored and then
    // build a second coordinator that starts from it.
    void makeCoordinator()
    {
        coordinator = std::make_unique<DeviceCoordinator>(fake.functions(), ScreenPictureStore());
        // Records each reported UDID in order, with an empty optional written as "none". A phone
        // that goes and comes back therefore shows as A, none, A.
        coordinator->onDeviceChange
            = [this](const std::optional<QString> &udid) { changes.append(udid.value_or(QStringLiteral("none"))); };
    }
    // The device reads a round made, leaving out the follow-ups.
    QStringList roundReads()
    {
        // Taking the calls also empties the log, so each call of this method sees only what
        // happened since the last one. Calls such as "find", "cable A", "wallpaper A" and "photos
        // A" are dropped; a test that cares about them compares takeCalls() itself.
        QStringList reads;
        for (const QString &call : fake.takeCalls()) {
            if (call.startsWith(QLatin1String("read ")) || call.startsWith(QLatin1String("summary ")))
                reads.append(call);
        }
        return reads;
    }

    // Declared before coordinator and so destroyed after it, because the coordinator uses this
    // object's functions.
    FakeDevices fake;
    std::unique_ptr<DeviceCoordinator> coordinator;
    QStringList changes;
};

// One round: the world as it stands at that moment and what the round must make of it. Listing and
// reads replace those of the step before, so nothing carries over except what the coordinator
// remembers.
struct Step
{
    // Counted from the start of the scenario and not from the step before: steps at 2 and 12 are
    // ten seconds apart.
    qint64 at; // seconds since the first round
    QList<Listed> listed;
    // A listed phone without an entry here stands for one that cannot be read.
    std::map<QString, DeviceRead> reads;
    // Exact and in order. An empty list means that the round must not read at all, which is how
    // the waiting times are checked.
    QStringList expectedReads;
    // In the words of describe(), taken after the round has ended.
    const char *expectedState;
};

struct Scenario
{
    const char *name;
    QList<Step> steps;
    // All changes of the whole scenario, including a passing "none" between two phones. A round
    // that reads again but keeps the same phone adds no entry.
    QStringList expectedChanges;
};

} // namespace

// The times sit on both sides of two limits. A connected phone is read again 15 s after its last
// read: not at 14, but at 15. A missing network phone is kept for less than 10 s, counted from the
// first round that missed it: missed at 2, it is still current at 11 and gone at 12.
TEST_F(CoordinatorTest, PollingScenarios)
{
    // Several rows show a read that does not wait for the 15 s: a phone still pairing is read in
    // each round, and one that moves between network and cable is read at once, with no change
    // reported since its UDID is the same. When a missing network phone is given up while another
    // is listed, the same round goes on to read the other, so the changes run A, none, B.
    const Scenario scenarios[] = {
        { "plug in and stay",
            { { 0, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" },
                { 2, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, {}, "A usb" },
                { 14, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, {}, "A usb" },
                { 15, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" } },
            { udidA } },
        { "trust pending, then trusted",
            { { 0, { cable(udidA) }, { { udidA, pairing(PairingStep::Trust) } }, { QStringLiteral("read A usb") },
                  "pairing trust" },
                { 2, { cable(udidA) }, { { udidA, pairing(PairingStep::Trust) } }, { QStringLiteral("read A usb") },
                    "pairing trust" },
                { 4, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" } },
            { udidA } },
        { "trusted, then a pairing prompt for the same phone",
            { { 0, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" },
                { 15, { cable(udidA) }, { { udidA, pairing(PairingStep::Unlock) } }, { QStringLiteral("read A usb") },
                    "pairing unlock" },
                { 17, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" } },
            { udidA, QStringLiteral("none"), udidA } },
        { "unplugged",
            { { 0, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" },
                { 2, {}, {}, {}, "none" },
                { 4, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" } },
            { udidA, QStringLiteral("none"), udidA } },
        { "unreadable changes nothing, also not a connected phone",
            { { 0, { cable(udidA) }, {}, { QStringLiteral("read A usb") }, "none" },
                { 2, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" },
                { 17, { cable(udidA) }, {}, { QStringLiteral("read A usb") }, "A usb" } },
            { udidA } },
        { "network phone missing for 9 s stays current",
            { { 0, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, { QStringLiteral("read A network") },
                  "A network" },
                { 2, {}, {}, {}, "A network" }, { 11, {}, {}, {}, "A network" },
                { 12, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, {}, "A network" } },
            { udidA } },
        { "network phone missing for 10 s is let go",
            { { 0, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, { QStringLiteral("read A network") },
                  "A network" },
                { 2, {}, {}, {}, "A network" }, { 12, {}, {}, {}, "none" } },
            { udidA, QStringLiteral("none") } },
        { "network phone missing while another is listed",
            { { 0, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, { QStringLiteral("read A network") },
                  "A network" },
                { 2, { cable(udidB) }, { { udidB, deviceRead(udidB) } }, {}, "A network" },
                { 12, { cable(udidB) }, { { udidB, deviceRead(udidB) } }, { QStringLiteral("read B usb") }, "B usb" } },
            { udidA, QStringLiteral("none"), udidB } },
        { "a cable phone missing is let go at once",
            { { 0, { cable(udidA) }, { { udidA, deviceRead(udidA) } }, { QStringLiteral("read A usb") }, "A usb" },
                { 2, {}, {}, {}, "none" } },
            { udidA, QStringLiteral("none") } },
        { "the same phone moves from network to cable and back",
            { { 0, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, { QStringLiteral("read A network") },
                  "A network" },
                { 2, { cable(udidA) }, { { udidA, deviceRead(udidA, false) } }, { QStringLiteral("read A usb") },
                    "A usb" },
                { 4, { network(udidA) }, { { udidA, deviceRead(udidA, true) } }, { QStringLiteral("read A network") },
                    "A network" } },
            { udidA } },
        { "nothing connected: the first cable phone is chosen",
            { { 0, { cable(udidB), network(udidA) },
                { { udidA, deviceRead(udidA, true) }, { udidB, deviceRead(udidB) } },
                { QStringLiteral("summary A"), QStringLiteral("read B usb") }, "B usb" } },
            { udidB } },
    };
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // The test framework runs SetUp once per test, not per table row. Without this call a
        // scenario would inherit the phone, the read times and the changes of the one before.
        SetUp();
        // Taken after SetUp, which replaces the fake and its clock.
        const QDateTime start = fake.clock;
        for (const Step &step : scenario.steps) {
            SCOPED_TRACE(step.at);
            fake.clock = start.addSecs(step.at);
            fake.listed = step.listed;
            fake.reads = step.reads;
            // With nothing held back the fake answers at once, so the round is over when this
            // returns. The state can be compared directly and isPolling() must be false again.
            coordinator->pollOnce();
            // Has to run in each step even when no read is expected, since it also clears the log
            // for the next one.
            EXPECT_EQ(roundReads(), step.expectedReads);
            EXPECT_EQ(describe(coordinator->state()), QLatin1String(step.expectedState));
            EXPECT_FALSE(coordinator->isPolling());
        }
        EXPECT_EQ(changes, scenario.expectedChanges);
    }
}

TEST_F(CoordinatorTest, UnchangedReadNotifiesNobody)
{
    // The photo size that the first round's follow-up picks up; it comes back below as the value
    // that must survive a later read.
    fake.photoUsage = 1000;
    fake.listed = { cable(udidA) };
    fake.reads = { { udidA, deviceRead(udidA) } };
    // Connects the phone before the spies exist, so their counts start at zero and cover only the
    // later rounds.
    coordinator->pollOnce();
    QSignalSpy state(coordinator.get(), &DeviceCoordinator::stateChanged);
    QSignalSpy connection(coordinator.get(), &DeviceCoordinator::connectionIDChanged);
    QSignalSpy phones(coordinator.get(), &DeviceCoordinator::phonesChanged);
    const QUuid connectionID = coordinator->connectionID();

    // Fifteen seconds make the full read due. With less, the round would skip the read and the
    // zero counts would prove nothing.
    fake.advance(15);
    coordinator->pollOnce();
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(phones.count(), 0);

    // Two fields differ from the first read, but only the battery level may reach the state. That
    // gives one stateChanged, while photoBytes stays 1000 and not 5.
    ConnectedDevice changed = phoneDevice(udidA);
    changed.battery->currentCapacity = 79;
    changed.storage->photoBytes = 5; // the size read earlier wins over the read's
    fake.reads = { { udidA, DeviceReads::Device { changed } } };
    fake.advance(15);
    // Drops the calls of the earlier rounds, follow-ups included, so that the exact comparison
    // below covers this round alone.
    fake.takeCalls();
    coordinator->pollOnce();
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(connectedDevice(coordinator->state())->storage->photoBytes, 1000);
    // The connection ID belongs to the stay of the phone and not to a single read: new data for
    // the same phone leaves it as it was.
    EXPECT_EQ(connection.count(), 0);
    EXPECT_EQ(coordinator->connectionID(), connectionID);
    EXPECT_EQ(changes, QStringList { udidA });
    // Compares the whole log because roundReads() would hide the very calls that must be absent,
    // the wallpaper and photo follow-ups.
    EXPECT_EQ(fake.takeCalls(),
        (QStringList { QStringLiteral("cable A"), QStringLiteral("find"), QStringLiteral("read A usb") }))
        << "a fresh read of the same phone starts no follow-up";
}

TEST_F(CoordinatorTest, OnePhoneGetsItsNameFromItsReadAndIsNeverAskedForASummary)
{
    fake.listed = { cable(udidA) };
    fake.reads = { { udidA, deviceRead(udidA, false, QStringLiteral("Anna's")) } };
    coordinator->pollOnce();
    // The list is compared exactly, so a "summary A" beside the read would fail here.
    EXPECT_EQ(roundReads(), QStringList { QStringLiteral("read A usb") });
    ASSERT_EQ(coordinator->phones().size(), 1);
    EXPECT_EQ(coordinator->phones().first().name, QStringLiteral("Anna's"));
    EXPECT_EQ(coordinator->phones().first().productType, QStringLiteral("iPhone15,2"));
}

// The rounds fall at 0, 14, 15 and 30 s. B is asked at 0, and again at 15 because it still has no
// name. At 30 the interval has passed once more, but B now has a name, so only A's own read is
// left.
TEST_F(CoordinatorTest, SummariesOfOtherPhonesAtMostEvery15Seconds)
{
    fake.listed = { cable(udidA), cable(udidB) };
    fake.reads = { { udidA, deviceRead(udidA) } };
    // The first answer carries a model but no name; the second, below, a name but no model. The
    // summary kept for B has to merge them field by field instead of being replaced.
    fake.summaries[udidB] = { std::nullopt, QStringLiteral("iPhone12,1") };
    coordinator->pollOnce();
    EXPECT_EQ(roundReads(), (QStringList { QStringLiteral("summary B"), QStringLiteral("read A usb") }));
    EXPECT_EQ(coordinator->phones().at(1).productType, QStringLiteral("iPhone12,1"));

    // One second short of the limit for both phones: neither B's summary nor A's full read is due.
    fake.advance(14);
    coordinator->pollOnce();
    EXPECT_EQ(roundReads(), QStringList());
    fake.advance(1);
    fake.summaries[udidB] = { QStringLiteral("Bob's"), std::nullopt };
    coordinator->pollOnce();
    EXPECT_EQ(roundReads(), (QStringList { QStringLiteral("summary B"), QStringLiteral("read A usb") }));
    EXPECT_EQ(coordinator->phones().at(1).name, QStringLiteral("Bob's"));
    EXPECT_EQ(coordinator->phones().at(1).productType, QStringLiteral("iPhone12,1")) << "a missing model keeps the old";

    fake.advance(15);
    coordinator->pollOnce();
    EXPECT_EQ(roundReads(), QStringList { QStringLiteral("read A usb") }) << "a named phone is not asked again";
}

TEST_F(CoordinatorTest, SwitchingToAnotherPhone)
{
    fake.listed = { cable(udidA), cable(udidB) };
    fake.reads = { { udidA, deviceRead(udidA) }, { udidB, deviceRead(udidB) } };
    coordinator->pollOnce();
    ASSERT_EQ(describe(coordinator->state()), QStringLiteral("A usb"));
    roundReads();

    // Neither call may store a preference or begin a switch: the first phone is already current,
    // the second is not in the listing.
    coordinator->switchToPhone(udidA);
    coordinator->switchToPhone(QStringLiteral("not-listed"));
    EXPECT_TRUE(fake.preferredWrites.isEmpty()) << "the current phone or an unlisted one changes nothing";
    EXPECT_FALSE(coordinator->switchingTo());

    QSignalSpy opening(coordinator.get(), &DeviceCoordinator::openingPhoneChanged);
    // Holding the read stops the switch halfway, which is the only way to see the state between
    // the two phones.
    fake.readHeld.hold = true;
    // The switch sets its own work going; no pollOnce() is needed. The preference is written at
    // once, before it is known whether the phone can be read.
    coordinator->switchToPhone(udidB);
    EXPECT_EQ(fake.preferredWrites, QStringList { udidB });
    EXPECT_EQ(coordinator->preferredUDID(), udidB);
    EXPECT_EQ(coordinator->requestedUDID(), udidB);
    ASSERT_TRUE(coordinator->switchingTo());
    EXPECT_EQ(coordinator->connectingPhone()->udid, udidB);
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("none"))
        << "the old phone goes before the new one is read";

    // Hands the held read its result, and the rest of the switch runs before this returns. The
    // request, the switching mark and the opening phone are then all cleared.
    fake.readHeld.release(deviceRead(udidB));
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("B usb"));
    EXPECT_FALSE(coordinator->requestedUDID());
    EXPECT_FALSE(coordinator->switchingTo());
    EXPECT_FALSE(coordinator->openingPhone());
    EXPECT_GE(opening.count(), 2) << "set when the switch began, cleared when it ended";
    EXPECT_EQ(changes, (QStringList { udidA, QStringLiteral("none"), udidB }));

    // The next round keeps udidB: the connected phone comes before the first listed.
    fake.readHeld.hold = false;
    fake.advance(2);
    coordinator->pollOnce();
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("B usb"));
}

// A network phone chosen by hand that cannot be read, beside a cable
// phone: while it is opened it is the phone announced, never the cable one;
// once its read failed it is the unopened phone with the read's cause, the
// later rounds keep it so, and choosing the cable phone ends it.
TEST_F(CoordinatorTest, ASwitchToAnUnreadablePhoneEndsNamingThatPhone)
{
    // B is on the network beside a cable phone, so a choice made without the user's request would
    // fall on A. That makes any slip back to the automatic choice visible.
    fake.listed = { cable(udidA), network(udidB) };
    const DeviceError cut { DeviceError::Kind::ConnectionLost, QStringLiteral("lockdownd_client_new_with_handshake"),
        -8, {} };
    // B stays unreadable in this map too, so a later round that tries it again gets the same
    // failure as the held read.
    fake.reads = { { udidA, deviceRead(udidA) }, { udidB, DeviceReads::Unreadable { cut } } };
    coordinator->pollOnce();
    ASSERT_EQ(describe(coordinator->state()), QStringLiteral("A usb"));

    fake.readHeld.hold = true;
    coordinator->switchToPhone(udidB);
    ASSERT_TRUE(coordinator->connectingPhone());
    EXPECT_EQ(coordinator->connectingPhone()->udid, udidB);
    fake.readHeld.release(DeviceReads::Unreadable { cut });
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("none"));
    EXPECT_FALSE(coordinator->connectingPhone()) << "not the cable phone: nothing is being opened";
    ASSERT_TRUE(coordinator->unopenedPhone());
    EXPECT_EQ(coordinator->unopenedPhone()->phone.udid, udidB);
    // The whole error is compared, so the cause from the read must arrive unchanged.
    EXPECT_EQ(coordinator->unopenedPhone()->error, cut);

    fake.readHeld.hold = false;
    // Three rounds in which A is listed and readable all the while. The failed choice must still
    // hold, with no phone shown as being opened in its place.
    for (int round = 0; round < 3; ++round) {
        fake.advance(2);
        coordinator->pollOnce();
        ASSERT_TRUE(coordinator->unopenedPhone()) << round;
        EXPECT_FALSE(coordinator->connectingPhone()) << round;
    }

    // Nothing is held any more, so this switch has finished when the call returns: the failure is
    // cleared and A is connected without another pollOnce().
    coordinator->switchToPhone(udidA);
    EXPECT_FALSE(coordinator->unopenedPhone());
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("A usb"));
}

TEST_F(CoordinatorTest, SwitchToAPhoneUnpluggedBeforeTheRoundIsAbandoned)
{
    fake.listed = { cable(udidA), cable(udidB) };
    fake.reads = { { udidA, deviceRead(udidA) }, { udidB, deviceRead(udidB) } };
    coordinator->pollOnce();
    // Holds the listing this time and not the read, so the chosen phone can vanish between the
    // request and the round that would serve it.
    fake.findHeld.hold = true;
    coordinator->switchToPhone(udidB);
    // The listing comes back without B. The request must be dropped with it, or it would wait for
    // a phone that is gone; A ends up as the connected phone.
    fake.findHeld.release({ { cable(udidA) } });
    EXPECT_FALSE(coordinator->requestedUDID());
    EXPECT_FALSE(coordinator->switchingTo());
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("A usb"));
}

TEST_F(CoordinatorTest, ThePreferredPhoneIsChosenWhenNothingIsConnected)
{
    // SetUp has already built a coordinator without this preference, so it is built again for the
    // stored value to count. A is listed first and also on a cable, so ending with B shows that
    // the preference comes before the order of the listing.
    fake.storedPreferred = udidB;
    makeCoordinator();
    fake.listed = { cable(udidA), cable(udidB) };
    fake.reads = { { udidA, deviceRead(udidA) }, { udidB, deviceRead(udidB) } };
    coordinator->pollOnce();
    EXPECT_EQ(describe(coordinator->state()), QStringLiteral("B usb"));
}

// A stop can fall into either wait of a round, for the listing or for the read. In both cases the
// answer that arrives afterwards must leave no state and report no change.
TEST_F(CoordinatorTest, StopDuringAReadDropsItsResult)
{
    const struct
    {
        const char *name;
        bool holdListing;
    } cases[] = { { "stopped while listing", true }, { "stopped while reading", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake.listed = { cable(udidA) };
        fake.reads = { { udidA, deviceRead(udidA) } };
        // Exactly one of the two is held in each case, so the round stops at a known point and
        // isPolling() is true when pollOnce() returns.
        fake.findHeld.hold = c.holdListing;
        fake.readHeld.hold = !c.holdListing;
        coordinator->pollOnce();
        EXPECT_TRUE(coordinator->isPolling());
        // Kept to show that stop() gives the coordinator a new runtime ID while the round's answer
        // is still outstanding.
        const QUuid runtime = coordinator->runtimeID();
        coordinator->stop();
        EXPECT_NE(coordinator->runtimeID(), runtime);
        // The late answer is a good one, with a listed and readable phone. Without the stop it
        // would have carried on to a connected A.
        if (c.holdListing)
            fake.findHeld.release({ fake.listed });
        else
            fake.readHeld.release(deviceRead(udidA));
        EXPECT_EQ(describe(coordinator->state()), QStringLiteral("none"));
        EXPECT_FALSE(coordinator->isPolling());
        EXPECT_TRUE(changes.isEmpty());
        fake.findHeld.hold = fake.readHeld.hold = false;
    }
}

TEST_F(CoordinatorTest, RefreshNowWhileARoundRunsReadsInTheNextRound)
{
    fake.listed = { cable(udidA) };
    fake.reads = { { udidA, deviceRead(udidA) } };
    coordinator->pollOnce();
    // Makes the full read due, so that the second round really gets as far as the held read.
    fake.advance(15);
    fake.readHeld.hold = true;
    coordinator->pollOnce(); // now waiting for its full read
    fake.takeCalls();
    bool refreshed = false;
    // The request arrives while a read is under way. That read began before the request, so it
    // cannot count as the fresh one: the force flag has to outlast this round, and the future must
    // wait for the next.
    coordinator->refreshNow().then([&] { refreshed = true; });
    EXPECT_TRUE(coordinator->forceReread());
    EXPECT_EQ(fake.takeCalls(), (QStringList { QStringLiteral("wallpaper A"), QStringLiteral("photos A") }))
        << "the wallpaper and photo refreshes run at once";
    fake.readHeld.release(deviceRead(udidA));
    EXPECT_TRUE(coordinator->forceReread()) << "the running round was not the forced read";
    fake.readHeld.hold = false;
    // Only two seconds later, far below the 15 s limit, so the read in this round can come from
    // the force flag alone. It also clears the flag.
    fake.advance(2);
    coordinator->pollOnce();
    EXPECT_EQ(roundReads(), QStringList { QStringLiteral("read A usb") });
    EXPECT_FALSE(coordinator->forceReread());
    QCoreApplication::processEvents();
    EXPECT_TRUE(refreshed);
}

TEST_F(CoordinatorTest, PollingLoopRestsTwoSecondsBetweenRoundsUntilStopped)
{
    fake.listed = { cable(udidA) };
    fake.reads = { { udidA, deviceRead(udidA) } };
    // The second start must not add a second loop. Two loops would leave two waits in scheduled
    // and two "find" calls in the log.
    coordinator->startPolling();
    coordinator->startPolling();
    EXPECT_TRUE(coordinator->isPollingStarted());
    QCoreApplication::processEvents();
    ASSERT_EQ(fake.scheduled.size(), 1u) << "one loop, sleeping after its first round";
    // Counted in the log without emptying it, so the numbers are running totals: 1 after the first
    // round, 2 after the wake, and still 2 after the stop.
    EXPECT_EQ(fake.calls.count(QStringLiteral("find")), 1);
    // Ends the loop's wait by hand, so no real time passes. The loop runs one round and then goes
    // back to waiting, which leaves one entry in scheduled again.
    fake.wake();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.calls.count(QStringLiteral("find")), 2);
    ASSERT_EQ(fake.scheduled.size(), 1u);
    coordinator->stop();
    EXPECT_FALSE(coordinator->isPollingStarted());
    // The wait begun before the stop is still there and is woken after it. The loop has to notice
    // the stop on waking: no further round and no new wait.
    fake.wake();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.calls.count(QStringLiteral("find")), 2) << "a stopped loop runs no round";
    EXPECT_TRUE(fake.scheduled.empty());
}

// A connecting phone is one that is listed but neither connected nor asking for pairing. The first
// two cases give no reads, so the phones stay unread; the cable phone is named although the
// network phone is listed before it.
TEST_F(CoordinatorTest, ConnectingPhone)
{
    const struct
    {
        const char *name;
        QList<Listed> listed;
        std::map<QString, DeviceRead> reads;
        std::optional<QString> expected;
    } cases[] = {
        { "network then cable phone", { network(udidA), cable(udidB) }, {}, udidB },
        { "only a network phone", { network(udidA) }, {}, udidA },
        { "nothing listed", {}, {}, std::nullopt },
        { "pairing", { cable(udidA) }, { { udidA, pairing(PairingStep::Trust) } }, std::nullopt },
        { "connected", { cable(udidA) }, { { udidA, deviceRead(udidA) } }, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake.listed = c.listed;
        fake.reads = c.reads;
        coordinator->pollOnce();
        const std::optional<PhoneSummary> phone = coordinator->connectingPhone();
        // Reduced to its UDID so that "no phone" and "which phone" fit in one comparison.
        EXPECT_EQ(phone ? std::optional<QString>(phone->udid) : std::nullopt, c.expected);
    }
}

TEST_F(CoordinatorTest, ThePhoneServiceStateIsKeptAndWarnedOncePerChange)
{
    using Service = DeviceCoordinator::PhoneService;
    QSignalSpy changed(coordinator.get(), &DeviceCoordinator::phoneServiceChanged);
    QivoTest::MessageCatcher messages;
    // The rows are one continuous run on the same coordinator, without SetUp in between, and the
    // counts are running totals. A repeated service state adds nothing. The return to Answering
    // raises the changes from 2 to 3 but leaves the warnings at 2, since it is good news.
    const struct
    {
        Service service;
        QList<Listed> listed;
        int expectedWarnings; // in the device category so far
        int expectedChanges;
        const char *expectedState;
    } rounds[] = {
        { Service::Answering, { cable(udidA) }, 0, 0, "A usb" },
        { Service::NoSocket, {}, 1, 1, "none" },
        { Service::NoSocket, {}, 1, 1, "none" },
        { Service::Refusing, {}, 2, 2, "none" },
        { Service::Refusing, {}, 2, 2, "none" },
        { Service::Answering, {}, 2, 3, "none" },
        { Service::Answering, { cable(udidA) }, 2, 3, "A usb" },
    };
    fake.reads = { { udidA, deviceRead(udidA) } };
    for (const auto &r : rounds) {
        fake.service = r.service;
        fake.listed = r.listed;
        coordinator->pollOnce();
        EXPECT_EQ(coordinator->phoneService(), r.service);
        EXPECT_EQ(messages.warningsIn("qivo.device").size(), r.expectedWarnings);
        EXPECT_EQ(changed.size(), r.expectedChanges);
        EXPECT_EQ(describe(coordinator->state()), QLatin1String(r.expectedState));
    }
    // One text for each failing state, in the order they occurred, which shows that the two causes
    // are told apart in the log.
    const QStringList warnings = messages.warningsIn("qivo.device");
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(QLatin1String("not running (no socket at"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].contains(QLatin1String("refuses connections"))) << warnings[1].toStdString();
}
