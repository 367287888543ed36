// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupCrypto.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace VirtualPhone::BackupCrypto {

namespace {

// Builds and opens a backup keybag and encrypts data under the keys it holds. A password becomes a
// wrapping key in passwordKey(), that key wraps the class keys, a class key wraps a file key, and
// a file key drives the CBC cipher; opening a backup walks the same chain with unwrapping.
// makeKeybag() writes the tagged blob that parseBag() reads for unlockKeybag(), so the two must
// agree on tags, byte order and which UUID comes first. Nothing is shared between calls except
// what a Keybag carries. Failed cipher calls come back as an empty array or nullopt.
struct CipherFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Repeatable bytes: SHA-256 in counter mode over a label, the seed and an
// index. Slow next to a PRNG but only ever asked for a few keys and salts.
QByteArray seededBytes(const char *label, quint32 seed, quint32 index, int length)
{
    QByteArray out;
    // Each round adds 32 bytes and the surplus is cut at the end: a 40-byte request hashes blocks
    // 0 and 1 into 64 bytes and keeps the first 40.
    for (quint32 block = 0; out.size() < length; ++block) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The label separates the streams, so "class key" and "class uuid" give unrelated bytes
        // for the same seed and index.
        hash.addData(QByteArray(label));
        uchar numbers[12];
        qToBigEndian(seed, numbers);
        qToBigEndian(index, numbers + 4);
        qToBigEndian(block, numbers + 8);
        hash.addData(QByteArrayView(numbers, sizeof numbers));
        out += hash.result();
    }
    return out.left(length);
}

QByteArray pbkdf2(const EVP_MD *digest, const QByteArray &secret, const QByteArray &salt, int iterations)
{
    // The length is 32 for either digest, which makes wrapCipher() pick AES-256 for the derived
    // key.
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const uchar *>(salt.constData()),
            int(salt.size()), iterations, digest, int(out.size()), reinterpret_cast<uchar *>(out.data()))
        != 1)
        return {};
    return out;
}

const EVP_CIPHER *wrapCipher(qsizetype kekLength)
{
    // The key length alone picks the variant. The empty key left by a failed derivation lands in
    // the default case, and keyWrap() then refuses it.
    switch (kekLength) {
    case 16:
        return EVP_aes_128_wrap();
    case 24:
        return EVP_aes_192_wrap();
    case 32:
        return EVP_aes_256_wrap();
    default:
        return nullptr;
    }
}

// One pass of RFC 3394 through OpenSSL's wrap mode (default IV when none is
// given); unwrapping fails in the update when the integrity check does not hold.
std::optional<QByteArray> keyWrap(bool wrap, const QByteArray &kek, const QByteArray &input)
{
    const EVP_CIPHER *cipher = wrapCipher(kek.size());
    // The wrap works on 8-byte blocks and needs at least two of them; wrapped data carries one
    // more for the integrity check. A 32-byte key becomes 40 bytes and unwraps to 32 again.
    if (!cipher || input.size() % 8 || input.size() < (wrap ? 16 : 24))
        return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    // OpenSSL wants this flag on the context before it accepts a wrap cipher, so it has to precede
    // the init.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_CipherInit_ex(
            ctx.get(), cipher, nullptr, reinterpret_cast<const uchar *>(kek.constData()), nullptr, wrap ? 1 : 0)
        != 1)
        return std::nullopt;
    // Sized for wrapping, which grows the data by 8 bytes. Unwrapping shrinks it by 8, and the
    // truncation below settles the real length.
    QByteArray out(input.size() + 8, Qt::Uninitialized);
    int length = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<uchar *>(out.data()), &length,
            reinterpret_cast<const uchar *>(input.constData()), int(input.size()))
            <= 0
        || length <= 0)
        return std::nullopt;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.data()) + length, &tail) != 1)
        return std::nullopt;
    out.truncate(length + tail);
    return out;
}

std::optional<QByteArray> cbc(bool encrypting, const QByteArray &key, const QByteArray &input)
{
    // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter array must
    // not get that far.
    if (key.size() != 32)
        return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    const uchar iv[16] = {};
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const uchar *>(key.constData()),
               iv, encrypting ? 1 : 0)
            != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes: 16 bytes of plain text become 32, and an empty input becomes 16.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int length = 0;
    int tail = 0;
    // When decrypting, the padding is checked in the final call, so a wrong key usually shows up
    // there and not in the update.
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<uchar *>(out.data()), &length,
            reinterpret_cast<const uchar *>(input.constData()), int(input.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<uchar *>(out.data()) + length, &tail) != 1)
        return std::nullopt;
    out.truncate(length + tail);
    return out;
}

