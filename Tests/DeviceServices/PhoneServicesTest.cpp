// SPDX-License-Identifier: GPL-3.0-or-later
// The springboard reader, the crash-log area and the AirTraffic probe
// through libimobiledevice against the virtual phone.
#include "DeviceServices/AirTrafficProbe.h"
#include "DeviceServices/DiagnosticLogs.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/InstallationProxy.h"
#include "DeviceServices/SpringboardReader.h"
#include "Platform/Plist/PlistCheck.h"

#include "BoundPlists.h"
#include "NulPlists.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

using namespace Qivo;
namespace Services = VirtualPhone::Services;

namespace {

const VirtualPhone::App &appOf(const VirtualPhone::Profile &profile, const char *bundleId)
{
    for (const VirtualPhone::App &app : profile.apps) {
        if (app.bundleId() == QLatin1String(bundleId))
            return app;
    }
    static const VirtualPhone::App none;
    return none;
}

QStringList itemNames(const QList<HomeScreen::Item> &items)
{
    QStringList names;
    for (const HomeScreen::Item &item : items)
        names.append(item.name);
    return names;
}

std::optional<QByteArray> appIcon(const HomeScreen::Item &item)
{
    const auto *app = std::get_if<HomeScreen::App>(&item.kind);
    return app ? app->icon : std::nullopt;
}

// A fault of one service, set on a fresh phone.
struct ServiceFault
{
    const char *name;
    std::function<void(VirtualPhone::Phone &)> arrange;
};

QList<ServiceFault> faultsOf(const char *service)
{
    const QString name = QLatin1String(service);
    return {
        { "the service refused", [name](VirtualPhone::Phone &p) { p.refuseService(name); } },
        { "an error for every request",
            [name](VirtualPhone::Phone &p) { p.answerError(name, QStringLiteral("Failed")); } },
        { "the connection dropped at once", [name](VirtualPhone::Phone &p) { p.failAfterBytes(name, 3); } },
        { "this computer no longer trusted", [](VirtualPhone::Phone &p) { p.forgetHosts(); } },
        { "the phone unplugged", [](VirtualPhone::Phone &p) { p.detach(); } },
    };
}

// Runs `check` once per fault of the service, each on a fresh phone.
void forEachFault(const char *service, const std::function<void(VirtualPhone::Phone &)> &check)
{
    for (const ServiceFault &fault : faultsOf(service)) {
        SCOPED_TRACE(fault.name);
        VirtualPhone::Harness harness;
        ASSERT_TRUE(harness.isReady());
        fault.arrange(harness.phone());
        check(harness.phone());
    }
}

using Springboard = QivoTest::PhoneTest;
using CrashLogs = QivoTest::PhoneTest;

} // namespace

