// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/screenshotr.h>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fcntl.h>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// Drives a virtual phone through the libimobiledevice client and checks both ends: what the
// library reports, and what the phone or its daemon stored and recorded. A test steers the phone
// first, then usually calls handshake() and queries through the session it returns; tests about
// plain lockdown or hand-made sessions open a client with lockdownd_client_new instead. Replies
// pass through getValue(), which turns them into QVariants so that their type can be checked as
// well as their value. Pairing state lives on two sides, in the daemon's pair record and in the
// phone's list of hosts, and the order in which a test changes them decides the outcome of the
// next handshake.
QVariant getValue(lockdownd_client_t client, const char *domain, const char *key, lockdownd_error_t *error = nullptr)
{
    // Starts null so that a request that fails without filling it in still gives Plist a defined
    // node; the tests of refused values expect an invalid QVariant from that.
    plist_t node = nullptr;
    const lockdownd_error_t result = lockdownd_get_value(client, domain, key, &node);
    if (error)
        *error = result;
    return Plist(node).toVariant();
}

// Deleter that lets a unique_ptr own an OpenSSL certificate, so it is released even when a fatal
// assertion returns from the test early.
struct X509Free
{
    void operator()(X509 *c) const { X509_free(c); }
};
struct KeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Parses one PEM certificate out of a pair record value. Missing or unreadable text gives a null
// pointer rather than a failure here, so the caller has to check the result before using it.
Certificate certificate(const QVariant &pem)
{
    const QByteArray bytes = pem.toByteArray();
    // The BIO reads straight from the array's memory without copying it, so bytes has to outlive
    // it. The parsed certificate is an object of its own and survives BIO_free.
    BIO *in = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    Certificate made(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return made;
}

// Works as certificate() does, for a private key, and also returns null on unreadable text. The
// key is expected to be unencrypted: no passphrase or callback is given.
Key privateKey(const QVariant &pem)
{
    const QByteArray bytes = pem.toByteArray();
    BIO *in = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
    Key made(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return made;
}

// The phone sends its key in PKCS#1 form ("RSA PUBLIC KEY").
Key publicKey(const QVariant &pem)
{
    const QByteArray bytes = pem.toByteArray();
    // The decoder is given the address of this pointer and fills it in only when it succeeds, so a
    // failure at any step ends in a null Key.
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *decoder
        = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr);
    // OSSL_DECODER_from_data moves the pointer forward and lowers the length as it consumes input,
    // so it works on these two variables and not on the array itself.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    size_t length = size_t(bytes.size());
    if (decoder)
        OSSL_DECODER_from_data(decoder, &data, &length);
    OSSL_DECODER_CTX_free(decoder);
    return Key(key);
}

// Fixture for the lockdown tests. It adds two ways to prepare state that several tests share: a
// handle that already knows the phone's version, and a host and phone that have no pairing.
class LockdownTest : public DeviceTest
{
public:
    // The library learns a phone's version only in its full handshake, and
    // until then starts a session's TLS at 1.0, which the phone refuses: a
    // session started by hand runs on a handle that has had one.
    void learnVersion()
    {
        // A fatal assertion returns from this helper only, not from the test that called it, so
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE. The requests of this handshake are
        // then dropped, or a test that looks for the first StartSession would find this one
        // instead of its own.
        ASSERT_EQ(handshake(device.get()).result, LOCKDOWN_E_SUCCESS);
        phone().clearReceived();
    }

    // The state of a host the phone has never seen: no pair record anywhere.
    void forgetThisHost()
    {
        // Both sides have to forget. If the host kept its record, the client would try a session
        // with it and get an invalid host id instead of pairing anew.
        harness.daemon().removePairRecord(phone().udid());
        phone().forgetHosts();
    }
};

} // namespace