void appendTag(QByteArray &bag, const char *tag, const QByteArray &value)
{
    // Exactly four characters are copied, so a tag must have that many. "CLAS" with the number 3
    // takes 12 bytes: the tag, 00 00 00 04, then 00 00 00 03.
    bag.append(tag, 4);
    uchar length[4];
    qToBigEndian(quint32(value.size()), length);
    bag.append(reinterpret_cast<const char *>(length), 4);
    bag.append(value);
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The classes a phone's backup keybag holds: 1–11 without 5, which no
// phone hands to a backup.
constexpr quint32 keybagClasses[] = { 1, 2, 3, 4, 6, 7, 8, 9, 10, 11 };
// A bit, not a plain value: unlockKeybag() tests it with a mask, so a class with further bits set
// still counts.
constexpr quint32 wrappedWithPasscode = 2;

struct ParsedBag
{
    QByteArray salt;
    quint32 iterations = 0;
    QByteArray doubleSalt;
    quint32 doubleIterations = 0;
    struct ClassKey
    {
        quint32 protectionClass = 0;
        quint32 wrap = 0;
        QByteArray wrapped;
    };
    std::vector<ClassKey> classKeys;
};

// The inverse of bigEndian(): 00 00 27 10 gives 10000. An empty value gives 0, and of a value
// longer than four bytes the last four remain.
quint32 integer(const QByteArray &value)
{
    quint32 n = 0;
    for (const char c : value)
        n = (n << 8) | quint8(c);
    return n;
}

// Class keys start at the second UUID: the first one names the bag itself.
std::optional<ParsedBag> parseBag(const QByteArray &bytes)
{
    ParsedBag bag;
    bool seenUuid = false;
    // Stays empty until the second UUID, so the WRAP in the bag's own header is not taken for that
    // of a class.
    std::optional<ParsedBag::ClassKey> current;
    qsizetype at = 0;
    while (bytes.size() - at >= 8) {
        const QByteArray tag = bytes.mid(at, 4);
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at + 4);
        at += 8;
        // Compared as unsigned 64-bit numbers, so a length such as 0xFFFFFFFF is refused and
        // cannot turn negative.
        if (length > quint64(bytes.size() - at))
            return std::nullopt;
        const QByteArray value = bytes.mid(at, length);
        at += length;
        if (tag == "UUID") {
            if (seenUuid) {
                // A class has no end mark: the next UUID closes it, and the last one is closed
                // after the loop.
                if (current)
                    bag.classKeys.push_back(*current);
                current = ParsedBag::ClassKey {};
            }
            seenUuid = true;
        } else if (tag == "CLAS" && current) {
            current->protectionClass = integer(value);
        } else if (tag == "WRAP" && current) {
            current->wrap = integer(value);
        } else if (tag == "WPKY" && current) {
            current->wrapped = value;
        } else if (tag == "SALT") {
            bag.salt = value;
        } else if (tag == "ITER") {
            bag.iterations = integer(value);
        } else if (tag == "DPSL") {
            bag.doubleSalt = value;
        } else if (tag == "DPIC") {
            bag.doubleIterations = integer(value);
        }
    }
    if (current)
        bag.classKeys.push_back(*current);
    // The limits bound the time a blob can ask for and keep both counts within int for bagKey(). A
    // missing DPSL or DPIC passes, since passwordKey() then runs one stage.
    if (bag.salt.isEmpty() || bag.iterations == 0 || bag.iterations > 1000000 || bag.doubleIterations > 20000000)
        return std::nullopt;
    return bag;
}

QByteArray bagKey(const QString &password, const ParsedBag &bag)
{
    return passwordKey(password, bag.salt, int(bag.iterations), bag.doubleSalt, int(bag.doubleIterations));
}

} // namespace

QByteArray passwordKey(
    const QString &password, const QByteArray &salt, int iterations, const QByteArray &doubleSalt, int doubleIterations)
{
    const QByteArray secret = password.toUtf8();
    if (iterations <= 0)
        return {};
    if (doubleSalt.isEmpty() || doubleIterations <= 0)
        return pbkdf2(EVP_sha1(), secret, salt, iterations);
    // The 32 raw bytes of this stage are the secret of the next. An empty result is handed on as a
    // failure, not used as a secret.
    const QByteArray first = pbkdf2(EVP_sha256(), secret, doubleSalt, doubleIterations);
    return first.isEmpty() ? first : pbkdf2(EVP_sha1(), first, salt, iterations);
}