TEST_F(Springboard, ReadsTheHomeScreenItsIconsAndTheGrid)
{
    const VirtualPhone::Profile &profile = phone().profile();
    const auto screen = SpringboardReader::readHomeScreen(udid(), 64);
    ASSERT_TRUE(screen.has_value());
    EXPECT_EQ(screen->columns, 4);
    EXPECT_EQ(screen->rows, 6);
    EXPECT_EQ(screen->pageCount, 2);
    EXPECT_EQ(itemNames(screen->dock),
        (QStringList {
            QStringLiteral("Phone"), QStringLiteral("Safari"), QStringLiteral("Messages"), QStringLiteral("Camera") }));
    // The widget is left out; the folder shows the icons of its first page.
    EXPECT_EQ(itemNames(screen->page),
        (QStringList { QStringLiteral("Photos"), QStringLiteral("Field Notes"), QStringLiteral("Reader"),
            QStringLiteral("Utilities") }));
    EXPECT_EQ(screen->page[1].id, QStringLiteral("com.example.notes"));
    EXPECT_EQ(appIcon(screen->page[1]), appOf(profile, "com.example.notes").iconPng);
    EXPECT_EQ(screen->page[3].id, QStringLiteral("folder.3.Utilities"));
    const auto *folder = std::get_if<HomeScreen::Folder>(&screen->page[3].kind);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->icons,
        (QList<QByteArray> { profile.placeholderIconPng, appOf(profile, "com.example.tracker").iconPng }));

    const QList<VirtualPhone::Received> requests = phone().received(QLatin1String(Services::springboard));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().command, QStringLiteral("getIconState"));
    EXPECT_EQ(requests.first().message.toMap().value(QStringLiteral("formatVersion")), QStringLiteral("2"));
    EXPECT_EQ(lockdownLabels(), QStringList { QStringLiteral("qivo") });
    // Five icons of the page (the folder's two included) and four of the dock.
    EXPECT_EQ(operations(Services::springboard).count(QStringLiteral("getIconPNGData")), 9);

    struct Grid
    {
        int columns, rows, expectedColumns, expectedRows;
    };
    for (const Grid g : { Grid { 5, 8, 5, 8 }, Grid { 7, 2, 4, 6 }, Grid { 3, 3, 3, 3 } }) {
        SCOPED_TRACE(testing::Message() << g.columns << "x" << g.rows);
        phone().setValue(QStringLiteral("com.apple.mobile.iTunes"), QStringLiteral("HomeScreenIconColumns"), g.columns);
        phone().setValue(QStringLiteral("com.apple.mobile.iTunes"), QStringLiteral("HomeScreenIconRows"), g.rows);
        const auto resized = SpringboardReader::readHomeScreen(udid(), 0);
        ASSERT_TRUE(resized.has_value());
        EXPECT_EQ(resized->columns, g.expectedColumns);
        EXPECT_EQ(resized->rows, g.expectedRows);
    }
}

TEST_F(Springboard, TheIconBudgetBoundsTheRequestsAndTheMemoSharesThem)
{
    const auto screen = SpringboardReader::readHomeScreen(udid(), 3);
    ASSERT_TRUE(screen.has_value());
    // The page is served before the dock.
    EXPECT_EQ(operations(Services::springboard).count(QStringLiteral("getIconPNGData")), 3);
    EXPECT_TRUE(appIcon(screen->page[2]).has_value());
    EXPECT_FALSE(appIcon(screen->dock[0]).has_value());

    phone().clearReceived();
    // The "after" layout moves the dock onto the first page; its icons were
    // fetched for "before" already.
    const auto preview = SpringboardReader::readHomeScreenForApps(udid(), 128, [](const QVariantList &state) {
        return std::optional<QVariantList>(QVariantList { QVariantList {}, state.value(0), state.value(1) });
    });
    ASSERT_TRUE(preview.has_value());
    ASSERT_TRUE(preview->after.has_value());
    EXPECT_EQ(itemNames(preview->after->page), itemNames(preview->before.dock));
    EXPECT_EQ(appIcon(preview->after->page[0]), appIcon(preview->before.dock[0]));
    EXPECT_EQ(operations(Services::springboard).count(QStringLiteral("getIconPNGData")), 9);
}

TEST_F(Springboard, IconsLeaveOutThePlaceholderAndTheWallpaperIsRead)
{
    const VirtualPhone::Profile &profile = phone().profile();
    const QString placeholder = QLatin1String(SpringboardReader::defaultPlaceholderBundleId);
    const auto icons = SpringboardReader::readHomeScreenIcons(udid(), 4,
        { QStringLiteral("com.example.notes"), QStringLiteral("com.apple.camera"),
            QStringLiteral("com.example.reader") },
        placeholder);
    ASSERT_TRUE(icons.has_value());
    EXPECT_EQ(*icons,
        (QHash<QString, QByteArray> {
            { QStringLiteral("com.example.notes"), appOf(profile, "com.example.notes").iconPng },
            { QStringLiteral("com.example.reader"), appOf(profile, "com.example.reader").iconPng } }));
    QStringList asked;
    for (const VirtualPhone::Received &request : phone().received(QLatin1String(Services::springboard))) {
        if (request.command == QLatin1String("getIconPNGData"))
            asked.append(request.message.toMap().value(QStringLiteral("bundleId")).toString());
    }
    EXPECT_EQ(asked,
        (QStringList { placeholder, QStringLiteral("com.example.notes"), QStringLiteral("com.apple.camera"),
            QStringLiteral("com.example.reader") }));

    EXPECT_EQ(SpringboardReader::readWallpaperPreview(udid()), profile.wallpaperPng);
    const QList<VirtualPhone::Received> requests = phone().received(QLatin1String(Services::springboard));
    EXPECT_EQ(requests.last().command, QStringLiteral("getWallpaperPreviewImage"));
    EXPECT_EQ(requests.last().message.toMap().value(QStringLiteral("wallpaperName")), QStringLiteral("homescreen"));
}

