// SPDX-License-Identifier: GPL-3.0-or-later
// The backup's keys and ciphers: key wrapping, the password key, file
// encryption and the keybag.
#include "VirtualPhone/BackupCrypto.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QtEndian>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <utility>

using namespace VirtualPhone;

namespace {

// Accepts upper- and lower-case digits alike, but toHex() writes lower case, so expected text
// compared with toHex() has to be lower case.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The keybag's records as a reader sees them: tag and value, in order.
QList<std::pair<QByteArray, QByteArray>> records(const QByteArray &bag)
{
    QList<std::pair<QByteArray, QByteArray>> list;
    qsizetype at = 0;
    // A record is a 4-byte tag, a 4-byte big-endian length and the value, so fewer than 8
    // remaining bytes can't start another. A 4-byte value makes a 12-byte record.
    while (bag.size() - at >= 8) {
        const quint32 length = qFromBigEndian<quint32>(bag.constData() + at + 4);
        list.append({ bag.mid(at, 4), bag.mid(at + 8, length) });
        at += 8 + length;
    }
    // Fails for stray trailing bytes and for a cut last record: mid() returns a short value
    // without complaint, but the position still advances by the declared length and ends up past
    // the end of the bag.
    EXPECT_EQ(at, bag.size());
    return list;
}

// Derives 32 bytes with OpenSSL directly, so the tests have a result to compare against that
// doesn't come from BackupCrypto.
QByteArray opensslPbkdf2(const EVP_MD *digest, const QByteArray &secret, const QByteArray &salt, int iterations)
{
    QByteArray out(32, '\0');
    PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const uchar *>(salt.constData()),
        int(salt.size()), iterations, digest, 32, reinterpret_cast<uchar *>(out.data()));
    return out;
}

} // namespace