TEST_F(LockdownTest, EveryDomainTheApplicationReadsIsADictionary)
{
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    const struct
    {
        const char *domain;
        const char *key; // one key the readers rely on
    } cases[] = {
        { "com.apple.mobile.battery", "BatteryCurrentCapacity" },
        { "com.apple.disk_usage", "TotalDiskCapacity" },
        { "com.apple.disk_usage.factory", "PhotoUsage" },
        { "com.apple.international", "Language" },
        { "com.apple.mobile.backup", "WillEncrypt" },
        { "com.apple.PurpleBuddy", "SSDeviceType" },
        { "com.apple.purplebuddy", "RestoreState" },
        { "com.apple.mobile.data_sync", "Contacts" },
        { "com.apple.fmip", "IsAssociated" },
        { "com.apple.mobile.wireless_lockdown", "EnableWifiConnections" },
        { "com.apple.mobile.iTunes", "HomeScreenIconColumns" },
        { "com.apple.mobile.restriction", "ProhibitAppInstall" },
    };
    // Each row is read twice, once as a whole domain with a null key and once by its single key.
    // The two answers must agree, so a value cannot differ in content between the two ways of
    // asking.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        lockdownd_error_t error;
        const QVariant whole = getValue(session.client.get(), c.domain, nullptr, &error);
        EXPECT_EQ(error, LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(whole.typeId(), QMetaType::QVariantMap);
        EXPECT_TRUE(whole.toMap().contains(QLatin1String(c.key)));
        const QVariant single = getValue(session.client.get(), c.domain, c.key, &error);
        EXPECT_EQ(error, LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(single, whole.toMap().value(QLatin1String(c.key)));
    }
    lockdownd_error_t error;
    // A domain the phone does not have is reported as a missing value, not as an empty dictionary,
    // and callers can tell the two apart.
    getValue(session.client.get(), "com.example.nothing", nullptr, &error);
    EXPECT_EQ(error, LOCKDOWN_E_MISSING_VALUE);
}

TEST_F(LockdownTest, RootDictionaryHoldsTheIdentityWithTheRightKinds)
{
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    const QVariantMap root = getValue(session.client.get(), nullptr, nullptr).toMap();
    // Pairs each root key with the Qt type its plist value must convert to. Integers are expected
    // as LongLong, so a number stored as text or as a boolean would fail its row.
    const struct
    {
        const char *key;
        QMetaType::Type type;
    } cases[] = {
        { "DeviceName", QMetaType::QString },
        { "ProductType", QMetaType::QString },
        { "ModelNumber", QMetaType::QString },
        { "ProductVersion", QMetaType::QString },
        { "BuildVersion", QMetaType::QString },
        { "SerialNumber", QMetaType::QString },
        { "InternationalMobileEquipmentIdentity", QMetaType::QString },
        { "MobileEquipmentIdentifier", QMetaType::QString },
        { "WiFiAddress", QMetaType::QString },
        { "BluetoothAddress", QMetaType::QString },
        { "RegionInfo", QMetaType::QString },
        { "DeviceColor", QMetaType::QString },
        { "DeviceEnclosureColor", QMetaType::QString },
        { "ArtworkDeviceColor", QMetaType::QString },
        { "ArtworkDeviceSubColor", QMetaType::QString },
        { "ActivationState", QMetaType::QString },
        { "UniqueChipID", QMetaType::LongLong },
        { "CPUArchitecture", QMetaType::QString },
        { "HardwareModel", QMetaType::QString },
        { "ChipID", QMetaType::LongLong },
        { "BasebandVersion", QMetaType::QString },
        { "TimeZone", QMetaType::QString },
        { "DeviceClass", QMetaType::QString },
        { "PasswordProtected", QMetaType::Bool },
        { "UseRawDeviceProximityAutoLock", QMetaType::Bool },
        { "Uses24HourClock", QMetaType::Bool },
        { "HardwarePlatform", QMetaType::QString },
        { "FirmwareVersion", QMetaType::QString },
        { "SIMStatus", QMetaType::QString },
        { "PhoneNumber", QMetaType::QString },
        { "CarrierBundleInfoArray", QMetaType::QVariantList },
        { "UniqueDeviceID", QMetaType::QString },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // A key that is absent gives an invalid QVariant, whose type matches none in the table, so
        // this one check covers both a missing key and a wrong type.
        EXPECT_EQ(root.value(QLatin1String(c.key)).typeId(), c.type);
    }
    EXPECT_EQ(root.value(QStringLiteral("UniqueDeviceID")).toString(), phone().udid());
    const QVariantMap backup = getValue(session.client.get(), "com.apple.mobile.backup", nullptr).toMap();
    // Plist dates have to arrive as QDateTime; text that merely looks like a date would fail here.
    EXPECT_EQ(backup.value(QStringLiteral("LastCloudBackupDate")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(getValue(session.client.get(), "com.apple.PurpleBuddy", "SetupLastExit").typeId(), QMetaType::QDateTime);
}

TEST_F(LockdownTest, ValuesSteeredWhileAttachedAreReadBack)
{
    phone().setBattery(17, true);
    // The first number is read back as the total and the second as the space available.
    // 256000000000 is far above 2147483647, the largest 32-bit signed value, so it also shows that
    // sizes are not cut to 32 bits on the way.
    phone().setStorage(256000000000ll, 1000);
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    const QVariantMap battery = getValue(session.client.get(), "com.apple.mobile.battery", nullptr).toMap();
    EXPECT_EQ(battery.value(QStringLiteral("BatteryCurrentCapacity")).toInt(), 17);
    EXPECT_TRUE(battery.value(QStringLiteral("BatteryIsCharging")).toBool());
    const QVariantMap usage = getValue(session.client.get(), "com.apple.disk_usage", nullptr).toMap();
    EXPECT_EQ(usage.value(QStringLiteral("TotalDiskCapacity")).toLongLong(), 256000000000ll);
    EXPECT_EQ(usage.value(QStringLiteral("AmountDataAvailable")).toLongLong(), 1000);
    // Changed while the session is already open: the read that follows must see it, so values are
    // looked up per request and not fixed when the session starts. The -1 must also come back
    // negative, not as a large unsigned number.
    phone().setValue(QStringLiteral("com.apple.disk_usage.factory"), QStringLiteral("PhotoUsage"), -1);
    EXPECT_EQ(getValue(session.client.get(), "com.apple.disk_usage.factory", "PhotoUsage").toLongLong(), -1);
}

TEST_F(LockdownTest, SetValueStoresNameAndWifiFlag)
{
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    // The library puts the new node into its request and frees it together with that request, so
    // the node is not freed here.
    ASSERT_EQ(lockdownd_set_value(session.client.get(), nullptr, "DeviceName", plist_new_string("Renamed")),
        LOCKDOWN_E_SUCCESS);
    ASSERT_EQ(lockdownd_set_value(session.client.get(), "com.apple.mobile.wireless_lockdown", "EnableWifiConnections",
                  plist_new_bool(0)),
        LOCKDOWN_E_SUCCESS);
    // Looks at the phone's own store first, which proves the write arrived there; the read through
    // the client at the end then closes the circle.
    EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")).toString(), QStringLiteral("Renamed"));
    const QVariant flag
        = phone().value(QStringLiteral("com.apple.mobile.wireless_lockdown"), QStringLiteral("EnableWifiConnections"));
    // The type is checked as well because toBool() on a missing value is false too, and the next
    // line alone would pass even if nothing had been stored.
    EXPECT_EQ(flag.typeId(), QMetaType::Bool);
    EXPECT_FALSE(flag.toBool());
    EXPECT_EQ(getValue(session.client.get(), nullptr, "DeviceName").toString(), QStringLiteral("Renamed"));
}

TEST_F(LockdownTest, UntrustedPhoneTellsNameAndModelWithoutASession)
{
    forgetThisHost();
    lockdownd_client_t raw = nullptr;
    // Opens lockdown without pairing or starting a session, unlike handshake(), so the phone
    // answers as it would to a stranger.
    ASSERT_EQ(lockdownd_client_new(device.get(), &raw, "qivo"), LOCKDOWN_E_SUCCESS);
    QivoTest::Lockdown client(raw);
    EXPECT_EQ(getValue(client.get(), nullptr, "DeviceName").toString(), phone().profile().deviceName());
    EXPECT_EQ(getValue(client.get(), nullptr, "ProductType").toString(), QStringLiteral("iPhone16,1"));
    // The Wi-Fi address too: a client puts it in the pair record it builds.
    EXPECT_EQ(getValue(client.get(), nullptr, "WiFiAddress").toString(),
        phone().value(QString(), QStringLiteral("WiFiAddress")).toString());
    // A request for the whole root dictionary, made outside a session, must carry the address too,
    // not just a request for that one key.
    EXPECT_EQ(getValue(client.get(), nullptr, nullptr).toMap().value(QStringLiteral("WiFiAddress")),
        phone().value(QString(), QStringLiteral("WiFiAddress")));
    lockdownd_error_t error;
    // The serial number and the battery domain stand for what needs a session: they must give no
    // value and an error, and the service start below must fail and leave its descriptor null.
    EXPECT_FALSE(getValue(client.get(), nullptr, "SerialNumber", &error).isValid());
    EXPECT_NE(error, LOCKDOWN_E_SUCCESS);
    EXPECT_FALSE(getValue(client.get(), "com.apple.mobile.battery", nullptr, &error).isValid());
    EXPECT_NE(error, LOCKDOWN_E_SUCCESS);
    lockdownd_service_descriptor_t service = nullptr;
    EXPECT_NE(lockdownd_start_service(client.get(), Services::afc, &service), LOCKDOWN_E_SUCCESS);
    EXPECT_EQ(service, nullptr);
}

TEST_F(LockdownTest, EachTrustStateFailsTheHandshakeAsAPhoneDoes)
{
    // Each row prepares one state and names the error the handshake must end in. The setup
    // functions get the fixture as an argument, as they need both its phone and its harness.
    const struct
    {
        const char *name;
        std::function<void(LockdownTest &)> setup;
        lockdownd_error_t expected;
    } cases[] = {
        { "passcode locked",
            [](LockdownTest &t) {
                t.forgetThisHost();
                t.phone().lock();
            },
            LOCKDOWN_E_PASSWORD_PROTECTED },
        { "trust dialog pending", [](LockdownTest &t) { t.forgetThisHost(); },
            LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING },
        { "user denied",
            [](LockdownTest &t) {
                t.forgetThisHost();
                t.phone().deny();
            },
            LOCKDOWN_E_USER_DENIED_PAIRING },
        // The client keeps its record and does not pair again: the session is refused.
        { "phone forgot this host", [](LockdownTest &t) { t.phone().forgetHosts(); }, LOCKDOWN_E_INVALID_HOST_ID },
        // The client takes an unreadable record for none and pairs anew.
        { "unreadable pair record on the host",
            [](LockdownTest &t) {
                t.harness.daemon().setPairRecord(t.phone().udid(), QByteArrayLiteral("not a property list"));
                t.phone().forgetHosts();
            },
            LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING },
        { "missing host id", [](LockdownTest &t) { t.phone().failPairing(QStringLiteral("MissingHostID")); },
            LOCKDOWN_E_MISSING_HOST_ID },
        { "invalid host id",
            [](LockdownTest &t) {
                t.phone().failPairing(QStringLiteral("InvalidHostID"));
                t.phone().deny();
            },
            LOCKDOWN_E_INVALID_HOST_ID },
        { "missing pair record", [](LockdownTest &t) { t.phone().failPairing(QStringLiteral("MissingPairRecord")); },
            LOCKDOWN_E_MISSING_PAIR_RECORD },
        { "invalid pair record", [](LockdownTest &t) { t.phone().failPairing(QStringLiteral("InvalidPairRecord")); },
            LOCKDOWN_E_INVALID_PAIR_RECORD },
        { "saving pair record failed",
            [](LockdownTest &t) { t.phone().failPairing(QStringLiteral("SavePairRecordFailed")); },
            LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one phone, so each starts by undoing what the one before left behind. For
        // example, the denied row would otherwise still answer for the unreadable record row,
        // which expects a pending dialog. The row's own setup has to come after these four calls,
        // or they would cancel it.
        harness.pair(phone());
        phone().unlock();
        phone().setPairingAnswer(PairingAnswer::Pending);
        phone().failPairing({});
        c.setup(*this);
        Handshake session = handshake(device.get());
        EXPECT_EQ(session.result, c.expected);
        // A handshake that fails must not hand out a client, whatever the reason for the failure.
        EXPECT_FALSE(session.client);
    }
}

TEST_F(LockdownTest, NewHostPairsOnceTheUserTrustsIt)
{
    forgetThisHost();
    // The first attempt only raises the trust dialog and fails as pending. Trusting the host does
    // not finish that attempt; the client has to shake hands again.
    EXPECT_EQ(handshake(device.get()).result, LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING);
    phone().trust();
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    const auto record = harness.daemon().pairRecord(phone().udid());
    ASSERT_TRUE(record);
    // The host id is taken from the record the daemon now holds and looked up in the phone's list,
    // so both sides must have kept the same identity.
    const QString hostId = Plist::parse(*record).toVariant().toMap().value(QStringLiteral("HostID")).toString();
    EXPECT_FALSE(hostId.isEmpty());
    EXPECT_TRUE(phone().trustedHosts().contains(hostId));
    // The client read the Wi-Fi address without a session, before pairing,
    // and keeps it in the record it saved.
    EXPECT_EQ(Plist::parse(*record).toVariant().toMap().value(QStringLiteral("WiFiMACAddress")),
        phone().value(QString(), QStringLiteral("WiFiAddress")));
    // Scans the phone's log in order and stops at the first Pair, so an address request sent only
    // after pairing does not count. Once a match is found, the flag stays true for the rest of the
    // scan.
    bool askedBeforePairing = false;
    for (const Received &r : phone().received(QLatin1String(Services::lockdown))) {
        if (r.command == QLatin1String("Pair"))
            break;
        askedBeforePairing = askedBeforePairing
            || (r.command == QLatin1String("GetValue")
                && r.message.toMap().value(QStringLiteral("Key")) == QLatin1String("WiFiAddress"));
    }
    EXPECT_TRUE(askedBeforePairing);
    // The daemon keeps its own log. SavePairRecord in it shows that the client stored the record
    // through the daemon.
    QStringList saved;
    for (const Received &r : harness.daemon().received())
        saved.append(r.command);
    EXPECT_TRUE(saved.contains(QStringLiteral("SavePairRecord")));
}

TEST_F(LockdownTest, ServicesStartOnlyInASessionWithOrWithoutEscrowBag)
{
    Handshake session = handshake(device.get());
    ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
    for (const bool escrow : { false, true }) {
        SCOPED_TRACE(escrow);
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t result = escrow
            ? lockdownd_start_service_with_escrow_bag(session.client.get(), Services::afc, &service)
            : lockdownd_start_service(session.client.get(), Services::afc, &service);
        // Has to be fatal: the lines below read through the descriptor, which is filled in only by
        // a successful start.
        ASSERT_EQ(result, LOCKDOWN_E_SUCCESS);
        ASSERT_TRUE(service);
        EXPECT_NE(service->port, 0);
        EXPECT_EQ(service->ssl_enabled, 0);
        lockdownd_service_descriptor_free(service);
        // The start just made is the latest request the phone has logged, so the last entry is the
        // one to inspect. Its EscrowBag key must be there exactly when the escrow variant was
        // called.
        const QVariantMap request = phone().received(QLatin1String(Services::lockdown)).last().message.toMap();
        EXPECT_EQ(request.contains(QStringLiteral("EscrowBag")), escrow);
    }
    // A fresh null descriptor for both refusals below. Neither an unknown service nor a prohibited
    // one may fill it in, which the last check confirms for the two together.
    lockdownd_service_descriptor_t service = nullptr;
    EXPECT_EQ(
        lockdownd_start_service(session.client.get(), "com.example.nothing", &service), LOCKDOWN_E_INVALID_SERVICE);
    phone().refuseService(QLatin1String(Services::afc), QStringLiteral("ServiceProhibited"));
    EXPECT_EQ(lockdownd_start_service(session.client.get(), Services::afc, &service), LOCKDOWN_E_SERVICE_PROHIBITED);
    EXPECT_EQ(service, nullptr);
}

TEST_F(LockdownTest, InjectedFaultsReachTheClient)
{
    phone().answerError(QLatin1String(Services::lockdown), QStringLiteral("GetProhibited"));
    {
        lockdownd_client_t raw = nullptr;
        // Opening the client succeeds although the fault is already set; the error shows only once
        // a value is asked for.
        ASSERT_EQ(lockdownd_client_new(device.get(), &raw, "qivo"), LOCKDOWN_E_SUCCESS);
        QivoTest::Lockdown client(raw);
        lockdownd_error_t error;
        getValue(client.get(), nullptr, "DeviceName", &error);
        EXPECT_EQ(error, LOCKDOWN_E_GET_PROHIBITED);
    }
    phone().clearFaults();
    // This fault is tied to one kind of request, so the handshake below still succeeds and only
    // the attempt to set a value is refused.
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    phone().removeDomain(QStringLiteral("com.apple.disk_usage"));
    {
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(lockdownd_set_value(session.client.get(), nullptr, "DeviceName", plist_new_string("No")),
            LOCKDOWN_E_SET_PROHIBITED);
        lockdownd_error_t error;
        getValue(session.client.get(), "com.apple.disk_usage", nullptr, &error);
        EXPECT_EQ(error, LOCKDOWN_E_MISSING_VALUE);
        // A domain next to the removed one still answers, so the removal did not disturb the rest.
        getValue(session.client.get(), "com.apple.mobile.battery", nullptr, &error);
        EXPECT_EQ(error, LOCKDOWN_E_SUCCESS);
    }
    // The refused rename must have left the stored name as the profile gives it.
    EXPECT_EQ(phone().profile().deviceName(), phone().value({}, QStringLiteral("DeviceName")).toString());
    phone().clearFaults();
    // Every reply is longer than this: the phone vanishes in the middle of one.
    phone().failAfterBytes(QLatin1String(Services::lockdown), 40);
    Handshake session = handshake(device.get());
    EXPECT_NE(session.result, LOCKDOWN_E_SUCCESS);
    EXPECT_FALSE(session.client);
}

TEST_F(LockdownTest, StalledPhoneThatVanishesFailsTheWaitingClient)
{
    phone().stall(QLatin1String(Services::lockdown));
    // Starts as success, the one value the final check rejects, so the test cannot pass unless the
    // thread stores a real error.
    lockdownd_error_t result = LOCKDOWN_E_SUCCESS;
    // The handshake blocks for as long as the phone stays silent, so it runs on a thread of its
    // own while the test takes the phone away.
    std::thread client([&] {
        Handshake session = handshake(device.get());
        result = session.result;
    });
    // Waits until the request has reached the phone. Detaching sooner could hit a client that is
    // still connecting, which is a different failure from losing the phone while waiting for its
    // answer.
    ASSERT_TRUE(phone().waitForRequest(QLatin1String(Services::lockdown), QStringLiteral("QueryType")));
    phone().detach();
    // Joining comes before result is read: it ends the thread's writes, so the plain variable
    // needs no lock.
    client.join();
    EXPECT_NE(result, LOCKDOWN_E_SUCCESS);
}

// As a current phone, the phone's TLS refuses a host below 1.2, so a client
// that falls back to an older version fails instead of passing unseen; each
// handshake's offer and outcome is recorded.
TEST_F(LockdownTest, TlsRefusesHostsBelowVersion12)
{
    const struct
    {
        const char *name;
        int version;
        bool accepted;
    } cases[] = {
        { "TLS 1.0", TLS1_VERSION, false },
        { "TLS 1.1", TLS1_1_VERSION, false },
        { "TLS 1.2", TLS1_2_VERSION, true },
        { "TLS 1.3", TLS1_3_VERSION, true },
    };
    phone().serveOverTls(QLatin1String(Services::airTraffic));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The service is started anew for each version, because a started port serves a single
        // connection.
        Descriptor descriptor = startService(device.get(), Services::airTraffic);
        ASSERT_TRUE(descriptor);
        idevice_connection_t connection = nullptr;
        ASSERT_EQ(idevice_connect(device.get(), descriptor->port, &connection), IDEVICE_E_SUCCESS);
        // The connection's descriptor is switched to blocking mode with its other flags kept. On a
        // non-blocking socket SSL_connect can return early just because it is waiting for data,
        // and the check below would take that for a refusal.
        int fd = -1;
        ASSERT_EQ(idevice_connection_get_fd(connection, &fd), IDEVICE_E_SUCCESS);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        ASSERT_TRUE(context);
        // This side offers exactly the case's version, whatever the system allows.
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_min_proto_version(context, c.version);
        SSL_CTX_set_max_proto_version(context, c.version);
        SSL *tls = SSL_new(context);
        // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and
        // idevice_disconnect closes it as the last step.
        SSL_set_fd(tls, fd);
        // SSL_connect returns 1 only for a completed handshake; 0 and negative results both count
        // as refused.
        EXPECT_EQ(SSL_connect(tls) == 1, c.accepted);
        SSL_free(tls);
        SSL_CTX_free(context);
        idevice_disconnect(connection);
    }
    // The phone logs a handshake on its own side, which may finish after the client's call has
    // returned, so the test waits for all four before it reads the list.
    ASSERT_TRUE(phone().waitForTlsHandshakes(QLatin1String(Services::airTraffic), int(std::size(cases))));
    const QList<TlsHandshake> handshakes = phone().tlsHandshakes(QLatin1String(Services::airTraffic));
    // Fatal because the loop uses the same index for both lists, which must therefore have the
    // same length and order.
    ASSERT_EQ(handshakes.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < handshakes.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A TLS 1.3 hello names 1.2 in its version field.
        EXPECT_EQ(handshakes[i].offered, std::min(cases[i].version, TLS1_2_VERSION));
        // A refused handshake is logged with 0 as its negotiated version. The TLS 1.0 row is thus
        // offered 1.0 and negotiated 0, while the TLS 1.3 row is offered 1.2 and negotiated 1.3.
        EXPECT_EQ(handshakes[i].negotiated, cases[i].accepted ? cases[i].version : 0);
    }
}

TEST_F(LockdownTest, TlsSessionsWorkWithTheHarnessRecordAndAfterPairing)
{
    const struct
    {
        const char *name;
        std::function<void(LockdownTest &)> setup;
    } cases[] = {
        { "record written by the harness", [](LockdownTest &) {} },
        { "record the client made while pairing",
            [](LockdownTest &t) {
                t.forgetThisHost();
                t.phone().trust();
            } },
    };
    // The rows run in this order on the same phone: the first uses the record already in place,
    // and the second drops it so that the client has to make its own. A value read and a service
    // start then show that each record's keys carry a working session.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(*this);
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(getValue(session.client.get(), "com.apple.mobile.battery", "BatteryCurrentCapacity").toInt(), 82);
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(session.client.get(), Services::afc, &service), LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
    }
}

TEST_F(LockdownTest, ConnectionTalksPlainTextAgainAfterATlsSession)
{
    ASSERT_NO_FATAL_FAILURE(learnVersion());
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(device.get(), &raw, "qivo"), LOCKDOWN_E_SUCCESS);
    QivoTest::Lockdown client(raw);
    char *session = nullptr;
    int tls = 0;
    ASSERT_EQ(lockdownd_start_session(client.get(), harness.hostId().toUtf8().constData(), &session, &tls),
        LOCKDOWN_E_SUCCESS);
    EXPECT_EQ(tls, 1);
    // The serial number is withheld outside a session, so reading it proves that the session is in
    // force and not merely reported as started.
    EXPECT_EQ(getValue(client.get(), nullptr, "SerialNumber").toString(), QStringLiteral("F4GZQ1XN7P"));
    // The library allocated the session id. It is needed to stop the session, so it is freed only
    // afterwards.
    ASSERT_EQ(lockdownd_stop_session(client.get(), session), LOCKDOWN_E_SUCCESS);
    free(session);
    // Out of the session again: public values only, in plain text.
    EXPECT_EQ(getValue(client.get(), nullptr, "DeviceName").toString(), phone().profile().deviceName());
    lockdownd_error_t error;
    getValue(client.get(), nullptr, "SerialNumber", &error);
    EXPECT_EQ(error, LOCKDOWN_E_MISSING_VALUE);
    const QStringList commands = phone().commands(QLatin1String(Services::lockdown));
    // The list is cut at StartSession, which drops whatever opening the client sent before it.
    // After StopSession exactly two GetValue requests follow, for the name and the serial number,
    // both on the same connection.
    EXPECT_EQ(commands.mid(commands.indexOf(QStringLiteral("StartSession"))),
        (QStringList { QStringLiteral("StartSession"), QStringLiteral("GetValue"), QStringLiteral("StopSession"),
            QStringLiteral("GetValue"), QStringLiteral("GetValue") }));
}

TEST_F(LockdownTest, SessionsSwitchToTlsUnlessATestAsksForPlainText)
{
    ASSERT_NO_FATAL_FAILURE(learnVersion());
    // The default goes first because switching TLS off changes the phone for the sessions that
    // follow.
    for (const bool tls : { true, false }) {
        SCOPED_TRACE(tls ? "default" : "plain text asked for");
        if (!tls)
            phone().setSessionTls(false);
        lockdownd_client_t raw = nullptr;
        ASSERT_EQ(lockdownd_client_new(device.get(), &raw, "qivo"), LOCKDOWN_E_SUCCESS);
        QivoTest::Lockdown client(raw);
        char *session = nullptr;
        // Starts at -1, which is neither answer, so a flag the library left untouched would fail
        // both rounds.
        int enabled = -1;
        ASSERT_EQ(lockdownd_start_session(client.get(), harness.hostId().toUtf8().constData(), &session, &enabled),
            LOCKDOWN_E_SUCCESS);
        EXPECT_EQ(enabled, tls ? 1 : 0);
        EXPECT_EQ(getValue(client.get(), nullptr, "SerialNumber").toString(), QStringLiteral("F4GZQ1XN7P"));
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(client.get(), Services::afc, &service), LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
        lockdownd_stop_session(client.get(), session);
        free(session);
    }
}

TEST_F(LockdownTest, PairRecordCarriesCertificatesIssuedByItsRoot)
{
    const auto bytes = harness.daemon().pairRecord(phone().udid());
    ASSERT_TRUE(bytes);
    const QVariantMap record = Plist::parse(*bytes).toVariant().toMap();
    const Certificate root = certificate(record.value(QStringLiteral("RootCertificate")));
    const Certificate host = certificate(record.value(QStringLiteral("HostCertificate")));
    const Certificate device = certificate(record.value(QStringLiteral("DeviceCertificate")));
    const Key rootKey = privateKey(record.value(QStringLiteral("RootPrivateKey")));
    const Key hostKey = privateKey(record.value(QStringLiteral("HostPrivateKey")));
    // All five must have parsed before their raw pointers go to OpenSSL; one unreadable entry
    // stops the test here.
    ASSERT_TRUE(root && host && device && rootKey && hostKey);
    EXPECT_EQ(X509_check_private_key(root.get(), rootKey.get()), 1);
    EXPECT_EQ(X509_check_private_key(host.get(), hostKey.get()), 1);
    // X509_check_ca has other non-zero results for certificates that may act as an authority only
    // by older conventions. Exactly 1 asks for a proper version 3 authority certificate.
    EXPECT_EQ(X509_check_ca(root.get()), 1);
    // The root issued both others; the client loads the root's pair as its own in TLS.
    EXPECT_EQ(X509_verify(root.get(), rootKey.get()), 1);
    EXPECT_EQ(X509_verify(host.get(), rootKey.get()), 1);
    EXPECT_EQ(X509_verify(device.get(), rootKey.get()), 1);
    // The phone's certificate is for the key it hands out as DevicePublicKey.
    const Key devicePublic = publicKey(phone().value({}, QStringLiteral("DevicePublicKey")));
    ASSERT_TRUE(devicePublic);
    // The certificate's key is borrowed from the certificate and must not be freed. EVP_PKEY_eq
    // returns 1 for equal keys, while different keys give 0 and key types that cannot be compared
    // give a negative number.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(device.get()), devicePublic.get()), 1);
    EXPECT_EQ(EVP_PKEY_bits(devicePublic.get()), 2048);
    // Positive means that the expiry lies after the given moment, here 10 * 365 * 86400 =
    // 315360000 seconds from now, so the certificate must be valid for more than ten years of 365
    // days.
    EXPECT_GT(ASN1_TIME_cmp_time_t(X509_get0_notAfter(host.get()), time(nullptr) + 10 * 365 * 86400L), 0);
}

TEST_F(LockdownTest, StartedServicePortServesOneConnection)
{
    Phone &wifi = harness.addPhone(defaultProfile(QStringLiteral("single-use-wifi")), Transport::Network);
    // The rule must hold for both transports, so the same steps run against the fixture's phone
    // and a second one added on the network.
    for (Phone *target : { &phone(), &wifi }) {
        SCOPED_TRACE(target == &wifi ? "network" : "cable");
        Device handle = openDevice(target->udid());
        ASSERT_TRUE(handle);
        Descriptor descriptor = startService(handle.get(), Services::afc);
        ASSERT_TRUE(descriptor);
        afc_client_t afc = nullptr;
        ASSERT_EQ(afc_client_new(handle.get(), descriptor.get(), &afc), AFC_E_SUCCESS);
        Afc owned(afc);
        // The first connection is served, a second one to the port refused.
        EXPECT_TRUE(afcList(owned.get(), "/").contains(QStringLiteral("DCIM")));
        idevice_connection_t second = nullptr;
        // Tried while the first connection is still open and in use. The attempt further down
        // repeats it after that connection is closed, as closing must not free the port again.
        EXPECT_NE(idevice_connect(handle.get(), descriptor->port, &second), IDEVICE_E_SUCCESS);
        idevice_disconnect(second);
        owned.reset();
        // The old client was freed by the reset above. Without clearing the pointer, a failed call
        // that leaves it untouched would make the next owner free the same client twice.
        afc = nullptr;
        EXPECT_NE(afc_client_new(handle.get(), descriptor.get(), &afc), AFC_E_SUCCESS) << "the port is gone for good";
        Afc none(afc);
        // A client that reconnects starts the service again.
        Descriptor again = startService(handle.get(), Services::afc);
        ASSERT_TRUE(again);
        afc = nullptr;
        ASSERT_EQ(afc_client_new(handle.get(), again.get(), &afc), AFC_E_SUCCESS);
        Afc reconnected(afc);
        EXPECT_TRUE(afcList(reconnected.get(), "/").contains(QStringLiteral("DCIM")));
    }
}

TEST_F(LockdownTest, ScreenshotsNeedTheDeveloperImageFrom17)
{
    // The image matters from version 17 on: 17.5.1 is refused without it and served with it, while
    // 16.7.8 is served without it.
    const struct
    {
        const char *name;
        const char *version;
        bool mounted;
        lockdownd_error_t expected;
    } cases[] = {
        { "17 without the image", "17.5.1", false, LOCKDOWN_E_INVALID_SERVICE },
        { "17 with the image", "17.5.1", true, LOCKDOWN_E_SUCCESS },
        { "16 without the image", "16.7.8", false, LOCKDOWN_E_SUCCESS },
    };
    ASSERT_FALSE(defaultProfile().developerImageMounted) << "the default phone runs 17 and refuses";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Version and image are set before the handshake and on every row, since the phone is
        // shared: the last row has to unmount the image that the second one mounted.
        phone().setValue({}, QStringLiteral("ProductVersion"), QLatin1String(c.version));
        phone().mountDeveloperImage(c.mounted);
        Handshake session = handshake(device.get());
        ASSERT_EQ(session.result, LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_t service = nullptr;
        EXPECT_EQ(lockdownd_start_service(session.client.get(), Services::screenshot, &service), c.expected);
        EXPECT_EQ(service != nullptr, c.expected == LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
        // The screenshot client fails to start on the refusal, as against a phone.
        screenshotr_client_t shot = nullptr;
        // This call opens its own lockdown connection and starts the service itself, so it repeats
        // the check independently of the session above. Only success or failure is compared, as
        // its error codes differ from lockdown's.
        EXPECT_EQ(screenshotr_client_start_service(device.get(), &shot, "qivo") == SCREENSHOTR_E_SUCCESS,
            c.expected == LOCKDOWN_E_SUCCESS);
        if (shot)
            screenshotr_client_free(shot);
    }
}
