// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupKeybag.h"

#include "DeviceServices/PropertyListBridge.h"

#include <QFile>
#include <QVariantMap>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace Qivo {

// Opens the keys of an encrypted backup and decrypts its files. BackupKeybag::load reads the
// manifest and parses the bag, and unlock derives a key from the password that unwraps the class
// keys. unwrapFileKey then uses a class key to open the key of one file, with which decryptStream
// or decryptFile decrypts the content chunk by chunk. SecretBytes holds the key material along the
// way and wipes it when released. Failures are reported as an empty result or false, without a
// reason.
SecretBytes::SecretBytes(const unsigned char *bytes, size_t size)
    : m_bytes(bytes, bytes + size)
{
}

// Only this copy is wiped later; the byte array passed in remains the caller's to clear.
SecretBytes::SecretBytes(const QByteArray &bytes)
    : m_bytes(bytes.begin(), bytes.end())
{
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other)
{
    // The old bytes are wiped first, because the vector's own assignment may free or reuse the
    // memory without erasing it. Without the self test, that wipe would destroy the very bytes to
    // be copied.
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        // A moved-from vector may hold anything after an assignment, so the source is emptied
        // explicitly.
        other.m_bytes.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    wipe();
}

void SecretBytes::wipe()
{
    // OPENSSL_cleanse is not optimised away as a plain memset before release could be. It has to
    // run before clear(), which sets the size to zero.
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

bool SecretBytes::operator==(const QByteArray &bytes) const
{
    return size_t(bytes.size()) == m_bytes.size()
        && std::equal(m_bytes.begin(), m_bytes.end(), reinterpret_cast<const unsigned char *>(bytes.constData()));
}

namespace {

// 67,108,864 bytes. The size is tested before readAll, so a larger file is refused without being
// loaded.
constexpr qint64 maxManifestPlistBytes = 64 * 1024 * 1024;

std::optional<QVariantMap> readManifestPlist(const QString &root)
{
    QFile file(root + QStringLiteral("/Manifest.plist"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestPlistBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    plist_t node = parsePropertyList(bytes);
    if (!node)
        return std::nullopt;
    const std::optional<QVariant> value = plistToFoundation(node);
    // Freed before the value is examined, so both the refusal and the success below leave nothing
    // behind.
    plist_free(node);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

// All value bytes folded big-endian; only the last four count.
quint32 integerValue(const char *bytes, quint32 length)
{
    // The bytes 00 00 27 10 give 10,000, a single byte 03 gives 3, and a length of zero gives 0.
    // The cast to quint8 keeps bytes from 0x80 up from being sign-extended over the higher bits.
    quint32 value = 0;
    for (quint32 i = 0; i < length; ++i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

quint32 bigEndian32(const char *bytes)
{
    return integerValue(bytes, 4);
}

// Frees the context on every return path. The pointer may be null when allocation failed, so users
// test it first. Copying the struct would free the context twice.
struct CipherContext
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The length of the key in bytes picks the AES variant; null for any other length, which unwrapKey
// treats as a failure.
const EVP_CIPHER *wrapCipher(size_t kekLength)
{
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

const EVP_CIPHER *cbcCipher(size_t keyLength)
{
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

// Closes the descriptor on every return path; -1 stands for not opened. It must not be copied, or
// the descriptor would be closed twice.
struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const unsigned char *bytes, size_t size)
{
    // write may take fewer bytes than offered, so the loop continues with the rest. An interrupted
    // call is repeated, and a result of zero counts as failure so that the loop cannot spin
    // forever.
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Fills `buffer` as far as the file allows; -1 on a read error.
ssize_t readChunk(int fd, unsigned char *buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

} // namespace

std::optional<BackupKeybag> BackupKeybag::load(const QString &root)
{
    const std::optional<QVariantMap> manifest = readManifestPlist(root);
    if (!manifest)
        return std::nullopt;
    const QVariant encrypted = manifest->value(QStringLiteral("IsEncrypted"));
    // An unencrypted backup gives none, just as an unreadable manifest does; callers cannot tell
    // the two apart from this result.
    if (encrypted.typeId() != QMetaType::Bool || !encrypted.toBool())
        return std::nullopt;
    const QVariant bag = manifest->value(QStringLiteral("BackupKeyBag"));
    if (bag.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return parse(bag.toByteArray());
}

std::optional<BackupKeybag> BackupKeybag::parse(const QByteArray &data)
{
    BackupKeybag bag;
    bool seenUuid = false;
    std::optional<ClassKey> current;
    const char *bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype position = 0;
    // Each record is a four-byte tag, a four-byte big-endian length and the value. An ITER record
    // with a four-byte value takes 12 bytes, so position moves from 0 to 12. Fewer than 8 bytes
    // left at the end are ignored.
    while (size - position >= 8) {
        const QByteArray tag(bytes + position, 4);
        const quint32 length = bigEndian32(bytes + position + 4);
        const qsizetype start = position + 8;
        // Tested before the value is touched; a record that claims more than what is left makes
        // the whole bag invalid.
        if (qint64(length) > qint64(size - start))
            return std::nullopt;
        const char *value = bytes + start;
        if (tag == "UUID") {
            // The first UUID belongs to the bag itself and each later one begins a class key. With
            // three, the second opens key one, and the third stores it and opens key two.
            if (seenUuid) {
                if (current)
                    bag.classKeys.push_back(*current);
                current = ClassKey {};
            }
            seenUuid = true;
        } else if (tag == "CLAS") {
            // Until the second UUID there is no current key, so CLAS, WRAP and WPKY records of the
            // bag's own header are passed over.
            if (current)
                current->protectionClass = integerValue(value, length);
        } else if (tag == "WRAP") {
            if (current)
                current->wrap = integerValue(value, length);
        } else if (tag == "WPKY") {
            if (current)
                current->wrappedKey = QByteArray(value, qsizetype(length));
        } else if (tag == "SALT") {
            bag.salt = QByteArray(value, qsizetype(length));
        } else if (tag == "DPSL") {
            bag.doubleSalt = QByteArray(value, qsizetype(length));
        } else if (tag == "ITER") {
            bag.iterations = integerValue(value, length);
        } else if (tag == "DPIC") {
            bag.doubleIterations = integerValue(value, length);
        }
        position = start + qsizetype(length);
    }
    // No further UUID follows the last class key, so it is stored here.
    if (current)
        bag.classKeys.push_back(*current);
    // The upper limits bound how long the derivation in unlock can run. An absent second salt or
    // count is accepted, as unlock then does without that stage.
    if (bag.salt.isEmpty() || bag.iterations == 0 || bag.iterations > maxIterations
        || bag.doubleIterations > maxDoubleIterations)
        return std::nullopt;
    return bag;
}

std::optional<ClassKeys> BackupKeybag::unlock(const QString &password) const
{
    QByteArray secret = password.toUtf8();
    if (secret.isEmpty())
        return std::nullopt;
    std::optional<SecretBytes> kek;
    // With a second salt and count, the password first goes through the SHA-256 stage and its 32
    // bytes serve as the password of the SHA-1 stage. Otherwise the password enters the SHA-1
    // stage directly. If the first stage fails, kek stays empty.
    if (!doubleSalt.isEmpty() && doubleIterations != 0) {
        const std::optional<SecretBytes> stage = BackupCrypto::pbkdf2Sha256(secret, doubleSalt, doubleIterations);
        if (stage)
            kek = BackupCrypto::pbkdf2Sha1(stage->data(), stage->size(), salt, iterations);
    } else {
        kek = BackupCrypto::pbkdf2Sha1(
            reinterpret_cast<const unsigned char *>(secret.constData()), size_t(secret.size()), salt, iterations);
    }
    // Placed before the test of kek so that the password bytes are wiped on failure too.
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    if (!kek)
        return std::nullopt;
    ClassKeys keys;
    for (const ClassKey &classKey : classKeys) {
        // Only keys with bit value 2 set in wrap are opened with kek: 3 & 2 is 2 and is used, 1 &
        // 2 is 0 and is skipped.
        if (!(classKey.wrap & 2) || classKey.wrappedKey.isEmpty())
            continue;
        // AES key wrap has a built-in integrity check, so a wrong password normally shows up here
        // as a failed unwrap. One failure rejects the whole bag; a partial set of keys is not
        // returned.
        std::optional<SecretBytes> key = BackupCrypto::unwrapKey(classKey.wrappedKey, *kek);
        if (!key)
            return std::nullopt;
        keys[classKey.protectionClass] = std::move(*key);
    }
    if (keys.empty())
        return std::nullopt;
    return keys;
}

namespace BackupCrypto {

std::optional<SecretBytes> pbkdf2Sha256(const QByteArray &secret, const QByteArray &salt, quint32 iterations)
{
    SecretBytes out;
    out.resize(32);
    // OpenSSL takes the count as an int, so larger values are refused before the cast could make
    // them negative.
    if (iterations == 0 || iterations > quint32(INT_MAX)
        || PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
               reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), int(iterations),
               EVP_sha256(), int(out.size()), out.data())
            != 1)
        return std::nullopt;
    return out;
}

// `length` is the size of the derived key, which in turn decides the AES variant that unwrapKey
// picks when the result serves as kek.
std::optional<SecretBytes> pbkdf2Sha1(
    const unsigned char *secret, size_t size, const QByteArray &salt, quint32 iterations, size_t length)
{
    SecretBytes out;
    out.resize(length);
    if (iterations == 0 || iterations > quint32(INT_MAX)
        || PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(secret), int(size),
               reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), int(iterations), EVP_sha1(),
               int(out.size()), out.data())
            != 1)
        return std::nullopt;
    return out;
}

std::optional<SecretBytes> unwrapKey(const QByteArray &wrapped, const SecretBytes &kek)
{
    const EVP_CIPHER *cipher = wrapCipher(kek.size());
    // Wrapped data is the key plus an 8-byte check block, in units of 8 bytes. The smallest
    // accepted input, 24 bytes, therefore holds a 16-byte key.
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0 || !cipher)
        return std::nullopt;
    CipherContext context;
    if (!context.ctx)
        return std::nullopt;
    // OpenSSL refuses wrap ciphers in this interface unless the flag is set, and it has to be set
    // before the init call.
    EVP_CIPHER_CTX_set_flags(context.ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(context.ctx, cipher, nullptr, kek.data(), nullptr) != 1)
        return std::nullopt;
    SecretBytes out;
    out.resize(size_t(wrapped.size()));
    int length = 0;
    if (EVP_DecryptUpdate(context.ctx, out.data(), &length,
            reinterpret_cast<const unsigned char *>(wrapped.constData()), int(wrapped.size()))
        != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(context.ctx, out.data() + length, &tail) != 1)
        return std::nullopt;
    const size_t total = size_t(length + tail);
    // The key must come out exactly 8 bytes shorter than its wrapped form, for example 32 bytes
    // from 40.
    if (total != size_t(wrapped.size()) - 8)
        return std::nullopt;
    SecretBytes key(out.data(), total);
    return key;
}

std::optional<SecretBytes> unwrapFileKey(const QByteArray &data, const ClassKeys &classKeys)
{
    if (data.size() <= 4 || classKeys.empty())
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    // The class number is little-endian here, unlike the integers in the keybag: 03 00 00 00 is
    // class 3. The wrapped key follows from the fifth byte on.
    const quint32 protectionClass
        = quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16) | (quint32(bytes[3]) << 24);
    const auto key = classKeys.find(protectionClass);
    if (key == classKeys.end())
        return std::nullopt;
    return unwrapKey(data.mid(4), key->second);
}

std::optional<QByteArray> readManifestKey(const QString &root)
{
    const std::optional<QVariantMap> manifest = readManifestPlist(root);
    if (!manifest)
        return std::nullopt;
    const QVariant key = manifest->value(QStringLiteral("ManifestKey"));
    if (key.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    // Returned as stored; nothing is unwrapped here.
    return key.toByteArray();
}

namespace {

std::optional<qint64> decryptFrom(
    const FileDescriptor &in, const SecretBytes &key, const std::function<bool(const unsigned char *, size_t)> &sink)
{
    static constexpr size_t chunk = 1024 * 1024;
    const EVP_CIPHER *cipher = cbcCipher(key.size());
    CipherContext context;
    if (!cipher || !context.ctx)
        return std::nullopt;
    (void)::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    static const unsigned char iv[16] = {};
    // With padding off, OpenSSL hands out the padding bytes as data, and the returned total
    // includes them. Cutting them off is left to the caller.
    if (EVP_DecryptInit_ex(context.ctx, cipher, nullptr, key.data(), iv) != 1
        || EVP_CIPHER_CTX_set_padding(context.ctx, 0) != 1)
        return std::nullopt;

    // One buffer per call, reused for every chunk: each chunk is read into
    // it and decrypted in place (CBC allows that), so the plain bytes pass
    // through a single 1 MiB window, which is wiped at the end.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk + 16]);
    // Declared after the buffer and so destroyed before it: the bytes are wiped while the memory
    // is still owned, on every return path.
    struct Wipe
    {
        unsigned char *bytes;
        size_t size;
        ~Wipe() { OPENSSL_cleanse(bytes, size); }
    } wipe { buffer.get(), chunk + 16 };
    qint64 total = 0;
    for (;;) {
        // readChunk fills the buffer unless the file ends, and 1 MiB is a multiple of the 16-byte
        // block. No partial block is thus carried into the next round, which decrypting in place
        // depends on.
        const ssize_t got = readChunk(in.fd, buffer.get(), chunk);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        int produced = 0;
        if (EVP_DecryptUpdate(context.ctx, buffer.get(), &produced, buffer.get(), int(got)) != 1)
            return std::nullopt;
        // Skips the sink when no whole block came out; decryptFile reads bytes[size - 1] and needs
        // at least one byte.
        if (produced > 0) {
            if (!sink(buffer.get(), size_t(produced)))
                return std::nullopt;
            total += produced;
        }
    }
    int tail = 0;
    // Fails when the input was not a multiple of 16 bytes. A 20-byte file fails here, after its
    // first 16 bytes have already gone to the sink.
    if (EVP_DecryptFinal_ex(context.ctx, buffer.get(), &tail) != 1 || tail != 0)
        return std::nullopt;
    return total;
}

} // namespace

// The sink may have received data before a failure shows, so what it collected counts only once a
// total is returned.
std::optional<qint64> decryptStream(
    const QString &source, const SecretBytes &key, const std::function<bool(const unsigned char *, size_t)> &sink)
{
    FileDescriptor in;
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return std::nullopt;
    return decryptFrom(in, key, sink);
}

bool decryptFile(const QString &source, const QString &destination, const SecretBytes &key,
    std::optional<qint64> plainSize, int mode, bool *created)
{
    // Tells the caller whether the destination was made by this call. It stays false when the open
    // below fails, and a file left by a later failure is the caller's to remove.
    if (created)
        *created = false;
    FileDescriptor in;
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return false;
    FileDescriptor out;
    // O_EXCL makes the open fail if anything already has that name, so existing files are left
    // alone. The source is opened first, so a missing source creates no destination.
    out.fd = ::open(
        QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (out.fd < 0)
        return false;
    if (created)
        *created = true;
    unsigned char last = 0;
    const std::optional<qint64> total = decryptFrom(in, key, [&](const unsigned char *bytes, size_t size) {
        // Overwritten with every chunk, so at the end it holds the final plain byte, which gives
        // the padding length when the size is unknown.
        last = bytes[size - 1];
        return writeAll(out.fd, bytes, size);
    });
    if (!total)
        return false;
    qint64 length = *total;
    // Without a known size the last byte decides: 48 bytes ending in 5 are cut to 43, while a last
    // byte of 0 or above 16 leaves the length as it is.
    if (!plainSize) {
        if (last >= 1 && last <= 16 && qint64(last) <= *total)
            length = *total - last;
    } else {
        // A known size beyond the decrypted total is refused, since ftruncate would otherwise
        // lengthen the file with zero bytes.
        if (*plainSize < 0 || *plainSize > *total)
            return false;
        length = *plainSize;
    }
    return ::ftruncate(out.fd, off_t(length)) == 0;
}

} // namespace BackupCrypto

} // namespace Qivo
