// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration-profile client: its reply readers as tables, the
// profile-file test with files this test writes and signs, and every request
// against the virtual phone's MCInstall service.
#include "Tools/ProfileManager.h"

#include "DeviceServices/PropertyListBridge.h"
#include "LongNames.h"
#include "VirtualPhone/Harness.h"

#include <QFile>

#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::ProfileManager;
using VirtualPhone::Harness;
using VirtualPhone::InstalledProfile;
using VirtualPhone::ProfileStore;

namespace {

// Keeps the tables below short. The text is read as UTF-8.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Serializes a value as XML or binary through libplist. The library allocates the output buffer,
// so it is copied into the result before being freed. The pointer and length start at null and
// zero, so a conversion that writes nothing gives an empty array.
QByteArray plistBytes(const QVariant &value, bool binary = false)
{
    plist_t node = foundationToPlist(value);
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    plist_free(node);
    QByteArray out(bytes, qsizetype(length));
    free(bytes);
    return out;
}

// The smallest profile these tests need, with an empty PayloadContent. The UUID is fixed because
// the phone test looks for the same one after installing.
QVariantMap configuration(const char *identifier, const char *name = "Fonts")
{
    return { { s("PayloadType"), s("Configuration") }, { s("PayloadIdentifier"), s(identifier) },
        { s("PayloadUUID"), s("4A1C3E0E-1111-4222-8333-944455556666") }, { s("PayloadVersion"), 1 },
        { s("PayloadDisplayName"), s(name) }, { s("PayloadContent"), QVariantList {} } };
}

// Reads a key file built into the test program. The check is the non-fatal kind because
// googletest's fatal one cannot be used in a function that returns a value. A missing file is
// therefore reported here and read as empty.
QByteArray resource(const char *name)
{
    QFile file(QStringLiteral(":/VirtualPhone/FixtureKeys/") + s(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A CMS signed message around `content`, signed with a fixture key.
QByteArray signedMessage(const QByteArray &content)
{
    // The key and the certificate must belong together, since CMS_sign refuses a pair that does
    // not match.
    const QByteArray keyPem = resource("host-key.pem");
    const QByteArray certPem = resource("host-cert.pem");
    // These memory BIOs read the arrays in place and do not copy them, so the arrays must stay
    // alive and unchanged until the BIOs are freed.
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO *data = BIO_new_mem_buf(content.constData(), int(content.size()));
    // With no detached flag the content is embedded in the message, which is what lets a reader
    // get the profile back out. CMS_BINARY keeps its bytes as they are; without it line endings
    // would be converted as for mail text.
    CMS_ContentInfo *message = CMS_sign(cert, key, nullptr, data, CMS_BINARY);
    BIO *out = BIO_new(BIO_s_mem());
    i2d_CMS_bio(out, message);
    char *bytes = nullptr;
    // The pointer leads into memory that the BIO owns, so the bytes are copied into the result
    // before the BIO is freed.
    const long length = BIO_get_mem_data(out, &bytes);
    QByteArray der(bytes, length);
    BIO_free(out);
    CMS_ContentInfo_free(message);
    BIO_free(data);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return der;
}

} // namespace

TEST(ProfileReplies, MetadataEntriesBecomeRecords)
{
    const QString id = s("com.example.fonts");
    struct Case
    {
        const char *name;
        QVariant metadata;
        std::optional<ConfigurationProfile> expected;
    };
    // The identifier is given separately and takes the place of a display name that is empty or
    // not text. In "wrong types" the name 5 gives the identifier, "yes" leaves the profile
    // removable, and the version "2" is not converted but falls back to 1. An empty UUID stays an
    // empty string, while one of the wrong type becomes none. The record's fifth field is the
    // reverse of PayloadRemovalDisallowed, so true in the first case is expected as false.
    const QList<Case> cases {
        { "every field",
            QVariantMap { { s("PayloadDisplayName"), s("Fonts") }, { s("PayloadOrganization"), s("Ada Ltd") },
                { s("PayloadDescription"), s("Two families") }, { s("PayloadRemovalDisallowed"), true },
                { s("PayloadUUID"), s("U-1") }, { s("PayloadVersion"), 3 } },
            ConfigurationProfile { id, s("Fonts"), s("Ada Ltd"), s("Two families"), false, s("U-1"), 3 } },
        { "empty texts",
            QVariantMap { { s("PayloadDisplayName"), s("") }, { s("PayloadOrganization"), s("") },
                { s("PayloadDescription"), s("") }, { s("PayloadUUID"), s("") } },
            ConfigurationProfile { id, id, std::nullopt, std::nullopt, true, s(""), 1 } },
        { "wrong types",
            QVariantMap { { s("PayloadDisplayName"), 5 }, { s("PayloadRemovalDisallowed"), s("yes") },
                { s("PayloadUUID"), 7 }, { s("PayloadVersion"), s("2") } },
            ConfigurationProfile { id, id, std::nullopt, std::nullopt, true, std::nullopt, 1 } },
        { "empty entry", QVariantMap {}, std::nullopt },
        { "not a dictionary", s("Fonts"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeProfile(id, c.metadata), c.expected);
    }
    // An identifier without metadata gives no record, just as an empty entry does.
    EXPECT_EQ(makeProfile(id, std::nullopt), std::nullopt);
}

// A profile's name past the listing limit, in characters of one to four
// bytes, is kept as its start; the identifier is no stand-in for it.
TEST(ProfileReplies, AnOverLongNameIsKeptAsItsStart)
{
    for (const QivoTest::LongName &c : QivoTest::namesAroundTheListingLimit()) {
        SCOPED_TRACE(c.label);
        // Each name is passed as the display name, so falling back to the identifier would fail
        // the check below.
        const auto profile = makeProfile(s("com.example.long"), QVariantMap { { s("PayloadDisplayName"), c.name } });
        ASSERT_TRUE(profile.has_value());
        EXPECT_TRUE(QivoTest::isShownFormOf(profile->name, c.name)) << profile->name.size();
    }
}

TEST(ProfileReplies, TheListKeepsThePhonesOrderOrSortsByIdentifier)
{
    const QVariantMap entry { { s("PayloadDisplayName"), s("x") } };
    // The map holds its keys sorted, so an answer that begins with c can come only from the
    // phone's own order list.
    const QVariantMap metadata { { s("b"), entry }, { s("a"), entry }, { s("c"), entry } };
    // Reduces a list to its identifiers but keeps "no list" apart from an empty one, since the
    // cases below expect both.
    const auto ids = [](const std::optional<QList<ConfigurationProfile>> &list) -> std::optional<QStringList> {
        if (!list)
            return std::nullopt;
        QStringList out;
        for (const ConfigurationProfile &profile : *list)
            out << profile.id;
        return out;
    };
    const QVariant ack = s("Acknowledged");
    struct Case
    {
        const char *name;
        std::optional<QVariantMap> reply;
        std::optional<QStringList> expected;
    };
    // In the first case the order is c, gone, a: "gone" has no metadata and is left out, and b is
    // left out because the order does not name it, so c, a remain. One entry that is not text
    // makes the whole order unusable, and the list is then sorted by identifier. An acknowledged
    // reply without usable metadata is an empty list, whereas a reply with a missing or different
    // status is no list at all.
    const QList<Case> cases {
        { "ordered, with an orphan and an unnamed entry",
            QVariantMap { { s("Status"), ack }, { s("ProfileMetadata"), metadata },
                { s("OrderedIdentifiers"), QVariantList { s("c"), s("gone"), s("a") } } },
            QStringList { s("c"), s("a") } },
        { "no order", QVariantMap { { s("Status"), ack }, { s("ProfileMetadata"), metadata } },
            QStringList { s("a"), s("b"), s("c") } },
        { "an order that is not all text",
            QVariantMap { { s("Status"), ack }, { s("ProfileMetadata"), metadata },
                { s("OrderedIdentifiers"), QVariantList { s("c"), 4 } } },
            QStringList { s("a"), s("b"), s("c") } },
        { "no metadata", QVariantMap { { s("Status"), ack } }, QStringList {} },
        { "metadata of another shape",
            QVariantMap { { s("Status"), ack }, { s("ProfileMetadata"), QVariantMap { { s("a"), 1 } } } },
            QStringList {} },
        { "not acknowledged", QVariantMap { { s("Status"), s("Error") }, { s("ProfileMetadata"), metadata } },
            std::nullopt },
        { "no status", QVariantMap { { s("ProfileMetadata"), metadata } }, std::nullopt },
        { "empty", QVariantMap {}, std::nullopt },
        { "no reply", std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(profilesFromReply(c.reply)), c.expected);
    }
}

TEST(ProfileReplies, InstallAnswers)
{
    using Kind = InstallResult::Kind;
    const QVariantMap described { { s("LocalizedDescription"), s("Not allowed.") } };
    struct Case
    {
        const char *name;
        std::optional<QVariantMap> reply;
        InstallResult expected;
    };
    // No reply and an empty reply differ: the first is Unreachable, the second Refused, because
    // something did answer. An acknowledgement means waiting on the phone, not installed. A
    // refusal carries the phone's text when the error chain has one; an error code alone gives
    // none.
    const QList<Case> cases {
        { "no reply", std::nullopt, { Kind::Unreachable, std::nullopt } },
        { "acknowledged", QVariantMap { { s("Status"), s("Acknowledged") } }, { Kind::WaitingOnPhone, std::nullopt } },
        { "described", QVariantMap { { s("Status"), s("Error") }, { s("ErrorChain"), QVariantList { described } } },
            { Kind::Refused, s("Not allowed.") } },
        { "undescribed",
            QVariantMap { { s("Status"), s("Error") },
                { s("ErrorChain"), QVariantList { QVariantMap { { s("ErrorCode"), 4001 } } } } },
            { Kind::Refused, std::nullopt } },
        { "empty chain", QVariantMap { { s("Status"), s("Error") }, { s("ErrorChain"), QVariantList {} } },
            { Kind::Refused, std::nullopt } },
        { "nothing", QVariantMap {}, { Kind::Refused, std::nullopt } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installResultFromReply(c.reply), c.expected);
    }
}

TEST(ProfileReplies, ProfilesNamingAnotherSystemHoldUpdates)
{
    struct Case
    {
        const char *id;
        bool holds;
    };
    // The cases fix three rules. Case does not matter, as TVOS shows. The system's name must be a
    // whole part between dots, so tvosx does not count as tvos, though the part may stand anywhere
    // after the prefix. The identifier must begin with com.apple, so "org.com.apple.macos" holds
    // nothing.
    for (const Case &c : { Case { "com.apple.TVOS.beta", true }, Case { "com.apple.seed.watchos", true },
             Case { "com.apple.visionos.seed.profile", true }, Case { "com.apple.tvosx.beta", false },
             Case { "com.apple.macos", true }, Case { "com.example.tvos.beta", false },
             Case { "com.apple.iosbeta", false }, Case { "org.com.apple.macos", false } }) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ((ConfigurationProfile { s(c.id), s(c.id), {}, {}, true, {}, 1 }.holdsUpdates()), c.holds);
    }
}

TEST(ProfileFiles, OnlyAConfigurationOrASignedOneIsAProfile)
{
    const QByteArray signedProfile = signedMessage(plistBytes(configuration("com.example.a")));
    // The first byte, 0x30, is the DER tag of a sequence. The next, 'j' or 0x6A, then reads as a
    // length of 106, but just 63 bytes follow. The data starts like a signed message and cannot be
    // one.
    QByteArray junk(65, 'j');
    junk[0] = char(0x30);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    // A file must have a dictionary with the payload type Configuration at its top, either
    // directly or inside a signed message. A list around a valid profile is therefore refused, and
    // so is a well-formed signature around the text "hello". The last case takes 40 bytes off the
    // end, which leaves the start of a real signed profile intact.
    const QList<Case> cases {
        { "XML", plistBytes(configuration("com.example.a")), true },
        { "binary", plistBytes(configuration("com.example.a"), true), true },
        { "another payload type",
            plistBytes(QVariantMap { { s("PayloadType"), s("com.apple.font") }, { s("PayloadIdentifier"), s("x") } }),
            false },
        { "no payload type", plistBytes(QVariantMap { { s("PayloadIdentifier"), s("x") } }), false },
        { "a list", plistBytes(QVariantList { configuration("com.example.a") }), false },
        { "empty", QByteArray(), false },
        { "signed", signedProfile, true },
        { "signed around something else", signedMessage("hello"), false },
        { "65 junk bytes after the DER tag", junk, false },
        { "a signed profile cut short", signedProfile.left(signedProfile.size() - 40), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readProfileFile(c.bytes), c.accepted);
    }
    // The content must be there before the next line reads from it.
    ASSERT_TRUE(signedContent(signedProfile).has_value());
    EXPECT_EQ(signedContent(signedProfile)->value(s("PayloadIdentifier")), s("com.example.a"));
}

TEST(ProfileFiles, TheRemovalIdentifierIsAPropertyListOfTheRecord)
{
    ConfigurationProfile profile { s("com.example.a"), s("A"), {}, {}, true, s("U-1"), 4 };
    // Reads the bytes back into a map, so the test compares keys and values and not the XML text.
    const auto parse = [](const std::optional<QByteArray> &bytes) {
        plist_t node = nullptr;
        plist_from_xml(bytes->constData(), uint32_t(bytes->size()), &node);
        const QVariantMap map = plistToFoundation(node).value_or(QVariant()).toMap();
        plist_free(node);
        return map;
    };
    // The whole map is compared, so the record's name must not be sent along. The version is
    // written as a 64-bit number because that is the type read back from a property list.
    EXPECT_EQ(parse(removalIdentifier(profile)),
        (QVariantMap { { s("PayloadType"), s("Configuration") }, { s("PayloadIdentifier"), s("com.example.a") },
            { s("PayloadVersion"), qint64(4) }, { s("PayloadUUID"), s("U-1") } }));
    // Without a UUID in the record the key is left out altogether, not sent empty.
    profile.uuid.reset();
    EXPECT_FALSE(parse(removalIdentifier(profile)).contains(s("PayloadUUID")));
}

// The value of a call to the phone, none for its error.
template <typename T> std::optional<T> valueOf(const DeviceResult<T> &result)
{
    // The error is dropped here, so a failed call compares unequal to any expected value. Tests
    // that care about the reason use failureOf.
    return result ? std::optional<T>(*result) : std::nullopt;
}

// The kind of a call's error, none when it succeeded.
template <typename T> std::optional<DeviceError::Kind> failureOf(const DeviceResult<T> &result)
{
    return result ? std::nullopt : std::optional<DeviceError::Kind>(result.error().kind);
}

// These calls return no data on success, so whether they succeeded is the whole answer.
bool acknowledged(const DeviceResult<std::monostate> &result)
{
    return result.ok();
}

// Gives each test a virtual phone of its own. googletest makes a new fixture object for every
// test, so installed profiles and faults set in one test do not reach the next.
class ProfilePhoneTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a harness that did not start is
    // reported once and not as a row of failed calls.
    void SetUp() override { ASSERT_TRUE(harness.isReady()); }
    VirtualPhone::Phone &phone() { return harness.phone(); }
    ProfileStore &store() { return phone().configurationProfiles(); }
    QString udid() { return phone().udid(); }

    Harness harness;
};

TEST_F(ProfilePhoneTest, AnInstalledProfileWaitsForTheOwnerAndArrivesUnchanged)
{
    // The apostrophe in the name and the signature around the profile make changes on the way
    // visible: the signed bytes are compared as sent, and the name as listed.
    const QByteArray payload = signedMessage(plistBytes(configuration("com.example.fonts", "Ada's Fonts")));
    EXPECT_EQ(valueOf(installProfile(udid(), payload)),
        (InstallResult { InstallResult::Kind::WaitingOnPhone, std::nullopt }));
    EXPECT_EQ(store().receivedPayloads(), QList<QByteArray> { payload }) << "the bytes go unchanged";
    EXPECT_EQ(valueOf(listProfiles(udid())), QList<ConfigurationProfile> {}) << "not listed before the owner confirms";

    // Plays the part of the owner accepting the profile on the phone. It acts on the store
    // directly, so it adds no request to the commands counted below.
    ASSERT_TRUE(store().confirmProfile(s("com.example.fonts")));
    const std::optional<QList<ConfigurationProfile>> listed = valueOf(listProfiles(udid()));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1);
    EXPECT_EQ(listed->first().name, s("Ada's Fonts"));
    EXPECT_EQ(listed->first().uuid, s("4A1C3E0E-1111-4222-8333-944455556666"));
    // One install and two list requests, in the order the calls above were made.
    EXPECT_EQ(phone().commands(QLatin1String(VirtualPhone::Services::profiles)),
        (QStringList { s("InstallProfile"), s("GetProfileList"), s("GetProfileList") }))
        << "one request a connection";
}

TEST_F(ProfilePhoneTest, RefusalsUnreachablePhonesAndSilence)
{
    // A well-formed property list that is not a configuration. It still reaches the phone, since
    // installProfile leaves the judgement to it, and so it draws the phone's refusals.
    const QByteArray junk = plistBytes(QVariantMap { { s("PayloadType"), s("Other") } });
    EXPECT_EQ(valueOf(installProfile(udid(), junk)),
        (InstallResult { InstallResult::Kind::Refused, s("The profile is not a valid configuration profile.") }));
    // From here the refusal has no text, first as an entry without a description, then as an empty
    // chain. Both must still be Refused and not an error of the call.
    store().setRefusal(ProfileStore::Refusal::undescribed);
    EXPECT_EQ(valueOf(installProfile(udid(), junk)), (InstallResult { InstallResult::Kind::Refused, std::nullopt }));
    store().setRefusal(ProfileStore::Refusal::emptyChain);
    EXPECT_EQ(valueOf(installProfile(udid(), junk)), (InstallResult { InstallResult::Kind::Refused, std::nullopt }));

    // An identifier that belongs to no attached phone. Each of the four calls must report this as
    // an error, where a refusal by the phone is a value.
    const QString gone = s("00008110-000000000000DEAD");
    EXPECT_EQ(failureOf(installProfile(gone, junk)), DeviceError::Kind::NoDevice) << "no such phone";
    EXPECT_EQ(failureOf(listProfiles(gone)), DeviceError::Kind::NoDevice);
    EXPECT_EQ(failureOf(readManagement(gone)), DeviceError::Kind::NoDevice);
    // The record names a profile that does not exist, which does not matter because the phone is
    // looked for first.
    EXPECT_EQ(
        failureOf(removeInstalledProfile({ s("a"), s("a"), {}, {}, true, {}, 1 }, gone)), DeviceError::Kind::NoDevice);

    phone().refuseService(QLatin1String(VirtualPhone::Services::profiles));
    EXPECT_EQ(failureOf(installProfile(udid(), junk)), DeviceError::Kind::ServiceUnavailable)
        << "the service does not start";
    EXPECT_EQ(failureOf(listProfiles(udid())), DeviceError::Kind::ServiceUnavailable);
    // The fault is cleared before the next one is set, so that the failures below have a single
    // cause.
    phone().clearFaults();

    phone().failPairing(s("PasswordProtected"));
    // A pairing that fails for want of the passcode is reported as Locked, so the caller can tell
    // it from a missing phone or service.
    EXPECT_EQ(failureOf(installProfile(udid(), junk)), DeviceError::Kind::Locked);
    EXPECT_EQ(failureOf(listProfiles(udid())), DeviceError::Kind::Locked);
    // Pairing has to work again before the stall below, or the calls would fail before sending
    // their request.
    phone().failPairing(QString());

    // The phone reads the request and never answers: it went out, and the
    // phone may still hold it.
    phone().stall(QLatin1String(VirtualPhone::Services::profiles));
    // The third argument is a short waiting time, so the test does not sit through the default
    // one.
    EXPECT_EQ(
        valueOf(installProfile(udid(), junk, 50)), (InstallResult { InstallResult::Kind::NoAnswer, std::nullopt }));
    // Reading changes nothing on the phone, so here silence is a plain Timeout error. Installing
    // gives NoAnswer as a value, because its request may have taken effect.
    EXPECT_EQ(failureOf(readManagement(udid(), 50)), DeviceError::Kind::Timeout);
    EXPECT_EQ(failureOf(listProfiles(udid(), 50)), DeviceError::Kind::Timeout);
    phone().unstall(QLatin1String(VirtualPhone::Services::profiles));

    // This comes last, as nothing in this test attaches the phone again.
    phone().detach();
    EXPECT_EQ(failureOf(listProfiles(udid())), DeviceError::Kind::NoDevice) << "unplugged";
    EXPECT_EQ(failureOf(installProfile(udid(), junk)), DeviceError::Kind::NoDevice);
}

TEST_F(ProfilePhoneTest, ListVariantsAndRemovals)
{
    // Derives the UUID and the name from the identifier, so "com.example.a" gets "U-com.example.a"
    // and each profile can be told apart by any of its fields.
    const auto preinstalled = [](const char *id, bool disallowed = false) {
        InstalledProfile profile;
        profile.identifier = s(id);
        profile.uuid = s("U-") + s(id);
        profile.version = 2;
        profile.displayName = s(id).toUpper();
        profile.removalDisallowed = disallowed;
        return profile;
    };
    // Put in as b, a, mdm, so that the phone's order differs from the sorted one and the two kinds
    // of reply give different lists.
    store().preinstall(preinstalled("com.example.b"));
    store().preinstall(preinstalled("com.example.a"));
    store().preinstall(preinstalled("com.example.mdm", true));
    // Asks the phone again on each call, so it shows the state at that moment, and gives none when
    // the call failed.
    const auto ids = [this]() -> std::optional<QStringList> {
        const auto list = valueOf(listProfiles(udid()));
        if (!list)
            return std::nullopt;
        QStringList out;
        for (const ConfigurationProfile &profile : *list)
            out << profile.id;
        return out;
    };
    EXPECT_EQ(ids(), (QStringList { s("com.example.b"), s("com.example.a"), s("com.example.mdm") }));
    store().setListReply(ProfileStore::ListReply::unordered);
    EXPECT_EQ(ids(), (QStringList { s("com.example.a"), s("com.example.b"), s("com.example.mdm") }));
    // The identifier without metadata is left out, and the phone's order is kept for the others.
    store().setListReply(ProfileStore::ListReply::orphanIdentifier);
    EXPECT_EQ(ids(), (QStringList { s("com.example.b"), s("com.example.a"), s("com.example.mdm") }));
    store().setListReply(ProfileStore::ListReply::notAcknowledged);
    EXPECT_EQ(ids(), std::nullopt);
    // The normal reply must be back before the next step, which reads the list without testing for
    // failure.
    store().setListReply(ProfileStore::ListReply::normal);

    // Taken once and not refreshed: 0 is b, 1 is a and 2 is mdm, and these positions stay right
    // after profiles are removed from the phone.
    const QList<ConfigurationProfile> listed = *listProfiles(udid());
    EXPECT_FALSE(acknowledged(removeInstalledProfile(listed.at(2), udid()))) << "removal disallowed";
    // A copy with one field changed. The identifier still matches an installed profile, so a
    // refusal can come only from the UUID.
    ConfigurationProfile otherUuid = listed.at(0);
    otherUuid.uuid = s("U-other");
    EXPECT_FALSE(acknowledged(removeInstalledProfile(otherUuid, udid()))) << "the UUID must match too";
    EXPECT_TRUE(acknowledged(removeInstalledProfile(listed.at(0), udid())));
    // The two failed removals left their profiles in place, and b alone is gone.
    EXPECT_EQ(ids(), (QStringList { s("com.example.a"), s("com.example.mdm") }));

    // An acknowledgement is no proof that a profile is gone. removeInstalledProfile passes on what
    // the phone said, so a caller who must be sure has to read the list again.
    store().keepRemovedProfiles(true);
    EXPECT_TRUE(acknowledged(removeInstalledProfile(listed.at(1), udid()))) << "a faulty phone acknowledges";
    EXPECT_EQ(ids(), (QStringList { s("com.example.a"), s("com.example.mdm") })) << "and keeps it";
}

TEST_F(ProfilePhoneTest, TheManagementState)
{
    // The result holds an optional inside: a failed call, a call that found no configuration, and
    // a call that found one are three different outcomes. A phone left as set up gives the third,
    // unsupervised and without an organization.
    EXPECT_EQ(*readManagement(udid()), (Management { false, std::nullopt }));
    store().setCloudConfiguration(
        QVariantMap { { s("IsSupervised"), true }, { s("OrganizationName"), s("Ada School") } });
    EXPECT_EQ(*readManagement(udid()), (Management { true, s("Ada School") }));
    // With the keys missing, supervision reads as false and the organization as none, the same as
    // for the phone's first state.
    store().setCloudConfiguration(QVariantMap {});
    EXPECT_EQ(*readManagement(udid()), (Management { false, std::nullopt })) << "an empty configuration is a value";
    store().setCloudConfiguration(std::nullopt);
    const auto none = readManagement(udid());
    // Success is checked first, because the next line reads the result and expects it to hold
    // nothing.
    ASSERT_TRUE(none.ok()) << "no cloud configuration is no failure";
    EXPECT_EQ(*none, std::nullopt);
}