TEST(BackupCrypto, KeyWrapMatchesRfc3394AndRefusesTamperedInput)
{
    const struct
    {
        const char *name;
        QByteArray kek;
        QByteArray key;
        QByteArray wrapped;
    } vectors[] = {
        { "4.1: 128-bit key under a 128-bit KEK", hex("000102030405060708090A0B0C0D0E0F"),
            hex("00112233445566778899AABBCCDDEEFF"), hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5") },
        { "4.6: 256-bit key under a 256-bit KEK",
            hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"),
            hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"),
            hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21") },
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.name);
        // Wrapping adds 8 bytes of integrity check: a 16-byte key becomes 24 bytes and a 32-byte
        // key 40.
        EXPECT_EQ(BackupCrypto::aesWrap(v.kek, v.key).toHex(), v.wrapped.toHex());
        EXPECT_EQ(BackupCrypto::aesUnwrap(v.kek, v.wrapped), v.key);
        QByteArray tampered = v.wrapped;
        // One flipped bit is enough to spoil the integrity check, so unwrapping must give no key
        // at all instead of a wrong one.
        tampered[tampered.size() - 1] = char(tampered.back() ^ 1);
        EXPECT_EQ(BackupCrypto::aesUnwrap(v.kek, tampered), std::nullopt);
        QByteArray otherKek = v.kek;
        otherKek[0] = char(otherKek[0] ^ 0x80);
        EXPECT_EQ(BackupCrypto::aesUnwrap(otherKek, v.wrapped), std::nullopt);
        // 16 bytes are less than the smallest valid wrap, 24 bytes for a 128-bit key.
        EXPECT_EQ(BackupCrypto::aesUnwrap(v.kek, v.wrapped.left(16)), std::nullopt);
    }
}

TEST(BackupCrypto, PasswordKeyFollowsPbkdf2Vectors)
{
    // RFC 6070 lists 20-byte outputs; the first 20 bytes of a longer output are the same.
    const QByteArray salt = QByteArrayLiteral("salt");
    // Without the last two arguments only the SHA-1 stage runs. PBKDF2 builds its output in
    // digest-sized blocks, here 20 bytes, and the first block doesn't depend on the length asked
    // for.
    EXPECT_EQ(BackupCrypto::passwordKey(QStringLiteral("password"), salt, 1).left(20).toHex(),
        QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6"));
    EXPECT_EQ(BackupCrypto::passwordKey(QStringLiteral("password"), salt, 4096).left(20).toHex(),
        QByteArray("4b007901b765489abead49d926f721d065a429c1"));
    // Two stages: the SHA-256 stage's known output (for "password", "salt",
    // one round) is the secret of the SHA-1 stage.
    const QByteArray firstStage = hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    // The trailing salt and count belong to the SHA-256 stage, which runs first; "pepper" and 3 go
    // to the SHA-1 stage after it.
    EXPECT_EQ(BackupCrypto::passwordKey(QStringLiteral("password"), QByteArrayLiteral("pepper"), 3, salt, 1),
        opensslPbkdf2(EVP_sha1(), firstStage, QByteArrayLiteral("pepper"), 3));
}

TEST(BackupCrypto, FilesAreAes256CbcWithAZeroIvAndPkcs7Padding)
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // FIPS-197's AES-256 example: with a zero IV the first block is the plain cipher.
    const QByteArray block = hex("00112233445566778899aabbccddeeff");
    const QByteArray cipher = BackupCrypto::encrypt(key, block);
    ASSERT_EQ(cipher.size(), 32); // a whole block of padding follows
    EXPECT_EQ(cipher.left(16).toHex(), QByteArray("8ea2b7ca516745bfeafc49904b496089"));
    // The sizes sit on both sides of a block boundary. Padding is added even to full blocks: 0 and
    // 15 bytes give 16, 16 and 17 give 32, and 1000 gives 1008.
    for (const int size : { 0, 1, 15, 16, 17, 1000 }) {
        SCOPED_TRACE(size);
        const QByteArray plain(size, 'p');
        const QByteArray encrypted = BackupCrypto::encrypt(key, plain);
        EXPECT_EQ(encrypted.size(), (size / 16 + 1) * 16);
        EXPECT_EQ(BackupCrypto::decrypt(key, encrypted), plain);
    }
    // 31 bytes are not a whole number of 16-byte blocks.
    EXPECT_EQ(BackupCrypto::decrypt(key, cipher.left(31)), std::nullopt);
    // Checks only that the text differs, not for nullopt: CBC has no integrity check, and a wrong
    // key can by chance leave bytes that look like valid padding.
    EXPECT_NE(BackupCrypto::decrypt(BackupCrypto::fileKey(1, 1), cipher), block);
}

TEST(BackupCrypto, KeybagIsTheTlvAReaderParsesAndUnwraps)
{
    // The 3 is the SHA-1 count stored as ITER, the 2 the SHA-256 count stored as DPIC, and the 42
    // a seed.
    const BackupCrypto::Keybag bag = BackupCrypto::makeKeybag(QStringLiteral("secret"), 3, 2, 42);
    const auto list = records(bag.bytes);
    QList<QByteArray> header;
    for (const auto &[tag, value] : list.mid(0, 10))
        header.append(tag);
    EXPECT_EQ(
        header, (QList<QByteArray> { "VERS", "TYPE", "UUID", "HMCK", "WRAP", "SALT", "ITER", "DPWT", "DPIC", "DPSL" }));
    // Limited to the ten header records because UUID and WRAP occur again in each class's group,
    // and insert() would replace the header's values with those.
    QMap<QByteArray, QByteArray> values;
    for (const auto &[tag, value] : list.mid(0, 10))
        values.insert(tag, value);
    EXPECT_EQ(values["VERS"].toHex(), "00000003");
    EXPECT_EQ(values["TYPE"].toHex(), "00000001");
    EXPECT_EQ(values["ITER"].toHex(), "00000003");
    EXPECT_EQ(values["DPIC"].toHex(), "00000002");
    ASSERT_EQ(values["SALT"].size(), 20);
    ASSERT_EQ(values["DPSL"].size(), 20);

    // The derivation done here from the bag's own salts unwraps every class key.
    const QByteArray kek = opensslPbkdf2(
        EVP_sha1(), opensslPbkdf2(EVP_sha256(), QByteArrayLiteral("secret"), values["DPSL"], 2), values["SALT"], 3);
    QList<quint32> classes;
    // After the header each class takes five records, so ten classes make a list of 60. The bound
    // keeps list[at + 4] valid.
    for (qsizetype at = 10; at + 5 <= list.size(); at += 5) {
        const QList<QByteArray> tags { list[at].first, list[at + 1].first, list[at + 2].first, list[at + 3].first,
            list[at + 4].first };
        // Stops the test on a wrong order, since the reads below pick values by position, not by
        // tag.
        ASSERT_EQ(tags, (QList<QByteArray> { "UUID", "CLAS", "WRAP", "KTYP", "WPKY" }));
        const quint32 protectionClass = qFromBigEndian<quint32>(list[at + 1].second.constData());
        classes.append(protectionClass);
        EXPECT_EQ(list[at].second.size(), 16);
        EXPECT_EQ(list[at + 2].second.toHex(), "00000002"); // wrapped with the password's key
        ASSERT_EQ(list[at + 4].second.size(), 40);
        // The 40 bytes are a 32-byte class key plus the 8 that wrapping adds.
        EXPECT_EQ(BackupCrypto::aesUnwrap(kek, list[at + 4].second), bag.classKeys.at(protectionClass));
    }
    EXPECT_EQ(classes, (QList<quint32> { 1, 2, 3, 4, 6, 7, 8, 9, 10, 11 }));
    // Equal arguments give identical bytes, salts and wrapped keys included; another seed changes
    // the bag.
    EXPECT_EQ(BackupCrypto::makeKeybag(QStringLiteral("secret"), 3, 2, 42).bytes, bag.bytes);
    EXPECT_NE(BackupCrypto::makeKeybag(QStringLiteral("secret"), 3, 2, 43).bytes, bag.bytes);
}

TEST(BackupCrypto, KeybagUnlocksWithItsPasswordOnly)
{
    // The non-ASCII letter makes the test depend on both calls turning the password into the same
    // bytes.
    const BackupCrypto::Keybag bag = BackupCrypto::makeKeybag(QStringLiteral("pässword"), 1, 1, 5);
    const auto unlocked = BackupCrypto::unlockKeybag(bag.bytes, QStringLiteral("pässword"));
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->classKeys, bag.classKeys);

    QByteArray noSalt = bag.bytes;
    // The new tag has the same length, so the records still line up and only the salt can't be
    // found.
    noSalt.replace(noSalt.indexOf("SALT"), 4, "SALX");
    // Each case must yield nullopt, not a bag with some keys missing.
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString password;
    } refused[] = {
        { "a wrong password", bag.bytes, QStringLiteral("password") },
        { "an empty password", bag.bytes, QString() },
        { "a bag cut inside a record", bag.bytes.chopped(3), QStringLiteral("pässword") },
        { "a bag without salt", noSalt, QStringLiteral("pässword") },
        { "no bag at all", QByteArray(), QStringLiteral("pässword") },
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupCrypto::unlockKeybag(c.bytes, c.password), std::nullopt);
    }
}

