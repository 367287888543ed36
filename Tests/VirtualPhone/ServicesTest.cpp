// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/companion_proxy.h>
#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/property_list_service.h>
#include <libimobiledevice/sbservices.h>
#include <libimobiledevice/screenshotr.h>

#include <QtEndian>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// The library's call, with its 16-byte copy of each reply's message type
// (which it never frees) left out of the leak check, as the application's
// screen capture does.
screenshotr_error_t takeScreenshot(screenshotr_client_t client, char **image, uint64_t *size)
{
#if defined(__SANITIZE_ADDRESS__)
    // The guard lasts until the function returns and exempts what this thread allocates meanwhile.
    // That takes in the image buffer too, which the caller still has to free.
    const __lsan::ScopedDisabler libraryLeak;
#endif
    return screenshotr_take_screenshot(client, image, size);
}

// The phones here serve every service, screenshotr included, which a phone
// on 17 starts only with the developer disk image mounted.
class ServicesTest : public DeviceTest
{
public:
    void SetUp() override
    {
        // An override replaces the base version, so the fixture's own setup has to be called by
        // hand, and before this class touches the phone.
        DeviceTest::SetUp();
        phone().mountDeveloperImage();
    }
};

// Takes over a buffer the library allocated: it copies the bytes and frees the original, so the
// caller's pointer is dangling afterwards. The explicit size keeps zero bytes inside a PNG from
// cutting the copy short.
QByteArray takeBuffer(char *data, uint64_t size)
{
    const QByteArray bytes(data, qsizetype(size));
    free(data);
    return bytes;
}

} // namespace

TEST_F(ServicesTest, SpringboardAnswersIconStateIconsAndWallpaper)
{
    sbservices_client_t sb = nullptr;
    ASSERT_EQ(sbservices_client_start_service(device.get(), &sb, "qivo"), SBSERVICES_E_SUCCESS);
    plist_t state = nullptr;
    // The last argument is the format version the client asks for. It is looked up again at the
    // end of the test in the request the phone recorded.
    ASSERT_EQ(sbservices_get_icon_state(sb, &state, "2"), SBSERVICES_E_SUCCESS);
    const QVariantList pages = Plist(state).toVariant().toList();
    // The outer list has the dock as its first entry, so three entries mean a dock and two home
    // screen pages.
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[0].toList().size(), 4); // the dock
    EXPECT_EQ(pages[1].toList().first().toMap().value(QStringLiteral("bundleIdentifier")).toString(),
        QStringLiteral("com.apple.mobileslideshow"));

    // An identifier the phone does not have is no error here: the call still succeeds and the
    // placeholder picture comes back, as it does for an installed app that has no picture.
    const struct
    {
        const char *name;
        const char *bundle;
        QByteArray expected;
    } icons[] = {
        { "installed app", "com.example.notes", phone().profile().apps[0].iconPng },
        { "unknown bundle gets the placeholder", "com.example.none", phone().profile().placeholderIconPng },
        { "an app without a picture gets the placeholder", "com.apple.mobilesafari",
            phone().profile().placeholderIconPng },
    };
    for (const auto &c : icons) {
        SCOPED_TRACE(c.name);
        char *png = nullptr;
        uint64_t size = 0;
        ASSERT_EQ(sbservices_get_icon_pngdata(sb, c.bundle, &png, &size), SBSERVICES_E_SUCCESS);
        EXPECT_EQ(takeBuffer(png, size), c.expected);
    }
    char *png = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(sbservices_get_home_screen_wallpaper_pngdata(sb, &png, &size), SBSERVICES_E_SUCCESS);
    EXPECT_EQ(takeBuffer(png, size), phone().profile().wallpaperPng);
    sbservices_client_free(sb);
    // The icon state was the first thing asked of this service, so the first recorded request is
    // the one that carries the format version.
    EXPECT_EQ(phone()
                  .received(QLatin1String(Services::springboard))
                  .first()
                  .message.toMap()
                  .value(QStringLiteral("formatVersion"))
                  .toString(),
        QStringLiteral("2"));
}

// The fault a test asks for by name: the icon answered without pngData,
// which a real SpringBoard never sends.
TEST(VirtualPhoneSpringboard, AWithheldIconIsAnsweredWithoutData)
{
    Profile profile = defaultProfile();
    // The fault is part of the profile, so it is set before the harness is built from it. That is
    // why this test makes its own phone instead of using the fixture's.
    profile.iconsWithheld = { QStringLiteral("com.example.notes") };
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Device device = openDevice(harness.phone().udid());
    ASSERT_TRUE(device);
    // The service is started by hand and spoken to as plain property lists, because the test needs
    // the whole reply, where the sbservices call for an icon gives back just a status and a
    // buffer.
    Descriptor descriptor = startService(device.get(), Services::springboard);
    ASSERT_TRUE(descriptor);
    property_list_service_client_t client = nullptr;
    ASSERT_EQ(
        property_list_service_client_new(device.get(), descriptor.get(), &client), PROPERTY_LIST_SERVICE_E_SUCCESS);
    // Sends one request and returns the reply as a map. The checks inside are expectations, not
    // assertions, because a googletest assertion returns without a value and cannot be used in a
    // lambda that returns one.
    const auto icon = [&](const char *bundle) {
        Plist request
            = Plist::fromVariant(QVariantMap { { QStringLiteral("command"), QStringLiteral("getIconPNGData") },
                { QStringLiteral("bundleId"), QLatin1String(bundle) } });
        plist_t reply = nullptr;
        EXPECT_EQ(property_list_service_send_binary_plist(client, request.get()), PROPERTY_LIST_SERVICE_E_SUCCESS);
        EXPECT_EQ(
            property_list_service_receive_plist_with_timeout(client, &reply, 10000), PROPERTY_LIST_SERVICE_E_SUCCESS);
        return Plist(reply).toVariant().toMap();
    };
    // The whole reply has to be empty, not merely without a picture. The next request on the same
    // connection shows that the phone goes on serving and that another app still gets its icon.
    EXPECT_EQ(icon("com.example.notes"), QVariantMap());
    EXPECT_EQ(icon("com.example.reader").value(QStringLiteral("pngData")).toByteArray(), profile.apps[1].iconPng);
    property_list_service_client_free(client);
}

