// SPDX-License-Identifier: GPL-3.0-or-later
// The device session's blocking reads and commands against the virtual phone.
#include "Device/ConnectedDeviceReader.h"
#include "Device/DeviceCommands.h"
#include "Device/DeviceCoordinator.h"
#include "Device/DeviceListing.h"
#include "Device/DiagnosticsRelay.h"
#include "DeviceServices/ScreenCapture.h"
#include "Platform/Workers/Workers.h"

#include "DeadSocket.h"
#include "LongNames.h"
#include "MessageCatcher.h"
#include "VirtualPhone/Harness.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qivo;
using VirtualPhone::Harness;
using VirtualPhone::Phone;
using VirtualPhone::Transport;
namespace Services = VirtualPhone::Services;

namespace {

// Service names are held as QString because the phone's request log is looked up by QString, while
// the Services constants go through QLatin1String first.
const QString lockdownService = QLatin1String(Services::lockdown);
const QString diagnosticsService = QLatin1String(Services::diagnostics);
const QString companionService = QLatin1String(Services::companion);

// Each test gets a fresh fixture, so faults, pairing state, cached watch counts and the clock
// start anew. Tests steer the phone through phone() and harness, run the code under test, then
// compare its result or the requests the phone logged.
class PhoneSessionTest : public ::testing::Test
{
public:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // harness that did not come up.
    void SetUp() override { ASSERT_TRUE(harness.isReady()); }
    Phone &phone() { return harness.phone(); }
    QString udid() { return phone().udid(); }
    // A host the phone has never seen: no pair record anywhere.
    void forgetThisHost()
    {
        harness.daemon().removePairRecord(udid());
        phone().forgetHosts();
    }
    // Every read made through this helper shares the fixture's watch cache, and with it the
    // settable clock. Two reads in one test can therefore give one watch request. The wireless
    // flag is only passed on; it does not change how the phone is attached.
    DeviceRead read(bool wireless = false)
    {
        ConnectedDeviceReader::ReadOptions options;
        options.watches = &watches;
        return ConnectedDeviceReader::readConnectedDevice(udid(), wireless, options);
    }
    // The check is an EXPECT because ASSERT macros need a function returning void. After a failed
    // read the caller gets a default device, so its own checks fail too but nothing is
    // dereferenced.
    ConnectedDevice readDevice(bool wireless = false)
    {
        const DeviceRead outcome = read(wireless);
        // get_if gives null when the variant holds another alternative. The pointer refers into
        // outcome, so the device is copied out before outcome ends.
        const auto *device = std::get_if<DeviceReads::Device>(&outcome);
        EXPECT_TRUE(device) << "the phone was not read";
        return device ? device->device : ConnectedDevice {};
    }
    // Requests come back in the order the phone logged them. They include everything logged since
    // the last clearReceived(), so a test that counts requests clears the log after its setup, or
    // counts from the start of the test.
    QList<VirtualPhone::Received> received(const QString &service, const QString &command)
    {
        QList<VirtualPhone::Received> matching;
        for (const auto &request : phone().received(service)) {
            if (request.command == command)
                matching.append(request);
        }
        return matching;
    }

    // A fixed instant that tests move by assignment, so cache expiry is checked without waiting.
    QDateTime clock = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    // The lambda reads clock at each call, so a new time takes effect at once. Members are
    // initialised in declaration order: clock has to stand above this member so that it holds a
    // value before the cache could ask for it.
    ConnectedDeviceReader::PairedWatchCache watches { [this] { return clock; } };
    Harness harness;
};

// Reduces a read outcome to one word, so tables can hold plain strings and a failed comparison
// prints readable text. The two plain alternatives are ruled out first; only then is the pairing
// step fetched, since std::get throws when the variant holds something else.
QString outcomeName(const DeviceRead &read)
{
    if (std::holds_alternative<DeviceReads::Device>(read))
        return QStringLiteral("device");
    if (std::holds_alternative<DeviceReads::Unreadable>(read))
        return QStringLiteral("unreadable");
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added step that has no word here.
    switch (std::get<DeviceReads::Pairing>(read).step) {
    case PairingStep::Unlock:
        return QStringLiteral("unlock");
    case PairingStep::Trust:
        return QStringLiteral("trust");
    case PairingStep::Denied:
        return QStringLiteral("denied");
    }
    // Reached only for a step outside the three above. The null string equals none of the words in
    // the tables, so such a row fails.
    return {};
}

} // namespace