Keybag makeKeybag(const QString &password, int iterations, int dataProtectionIterations, quint32 seed)
{
    const QByteArray salt = seededBytes("keybag salt", seed, 0, 20);
    const QByteArray doubleSalt = seededBytes("keybag double salt", seed, 0, 20);
    Keybag bag;
    QByteArray &b = bag.bytes;
    appendTag(b, "VERS", bigEndian(3));
    appendTag(b, "TYPE", bigEndian(1));
    // The bag's own UUID must come before those of the classes, because parseBag() skips the first
    // one it meets.
    appendTag(b, "UUID", seededBytes("keybag uuid", seed, 0, 16));
    appendTag(b, "HMCK", seededBytes("keybag hmac key", seed, 0, 40));
    appendTag(b, "WRAP", bigEndian(0));
    appendTag(b, "SALT", salt);
    appendTag(b, "ITER", bigEndian(quint32(iterations)));
    appendTag(b, "DPWT", bigEndian(1));
    appendTag(b, "DPIC", bigEndian(quint32(dataProtectionIterations)));
    appendTag(b, "DPSL", doubleSalt);
    ParsedBag parsed;
    parsed.salt = salt;
    parsed.iterations = quint32(iterations);
    parsed.doubleSalt = doubleSalt;
    parsed.doubleIterations = quint32(dataProtectionIterations);
    // Derived through the same bagKey() that unlocking uses. The iteration count must be at least
    // 1: at 0 this key is empty and parseBag() refuses the blob.
    const QByteArray kek = bagKey(password, parsed);
    for (const quint32 protectionClass : keybagClasses) {
        // The class number is the index, so a class keeps its key for a given seed whatever other
        // classes are listed.
        const QByteArray key = seededBytes("class key", seed, protectionClass, 32);
        bag.classKeys[protectionClass] = key;
        appendTag(b, "UUID", seededBytes("class uuid", seed, protectionClass, 16));
        appendTag(b, "CLAS", bigEndian(protectionClass));
        appendTag(b, "WRAP", bigEndian(wrappedWithPasscode));
        appendTag(b, "KTYP", bigEndian(0));
        appendTag(b, "WPKY", aesWrap(kek, key));
    }
    return bag;
}

std::optional<Keybag> unlockKeybag(const QByteArray &bytes, const QString &password)
{
    const auto parsed = parseBag(bytes);
    if (!parsed || password.isEmpty())
        return std::nullopt;
    const QByteArray kek = bagKey(password, *parsed);
    if (kek.isEmpty())
        return std::nullopt;
    Keybag bag;
    bag.bytes = bytes;
    for (const ParsedBag::ClassKey &classKey : parsed->classKeys) {
        if (!(classKey.wrap & wrappedWithPasscode) || classKey.wrapped.isEmpty())
            continue;
        // The integrity check of the wrap is what exposes a wrong password. One failure drops the
        // whole bag, so no partly unlocked one is returned.
        const auto key = aesUnwrap(kek, classKey.wrapped);
        if (!key)
            return std::nullopt;
        bag.classKeys[classKey.protectionClass] = *key;
    }
    // Without a single unwrapped key the password was never tested, so this does not count as
    // unlocked.
    if (bag.classKeys.empty())
        return std::nullopt;
    return bag;
}

QByteArray wrapFileKey(const Keybag &bag, quint32 protectionClass, const QByteArray &fileKey)
{
    const auto it = bag.classKeys.find(protectionClass);
    if (it == bag.classKeys.end())
        return {};
    // Little-endian here, unlike the numbers in the keybag: class 3 is 03 00 00 00. With a wrapped
    // 32-byte key the result is 4 + 40 = 44 bytes.
    QByteArray stored(4, Qt::Uninitialized);
    qToLittleEndian(protectionClass, stored.data());
    return stored + aesWrap(it->second, fileKey);
}

std::optional<QByteArray> unwrapFileKey(const Keybag &bag, const QByteArray &stored)
{
    if (stored.size() <= 4)
        return std::nullopt;
    const auto it = bag.classKeys.find(qFromLittleEndian<quint32>(stored.constData()));
    if (it == bag.classKeys.end())
        return std::nullopt;
    return aesUnwrap(it->second, stored.mid(4));
}

QByteArray encrypt(const QByteArray &key, const QByteArray &plain)
{
    // Empty can only mean failure, as padding makes even an empty plain text 16 bytes long.
    return cbc(true, key, plain).value_or(QByteArray());
}

std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &cipher)
{
    // Padded CBC output is at least one whole block, so other lengths are refused before any key
    // is set up.
    if (cipher.isEmpty() || cipher.size() % 16)
        return std::nullopt;
    return cbc(false, key, cipher);
}

QByteArray fileKey(quint32 seed, quint32 index)
{
    return seededBytes("file key", seed, index, 32);
}

QByteArray aesWrap(const QByteArray &kek, const QByteArray &key)
{
    return keyWrap(true, kek, key).value_or(QByteArray());
}

std::optional<QByteArray> aesUnwrap(const QByteArray &kek, const QByteArray &wrapped)
{
    return keyWrap(false, kek, wrapped);
}

} // namespace VirtualPhone::BackupCrypto