TEST_F(ServicesTest, WallpaperPreviewOverAPlainPropertyListClient)
{
    Descriptor descriptor = startService(device.get(), Services::springboard);
    ASSERT_TRUE(descriptor);
    property_list_service_client_t client = nullptr;
    ASSERT_EQ(
        property_list_service_client_new(device.get(), descriptor.get(), &client), PROPERTY_LIST_SERVICE_E_SUCCESS);
    // A request is a dictionary whose "command" entry selects the action, with the arguments
    // beside it; here the name of the wallpaper picks the home screen's.
    Plist request
        = Plist::fromVariant(QVariantMap { { QStringLiteral("command"), QStringLiteral("getWallpaperPreviewImage") },
            { QStringLiteral("wallpaperName"), QStringLiteral("homescreen") } });
    ASSERT_EQ(property_list_service_send_binary_plist(client, request.get()), PROPERTY_LIST_SERVICE_E_SUCCESS);
    plist_t reply = nullptr;
    ASSERT_EQ(property_list_service_receive_plist_with_timeout(client, &reply, 10000), PROPERTY_LIST_SERVICE_E_SUCCESS);
    const QVariant png = Plist(reply).toVariant().toMap().value(QStringLiteral("pngData"));
    // The type is checked first because a QVariant holding a string converts to a byte array
    // without complaint, so comparing the bytes alone would not show that the picture came as
    // property list data.
    EXPECT_EQ(png.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(png.toByteArray(), phone().profile().wallpaperPng);
    property_list_service_client_free(client);
}

TEST_F(ServicesTest, ScreenshotAfterTheDeviceLinkExchange)
{
    screenshotr_client_t shot = nullptr;
    ASSERT_EQ(screenshotr_client_start_service(device.get(), &shot, "qivo"), SCREENSHOTR_E_SUCCESS);
    char *image = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(takeScreenshot(shot, &image, &size), SCREENSHOTR_E_SUCCESS);
    EXPECT_EQ(takeBuffer(image, size), phone().profile().screenshotPng);
    screenshotr_client_free(shot);
    // Starting the client performs the version exchange, so the phone has seen its confirmation
    // before the picture request. Taking the first two commands ignores whatever the client sends
    // while closing.
    EXPECT_EQ(phone().commands(QLatin1String(Services::screenshot)).mid(0, 2),
        (QStringList { QStringLiteral("DLVersionsOk"), QStringLiteral("ScreenShotRequest") }));

    // The error is set after the first client is gone, so a new client has to be started to meet
    // it.
    phone().answerError(QLatin1String(Services::screenshot), QStringLiteral("Failure"));
    ASSERT_EQ(screenshotr_client_start_service(device.get(), &shot, "qivo"), SCREENSHOTR_E_SUCCESS);
    // The old pointer was freed by takeBuffer. If the failing call leaves the argument untouched,
    // the free below would release that buffer a second time, whereas freeing null does nothing.
    image = nullptr;
    EXPECT_NE(takeScreenshot(shot, &image, &size), SCREENSHOTR_E_SUCCESS);
    free(image);
    screenshotr_client_free(shot);
}

TEST_F(ServicesTest, DiagnosticsAnswerRegistryQueriesByClassAndByName)
{
    diagnostics_relay_client_t diag = nullptr;
    ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
    const struct
    {
        const char *name;
        // Each case sets either the name or the class and leaves the other null. A null one is
        // left out of the request, which the test confirms at the end by the absence of EntryName
        // in the first recorded request.
        const char *entryName;
        const char *entryClass;
        const char *key;
    } cases[] = {
        { "smart battery", nullptr, "AppleSmartBattery", "CycleCount" },
        { "battery authentication", nullptr, "AppleBatteryAuth", "TrustedBatteryEnabled" },
        { "newest camera class", nullptr, "AppleH16CamIn", "BackCameraModuleSerialNumString" },
        { "framebuffer", nullptr, "IOMobileFramebuffer", "TimingElements" },
        { "storage controller", nullptr, "IONVMeController", "Model Number" },
        { "product entry", "product", nullptr, "raw-panel-serial-number" },
        { "battery pack", "AppleSmartBatteryPack", nullptr, "BatteryData" },
        // The smart battery's node is named after its class, and it is an
        // IOPMPowerSource, which a lookup by class matches too.
        { "smart battery by its name", "AppleSmartBattery", nullptr, "CycleCount" },
        { "smart battery by its superclass", nullptr, "IOPMPowerSource", "CycleCount" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        plist_t result = nullptr;
        ASSERT_EQ(diagnostics_relay_query_ioregistry_entry(diag, c.entryName, c.entryClass, &result),
            DIAGNOSTICS_RELAY_E_SUCCESS);
        const QVariantMap reply = Plist(result).toVariant().toMap();
        // The properties of the entry are nested under "IORegistry" in the reply. One telling key
        // per case is enough to show that the right entry was found.
        EXPECT_TRUE(reply.value(QStringLiteral("IORegistry")).toMap().contains(QLatin1String(c.key)));
    }
    // A camera class this phone does not have must fail the query, not succeed with an empty
    // entry. Starting from null keeps the plist_free below harmless when no result is stored.
    plist_t missing = nullptr;
    EXPECT_NE(
        diagnostics_relay_query_ioregistry_entry(diag, nullptr, "AppleH9CamIn", &missing), DIAGNOSTICS_RELAY_E_SUCCESS);
    plist_free(missing);
    const QList<Received> requests = phone().received(QLatin1String(Services::diagnostics));
    EXPECT_EQ(requests.first().message.toMap().value(QStringLiteral("EntryClass")).toString(),
        QStringLiteral("AppleSmartBattery"));
    EXPECT_FALSE(requests.first().message.toMap().contains(QStringLiteral("EntryName")));
    diagnostics_relay_goodbye(diag);
    diagnostics_relay_client_free(diag);
}

TEST_F(ServicesTest, DiagnosticsFindTheBatteryUnderEveryKeyAndReportAsAPhoneDoes)
{
    // A changed battery shows under its name and its superclass alike; a
    // change of the very key a client asks for holds, a removal too.
    QVariantMap battery = phone().registryEntry(RegistryLookup::ByClass, QStringLiteral("AppleSmartBattery")).toMap();
    battery.insert(QStringLiteral("CycleCount"), 999);
    // Up to here just a copy of the battery was changed; this call puts it into the phone. It is
    // filed under the class, while the checks below read it by name and by superclass too.
    phone().setRegistryEntry(RegistryLookup::ByClass, QStringLiteral("AppleSmartBattery"), battery);
    diagnostics_relay_client_t diag = nullptr;
    ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
    // Returns an invalid QVariant when the query fails, so a removed entry cannot be mistaken for
    // one with a count. The conversions on the way give empty maps for a missing level, so a
    // failed query needs no separate path.
    const auto cycles = [&](const char *name, const char *entryClass) {
        plist_t result = nullptr;
        const bool ok
            = diagnostics_relay_query_ioregistry_entry(diag, name, entryClass, &result) == DIAGNOSTICS_RELAY_E_SUCCESS;
        const QVariant count = Plist(result)
                                   .toVariant()
                                   .toMap()
                                   .value(QStringLiteral("IORegistry"))
                                   .toMap()
                                   .value(QStringLiteral("CycleCount"));
        return ok ? count : QVariant();
    };
    EXPECT_EQ(cycles("AppleSmartBattery", nullptr), QVariant(999));
    EXPECT_EQ(cycles(nullptr, "IOPMPowerSource"), QVariant(999));
    // An invalid value removes the entry for the lookup it names. The battery can then no longer
    // be found by name, yet the lookup by class still returns the 999 set above.
    phone().setRegistryEntry(RegistryLookup::ByName, QStringLiteral("AppleSmartBattery"), QVariant());
    EXPECT_FALSE(cycles("AppleSmartBattery", nullptr).isValid());
    EXPECT_EQ(cycles(nullptr, "AppleSmartBattery"), QVariant(999));

    // The relay's own reports: each alone, and "All" the four together.
    const auto report = [&](const char *type) {
        // The reply holds the report under the name of its type, which is why the callers below
        // look up the same word they asked for. "All" is the exception: its keys are the separate
        // reports.
        plist_t result = nullptr;
        EXPECT_EQ(diagnostics_relay_request_diagnostics(diag, type, &result), DIAGNOSTICS_RELAY_E_SUCCESS) << type;
        return Plist(result).toVariant().toMap();
    };
    const QVariantMap gauge = report("GasGauge").value(QStringLiteral("GasGauge")).toMap();
    EXPECT_EQ(gauge.value(QStringLiteral("Status")), QStringLiteral("Success"));
    // The gauge report is derived from the registry entry, so the changed count of 999 appears
    // here as well. Its full charge capacity is the battery's nominal one under another name.
    EXPECT_EQ(gauge.value(QStringLiteral("CycleCount")), QVariant(999));
    EXPECT_EQ(gauge.value(QStringLiteral("DesignCapacity")), battery.value(QStringLiteral("DesignCapacity")));
    EXPECT_EQ(
        gauge.value(QStringLiteral("FullChargeCapacity")), battery.value(QStringLiteral("NominalChargeCapacity")));
    const QVariantMap wifi = report("WiFi").value(QStringLiteral("WiFi")).toMap();
    EXPECT_EQ(wifi.value(QStringLiteral("Status")), QStringLiteral("Success"));
    // The flag travels as the text "true", not as a property list boolean.
    EXPECT_EQ(wifi.value(QStringLiteral("Active")), QStringLiteral("true"));
    const QVariantMap all = report("All");
    // A QVariantMap keeps its keys sorted, so this comparison does not depend on the order in
    // which the phone wrote the reports.
    EXPECT_EQ(all.keys(),
        (QStringList {
            QStringLiteral("GasGauge"), QStringLiteral("HDMI"), QStringLiteral("NAND"), QStringLiteral("WiFi") }));
    EXPECT_EQ(all.value(QStringLiteral("GasGauge")).toMap(), gauge);
    diagnostics_relay_goodbye(diag);
    diagnostics_relay_client_free(diag);
}

TEST_F(ServicesTest, RestartAndShutdownAreRecordedWithTheirFlagsAndThePhoneLeaves)
{
    const struct
    {
        const char *name;
        bool shutDown;
        diagnostics_relay_action_t flags;
        const char *command;
        // Whether the request must carry a true WaitForDisconnect. A key that is left out reads as
        // false, so the cases without the flag accept both an absent key and an explicit false.
        bool waits;
    } cases[] = {
        { "restart without waiting", false, diagnostics_relay_action_t(0), "Restart", false },
        { "shut down without waiting", true, diagnostics_relay_action_t(0), "Shutdown", false },
        { "restart that waits", false, DIAGNOSTICS_RELAY_ACTION_FLAG_WAIT_FOR_DISCONNECT, "Restart", true },
    };
    // Counts over the whole test, because the phone's own count is not reset between cases: 1, 2
    // and 3 after the three of them.
    int cycles = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier cases would still be listed, and the exact count of
        // two below would fail from the second case on.
        phone().clearReceived();
        // A restarted phone is listed under a new device id.
        device = openDevice(phone().udid());
        ASSERT_TRUE(device);
        diagnostics_relay_client_t diag = nullptr;
        ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
        const auto result
            = c.shutDown ? diagnostics_relay_shutdown(diag, c.flags) : diagnostics_relay_restart(diag, c.flags);
        EXPECT_EQ(result, DIAGNOSTICS_RELAY_E_SUCCESS);
        // With the waiting flag the restart is held back until the client disconnects, so the
        // client says goodbye and is freed before the phone's state is examined.
        diagnostics_relay_goodbye(diag);
        diagnostics_relay_client_free(diag);
        const QList<Received> requests = phone().received(QLatin1String(Services::diagnostics));
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].command, QLatin1String(c.command));
        EXPECT_EQ(requests[0].message.toMap().value(QStringLiteral("WaitForDisconnect")).toBool(), c.waits);
        EXPECT_EQ(requests[1].command, QStringLiteral("Goodbye"));
        EXPECT_EQ(phone().powerCycles(), ++cycles);
        // A restarted phone has to be back on USB by now, while one that was shut down has to stay
        // away.
        EXPECT_EQ(phone().isAttached(Transport::Usb), !c.shutDown);
        // A phone that was shut down does not return by itself. Without this, the next case could
        // not open the device.
        if (c.shutDown)
            phone().attach(Transport::Usb);
    }
    // The last case was a restart, so the handle opened for it belongs to a device id that is no
    // longer listed.
    device = openDevice(phone().udid());
    ASSERT_TRUE(device);
    // When the relay answers with an error, the client call has to report a failure instead of
    // taking any answer as success.
    phone().answerError(QLatin1String(Services::diagnostics), QStringLiteral("Failure"));
    diagnostics_relay_client_t diag = nullptr;
    ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
    EXPECT_NE(diagnostics_relay_restart(diag, diagnostics_relay_action_t(0)), DIAGNOSTICS_RELAY_E_SUCCESS);
    diagnostics_relay_client_free(diag);
}