TEST(SpringboardFaults, EveryFailureGivesNone)
{
    forEachFault(Services::springboard, [](VirtualPhone::Phone &phone) {
        const QString udid = phone.udid();
        EXPECT_FALSE(SpringboardReader::readHomeScreen(udid, 64).has_value());
        EXPECT_FALSE(SpringboardReader::readHomeScreenIcons(udid, 2, { QStringLiteral("com.example.notes") },
            QLatin1String(SpringboardReader::defaultPlaceholderBundleId))
                         .has_value());
        EXPECT_FALSE(SpringboardReader::readWallpaperPreview(udid).has_value());
    });
}

namespace {

std::optional<DiagnosticLogs::Summary> summaryOf(const DeviceResult<DiagnosticLogs::Summary> &result)
{
    return result ? std::optional(*result) : std::nullopt;
}

} // namespace

TEST_F(CrashLogs, SumsTheAreaAfterTheMoverAndRemovesIt)
{
    const auto summary = DiagnosticLogs::summary(udid());
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(*summary, (DiagnosticLogs::Summary { 2, 2048 + 4096 }));
    EXPECT_EQ(operations(Services::crashMover), QStringList { QStringLiteral("Connect") });
    EXPECT_TRUE(changesSent(Services::crashCopy).isEmpty());

    const auto left = DiagnosticLogs::deleteAll(udid());
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(*left, (DiagnosticLogs::Summary { 0, 0 }));
    EXPECT_TRUE(QivoTest::folderEntries(phone().crashFolder()).isEmpty());
    EXPECT_EQ(operations(Services::crashCopy).count(QStringLiteral("RemovePathAndContents")), 3);
    EXPECT_EQ(summaryOf(DiagnosticLogs::deleteAll(udid())), (DiagnosticLogs::Summary { 0, 0 }));
}

TEST_F(CrashLogs, FifteenLevelsAreSummedAndSixteenAreNone)
{
    QString folder = phone().crashFolder();
    for (int level = 1; level <= 15; ++level)
        folder += QStringLiteral("/d");
    QivoTest::writeFile(folder + QStringLiteral("/deep.ips"), QByteArray(10, 'x'));
    EXPECT_EQ(summaryOf(DiagnosticLogs::summary(udid())), (DiagnosticLogs::Summary { 3, 2048 + 4096 + 10 }));
    QivoTest::writeFile(folder + QStringLiteral("/d/deeper.ips"), "x");
    const auto tooDeep = DiagnosticLogs::summary(udid());
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.error().kind, DeviceError::Kind::InvalidReply);
}

TEST_F(CrashLogs, AMoverThatIsRefusedDoesNotStopTheCount)
{
    phone().refuseService(QLatin1String(Services::crashMover));
    EXPECT_EQ(summaryOf(DiagnosticLogs::summary(udid())), (DiagnosticLogs::Summary { 2, 2048 + 4096 }));
    EXPECT_TRUE(operations(Services::crashMover).isEmpty());
}

TEST(CrashLogFaults, EveryFailureOfTheCopyAreaGivesNone)
{
    forEachFault(Services::crashCopy, [](VirtualPhone::Phone &phone) {
        EXPECT_FALSE(DiagnosticLogs::summary(phone.udid()).ok());
        EXPECT_FALSE(DiagnosticLogs::deleteAll(phone.udid()).ok());
        EXPECT_EQ(QivoTest::folderEntries(phone.crashFolder()).size(), 3);
    });
}