TEST(BackupCrypto, FileKeysAreStoredWithALittleEndianClass)
{
    const BackupCrypto::Keybag bag = BackupCrypto::makeKeybag(QStringLiteral("a"), 1, 1, 9);
    const QByteArray key = BackupCrypto::fileKey(9, 17);
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(BackupCrypto::fileKey(9, 17), key);
    EXPECT_NE(BackupCrypto::fileKey(9, 18), key);
    const QByteArray stored = BackupCrypto::wrapFileKey(bag, 3, key);
    // 4 bytes of class number and then the 32-byte key wrapped to 40.
    ASSERT_EQ(stored.size(), 44);
    // Class 3 is 03 00 00 00 here, while the keybag's own CLAS record holds it big-endian as 00 00
    // 00 03.
    EXPECT_EQ(stored.left(4).toHex(), "03000000");
    EXPECT_EQ(BackupCrypto::unwrapFileKey(bag, stored), key);
    EXPECT_TRUE(BackupCrypto::wrapFileKey(bag, 5, key).isEmpty()); // no class 5 in a backup keybag
    // Same password and counts but another seed, so its class 3 key differs and can't unwrap what
    // the first bag wrapped.
    const BackupCrypto::Keybag other = BackupCrypto::makeKeybag(QStringLiteral("a"), 1, 1, 10);
    EXPECT_EQ(BackupCrypto::unwrapFileKey(other, stored), std::nullopt);
    // Only the class number is left, with no wrapped key behind it.
    EXPECT_EQ(BackupCrypto::unwrapFileKey(bag, stored.left(4)), std::nullopt);
}