TEST_F(PhoneSessionTest, EachTrustStateGivesItsPairingStep)
{
    // Each row starts from a trusted phone on the cable and steers it away from there. The first
    // row changes nothing and so proves the starting state itself. SavePairRecordFailed is the one
    // pairing fault here that ends as unreadable and not as a request for trust.
    const struct
    {
        const char *name;
        std::function<void(PhoneSessionTest &)> steer;
        const char *expected;
    } cases[] = {
        { "trusted", [](PhoneSessionTest &) {}, "device" },
        { "passcode locked",
            [](PhoneSessionTest &t) {
                // The host has to be unknown as well as the phone locked: the row is about a
                // passcode that stands in the way of pairing, not about a locked phone that
                // already trusts this host.
                t.forgetThisHost();
                t.phone().lock();
            },
            "unlock" },
        { "trust dialog pending", [](PhoneSessionTest &t) { t.forgetThisHost(); }, "trust" },
        { "user denied",
            [](PhoneSessionTest &t) {
                t.forgetThisHost();
                t.phone().deny();
            },
            "denied" },
        { "missing host id", [](PhoneSessionTest &t) { t.phone().failPairing(QStringLiteral("MissingHostID")); },
            "trust" },
        { "invalid host id", [](PhoneSessionTest &t) { t.phone().failPairing(QStringLiteral("InvalidHostID")); },
            "trust" },
        { "missing pair record",
            [](PhoneSessionTest &t) { t.phone().failPairing(QStringLiteral("MissingPairRecord")); }, "trust" },
        { "invalid pair record",
            [](PhoneSessionTest &t) { t.phone().failPairing(QStringLiteral("InvalidPairRecord")); }, "trust" },
        { "saving pair record failed",
            [](PhoneSessionTest &t) { t.phone().failPairing(QStringLiteral("SavePairRecordFailed")); }, "unreadable" },
        { "unplugged", [](PhoneSessionTest &t) { t.phone().detach(); }, "unreadable" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.steer(*this);
        EXPECT_EQ(outcomeName(read()), QLatin1String(c.expected));
        // Undoes every kind of steering after each row, whichever was used: the lock, the denial,
        // the pairing fault, the forgotten host and the unplugging. A new row that steers
        // something else needs its reset here, or it leaks into the rows after it.
        phone().unlock();
        phone().setPairingAnswer(VirtualPhone::PairingAnswer::Pending);
        phone().failPairing({});
        harness.pair(phone());
        phone().attach(Transport::Usb);
    }
}

TEST_F(PhoneSessionTest, HandshakeCodesMapToPairingStepsInOnePlace)
{
    // No phone is steered here: the codes go straight through the mapping, which also covers codes
    // the virtual phone is not made to give in the test above, such as a mux error or a receive
    // timeout.
    const struct
    {
        int code;
        const char *expected;
    } cases[] = {
        { LOCKDOWN_E_PASSWORD_PROTECTED, "unlock" },
        { LOCKDOWN_E_USER_DENIED_PAIRING, "denied" },
        { LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, "trust" },
        { LOCKDOWN_E_MISSING_HOST_ID, "trust" },
        { LOCKDOWN_E_INVALID_HOST_ID, "trust" },
        { LOCKDOWN_E_MISSING_PAIR_RECORD, "trust" },
        { LOCKDOWN_E_INVALID_PAIR_RECORD, "trust" },
        { LOCKDOWN_E_PAIRING_FAILED, "trust" },
        { LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION, "trust" },
        { LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED, "unreadable" },
        { LOCKDOWN_E_MUX_ERROR, "unreadable" },
        { LOCKDOWN_E_RECEIVE_TIMEOUT, "unreadable" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The table keeps plain integers, so the code is cast back to the library's enum before it
        // becomes a DeviceError. That error is then the only input of handshakeOutcome.
        const DeviceError error = deviceError(lockdownd_error_t(c.code), QStringLiteral("handshake"));
        const DeviceRead outcome = ConnectedDeviceReader::handshakeOutcome(error);
        EXPECT_EQ(outcomeName(outcome), QLatin1String(c.expected));
        // Only the unreadable outcome is checked for its error. For the pairing outcomes the step
        // alone is compared.
        if (const auto *unreadable = std::get_if<DeviceReads::Unreadable>(&outcome)) {
            EXPECT_EQ(unreadable->error, error) << "the cause is kept";
        }
    }
}

TEST_F(PhoneSessionTest, FullReadFillsIdentityBatteryStorageAndSettings)
{
    // An empty domain addresses lockdown's root values, where the device name lives.
    phone().setValue({}, QStringLiteral("DeviceName"), QStringLiteral("Kitchen Phone"));
    // The phone is attached by cable while the read is told it is wireless, so a true flag in the
    // result can only come from the argument.
    const ConnectedDevice device = readDevice(true);

    EXPECT_EQ(device.info.udid, udid());
    EXPECT_EQ(device.info.name, QStringLiteral("Kitchen Phone"));
    EXPECT_FALSE(device.info.productType.isEmpty());
    EXPECT_TRUE(device.isWireless) << "the caller's flag is copied as it is";
    EXPECT_EQ(device.wifiConnectionsEnabled, true);
    EXPECT_EQ(device.info.profile.language, QStringLiteral("en"));
    EXPECT_EQ(device.info.profile.findMyEnabled, true);
    EXPECT_EQ(device.info.profile.restoreState, QStringLiteral("RestoredFromDevice"));
    EXPECT_EQ(device.info.profile.migratedFromBoard, QStringLiteral("D83AP")) << "set up from a phone of its model";
    EXPECT_EQ(device.info.profile.pairedWatchCount, 1);

    // An ASSERT has to come before the optional is dereferenced; an EXPECT would let the test run
    // on into an empty value.
    ASSERT_TRUE(device.battery);
    EXPECT_EQ(device.battery->currentCapacity, 82);
    // The lockdown battery domain lacks the cycle count: the report fills it.
    EXPECT_EQ(device.battery->cycleCount, 412);
    EXPECT_EQ(device.battery->designCapacity, 3274);
    // This percentage also depends on the diagnostics report: the battery report test below finds
    // it empty when no report is asked.
    EXPECT_EQ(device.battery->maximumCapacityPercent, 89);

    ASSERT_TRUE(device.storage);
    // The expected size is taken from the phone's own domain and not written as a number, so a
    // changed profile does not break the test.
    const QVariantMap usage = phone().domain(QStringLiteral("com.apple.disk_usage"));
    EXPECT_EQ(device.storage->totalBytes, usage.value(QStringLiteral("TotalDiskCapacity")).toLongLong());
    // The full read leaves photo usage empty. It has a call of its own, readPhotoUsage, tested
    // further down.
    EXPECT_EQ(device.storage->photoBytes, std::nullopt);
}

// A phone may be named anything: one whose name is longer than any list
// holds is shown as its start, cut on a character boundary, never whole and
// never dropped, by the full read and the summary alike.
TEST_F(PhoneSessionTest, AnOverLongDeviceNameIsReadAsItsStart)
{
    for (const QivoTest::LongName &c : QivoTest::namesAroundTheListingLimit()) {
        SCOPED_TRACE(c.label);
        phone().setValue({}, QStringLiteral("DeviceName"), c.name);
        // Created anew for each name and before the reads, so the warnings counted below belong to
        // this name alone.
        QivoTest::MessageCatcher log;
        const QString shown = readDevice().info.name;
        EXPECT_TRUE(QivoTest::isShownFormOf(shown, c.name)) << shown.size();
        EXPECT_EQ(DeviceListing::readSummary(udid()).name, shown) << "the name before trust is the same";
        const QStringList lines = log.warningsIn("qivo.services").filter(QStringLiteral("device name"));
        // Equal text means the name fitted and was not cut, so there must be no warning and the
        // checks on the warning's content do not apply.
        if (shown == c.name) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        // readDevice and readSummary each read the name once, which makes two warnings. A further
        // read of the name added above would change this number.
        ASSERT_EQ(lines.size(), 2) << "one line for each read";
        // The size is counted in UTF-8 bytes, not in QString units. The two differ outside ASCII:
        // "é" is one unit but two bytes.
        EXPECT_TRUE(lines.first().contains(QString::number(c.name.toUtf8().size()))) << lines.first().toStdString();
        EXPECT_LT(lines.first().size(), 200) << "the line carries the size, not the name";
    }
}

TEST_F(PhoneSessionTest, BatteryReportOnlyWhenTheLockdownValuesLackItOrThePhoneCharges)
{
    // Given a current capacity, the report is asked for when the cycle count is missing or the
    // phone charges. Without a current capacity there is no battery to complete, so the last row
    // asks for nothing although its design capacity is missing too.
    const struct
    {
        const char *name;
        QVariantMap battery;
        bool asksReport;
    } cases[] = {
        { "complete and not charging",
            { { QStringLiteral("BatteryCurrentCapacity"), 50 }, { QStringLiteral("BatteryIsCharging"), false },
                { QStringLiteral("CycleCount"), 10 }, { QStringLiteral("DesignCapacity"), 3000 } },
            false },
        { "complete and charging",
            { { QStringLiteral("BatteryCurrentCapacity"), 50 }, { QStringLiteral("BatteryIsCharging"), true },
                { QStringLiteral("CycleCount"), 10 }, { QStringLiteral("DesignCapacity"), 3000 } },
            true },
        { "no cycle count",
            { { QStringLiteral("BatteryCurrentCapacity"), 50 }, { QStringLiteral("DesignCapacity"), 3000 } }, true },
        { "no current capacity", { { QStringLiteral("CycleCount"), 10 } }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString domain = QStringLiteral("com.apple.mobile.battery");
        // The profile's own battery values must go first, or they would fill the gaps a row leaves
        // on purpose. keys() returns a separate list, so removing values during the loop does not
        // disturb it.
        for (const QString &key : phone().domain(domain).keys())
            phone().removeValue(domain, key);
        for (auto it = c.battery.cbegin(); it != c.battery.cend(); ++it)
            phone().setValue(domain, it.key(), it.value());
        // Cleared after the setup and right before the read, so an IORegistry request found below
        // was caused by this read.
        phone().clearReceived();
        const ConnectedDevice device = readDevice();
        EXPECT_EQ(!received(diagnosticsService, QStringLiteral("IORegistry")).isEmpty(), c.asksReport);
        if (!c.battery.contains(QStringLiteral("BatteryCurrentCapacity"))) {
            // A cycle count alone makes no battery: the whole value stays empty instead of holding
            // a battery with unknown charge.
            EXPECT_FALSE(device.battery);
        } else if (!c.asksReport) {
            // With no report asked, the values that only it supplies stay empty instead of
            // becoming 0, while the cycle count comes from lockdown unchanged.
            ASSERT_TRUE(device.battery);
            EXPECT_EQ(device.battery->maximumCapacityPercent, std::nullopt);
            EXPECT_EQ(device.battery->chargingMilliwatts, std::nullopt);
            EXPECT_EQ(device.battery->cycleCount, 10);
        }
    }
}

// The log is not cleared between the reads, so the counts are running totals. The read at 0
// seconds asks, the one at 299 is served from the cache, and the one at 300 asks again.
TEST_F(PhoneSessionTest, WatchCountIsAskedAtMostOncePerFiveMinutes)
{
    readDevice();
    clock = clock.addSecs(299);
    readDevice();
    EXPECT_EQ(received(companionService, QStringLiteral("GetDeviceRegistry")).size(), 1);
    // 299 + 1 = 300 seconds: an entry exactly five minutes old is already expired.
    clock = clock.addSecs(1);
    readDevice();
    EXPECT_EQ(received(companionService, QStringLiteral("GetDeviceRegistry")).size(), 2);
}

TEST_F(PhoneSessionTest, FailedWatchReadGivesNoneNotTheStaleCount)
{
    // A cache of its own, on the fixture's clock, is called directly, so the reader's answers can
    // be chosen without a phone.
    ConnectedDeviceReader::PairedWatchCache cache([this] { return clock; });
    int asked = 0;
    // Builds a reader that gives a fixed answer and counts its calls. The value is captured by
    // copy because the parameter is gone when the reader runs; the counter is captured by
    // reference so that all readers share it.
    const auto answer = [&](std::optional<qint64> value) {
        return [&asked, value] {
            ++asked;
            return value;
        };
    };
    EXPECT_EQ(cache.count(QStringLiteral("a"), answer(0)), 0);
    EXPECT_EQ(cache.count(QStringLiteral("a"), answer(5)), 0) << "a cached 0 is a count";
    // Moves the entry to exactly the expiry age, so the next call has to ask. That reader fails,
    // and the result is empty instead of the old 0.
    clock = clock.addSecs(300);
    EXPECT_EQ(cache.count(QStringLiteral("a"), answer(std::nullopt)), std::nullopt);
    // The clock has not moved since the failure, yet the reader is asked again: a failed read is
    // not cached, so the next call may succeed at once.
    EXPECT_EQ(cache.count(QStringLiteral("a"), answer(3)), 3);
    // Sets the clock back an hour, as when the system time is corrected. The entry holding 3 now
    // lies 3600 seconds ahead and is still used, so the reader offering 7 is not called.
    clock = clock.addSecs(-3600);
    EXPECT_EQ(cache.count(QStringLiteral("a"), answer(7)), 3) << "an entry dated in the future is fresh";
    // The three calls are those offering 0, nothing and 3. The readers offering 5 and 7 were
    // answered from the cache.
    EXPECT_EQ(asked, 3);
}

TEST_F(PhoneSessionTest, NoDiskUsageMeansNoStorageAndNoAirTrafficRequest)
{
    const QString domain = QStringLiteral("com.apple.disk_usage");
    // Emptying the domain has to give no storage at all, not a storage of zero bytes, and the read
    // must then leave the AirTraffic service alone.
    for (const QString &key : phone().domain(domain).keys())
        phone().removeValue(domain, key);
    phone().clearReceived();
    const ConnectedDevice device = readDevice();
    EXPECT_FALSE(device.storage);
    EXPECT_TRUE(phone().received(QLatin1String(Services::airTraffic)).isEmpty());
}

TEST_F(PhoneSessionTest, ListingGivesEveryPhoneOnceCablePhonesFirst)
{
    Phone &network = harness.addPhone(VirtualPhone::defaultProfile(QStringLiteral("net-phone")), Transport::Network);
    // The phone is now attached both ways, so the service lists it twice. The result must hold it
    // once, as a cable phone, ahead of the phone that is only on the network.
    ASSERT_TRUE(phone().attach(Transport::Network));
    const DeviceListing::Listing listed = DeviceListing::listPhones();
    const QList<DeviceListing::ListedPhone> expected { { udid(), false }, { network.udid(), true } };
    EXPECT_EQ(listed.phones, expected);
    EXPECT_EQ(listed.service, DeviceListing::PhoneService::Answering);
}

TEST_F(PhoneSessionTest, AFailedListingNamesThePhoneServiceState)
{
    using Service = DeviceListing::PhoneService;
    // Keeps the address of the harness's daemon: the last row uses it as the answering case, and
    // the guard further down puts it back.
    const QByteArray running = qgetenv("USBMUXD_SOCKET_ADDRESS");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A socket whose daemon died: the file stays, nobody listens.
    const QString stale = folder.filePath(QStringLiteral("stale.sock"));
    QivoTest::leaveDeadSocket(stale);
    const QString plainFile = folder.filePath(QStringLiteral("file"));
    // Opening creates the file, and the temporary QFile closes it at the end of this statement.
    // What stays is an ordinary file where a socket is expected.
    ASSERT_TRUE(QFile(plainFile).open(QIODevice::WriteOnly));
    const struct
    {
        // A missing path or folder means no socket, while a path that exists but takes no
        // connection means refusing. A TCP address has no file to look for, so it counts as
        // refusing. Rows with an empty description leave the wording unchecked.
        QString address;
        Service expected;
        QString described;
    } cases[] = {
        { QStringLiteral("UNIX:") + folder.filePath(QStringLiteral("absent.sock")), Service::NoSocket,
            QStringLiteral("not running (no socket at %1)").arg(folder.filePath(QStringLiteral("absent.sock"))) },
        { QStringLiteral("UNIX:") + folder.filePath(QStringLiteral("no-folder/usbmuxd.sock")), Service::NoSocket, {} },
        { QStringLiteral("UNIX:") + stale, Service::Refusing,
            QStringLiteral("not answering (%1 refuses connections)").arg(stale) },
        { QStringLiteral("UNIX:") + plainFile, Service::Refusing, {} },
        { QStringLiteral("127.0.0.1:1"), Service::Refusing,
            QStringLiteral("not answering (127.0.0.1:1 refuses connections)") },
        { QString::fromLocal8Bit(running), Service::Answering, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // The variable holds for the whole process, so each row replaces the one before. The
        // running address stands last, which leaves the variable at its original value when the
        // loop ends.
        qputenv("USBMUXD_SOCKET_ADDRESS", c.address.toLocal8Bit());
        const DeviceListing::Listing listing = DeviceListing::listPhones();
        EXPECT_EQ(listing.service, c.expected);
        EXPECT_EQ(listing.phones.isEmpty(), c.expected != Service::Answering);
        if (!c.described.isEmpty()) {
            // describe is given only the state, yet its text names the address, so it is called
            // while this row's address is still set.
            EXPECT_EQ(DeviceListing::describe(listing.service), c.described);
        }
    }

    // Behind the application's front, which refuses while its daemon is
    // away, the state and the words are the daemon's, not the front's.
    const QString absent = folder.filePath(QStringLiteral("absent.sock"));
    const struct
    {
        QString daemon;
        Service expected;
        QString described;
    } behindFront[] = {
        { absent, Service::NoSocket, QStringLiteral("not running (no socket at %1)").arg(absent) },
        { stale, Service::Refusing, QStringLiteral("not answering (%1 refuses connections)").arg(stale) },
        { QString::fromLocal8Bit(running.mid(5)), Service::Answering, {} },
    };
    const QString front = folder.filePath(QStringLiteral("front.sock"));
    // A dead socket plays the front in every row below, so any difference between the rows comes
    // from the daemon behind it.
    QivoTest::leaveDeadSocket(front);
    qputenv("USBMUXD_SOCKET_ADDRESS", QByteArrayLiteral("UNIX:") + QFile::encodeName(front));
    // Runs on every way out of the test and resets both the environment and the daemon path, which
    // would otherwise reach later tests in this process. It refers to running, which is declared
    // earlier and so outlives it.
    const auto restore = qScopeGuard([&running] {
        DeviceListing::setDaemonBehindFront(std::nullopt);
        qputenv("USBMUXD_SOCKET_ADDRESS", running);
    });
    for (const auto &c : behindFront) {
        SCOPED_TRACE(c.daemon.toStdString());
        DeviceListing::setDaemonBehindFront(QFile::encodeName(c.daemon));
        const DeviceListing::Listing listing = DeviceListing::listPhones();
        // Holds even in the row whose daemon answers: the listing goes through the front, so the
        // state can be Answering while no phone is listed.
        EXPECT_TRUE(listing.phones.isEmpty()) << "the front refuses";
        EXPECT_EQ(listing.service, c.expected);
        if (!c.described.isEmpty()) {
            EXPECT_EQ(DeviceListing::describe(listing.service), c.described);
        }
    }
}

TEST_F(PhoneSessionTest, MergingTheRawListing)
{
    using Entry = DeviceListing::ListEntry;
    const QByteArray a("A"), b("B"), c("C");
    // The flag is true for a network entry. A cable entry wins whichever comes first: A on the
    // network, B on the cable and A on the cable give A and B, both as cable phones. An unusable
    // entry is dropped without harming the rest: 0xff cannot occur in UTF-8, yet B after it is
    // still listed.
    const struct
    {
        const char *name;
        QList<Entry> entries;
        QList<DeviceListing::ListedPhone> expected;
    } cases[] = {
        { "network then cable entry of one phone", { { a, true }, { b, false }, { a, false } },
            { { QStringLiteral("A"), false }, { QStringLiteral("B"), false } } },
        { "cable then network entry of one phone", { { a, false }, { a, true } }, { { QStringLiteral("A"), false } } },
        { "network phones sort after cable phones", { { a, true }, { b, false }, { c, false } },
            { { QStringLiteral("B"), false }, { QStringLiteral("C"), false }, { QStringLiteral("A"), true } } },
        { "null, empty and invalid UTF-8 entries skipped",
            { { std::nullopt, false }, { QByteArray(), false }, { QByteArray("\xff\xfe"), false }, { b, true } },
            { { QStringLiteral("B"), true } } },
        { "nothing listed", {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceListing::mergeListing(c.entries), c.expected);
    }
}

TEST_F(PhoneSessionTest, SummaryWorksBeforeTrust)
{
    // With no pairing left, the summary can use only what the phone tells an unknown host, which
    // includes its name and product type.
    forgetThisHost();
    phone().setValue({}, QStringLiteral("DeviceName"), QStringLiteral("New Phone"));
    const DeviceListing::Summary summary = DeviceListing::readSummary(udid());
    EXPECT_EQ(summary.name, QStringLiteral("New Phone"));
    EXPECT_EQ(summary.productType, phone().value({}, QStringLiteral("ProductType")).toString());
    // An absent phone gives an empty summary, not an error, so callers cannot tell the two apart
    // from this value.
    EXPECT_EQ(DeviceListing::readSummary(QStringLiteral("no-such-phone")), DeviceListing::Summary {});
}

TEST_F(PhoneSessionTest, ScreenshotAndPhotoUsage)
{
    // A phone on 17 serves screenshots only with the developer disk image.
    phone().mountDeveloperImage();
    const auto screenshot = ScreenCapture::takeScreenshot(udid());
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(*screenshot, phone().profile().screenshotPng);

    const QString factory = QStringLiteral("com.apple.disk_usage.factory");
    // Zero is a real answer and must not turn into "unknown", while negative and text values do.
    // The first value is beyond 32 bits (at most 4294967295), so any narrowing on the way would
    // show.
    const struct
    {
        const char *name;
        QVariant value;
        std::optional<qint64> expected;
    } cases[] = {
        { "bytes", qlonglong(23400000000ll), 23400000000ll },
        { "zero", 0, 0 },
        { "minus one", -1, std::nullopt },
        { "text", QStringLiteral("12"), std::nullopt },
        { "missing", QVariant(), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An invalid QVariant stands for a missing key. The key has to be removed then, or the
        // previous row's text would still be there.
        if (c.value.isValid())
            phone().setValue(factory, QStringLiteral("PhotoUsage"), c.value);
        else
            phone().removeValue(factory, QStringLiteral("PhotoUsage"));
        EXPECT_EQ(DeviceListing::readPhotoUsage(udid()), c.expected);
    }
    forgetThisHost();
    // Sets a valid number again, so the empty result below can only come from the missing trust.
    phone().setValue(factory, QStringLiteral("PhotoUsage"), 5);
    EXPECT_EQ(DeviceListing::readPhotoUsage(udid()), std::nullopt) << "an untrusted phone";
}

TEST_F(PhoneSessionTest, RestartAndShutDownSendTheirRequestWithoutFlags)
{
    for (const bool shutDown : { false, true }) {
        SCOPED_TRACE(shutDown);
        phone().clearReceived();
        EXPECT_TRUE(DeviceCommands::restartOrShutDown(shutDown, udid()));
        // The list is compared whole and in order: one request, then the closing Goodbye, with
        // nothing before, between or after.
        const QStringList commands = phone().commands(diagnosticsService);
        EXPECT_EQ(commands,
            (QStringList {
                shutDown ? QStringLiteral("Shutdown") : QStringLiteral("Restart"), QStringLiteral("Goodbye") }));
        // value(0) gives an empty entry when nothing was logged, so a missing request does not
        // crash here; the comparison above reports it.
        const QVariantMap request = phone().received(diagnosticsService).value(0).message.toMap();
        // The flags must be absent, not merely false.
        for (const char *flag : { "WaitForDisconnect", "DisplayPass", "DisplayFail" })
            EXPECT_FALSE(request.contains(QLatin1String(flag))) << flag;
    }
}

TEST_F(PhoneSessionTest, RenameAndWifiSyncWriteTheirValues)
{
    // The spaces at both ends must reach the phone unchanged: the command does not trim the name.
    EXPECT_TRUE(DeviceCommands::renameDevice(udid(), QStringLiteral("  Spaced Name ")));
    EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")), QStringLiteral("  Spaced Name "));

    // Drops the rename's own SetValue from the log, so exactly one write is left to look at.
    phone().clearReceived();
    EXPECT_TRUE(DeviceCommands::setWifiSync(udid(), false));
    const auto writes = received(lockdownService, QStringLiteral("SetValue"));
    ASSERT_EQ(writes.size(), 1);
    const QVariantMap request = writes.first().message.toMap();
    EXPECT_EQ(request.value(QStringLiteral("Domain")), QStringLiteral("com.apple.mobile.wireless_lockdown"));
    EXPECT_EQ(request.value(QStringLiteral("Key")), QStringLiteral("EnableWifiConnections"));
    const QVariant value = request.value(QStringLiteral("Value"));
    // The type is checked before the value because toBool() on a missing value is false as well;
    // the second check alone would pass with no value sent.
    EXPECT_EQ(value.typeId(), QMetaType::Bool) << "a false value, not a removed key";
    EXPECT_FALSE(value.toBool());
    // Reads the setting back through the full read, which must report false and not an empty
    // value.
    EXPECT_EQ(readDevice().wifiConnectionsEnabled, false);
}

TEST_F(PhoneSessionTest, CommandsFailOnAPhoneThatIsNotTrustedOrNotThere)
{
    const struct
    {
        const char *name;
        std::function<void(PhoneSessionTest &)> steer;
        DeviceError::Kind cause; // what every command says kept it from the phone
    } cases[] = {
        { "not trusted", [](PhoneSessionTest &t) { t.forgetThisHost(); }, DeviceError::Kind::NotTrusted },
        { "locked",
            [](PhoneSessionTest &t) {
                t.forgetThisHost();
                t.phone().lock();
            },
            DeviceError::Kind::Locked },
        { "unplugged", [](PhoneSessionTest &t) { t.phone().detach(); }, DeviceError::Kind::NoDevice },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the steering, while the phone is still reachable and trusted, to prove
        // afterwards that the failed rename changed nothing.
        const QVariant name = phone().value({}, QStringLiteral("DeviceName"));
        c.steer(*this);
        // The list is built before the loop body runs, so all three commands have been sent in
        // this order by the time the first result is checked. Each must name the same cause.
        for (const CommandResult &result : { DeviceCommands::renameDevice(udid(), QStringLiteral("Other")),
                 DeviceCommands::setWifiSync(udid(), false), DeviceCommands::restartOrShutDown(false, udid()) }) {
            ASSERT_FALSE(result);
            // Kinds are compared through their descriptions so that a failure prints words instead
            // of enum bytes.
            EXPECT_EQ(describe(result.error().kind), describe(c.cause)) << describe(result.error()).toStdString();
        }
        EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")), name);
        // Brings back the trusted phone on the cable for the next row, whichever steering was
        // used.
        phone().unlock();
        harness.pair(phone());
        phone().attach(Transport::Usb);
    }
}

TEST_F(PhoneSessionTest, HardwareReportAsksTheRegistryInItsOrder)
{
    phone().clearReceived();
    const DeviceResult<HardwareReport> report = readHardwareReport(udid());
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->battery);
    EXPECT_EQ(report->battery->cycleCount, 412);
    EXPECT_EQ(report->batteryAuthenticity, HardwareReport::Check::Passed);
    EXPECT_EQ(report->storageModel, QStringLiteral("APPLE SSD AP0128Z"));
    EXPECT_FALSE(report->components.isEmpty());

    QStringList asked;
    // Notes each registry query as "name:" or "class:" plus its entry, in the order sent, so a
    // single list comparison covers the kind, the target and the order.
    for (const auto &request : received(diagnosticsService, QStringLiteral("IORegistry"))) {
        const QVariantMap message = request.message.toMap();
        asked.append(message.contains(QStringLiteral("EntryName"))
                ? QStringLiteral("name:") + message.value(QStringLiteral("EntryName")).toString()
                : QStringLiteral("class:") + message.value(QStringLiteral("EntryClass")).toString());
    }
    // Temperature and lifetime data are in the smart entry: no pack query.
    // The camera classes are tried newest first up to the first that answers.
    QStringList expected { QStringLiteral("class:AppleSmartBattery"), QStringLiteral("class:AppleBatteryAuth") };
    // Copies the reader's own class list up to and including AppleH16CamIn, the class this phone
    // answers for. Classes listed after it must not be asked, and newer ones added before it are
    // expected without a change here.
    for (const QString &cameraClass : HardwareParsing::cameraRegistryClasses()) {
        expected.append(QStringLiteral("class:") + cameraClass);
        if (cameraClass == QLatin1String("AppleH16CamIn"))
            break;
    }
    expected += QStringList { QStringLiteral("name:product"), QStringLiteral("class:IOMobileFramebuffer"),
        QStringLiteral("class:IONVMeController") };
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(phone().commands(diagnosticsService).last(), QStringLiteral("Goodbye"));
}

TEST_F(PhoneSessionTest, ReportsOfAPhoneWithoutRelayOrRegistryKeepTheirCause)
{
    using Kind = DeviceError::Kind;
    // Gives no kind for a success, so an unexpected success fails the comparison and error() is
    // not called on a result without one. It is generic because the two report functions return
    // different result types.
    const auto kindOf = [](const auto &result) { return result ? std::optional<Kind>() : result.error().kind; };
    // The relay can be reached but answers every query with an error. The same fault gives two
    // kinds: the hardware report, built from many queries, calls it an invalid reply, while the
    // battery report calls its entry not found.
    phone().answerError(diagnosticsService, QStringLiteral("Failure"));
    EXPECT_EQ(kindOf(readHardwareReport(udid())), Kind::InvalidReply) << "no query answered is no report";
    EXPECT_EQ(kindOf(readBatteryReport(udid())), Kind::NotFound);
    phone().clearFaults();
    // Now the service itself does not start, which must read differently from a relay that starts
    // and then fails its queries.
    phone().refuseService(diagnosticsService);
    EXPECT_EQ(kindOf(readHardwareReport(udid())), Kind::ServiceUnavailable);
    EXPECT_EQ(kindOf(readBatteryReport(QStringLiteral("no-such-phone"))), Kind::NoDevice);
    phone().clearFaults();
    // The refusal is lifted first, so the missing trust is the only thing left to fail.
    forgetThisHost();
    EXPECT_EQ(kindOf(readHardwareReport(udid())), Kind::NotTrusted) << "not trusted is not a refused service";
}

TEST_F(PhoneSessionTest, AnAttachedPhoneBecomesTheConnectedStateThroughTheRealFunctions)
{
    // Needed for the screenshot checked at the end, which this phone serves only with the image
    // mounted.
    phone().mountDeveloperImage();
    // Starts from the real functions and replaces only those that would wait, run on their own or
    // touch the stored preference. The device reads stay real.
    DeviceCoordinator::Functions functions = DeviceCoordinator::Functions::defaults();
    std::vector<std::function<void()>> scheduled;
    // Timed work is collected and not run, so the single pollOnce() below is the only round. The
    // list is declared before the coordinator and outlives it, as the captured reference needs.
    functions.schedule
        = [&](DeviceCoordinator::Milliseconds, std::function<void()> run) { scheduled.push_back(std::move(run)); };
    functions.runDetached = [](std::function<void()>) {};
    // Reports no preferred phone, and the function after it drops what would be stored, so the
    // outcome does not depend on the user's settings and leaves them alone.
    functions.loadPreferredUDID = [] { return std::optional<QString>(); };
    functions.storePreferredUDID = [](const QString &) {};
    std::optional<QString> changed;
    {
        // The inner block ends the coordinator before the variables its callbacks refer to.
        DeviceCoordinator coordinator(functions, ScreenPictureStore());
        coordinator.onDeviceChange = [&](const std::optional<QString> &udid) { changed = udid; };
        const QFuture<void> round = coordinator.pollOnce();
        // The reads run on worker threads; their results come back through
        // this thread's events.
        while (!round.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        const ConnectedDevice *device = connectedDevice(coordinator.state());
        ASSERT_TRUE(device);
        EXPECT_EQ(device->info.udid, udid());
        EXPECT_EQ(device->info.name, phone().profile().deviceName());
        EXPECT_FALSE(device->isWireless);
        ASSERT_TRUE(device->battery);
        EXPECT_EQ(device->battery->cycleCount, 412);
        ASSERT_TRUE(device->storage);
        EXPECT_EQ(changed, udid());
        ASSERT_EQ(coordinator.phones().size(), 1);
        EXPECT_EQ(coordinator.phones().first().name, phone().profile().deviceName());

        // Let the follow-up reads finish before the phone goes away.
        Qivo::WorkerPools::shared().waitForAll();
        // Once the workers are done, their results still wait as events on this thread. Delivering
        // them before that wait could miss some, so the order matters for the two screenshot
        // checks.
        QCoreApplication::processEvents();
        EXPECT_TRUE(coordinator.lastScreenshot());
        EXPECT_TRUE(coordinator.screenPicture());
    }
}

TEST_F(PhoneSessionTest, AnUnreadableRootDictionaryIsUnreadableAndEndsTheRead)
{
    // The version the library asks before its first session is answered
    // once (without it the library would offer a TLS the phone refuses);
    // later sessions on the phone's handle do not ask it again.
    ASSERT_NE(outcomeName(read()), QStringLiteral("unreadable"));
    // The fault is set only after a complete read has succeeded, so the failure below comes from a
    // value request and not from opening the session.
    phone().failLockdownRequest(QStringLiteral("GetValue"), QStringLiteral("MissingValue"));
    // Removes the first read's requests, which would otherwise count as the second one's.
    phone().clearReceived();
    EXPECT_EQ(outcomeName(read()), QStringLiteral("unreadable"));
    const auto values = received(lockdownService, QStringLiteral("GetValue"));
    ASSERT_FALSE(values.isEmpty());
    const QVariantMap last = values.last().message.toMap();
    // A request with neither Domain nor Key asks for the whole root dictionary. As the last one
    // logged, it shows that the reader did not go on to the other domains.
    EXPECT_FALSE(last.contains(QStringLiteral("Domain"))) << "the root dictionary was the last value asked";
    EXPECT_FALSE(last.contains(QStringLiteral("Key")));
    EXPECT_TRUE(phone().received(companionService).isEmpty());
}

TEST_F(PhoneSessionTest, AWriteThePhoneRefusesFails)
{
    const QVariant name = phone().value({}, QStringLiteral("DeviceName"));
    // Both the rename and the Wi-Fi setting are written with SetValue, so this one fault covers
    // the two commands.
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    EXPECT_FALSE(DeviceCommands::renameDevice(udid(), QStringLiteral("Other")));
    EXPECT_FALSE(DeviceCommands::setWifiSync(udid(), false));
    EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")), name);
    phone().clearFaults();
    // Restart and shut-down go through the diagnostics relay and not lockdown, so they need a
    // fault of their own.
    phone().answerError(diagnosticsService, QStringLiteral("Failure"));
    EXPECT_FALSE(DeviceCommands::restartOrShutDown(true, udid())) << "a refused shut-down is no success";
}