namespace {

// A phone identifier no earlier case of this process used: the readings
// cache lives as long as the process, so a phone of a case run before (or
// of this case's earlier round) would answer from it.
QString unreadPhoneUdid()
{
    static int made = 0;
    return QStringLiteral("00008130-AC%1").arg(++made, 14, 16, QLatin1Char('0')).toUpper();
}

// The probe on a session of its own, as the device read holds one.
std::optional<qint64> probe(VirtualPhone::Phone &phone, bool cached)
{
    auto device = DeviceHandle::open(phone.udid());
    if (!device)
        return std::nullopt;
    auto lockdown = LockdownSession::start(*device, "qivo");
    if (!lockdown)
        return std::nullopt;
    if (cached)
        return AirTrafficProbe::readPurgeableSize(phone.udid(), *device, *lockdown);
    const auto metrics = AirTrafficProbe::readAssetMetrics(*device, *lockdown);
    if (!metrics)
        return std::nullopt;
    return metrics->value(QStringLiteral("_PurgeableSize")).toLongLong();
}

} // namespace

TEST(AirTrafficOnPhone, ReadsThePurgeableBytesOnceAndThenFromTheCache)
{
    VirtualPhone::Harness harness(VirtualPhone::defaultProfile(unreadPhoneUdid()));
    ASSERT_TRUE(harness.isReady());
    VirtualPhone::Phone &phone = harness.phone();
    EXPECT_EQ(probe(phone, true), 3200000000ll);
    const QList<VirtualPhone::Received> sent = phone.received(QLatin1String(Services::airTraffic));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].command, QStringLiteral("Ping"));
    EXPECT_EQ(sent[0].message.toMap(),
        (QVariantMap { { QStringLiteral("Command"), QStringLiteral("Ping") },
            { QStringLiteral("Params"), QVariantMap() }, { QStringLiteral("Session"), 0 } }));

    phone.refuseService(QLatin1String(Services::airTraffic));
    EXPECT_EQ(probe(phone, true), 3200000000ll);
    EXPECT_EQ(phone.received(QLatin1String(Services::airTraffic)).size(), 1);
}

