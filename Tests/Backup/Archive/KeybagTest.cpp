// SPDX-License-Identifier: GPL-3.0-or-later
// Keys of encrypted backups: the standards' known answers, the keybag's
// accept and reject rules, and the streamed decryption at its edges.
#include "ArchiveFixture.h"

#include "Backup/Archive/BackupKeybag.h"

#include "MessageCatcher.h"
#include "NulPlists.h"
#include "VirtualPhone/BackupCrypto.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Hex digits of either case give the same bytes, so the vectors below may be written in upper or
// lower case.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Copies the secret's bytes out into a QByteArray, so that a failing comparison can print both
// sides.
QByteArray bytesOf(const SecretBytes &secret)
{
    return QByteArray(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// Builds one keybag record: the four tag bytes, the value's length as a big-endian 32-bit number,
// then the value. record("ITER", integer(1)) is 12 bytes: the tag, 00 00 00 04, 00 00 00 01.
QByteArray record(const char *tag, const QByteArray &value)
{
    // Exactly four bytes are taken whatever the string holds, so a tag must have at least four
    // characters.
    QByteArray out(tag, 4);
    const quint32 length = quint32(value.size());
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return out + value;
}

// Big-endian, four bytes: 1,000,000 is 0x000F4240 and becomes 00 0F 42 40.
QByteArray integer(quint32 value)
{
    QByteArray out;
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return out;
}

// The part of a keybag that comes before its class keys. Its UUID is the bag's own, so a class key
// starts only with the next UUID record. The salts are fixed bytes, which lets the unlock tests
// derive the same key by hand from twenty 's'.
QByteArray header(quint32 iterations = 1, std::optional<quint32> doubleIterations = 1)
{
    QByteArray bag = record("VERS", integer(3)) + record("UUID", QByteArray(16, 'u'))
        + record("SALT", QByteArray(20, 's')) + record("ITER", integer(iterations));
    // No value leaves out both DPSL and DPIC, while 0 writes both with a count of zero. The tests
    // need the two forms apart.
    if (doubleIterations)
        bag += record("DPSL", QByteArray(20, 'd')) + record("DPIC", integer(*doubleIterations));
    return bag;
}

// Raw AES-256-CBC without padding, to make ciphertexts whose last plain
// byte is anything at all.
QByteArray encryptRaw(const QByteArray &key, const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // decryptFile is given no initialization vector, so the expected plain bytes come back only if
    // it starts from this same all-zero one.
    const unsigned char iv[16] = {};
    // One block more than the plain text, as the cipher calls may write beyond the input's length
    // in general. The resize at the end trims to what was really written.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int length = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv);
    // With padding on, OpenSSL would add a block of its own and the last plain byte would no
    // longer be the caller's choice. With it off, `plain` must be a multiple of 16 bytes, or the
    // final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
        reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
    // Continues where the update stopped. For whole blocks without padding it adds nothing, so 32
    // plain bytes give 32 cipher bytes and an empty input gives an empty result.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + length, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(length + tail);
    return out;
}

// Repeatable test bytes: 7, 138, 13 and so on. As 131 is odd, the sequence takes all 256 values
// before it repeats, so neighbouring blocks differ. Byte 31 is 228, which is above 16 and thus no
// padding length.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

// 32 bytes, the size AES-256 needs. The decryption fixture passes this key to decryptFile, so its
// ciphertexts have to be made with it too.
const QByteArray fileKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

} // namespace

// The wrapped form is 40 bytes for a 32-byte key: the extra eight carry the integrity check that
// the second half of the test relies on.
TEST(BackupCryptoKnownAnswers, AesKeyUnwrapOfRfc3394Section4_6)
{
    const SecretBytes kek(hex("00067880F5E256C7C47EEF1BB4E86325E82DCEBCDFAD870F21490F3DAED05397"));
    const auto key = BackupCrypto::unwrapKey(
        hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"), kek);
    ASSERT_TRUE(key);
    EXPECT_EQ(bytesOf(*key), hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));

    QByteArray tampered = hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
    // A single changed bit must give no key at all instead of a wrong one. Unlocking depends on
    // this, since a wrong password shows itself only by a failed unwrap.
    tampered[10] = char(tampered[10] ^ 1);
    EXPECT_FALSE(BackupCrypto::unwrapKey(tampered, kek));
}

// Key wrap works in units of eight bytes, with one unit more than the key. 16 bytes would hold a
// single key unit where the algorithm needs two, 30 is no multiple of eight, and in the last case
// the wrapped length is good but a 20-byte wrapping key is no AES size.
TEST(BackupCryptoKnownAnswers, UnwrapRefusesBadLengthsBeforeTheCipher)
{
    const SecretBytes kek(QByteArray(32, 'k'));
    EXPECT_FALSE(BackupCrypto::unwrapKey(QByteArray(16, 'w'), kek));
    EXPECT_FALSE(BackupCrypto::unwrapKey(QByteArray(30, 'w'), kek));
    EXPECT_FALSE(BackupCrypto::unwrapKey(QByteArray(40, 'w'), SecretBytes(QByteArray(20, 'k'))));
}

TEST(BackupCryptoKnownAnswers, Pbkdf2HmacSha1OfRfc6070)
{
    struct Case
    {
        QByteArray password, salt;
        quint32 iterations;
        // The answer's length is also the key length asked for. 40 hex digits ask for 20 bytes,
        // one SHA-1 block; the 50-digit answer asks for 25 and so needs a second block; the
        // 32-digit one asks for 16, a cut block.
        const char *expected;
    };
    // The last case gives its lengths, 9 and 5, because the password and salt contain a zero byte.
    // Built from plain literals they would end there, and the case would check something else.
    const Case cases[] = {
        { "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6" },
        { "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066" },
        { "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633" },
        { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
            "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038" },
        { QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const QByteArray expected = hex(c.expected);
        const auto key = BackupCrypto::pbkdf2Sha1(reinterpret_cast<const unsigned char *>(c.password.constData()),
            size_t(c.password.size()), c.salt, c.iterations, size_t(expected.size()));
        ASSERT_TRUE(key);
        EXPECT_EQ(bytesOf(*key), expected);
    }
}

TEST(BackupCryptoKnownAnswers, Pbkdf2HmacSha256OfRfc7914Section11)
{
    // The first 32 bytes of the 64-byte answers (the blocks are independent).
    const auto first = BackupCrypto::pbkdf2Sha256("passwd", "salt", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(bytesOf(*first), hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
    // With one iteration the result is a single HMAC. Only a larger count checks that the later
    // rounds are folded in.
    const auto second = BackupCrypto::pbkdf2Sha256("Password", "NaCl", 80000);
    ASSERT_TRUE(second);
    EXPECT_EQ(bytesOf(*second), hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"));
}

// Each case is only parsed and never unlocked, so the huge iteration counts cost no time here.
TEST(BackupKeybagParse, AcceptsAndRejectsByTheRecordsAndCounts)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool accepted;
    };
    const QByteArray classKey = record("UUID", QByteArray(16, 'c')) + record("CLAS", integer(3))
        + record("WRAP", integer(2)) + record("WPKY", QByteArray(40, 'w'));
    // left(30) keeps the 8-byte head and 22 of the 40 value bytes, so the record claims more than
    // the bag still holds.
    QByteArray runsPast = header();
    runsPast += record("WPKY", QByteArray(40, 'w')).left(30);
    // The limits are tried on both sides: ITER may be 1 to 1,000,000 and DPIC 0 to 20,000,000. The
    // end of the data has two rules: seven stray bytes cannot hold a tag and a length and are
    // ignored, but a complete head whose value is cut short refuses the whole bag.
    const Case cases[] = {
        { "fewer than 8 bytes", QByteArray("SALT\0\0", 6), false },
        { "last record runs past the end", runsPast, false },
        { "no SALT", record("ITER", integer(1)), false },
        { "ITER 0", header(0), false },
        { "ITER 1,000,001", header(1000001), false },
        { "DPIC 20,000,001", header(1, 20000001), false },
        { "ITER 1,000,000", header(1000000), true },
        { "DPIC 20,000,000", header(1, 20000000), true },
        { "DPIC 0", header(1, 0), true },
        { "no DPSL", header(1, std::nullopt), true },
        { "fewer than 8 trailing bytes", header() + QByteArray("ABCDEFG"), true },
        { "with a class key", header() + classKey, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupKeybag::parse(c.bytes).has_value(), c.accepted);
    }
}

TEST(BackupKeybagParse, CollectsClassKeysFromTheSecondUuidOn)
{
    // CLAS 9 stands before any UUID and CLAS 8 after the bag's own, so neither may reach a class
    // key. The UUIDs of 'a' and 'b' each open one. Records in front of VERS also show that the
    // header need not come first.
    const QByteArray bag = record("CLAS", integer(9)) + record("WRAP", integer(2)) + header()
        + record("CLAS", integer(8)) + record("UUID", QByteArray(16, 'a'))
        + record("CLAS", QByteArray("\x01\x00\x00\x00\x05", 5)) + record("WRAP", QByteArray())
        + record("UUID", QByteArray(16, 'b')) + record("CLAS", integer(2)) + record("WRAP", integer(3))
        + record("WPKY", QByteArray(40, 'k'));
    const auto parsed = BackupKeybag::parse(bag);
    ASSERT_TRUE(parsed);
    // Three UUID records but two class keys, as the first UUID names the bag itself.
    ASSERT_EQ(parsed->classKeys.size(), 2u);
    // Five value bytes: the last four count; an empty value is 0.
    EXPECT_EQ(parsed->classKeys[0].protectionClass, 5u);
    EXPECT_EQ(parsed->classKeys[0].wrap, 0u);
    EXPECT_TRUE(parsed->classKeys[0].wrappedKey.isEmpty());
    EXPECT_EQ(parsed->classKeys[1].protectionClass, 2u);
    // Parsing keeps the wrap value as it stands. Which keys the password opens is decided later,
    // by unlock.
    EXPECT_EQ(parsed->classKeys[1].wrap, 3u);
    EXPECT_EQ(parsed->classKeys[1].wrappedKey, QByteArray(40, 'k'));
}

// Makes a keybag with the virtual phone's own code and opens it with the app's, so both sides must
// agree on the format and the derivation.
TEST(BackupKeybagUnlock, OpensThePhonesKeybagOnlyWithItsPassword)
{
    const auto made = VirtualPhone::BackupCrypto::makeKeybag(testPassword, 1, 1, 7);
    const auto bag = BackupKeybag::parse(made.bytes);
    ASSERT_TRUE(bag);
    const auto keys = bag->unlock(testPassword);
    ASSERT_TRUE(keys);
    // Together with the loop below, equal sizes prove that no class is missing and none is added.
    ASSERT_EQ(keys->size(), made.classKeys.size());
    for (const auto &[protectionClass, key] : made.classKeys)
        EXPECT_TRUE(keys->at(protectionClass) == key) << protectionClass;
    // Another password derives another wrapping key, and the unwrap's integrity check fails. The
    // answer is then no value, not an empty map.
    EXPECT_FALSE(bag->unlock(QStringLiteral("wrong")));
    EXPECT_FALSE(bag->unlock(QString()));
}

// Manifest.plist, where the keybag and the manifest key are read from, with
// U+0000 in every key and text in every form: neither is read, nothing
// aborts, while the same file without it gives both.
TEST(BackupKeybagLoad, AManifestWithNulInAnyTextGivesNeitherKeybagNorManifestKey)
{
    // The sound manifest mixes data, a boolean, text and a nested dictionary, so the NUL cases
    // derived from it can sit at different depths. ManifestKey only has to come back unchanged
    // here; it is never unwrapped.
    const auto made = VirtualPhone::BackupCrypto::makeKeybag(testPassword, 1, 1, 7);
    const QVariantMap manifest { { QStringLiteral("BackupKeyBag"), made.bytes },
        { QStringLiteral("IsEncrypted"), true }, { QStringLiteral("ManifestKey"), QByteArray(44, 'm') },
        { QStringLiteral("Lockdown"),
            QVariantMap { { QStringLiteral("ProductVersion"), QStringLiteral("17.4") },
                { QStringLiteral("UniqueDeviceID"), QStringLiteral("00008130-001A2B3C4D5E6F70") } } },
        { QStringLiteral("Version"), QStringLiteral("10.0") } };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Every case reuses the one file name. Truncating keeps the tail of a longer earlier case out
    // of a shorter one, and the file is closed on return, before anything loads it.
    const auto write = [&root](const QByteArray &bytes) {
        QFile file(root.filePath(QStringLiteral("Manifest.plist")));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    // The sound file has to give both values first. Otherwise the refusals below could have any
    // other cause and would prove nothing.
    ASSERT_TRUE(write(soundPlist(manifest)));
    ASSERT_TRUE(BackupKeybag::load(root.path()));
    ASSERT_EQ(BackupCrypto::readManifestKey(root.path()), QByteArray(44, 'm'));
    const QList<NulCase> cases = nulPlistCases(manifest);
    // An empty or short list would let the loop pass without checking much.
    ASSERT_GE(cases.size(), 100);
    MessageCatcher messages; // each refusal leaves its warning
    for (const NulCase &nulCase : cases) {
        SCOPED_TRACE(nulCase.name.constData());
        ASSERT_TRUE(write(nulCase.bytes));
        EXPECT_FALSE(BackupKeybag::load(root.path()));
        EXPECT_FALSE(BackupCrypto::readManifestKey(root.path()));
    }
}

// Derives the wrapping key by hand from the first stage alone, wraps a class key with it, and
// expects unlock to reach the same key.
TEST(BackupKeybagUnlock, DerivesWithTheSha1StageAloneWithoutADoubleStage)
{
    // Password, salt and count must match what header(1, ...) writes: two bytes of "pw", twenty
    // 's', one iteration.
    const SecretBytes kek
        = *BackupCrypto::pbkdf2Sha1(reinterpret_cast<const unsigned char *>("pw"), 2, QByteArray(20, 's'), 1);
    const QByteArray classKey(32, 'K');
    const QByteArray wrapped = VirtualPhone::BackupCrypto::aesWrap(bytesOf(kek), classKey);
    // A missing DPSL and DPIC pair and a DPIC of 0 both mean a single stage. If either ran a
    // second one, the derived key would differ and the unwrap would fail.
    for (const QByteArray &base : { header(1, std::nullopt), header(1, 0) }) {
        const QByteArray bag = base + record("UUID", QByteArray(16, 'c')) + record("CLAS", integer(3))
            + record("WRAP", integer(2)) + record("WPKY", wrapped);
        const auto keys = BackupKeybag::parse(bag)->unlock(QStringLiteral("pw"));
        ASSERT_TRUE(keys);
        EXPECT_TRUE(keys->at(3) == classKey);
    }
}

TEST(BackupKeybagUnlock, SkipsKeysNotWrappedByThePasswordAndFailsOnOneBadKey)
{
    const SecretBytes kek
        = *BackupCrypto::pbkdf2Sha1(reinterpret_cast<const unsigned char *>("pw"), 2, QByteArray(20, 's'), 1);
    const QByteArray good = VirtualPhone::BackupCrypto::aesWrap(bytesOf(kek), QByteArray(32, 'K'));
    // One complete class key whose class, wrap value and wrapped bytes can be varied on their own.
    const auto classKey = [](quint32 protectionClass, quint32 wrap, const QByteArray &wpky) {
        return record("UUID", QByteArray(16, 'c')) + record("CLAS", integer(protectionClass))
            + record("WRAP", integer(wrap)) + record("WPKY", wpky);
    };
    const QByteArray base = header(1, std::nullopt);
    // A bag without a single key for the password to open is a failure. Here the only key has wrap
    // 1 and is passed over, although its bytes would unwrap.
    EXPECT_FALSE(BackupKeybag::parse(base + classKey(1, 1, good))->unlock(QStringLiteral("pw")));
    EXPECT_FALSE(BackupKeybag::parse(base + classKey(1, 2, {}))->unlock(QStringLiteral("pw")));
    // One key that should open but does not fails the whole unlock, so a caller never gets a
    // partial map.
    EXPECT_FALSE(BackupKeybag::parse(base + classKey(1, 2, good) + classKey(2, 2, QByteArray(40, 'x')))
                     ->unlock(QStringLiteral("pw")));
    const auto keys
        = BackupKeybag::parse(base + classKey(1, 1, good) + classKey(2, 2, good))->unlock(QStringLiteral("pw"));
    ASSERT_TRUE(keys);
    // Both entries hold the same good bytes and differ in wrap, so it is the wrap value that
    // leaves class 1 out, and leaving it out does not fail the unlock.
    EXPECT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->count(2), 1u);
}

// A file key is stored as four bytes of class number followed by the wrapped key. The class
// selects the entry of `keys` that unwraps the rest.
TEST(BackupFileKey, ReadsTheClassLittleEndianAndNeedsMoreThanFourBytes)
{
    ClassKeys keys;
    keys[3] = SecretBytes(QByteArray(32, 'C'));
    const QByteArray wrapped = VirtualPhone::BackupCrypto::aesWrap(QByteArray(32, 'C'), fileKey);
    const auto key = BackupCrypto::unwrapFileKey(QByteArray("\x03\x00\x00\x00", 4) + wrapped, keys);
    ASSERT_TRUE(key);
    EXPECT_TRUE(*key == fileKey);
    // The class alone, with no wrapped key behind it.
    EXPECT_FALSE(BackupCrypto::unwrapFileKey(QByteArray("\x03\x00\x00\x00", 4), keys));
    // Read little-endian, 00 00 00 03 is 0x03000000 and not 3, and `keys` has no such class.
    EXPECT_FALSE(BackupCrypto::unwrapFileKey(QByteArray("\x00\x00\x00\x03", 4) + wrapped, keys));
    EXPECT_FALSE(BackupCrypto::unwrapFileKey(QByteArray("\x03\x00\x00\x00", 4) + wrapped, {}));
}

// Gives each test an empty folder and a way to run decryptFile on bytes in memory, since the
// function itself works from file to file.
class DecryptFile : public ::testing::Test
{
protected:
    // Decrypts `cipher` and answers the plain bytes, or none.
    std::optional<QByteArray> decrypt(const QByteArray &cipher, std::optional<qint64> plainSize = {})
    {
        // A new number for every call, shared by the pair: in-1 with out-1. decryptFile refuses an
        // existing destination, so a reused name would fail the second call.
        const QString source = folder.filePath(QStringLiteral("in-%1").arg(++count));
        const QString destination = folder.filePath(QStringLiteral("out-%1").arg(count));
        EXPECT_TRUE(writeAll(source, cipher));
        if (!BackupCrypto::decryptFile(source, destination, SecretBytes(fileKey), plainSize))
            return std::nullopt;
        // The output is decrypted private data, so only its owner may read or write it.
        EXPECT_EQ(modeOf(destination), 0600u);
        return readAll(destination);
    }

    QTemporaryDir folder;
    int count = 0;
};

TEST_F(DecryptFile, RoundTripsEverySizeAroundTheBlockAndTheChunk)
{
    // Sizes at and beside the 16-byte block and 1 MiB, then one that spans several chunks and ends
    // inside a block. Size 0 must still give a file, with nothing in it.
    for (const qsizetype size :
        { 0, 1, 15, 16, 17, 1024 * 1024 - 1, 1024 * 1024, 1024 * 1024 + 1, 3 * 1024 * 1024 + 5 }) {
        SCOPED_TRACE(size);
        const QByteArray plain = pattern(size);
        const QByteArray cipher = VirtualPhone::BackupCrypto::encrypt(fileKey, plain);
        EXPECT_EQ(decrypt(cipher), plain) << "by the padding byte";
        EXPECT_EQ(decrypt(cipher, size), plain) << "by the archived size";
    }
}

TEST_F(DecryptFile, FollowsThePaddingRuleOfTheLastByteOnly)
{
    struct Case
    {
        const char *name;
        QByteArray plain;
        std::optional<qint64> plainSize;
        std::optional<QByteArray> expected;
    };
    QByteArray endsIn16(16, '\x10');
    QByteArray endsIn0 = pattern(32);
    endsIn0[31] = 0;
    QByteArray endsIn17 = pattern(32);
    // 17 is the first value too large to be a padding length for a 16-byte block.
    endsIn17[31] = 17;
    QByteArray endsIn5 = pattern(32);
    endsIn5[31] = 5; // the other padding bytes are not looked at
    // Without a plain size the last byte decides: 1 to 16 drops that many bytes, anything else
    // drops none, so a last byte of 5 leaves 27 of 32. A given size overrides this. Size 0 empties
    // the file although its last byte, 228, would keep all 32 bytes, and 33 of 32 is refused.
    const Case cases[] = {
        { "last byte 0 keeps everything", endsIn0, {}, endsIn0 },
        { "last byte 17 keeps everything", endsIn17, {}, endsIn17 },
        { "last byte 16 over 16 bytes is empty", endsIn16, {}, QByteArray() },
        { "last byte 5 drops 5", endsIn5, {}, endsIn5.left(27) },
        { "plain size 0 is empty", pattern(32), 0, QByteArray() },
        { "plain size beyond the total fails", pattern(32), 33, std::nullopt },
        { "negative plain size fails", pattern(32), -1, std::nullopt },
        { "empty source is an empty file", QByteArray(), {}, QByteArray() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so an empty file and a failed decryption stay distinct.
        EXPECT_EQ(decrypt(encryptRaw(fileKey, c.plain), c.plainSize), c.expected);
    }
}

TEST_F(DecryptFile, FailsOffTheBlockSizeAndOnMissingOrTakenFiles)
{
    // 40 bytes are padded to 48. Cutting one off leaves 47, which is no whole number of blocks.
    EXPECT_FALSE(decrypt(VirtualPhone::BackupCrypto::encrypt(fileKey, pattern(40)).left(47)));
    EXPECT_FALSE(decrypt(QByteArray(1, 'x')));
    const SecretBytes key(fileKey);
    EXPECT_FALSE(BackupCrypto::decryptFile(
        folder.filePath(QStringLiteral("missing")), folder.filePath(QStringLiteral("o")), key, {}));
    // An existing destination, and a link at the destination, are never written through.
    const QString source = folder.filePath(QStringLiteral("source"));
    const QString target = folder.filePath(QStringLiteral("target"));
    ASSERT_TRUE(writeAll(source, VirtualPhone::BackupCrypto::encrypt(fileKey, pattern(20))));
    ASSERT_TRUE(writeAll(target, "keep"));
    ASSERT_TRUE(QFile::link(target, folder.filePath(QStringLiteral("link"))));
    EXPECT_FALSE(BackupCrypto::decryptFile(source, target, key, {}));
    EXPECT_FALSE(BackupCrypto::decryptFile(source, folder.filePath(QStringLiteral("link")), key, {}));
    // The two refusals alone would not show a target that was emptied before the failure, so its
    // content is checked as well.
    EXPECT_EQ(readAll(target), "keep");
    // A key of no AES size.
    EXPECT_FALSE(
        BackupCrypto::decryptFile(source, folder.filePath(QStringLiteral("o2")), SecretBytes(QByteArray(20, 'k')), {}));
}