TEST_F(ServicesTest, CompanionRegistryListsPairedWatchesOrNone)
{
    const struct
    {
        const char *name;
        // What the phone is given to serve and also what the client must receive. A phone without
        // a watch answers with an error entry in an otherwise normal reply, so both cases use the
        // same exchange.
        QVariantMap registry;
        const char *key;
    } cases[] = {
        { "one watch", phone().profile().companionRegistry, "PairedDevicesArray" },
        { "no watch", { { QStringLiteral("Error"), QStringLiteral("NoPairedWatches") } }, "Error" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The key becomes part of the device identifier, as in "companion-Error", so the two
        // phones added to the one harness can be told apart when they are opened.
        Profile profile = defaultProfile(QStringLiteral("companion-%1").arg(QLatin1String(c.key)));
        profile.companionRegistry = c.registry;
        Phone &other = harness.addPhone(profile, Transport::Usb);
        Device otherDevice = openDevice(other.udid());
        companion_proxy_client_t companion = nullptr;
        ASSERT_EQ(
            companion_proxy_client_start_service(otherDevice.get(), &companion, "qivo"), COMPANION_PROXY_E_SUCCESS);
        Plist request
            = Plist::fromVariant(QVariantMap { { QStringLiteral("Command"), QStringLiteral("GetDeviceRegistry") } });
        ASSERT_EQ(companion_proxy_send(companion, request.get()), COMPANION_PROXY_E_SUCCESS);
        plist_t reply = nullptr;
        ASSERT_EQ(companion_proxy_receive(companion, &reply), COMPANION_PROXY_E_SUCCESS);
        // The whole reply is compared, so an entry added around the registry would fail the test
        // as much as a lost one.
        EXPECT_EQ(Plist(reply).toVariant().toMap(), c.registry);
        companion_proxy_client_free(companion);
    }
}

namespace {

// Writes one message as a 4-byte little-endian length followed by a binary property list. A body
// of 300 bytes gets the prefix 2C 01 00 00 and makes a frame of 304 bytes. The length does not
// count the prefix itself.
bool sendAtc(service_client_t client, const QVariantMap &message)
{
    const QByteArray body = Plist::fromVariant(message).toBinary();
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian(quint32(body.size()), frame.data());
    frame += body;
    uint32_t sent = 0;
    // A short write counts as a failure, because the remainder is not sent again and the reader
    // would be left waiting inside a message.
    return service_send(client, frame.constData(), uint32_t(frame.size()), &sent) == SERVICE_E_SUCCESS
        && sent == uint32_t(frame.size());
}

// Fills the buffer completely or fails. A stream may deliver 10 bytes as 4 and then 6, so the
// second read starts at offset 4 and asks for the remaining 6. The limit of 3000 ms applies to
// each read, not to the whole, and a size of zero succeeds without reading.
bool receiveExactly(service_client_t client, char *buffer, uint32_t size)
{
    uint32_t done = 0;
    while (done < size) {
        uint32_t got = 0;
        // Success with no bytes is treated as the end too; otherwise a connection with nothing
        // more to give could keep the loop going for ever.
        if (service_receive_with_timeout(client, buffer + done, size - done, &got, 3000) != SERVICE_E_SUCCESS
            || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Reads one message in the layout sendAtc writes: first the length, then that many bytes. An empty
// result means the prefix or the body did not arrive whole, which covers a timeout as well as a
// closed connection.
std::optional<QVariantMap> receiveAtc(service_client_t client)
{
    quint32 length = 0;
    if (!receiveExactly(client, reinterpret_cast<char *>(&length), 4))
        return std::nullopt;
    // The prefix was read as raw bytes, so it is converted from little-endian to the order of the
    // host before it is used as a size.
    QByteArray body(qFromLittleEndian(length), Qt::Uninitialized);
    if (!receiveExactly(client, body.data(), uint32_t(body.size())))
        return std::nullopt;
    return Plist::parse(body).toVariant().toMap();
}

} // namespace

TEST_F(ServicesTest, AirTrafficAnswersPingWithAssetMetricsAfterOtherMessages)
{
    const QVariantMap ping { { QStringLiteral("Command"), QStringLiteral("Ping") },
        { QStringLiteral("Params"), QVariantMap() }, { QStringLiteral("Session"), 0 } };
    // The order matters for the end of the test: the last round leaves the service on TLS, and the
    // plain text client below relies on that.
    for (const bool tls : { false, true }) {
        SCOPED_TRACE(tls ? "over service TLS" : "plain text");
        phone().serveOverTls(QLatin1String(Services::airTraffic), tls);
        Descriptor descriptor = startService(device.get(), Services::airTraffic);
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->ssl_enabled, tls ? 1 : 0);
        // service_client_new switches to TLS itself when the reply asks for it.
        service_client_t client = nullptr;
        ASSERT_EQ(service_client_new(device.get(), descriptor.get(), &client), SERVICE_E_SUCCESS);
        ASSERT_TRUE(sendAtc(client, ping));
        QStringList seen;
        std::optional<QVariantMap> message;
        // The phone sends other messages before the one of interest, so reading goes on until
        // AssetMetrics turns up. If a read fails first, message is empty and the assertion after
        // the loop stops the test.
        while ((message = receiveAtc(client))) {
            seen.append(message->value(QStringLiteral("Command")).toString());
            if (seen.last() == QLatin1String("AssetMetrics"))
                break;
        }
        ASSERT_TRUE(message);
        // The count takes in AssetMetrics itself: with two messages ahead of it, three must have
        // been seen.
        EXPECT_EQ(seen.size(), phone().profile().atcPreludeMessages + 1);
        EXPECT_EQ(message->value(QStringLiteral("Params")).toMap().value(QStringLiteral("_PurgeableSize")).toLongLong(),
            phone().profile().purgeableBytes);
        service_client_free(client);
    }
    EXPECT_EQ(phone()
                  .received(QLatin1String(Services::airTraffic))
                  .first()
                  .message.toMap()
                  .value(QStringLiteral("Session"))
                  .toInt(),
        0);

    // A client that stays in plain text on a TLS service gets no answer.
    phone().clearReceived();
    Descriptor descriptor = startService(device.get(), Services::airTraffic);
    ASSERT_TRUE(descriptor);
    // Clearing the flag in the client's own descriptor keeps service_client_new from starting TLS,
    // while the phone still expects it.
    descriptor->ssl_enabled = 0;
    service_client_t plain = nullptr;
    ASSERT_EQ(service_client_new(device.get(), descriptor.get(), &plain), SERVICE_E_SUCCESS);
    // The result is deliberately left unused: the bytes may be accepted locally even though the
    // phone cannot make sense of them, so only the missing answer counts.
    sendAtc(plain, ping);
    EXPECT_FALSE(receiveAtc(plain));
    service_client_free(plain);
    // The records were cleared before this client connected, so an entry here would mean that the
    // plain text had been taken as a request.
    EXPECT_TRUE(phone().received(QLatin1String(Services::airTraffic)).isEmpty());
}

TEST_F(ServicesTest, MobileGestaltIsDeprecatedFrom17)
{
    const struct
    {
        const char *name;
        const char *version;
        // The inner MobileGestalt map in full. On 16 it has the status and ProductType but nothing
        // for NoSuchKey, so an unknown key is left out without failing the rest.
        QVariantMap expected;
    } cases[] = {
        { "17", "17.5.1", { { QStringLiteral("Status"), QStringLiteral("MobileGestaltDeprecated") } } },
        { "16", "16.7.8",
            { { QStringLiteral("Status"), QStringLiteral("Success") },
                { QStringLiteral("ProductType"), QStringLiteral("iPhone16,1") } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The version is changed on the running phone, before the client connects, so both cases
        // share one phone and the answer has to follow the current value.
        phone().setValue({}, QStringLiteral("ProductVersion"), QLatin1String(c.version));
        diagnostics_relay_client_t diag = nullptr;
        ASSERT_EQ(diagnostics_relay_client_start_service(device.get(), &diag, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
        Plist keys = Plist::fromVariant(QVariantList { QStringLiteral("ProductType"), QStringLiteral("NoSuchKey") });
        plist_t result = nullptr;
        // The relay's own status is Success either way: only the inner one tells.
        ASSERT_EQ(diagnostics_relay_query_mobilegestalt(diag, keys.get(), &result), DIAGNOSTICS_RELAY_E_SUCCESS);
        EXPECT_EQ(Plist(result).toVariant().toMap().value(QStringLiteral("MobileGestalt")).toMap(), c.expected);
        diagnostics_relay_client_free(diag);
    }
}

TEST_F(ServicesTest, InstallationProxyBrowsesUserApps)
{
    instproxy_client_t proxy = nullptr;
    ASSERT_EQ(instproxy_client_start_service(device.get(), &proxy, "qivo"), INSTPROXY_E_SUCCESS);
    // The options narrow the listing twice: the type selects which apps are listed, and the
    // attributes select which entries of their information come back.
    Plist options = Plist::fromVariant(QVariantMap {
        { QStringLiteral("ApplicationType"), QStringLiteral("User") },
        { QStringLiteral("ReturnAttributes"),
            QVariantList { QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleDisplayName"),
                QStringLiteral("StaticDiskUsage"), QStringLiteral("DynamicDiskUsage") } },
    });
    plist_t result = nullptr;
    ASSERT_EQ(instproxy_browse(proxy, options.get(), &result), INSTPROXY_E_SUCCESS);
    const QVariantList apps = Plist(result).toVariant().toList();
    ASSERT_EQ(apps.size(), 3);
    QStringList ids;
    for (const QVariant &app : apps) {
        ids.append(app.toMap().value(QStringLiteral("CFBundleIdentifier")).toString());
        // Exactly the four attributes asked for, so both a missing one and an extra one would be
        // noticed.
        EXPECT_EQ(app.toMap().size(), 4);
    }
    EXPECT_EQ(ids,
        (QStringList { QStringLiteral("com.example.notes"), QStringLiteral("com.example.reader"),
            QStringLiteral("com.example.tracker") }));

    // The listing of the apps page asks for more, including the store metadata.
    const QVariantList wanted { QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleDisplayName"),
        QStringLiteral("CFBundleName"), QStringLiteral("CFBundleShortVersionString"), QStringLiteral("CFBundleVersion"),
        QStringLiteral("MinimumOSVersion"), QStringLiteral("DTPlatformVersion"), QStringLiteral("UIFileSharingEnabled"),
        QStringLiteral("iTunesMetadata") };
    Plist listing = Plist::fromVariant(QVariantMap { { QStringLiteral("ApplicationType"), QStringLiteral("User") },
        { QStringLiteral("ReturnAttributes"), wanted } });
    result = nullptr;
    ASSERT_EQ(instproxy_browse(proxy, listing.get(), &result), INSTPROXY_E_SUCCESS);
    const QVariantMap first = Plist(result).toVariant().toList().value(0).toMap();
    // Equal sizes mean that the first app has a value for all nine attributes asked for, since an
    // attribute without one would make the map smaller.
    EXPECT_EQ(first.size(), wanted.size());
    // The store metadata is a property list of its own, carried as data inside the listing, so it
    // has to be parsed a second time before the name can be read.
    EXPECT_EQ(Plist::parse(first.value(QStringLiteral("iTunesMetadata")).toByteArray())
                  .toVariant()
                  .toMap()
                  .value(QStringLiteral("itemName"))
                  .toString(),
        QStringLiteral("Field Notes"));
    instproxy_client_free(proxy);
}

TEST_F(ServicesTest, InstallationProxyListsSystemAppsForAnyAndSystem)
{
    // The expected lists are built from the profile itself, in its order, so changing the set of
    // system apps does not break the test. An app whose type is not "System" is counted as a user
    // app.
    QStringList user;
    QStringList system;
    for (const App &app : phone().profile().apps)
        (app.info.value(QStringLiteral("ApplicationType")) == QLatin1String("System") ? system : user)
            .append(app.bundleId());
    ASSERT_FALSE(system.isEmpty());
    EXPECT_TRUE(system.contains(QStringLiteral("com.apple.mobilesafari")));
    EXPECT_TRUE(system.contains(QStringLiteral("com.apple.Preferences")));
    instproxy_client_t proxy = nullptr;
    ASSERT_EQ(instproxy_client_start_service(device.get(), &proxy, "qivo"), INSTPROXY_E_SUCCESS);
    const struct
    {
        const char *type;
        // The comparison of string lists depends on order, so "Any" must give the user apps first
        // and the system apps after them, not just the same set.
        QStringList expected;
    } cases[] = {
        { "User", user },
        { "System", system },
        { "Any", user + system },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Plist options = Plist::fromVariant(QVariantMap {
            { QStringLiteral("ApplicationType"), QLatin1String(c.type) },
            { QStringLiteral("ReturnAttributes"),
                QVariantList { QStringLiteral("CFBundleIdentifier"), QStringLiteral("ApplicationType") } },
        });
        plist_t result = nullptr;
        ASSERT_EQ(instproxy_browse(proxy, options.get(), &result), INSTPROXY_E_SUCCESS);
        QStringList ids;
        for (const QVariant &app : Plist(result).toVariant().toList())
            ids.append(app.toMap().value(QStringLiteral("CFBundleIdentifier")).toString());
        EXPECT_EQ(ids, c.expected);
    }
    instproxy_client_free(proxy);
}

TEST_F(ServicesTest, NotificationProxyRelaysObservedNamesAndRecordsPosts)
{
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    // Observing has to come before the phone posts, since a notification is relayed only to a
    // client that has asked for its name.
    ASSERT_EQ(np_observe_notification(np, "com.example.sync.cancelRequest"), NP_E_SUCCESS);
    ASSERT_EQ(np_post_notification(np, "com.example.sync.willStart"), NP_E_SUCCESS);
    // Requests of one connection are handled in order: once the post is in,
    // the observation before it has taken effect.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::notification), QStringLiteral("PostNotification")));

    NotificationInbox inbox;
    // Listening starts on the same client that did the observing. The inbox is declared after the
    // client but outlives it, because the client is freed while the inbox is still in scope.
    ASSERT_EQ(inbox.listen(np), NP_E_SUCCESS);
    // The unobserved name is posted first. Had it been relayed, it would arrive ahead of the other
    // one and the list below would not match.
    phone().postNotification(QStringLiteral("com.example.unobserved"));
    phone().postNotification(QStringLiteral("com.example.sync.cancelRequest"));
    EXPECT_EQ(inbox.waitFor(), QStringList { QStringLiteral("com.example.sync.cancelRequest") });
    np_client_free(np);
    const QList<Received> requests = phone().received(QLatin1String(Services::notification));
    QStringList posted;
    // The observation was recorded on this service as well, so just the posts are picked out, and
    // one name has to remain.
    for (const Received &r : requests) {
        if (r.command == QLatin1String("PostNotification"))
            posted.append(r.message.toMap().value(QStringLiteral("Name")).toString());
    }
    EXPECT_EQ(posted, QStringList { QStringLiteral("com.example.sync.willStart") });
}

// A request that never comes fails the wait at its bound, naming what was
// waited for, where the test would otherwise hang until CTest kills it.
TEST_F(ServicesTest, AWaitForARequestThatNeverComesEndsAtItsBoundNamingIt)
{
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    ASSERT_EQ(np_post_notification(np, "com.example.sync.willStart"), NP_E_SUCCESS);
    const QString service = QLatin1String(Services::notification);
    // Makes sure that exactly the one post sent has been recorded before the waits below count on
    // it.
    ASSERT_TRUE(phone().waitForRequest(service, QStringLiteral("PostNotification")));
    np_client_free(np);

    // The last two arguments are the number of requests wanted and the time allowed. With one
    // recorded and one wanted, even a bound of zero succeeds.
    EXPECT_TRUE(phone().waitForRequest(service, QStringLiteral("PostNotification"), 1, std::chrono::milliseconds(0)))
        << "one that came already ends the wait, whatever the bound";
    // The capture encloses just the wait that must fail, and its text is fetched before the
    // checks, so their own failure messages are not swallowed.
    testing::internal::CaptureStderr();
    // Asks for two requests where one has come. With a bound of 0 ms the failure is immediate, so
    // the test costs no waiting time.
    const bool second
        = phone().waitForRequest(service, QStringLiteral("PostNotification"), 2, std::chrono::milliseconds(0));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second);
    EXPECT_THAT(told,
        testing::HasSubstr(
            "waited 0 ms for 2 PostNotification request(s) of " + service.toStdString() + "; 1 arrived"));
}

TEST_F(ServicesTest, ServicesWorkOverTheNetworkToo)
{
    Profile profile = defaultProfile(QStringLiteral("wifi-services"));
    // The fixture mounts the developer image on its own phone, not on phones added later, so this
    // one has it set in the profile. The screenshot service needs it.
    profile.developerImageMounted = true;
    Phone &wifi = harness.addPhone(profile, Transport::Network);
    Device wireless = openDevice(wifi.udid());
    ASSERT_TRUE(wireless);
    screenshotr_client_t shot = nullptr;
    ASSERT_EQ(screenshotr_client_start_service(wireless.get(), &shot, "qivo"), SCREENSHOTR_E_SUCCESS);
    char *image = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(takeScreenshot(shot, &image, &size), SCREENSHOTR_E_SUCCESS);
    EXPECT_EQ(takeBuffer(image, size), wifi.profile().screenshotPng);
    screenshotr_client_free(shot);
    // Several connections to one phone at once.
    diagnostics_relay_client_t first = nullptr;
    diagnostics_relay_client_t second = nullptr;
    ASSERT_EQ(diagnostics_relay_client_start_service(wireless.get(), &first, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
    // Both clients are open at the same time, and the one opened second is asked first. A phone
    // that finished one connection before taking up the next would leave this query without an
    // answer.
    ASSERT_EQ(diagnostics_relay_client_start_service(wireless.get(), &second, "qivo"), DIAGNOSTICS_RELAY_E_SUCCESS);
    plist_t a = nullptr;
    plist_t b = nullptr;
    EXPECT_EQ(diagnostics_relay_query_ioregistry_entry(second, nullptr, "AppleSmartBattery", &b),
        DIAGNOSTICS_RELAY_E_SUCCESS);
    EXPECT_EQ(diagnostics_relay_query_ioregistry_entry(first, "product", nullptr, &a), DIAGNOSTICS_RELAY_E_SUCCESS);
    plist_free(a);
    plist_free(b);
    diagnostics_relay_client_free(first);
    diagnostics_relay_client_free(second);
}

namespace {

// One request to each property-list service, true when the client got a good answer.
struct ServiceCall
{
    const char *service;
    // Reports by its return value instead of by test assertions, because the same call is expected
    // to succeed on a healthy phone and to fail on a faulty one.
    std::function<bool(idevice_t)> call;
};

// The position in this table matters: the test of a stalled service picks the diagnostics call by
// its index, 1. Each call starts its own client and frees it again, so calls can be repeated
// without leaving connections behind.
const ServiceCall serviceCalls[] = {
    { Services::springboard,
        [](idevice_t device) {
            sbservices_client_t sb = nullptr;
            // A service that refuses to start ends the call here, before there is a client to
            // free.
            if (sbservices_client_start_service(device, &sb, "qivo") != SBSERVICES_E_SUCCESS)
                return false;
            plist_t state = nullptr;
            // The type of the answer is looked at only after the call succeeded, so a failed one
            // does not touch the result.
            const bool ok = sbservices_get_icon_state(sb, &state, "2") == SBSERVICES_E_SUCCESS
                && plist_get_node_type(state) == PLIST_ARRAY;
            plist_free(state);
            sbservices_client_free(sb);
            return ok;
        } },
    { Services::diagnostics,
        [](idevice_t device) {
            diagnostics_relay_client_t diag = nullptr;
            if (diagnostics_relay_client_start_service(device, &diag, "qivo") != DIAGNOSTICS_RELAY_E_SUCCESS)
                return false;
            plist_t result = nullptr;
            const bool ok = diagnostics_relay_query_ioregistry_entry(diag, nullptr, "AppleSmartBattery", &result)
                == DIAGNOSTICS_RELAY_E_SUCCESS;
            plist_free(result);
            diagnostics_relay_client_free(diag);
            return ok;
        } },
    { Services::installation,
        [](idevice_t device) {
            instproxy_client_t proxy = nullptr;
            if (instproxy_client_start_service(device, &proxy, "qivo") != INSTPROXY_E_SUCCESS)
                return false;
            plist_t result = nullptr;
            // Null options ask for the listing without a filter. An empty list counts as a failure
            // here, even if the call itself succeeded.
            const bool ok
                = instproxy_browse(proxy, nullptr, &result) == INSTPROXY_E_SUCCESS && plist_array_get_size(result) > 0;
            plist_free(result);
            instproxy_client_free(proxy);
            return ok;
        } },
    { Services::screenshot,
        [](idevice_t device) {
            screenshotr_client_t shot = nullptr;
            if (screenshotr_client_start_service(device, &shot, "qivo") != SCREENSHOTR_E_SUCCESS)
                return false;
            char *image = nullptr;
            uint64_t size = 0;
            // The size has to be above zero as well, so a successful call with an empty picture
            // does not pass for a good answer. The buffer is freed on either outcome.
            const bool ok = takeScreenshot(shot, &image, &size) == SCREENSHOTR_E_SUCCESS && size > 0;
            free(image);
            screenshotr_client_free(shot);
            return ok;
        } },
};

} // namespace

TEST_F(ServicesTest, EveryInjectedFaultFailsTheClientCall)
{
    const struct
    {
        const char *name;
        // Takes the phone and the name of a service, so the three faults can be applied to all
        // four services in the same way, 12 combinations in total.
        std::function<void(Phone &, const QString &)> inject;
    } faults[] = {
        { "answers an error", [](Phone &p, const QString &s) { p.answerError(s, QStringLiteral("InternalError")); } },
        { "drops the connection", [](Phone &p, const QString &s) { p.failAfterBytes(s, 10); } },
        { "refuses to start", [](Phone &p, const QString &s) { p.refuseService(s); } },
    };
    for (const ServiceCall &c : serviceCalls) {
        SCOPED_TRACE(c.service);
        phone().clearFaults();
        // The healthy call comes first: it shows that the service works at this point, so the
        // failures below can be put down to the injected fault.
        EXPECT_TRUE(c.call(device.get()));
        for (const auto &fault : faults) {
            SCOPED_TRACE(fault.name);
            // Faults are cleared before the next one is injected, so a failure cannot come from
            // the previous one still being in force.
            phone().clearFaults();
            fault.inject(phone(), QLatin1String(c.service));
            EXPECT_FALSE(c.call(device.get()));
        }
    }
}

TEST_F(ServicesTest, StalledServiceFailsItsClientWhenThePhoneLeaves)
{
    // A stalled service takes the request but sends no answer, so the client would stay blocked in
    // its read.
    phone().stall(QLatin1String(Services::diagnostics));
    bool ok = true;
    // The call blocks, so it runs on a thread of its own while this one controls the phone. The
    // flag starts as true, so the final check shows that the call really returned a failure.
    std::thread client([&] { ok = serviceCalls[1].call(device.get()); });
    // Waiting for the request to arrive makes sure the client is past starting the service and
    // expecting its answer. Detaching earlier could make it fail at the start and test something
    // else.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::diagnostics), QStringLiteral("IORegistry")));
    phone().detach();
    // The join has to come before the flag is read: it makes the thread's write visible here and
    // rules out a race.
    client.join();
    EXPECT_FALSE(ok);
}