TEST(AirTrafficOnPhone, RepliesAndFailuresOfTheService)
{
    struct Case
    {
        const char *name;
        int prelude;
        qint64 purgeable;
        std::function<void(VirtualPhone::Phone &)> arrange;
        std::optional<qint64> expected;
    };
    const auto none = [](VirtualPhone::Phone &) {};
    const QString atc = QLatin1String(Services::airTraffic);
    const QList<Case> cases {
        { "seven other messages first", 7, 1234, none, 1234 },
        { "eight other messages first", 8, 1234, none, std::nullopt },
        { "a negative count", 0, -5, none, 0 },
        { "the metrics replaced by an error", 7, 1234,
            [atc](VirtualPhone::Phone &p) { p.answerError(atc, QStringLiteral("Failed")); }, std::nullopt },
        { "the service refused", 2, 1234, [atc](VirtualPhone::Phone &p) { p.refuseService(atc); }, std::nullopt },
        { "a length prefix cut short", 2, 1234, [atc](VirtualPhone::Phone &p) { p.failAfterBytes(atc, 2); },
            std::nullopt },
        { "a body cut short", 0, 1234, [atc](VirtualPhone::Phone &p) { p.failAfterBytes(atc, 20); }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A phone of its own, so no reading of another case is cached for it.
        VirtualPhone::Profile profile = VirtualPhone::defaultProfile(unreadPhoneUdid());
        profile.atcPreludeMessages = c.prelude;
        profile.purgeableBytes = c.purgeable;
        VirtualPhone::Harness harness(profile);
        ASSERT_TRUE(harness.isReady());
        c.arrange(harness.phone());
        const auto read = c.expected && *c.expected == 0 ? probe(harness.phone(), true) : probe(harness.phone(), false);
        EXPECT_EQ(read, c.expected);
    }
}

TEST(AirTrafficOnPhone, AFailedTlsSwitchEndsTheProbeBeforeThePing)
{
    VirtualPhone::Harness harness;
    ASSERT_TRUE(harness.isReady());
    harness.phone().askForTls(QLatin1String(Services::airTraffic));
    EXPECT_EQ(probe(harness.phone(), false), std::nullopt);
    EXPECT_FALSE(harness.phone().commands(QLatin1String(Services::airTraffic)).contains(QStringLiteral("Ping")));
    // The session it ran in is still usable.
    harness.phone().clearFaults();
    EXPECT_EQ(probe(harness.phone(), false), 3200000000ll);
}

TEST(AirTrafficOnPhone, ReadsTheMetricsOverServiceTls)
{
    // A phone of its own, so that no cached reading stands in for the probe.
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile(unreadPhoneUdid());
    profile.tlsServices.insert(QLatin1String(Services::airTraffic));
    VirtualPhone::Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    auto device = DeviceHandle::open(harness.phone().udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, "qivo");
    ASSERT_TRUE(lockdown);
    EXPECT_EQ(AirTrafficProbe::readPurgeableSize(harness.phone().udid(), *device, *lockdown), 3200000000ll);
    // The ping reached the service, so the one switch to TLS worked.
    EXPECT_EQ(harness.phone().commands(QLatin1String(Services::airTraffic)), QStringList { QStringLiteral("Ping") });
    const QVariantMap started = harness.phone().received(QLatin1String(Services::lockdown)).last().message.toMap();
    EXPECT_EQ(started.value(QStringLiteral("Service")).toString(), QLatin1String(Services::airTraffic));
}

// Phones switch their lockdown sessions to TLS; every service starts from one.
TEST(TlsSession, EveryServiceStartsFromATlsLockdownSession)
{
    VirtualPhone::Harness harness;
    ASSERT_TRUE(harness.isReady());
    VirtualPhone::Phone &phone = harness.phone();
    ASSERT_TRUE(phone.sessionTls()) << "phones switch to TLS unless a test asks for plain text";

    const auto listing
        = FileConduit::listDirectory(phone.udid(), TransferSource::media(), QStringLiteral("/DCIM/100APPLE")).result();
    EXPECT_FALSE(listing.error.has_value());
    EXPECT_EQ(listing.items.size(), 4);
    const auto documents = FileConduit::listDirectory(
        phone.udid(), TransferSource::app(QStringLiteral("com.example.notes")), QStringLiteral("/Documents"))
                               .result();
    EXPECT_FALSE(documents.error.has_value());
    EXPECT_TRUE(SpringboardReader::readHomeScreen(phone.udid(), 4).has_value());
    EXPECT_TRUE(SpringboardReader::readWallpaperPreview(phone.udid()).has_value());
    EXPECT_EQ(summaryOf(DiagnosticLogs::summary(phone.udid())), (DiagnosticLogs::Summary { 2, 2048 + 4096 }));
    EXPECT_EQ(probe(phone, false), 3200000000ll);
}

namespace {

bool holdsNul(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        return std::any_of(list.cbegin(), list.cend(), holdsNul);
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().contains(QChar(u'\0')) || holdsNul(it.value()))
                return true;
        }
        return false;
    }
    return value.typeId() == QMetaType::QString && value.toString().contains(QChar(u'\0'));
}

} // namespace

class PhoneNul : public QivoTest::PhoneTest
{
protected:
    // The shape itself, crafted as the cases are, is read: a refusal of the
    // cases is the gate's, not the crafting's.
    bool soundRepliesAreRead(const QString &service, const QVariant &shape, const std::function<bool()> &read)
    {
        phone().answerRaw(service, QivoTest::soundPlist(shape));
        const bool ok = read();
        phone().answerRaw(service, {});
        return ok;
    }
};

// Lockdown replies, installation-proxy answers and icon states that carry
// U+0000 in every form, sent by the phone over the wire, are each refused as
// a reply that cannot be read. libimobiledevice reads a lockdown reply's
// "Request", "Result" and "Error" and the installation proxy's "Status" with
// getters that abort on such a text before our code sees the reply, so the
// gate must refuse the bytes before the library parses them; nothing aborts
// or reads past a text, and the session still serves.
TEST_F(PhoneNul, RepliesWithNulAreRefusedFromThePhone)
{
    ASSERT_TRUE(qivo_plist_gate_is_active()) << "the libraries bind to libplist's own parser";
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, "qivo");
    ASSERT_TRUE(lockdown);
    const QVariantMap answered { { QStringLiteral("Request"), QStringLiteral("GetValue") },
        { QStringLiteral("Result"), QStringLiteral("Success") },
        { QStringLiteral("Key"), QStringLiteral("DeviceName") },
        { QStringLiteral("Value"),
            QVariantMap { { QStringLiteral("Name"), QStringLiteral("Ada") },
                { QStringLiteral("Parts"), QVariantList { QStringLiteral("x") } } } } };
    const QVariantMap refused { { QStringLiteral("Request"), QStringLiteral("GetValue") },
        { QStringLiteral("Result"), QStringLiteral("Failure") },
        { QStringLiteral("Error"), QStringLiteral("MissingValue") } };
    int sent = 0;
    for (const QVariantMap &reply : { answered, refused }) {
        ASSERT_TRUE(soundRepliesAreRead(QLatin1String(Services::lockdown), reply,
            [&] { return bool(lockdown->value(nullptr, "DeviceName")) == (reply == answered); }));
        for (const QivoTest::NulCase &nulCase : QivoTest::nulPlistCases(reply)) {
            SCOPED_TRACE(nulCase.name.constData());
            phone().answerRaw(QLatin1String(Services::lockdown), nulCase.bytes);
            const auto value = lockdown->value(nullptr, "DeviceName");
            ++sent;
            if (nulCase.name.endsWith("-xml-raw")) {
                // libimobiledevice turns the control bytes of an XML reply
                // (all but its last) into spaces before it parses it: the
                // reply reads, or fails on the spaced text, and holds none.
                EXPECT_FALSE(value && holdsNul(*value));
                continue;
            }
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(value.error()));
        }
    }
    EXPECT_GT(sent, 300);
    phone().answerRaw(QLatin1String(Services::lockdown), {});
    ASSERT_TRUE(lockdown->value(nullptr, "DeviceName")) << "the session still serves";

    // Browse answers as the phone sends them, the last one "Complete".
    const QVariantMap browsed { { QStringLiteral("Status"), QStringLiteral("Complete") },
        { QStringLiteral("CurrentList"),
            QVariantList {
                QVariantMap { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.app") } } } } };
    const auto browse = [&] {
        auto installation = startService<instproxy_client_t>(*device, *lockdown, Services::installation);
        if (!installation)
            return DeviceResult<QList<QVariantMap>>(installation.error());
        return InstallationProxy::browseUserApps(installation->get(), { QStringLiteral("CFBundleIdentifier") });
    };
    ASSERT_TRUE(soundRepliesAreRead(QLatin1String(Services::installation), browsed, [&] { return bool(browse()); }));
    for (const QivoTest::NulCase &nulCase : QivoTest::nulPlistCases(browsed)) {
        if (!nulCase.name.endsWith("-utf16") && !nulCase.name.endsWith("-xml-ref"))
            continue; // two encodings keep the sessions few; the gate's own test has them all
        SCOPED_TRACE(nulCase.name.constData());
        phone().answerRaw(QLatin1String(Services::installation), nulCase.bytes);
        const auto apps = browse();
        ASSERT_FALSE(apps);
        EXPECT_EQ(apps.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(apps.error()));
        EXPECT_FALSE(holdsNul(QVariant::fromValue(apps.error().detail)));
    }
    phone().answerRaw(QLatin1String(Services::installation), {});

    const QVariantList state { QVariantList {},
        QVariantList { QVariantMap { { QStringLiteral("displayIdentifier"), QStringLiteral("com.example.app") },
            { QStringLiteral("displayName"), QStringLiteral("App") } } } };
    for (const QivoTest::NulCase &nulCase : QivoTest::nulPlistCases(state)) {
        if (!nulCase.name.endsWith("-utf16"))
            continue; // one encoding keeps the sessions few; the others are the bridge's cases
        SCOPED_TRACE(nulCase.name.constData());
        phone().answerRaw(QLatin1String(Services::springboard), nulCase.bytes);
        auto session = SpringboardSession::start(udid());
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->iconState());
    }
}

// Replies past the gate's bounds, sent by the phone over the wire: lockdown
// values, installation-proxy answers and icon states nested past the limit
// in every container kind (up to the 100,000 levels at which libplist's
// binary reader overflowed the stack), and lockdown replies with texts that
// are not UTF-8 at every key and text (the installation proxy's at each
// text). Each is refused before libplist sees it, as a reply that cannot be
// read, and the error names why; the session still serves.
TEST_F(PhoneNul, RepliesPastTheBoundsAreRefusedWithTheirCause)
{
    ASSERT_TRUE(qivo_plist_gate_is_active()) << "the libraries bind to libplist's own parser";
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, "qivo");
    ASSERT_TRUE(lockdown);
    const QList<QivoTest::DeepCase> deep = QivoTest::deepCases({ QIVO_PLIST_MAX_DEPTH + 1, 100'000 });
    for (const QivoTest::DeepCase &c : deep) {
        SCOPED_TRACE(c.name.constData());
        phone().answerRaw(QLatin1String(Services::lockdown), c.bytes);
        const auto value = lockdown->value(nullptr, "DeviceName");
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(value.error()));
        EXPECT_EQ(value.error().fault, PlistFault::TooDeep) << qPrintable(describe(value.error()));
    }
    const QVariantMap answered { { QStringLiteral("Request"), QStringLiteral("GetValue") },
        { QStringLiteral("Result"), QStringLiteral("Success") },
        { QStringLiteral("Key"), QStringLiteral("DeviceName") }, { QStringLiteral("Value"), QStringLiteral("Ada") } };
    ASSERT_TRUE(soundRepliesAreRead(
        QLatin1String(Services::lockdown), answered, [&] { return bool(lockdown->value(nullptr, "DeviceName")); }));
    int sent = 0;
    for (const QivoTest::BoundCase &c : QivoTest::invalidUtf8Cases(answered)) {
        SCOPED_TRACE(c.name.constData());
        phone().answerRaw(QLatin1String(Services::lockdown), c.bytes);
        const auto value = lockdown->value(nullptr, "DeviceName");
        ++sent;
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(value.error()));
        EXPECT_EQ(value.error().fault, PlistFault::NotUtf8) << qPrintable(describe(value.error()));
    }
    EXPECT_GT(sent, 400);
    phone().answerRaw(QLatin1String(Services::lockdown), {});
    ASSERT_TRUE(lockdown->value(nullptr, "DeviceName")) << "the session still serves";

    QList<std::pair<QivoTest::BoundCase, PlistFault>> browsed;
    for (const QivoTest::DeepCase &c : deep)
        browsed.append({ { c.name, c.bytes }, PlistFault::TooDeep });
    const QVariantMap answer { { QStringLiteral("Status"), QStringLiteral("Complete") },
        { QStringLiteral("CurrentList"),
            QVariantList { QVariantMap { { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Notes") } } } } };
    for (const QivoTest::BoundCase &c : QivoTest::invalidUtf8Cases(answer)) {
        // One form at one position a text keeps the sessions few.
        if (c.name.contains("-alone-") && c.name.contains("high-surrogate"))
            browsed.append({ c, PlistFault::NotUtf8 });
    }
    for (const auto &[c, fault] : browsed) {
        SCOPED_TRACE(c.name.constData());
        phone().answerRaw(QLatin1String(Services::installation), c.bytes);
        auto installation = startService<instproxy_client_t>(*device, *lockdown, Services::installation);
        ASSERT_TRUE(installation);
        const auto apps
            = InstallationProxy::browseUserApps(installation->get(), { QStringLiteral("CFBundleIdentifier") });
        ASSERT_FALSE(apps);
        EXPECT_EQ(apps.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(apps.error()));
        EXPECT_EQ(apps.error().fault, fault) << qPrintable(describe(apps.error()));
    }
    phone().answerRaw(QLatin1String(Services::installation), {});

    // A deep icon state is told as one, not as a text holding U+0000.
    for (const QivoTest::DeepCase &c : deep) {
        SCOPED_TRACE(c.name.constData());
        phone().answerRaw(QLatin1String(Services::springboard), c.bytes);
        auto session = SpringboardSession::start(udid());
        ASSERT_TRUE(session);
        const auto state = session->iconState();
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(state.error()));
        EXPECT_EQ(state.error().fault, PlistFault::TooDeep) << qPrintable(describe(state.error()));
    }
    phone().answerRaw(QLatin1String(Services::springboard), {});
}

namespace {

// A reply of a dictionary whose "Value" (or "CurrentList") names one text of
// `textBytes` `times` over: a binary list of little more than the text,
// whose tree would hold it `times` over.
QByteArray namingOneText(const QVariantMap &fields, const char *listKey, qsizetype textBytes, int times)
{
    using namespace QivoTest::BoundPlists;
    QList<QByteArray> objects { QByteArray() };
    QList<quint64> keys;
    QList<quint64> values;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        keys.append(quint64(objects.size()));
        objects.append(asciiObject(it.key().toLatin1()));
        values.append(quint64(objects.size()));
        objects.append(asciiObject(it.value().toString().toLatin1()));
    }
    keys.append(quint64(objects.size()));
    objects.append(asciiObject(listKey));
    values.append(quint64(objects.size()));
    const quint64 text = quint64(objects.size()) + 1;
    objects.append(refsObject(0xA, QList<quint64>(times, text)));
    objects.append(asciiObject(QByteArray(textBytes, 'x')));
    objects[0] = refsObject(0xD, keys + values);
    return binaryList(objects);
}

} // namespace

// A reply of half a megabyte that names its one text hundreds of times (a
// lockdown reply of that shape once cost 810 MB and 6 s): refused before
// libplist builds it, as a reply that cannot be read, too large; one that
// names it a few times is read, and the session still serves.
TEST_F(PhoneNul, RepliesThatHoldFarMoreThanTheirSizeAreRefusedWithTheirCause)
{
    ASSERT_TRUE(qivo_plist_gate_is_active()) << "the libraries bind to libplist's own parser";
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, "qivo");
    ASSERT_TRUE(lockdown);
    const QVariantMap answered { { QStringLiteral("Request"), QStringLiteral("GetValue") },
        { QStringLiteral("Result"), QStringLiteral("Success") },
        { QStringLiteral("Key"), QStringLiteral("DeviceName") } };
    const QVariantMap browsed { { QStringLiteral("Status"), QStringLiteral("Complete") } };
    for (const int times : { 4, 260, 2000 }) {
        SCOPED_TRACE(times);
        const bool read = times == 4;
        phone().answerRaw(QLatin1String(Services::lockdown), namingOneText(answered, "Value", 512 * 1024, times));
        const auto value = lockdown->value(nullptr, "DeviceName");
        ASSERT_EQ(bool(value), read);
        if (!read) {
            EXPECT_EQ(value.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(value.error()));
            EXPECT_EQ(value.error().fault, PlistFault::TooLarge) << qPrintable(describe(value.error()));
        }
        phone().answerRaw(QLatin1String(Services::lockdown), {});

        phone().answerRaw(
            QLatin1String(Services::installation), namingOneText(browsed, "CurrentList", 512 * 1024, times));
        auto installation = startService<instproxy_client_t>(*device, *lockdown, Services::installation);
        ASSERT_TRUE(installation);
        const auto apps
            = InstallationProxy::browseUserApps(installation->get(), { QStringLiteral("CFBundleIdentifier") });
        if (!read) {
            ASSERT_FALSE(apps);
            EXPECT_EQ(apps.error().kind, DeviceError::Kind::InvalidReply) << qPrintable(describe(apps.error()));
            EXPECT_EQ(apps.error().fault, PlistFault::TooLarge) << qPrintable(describe(apps.error()));
        }
        phone().answerRaw(QLatin1String(Services::installation), {});
    }
    ASSERT_TRUE(lockdown->value(nullptr, "DeviceName")) << "the session still serves";
}
