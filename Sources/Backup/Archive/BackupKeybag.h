// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <map>
#include <optional>
#include <vector>

namespace Qivo {

// Key bytes that are wiped when they go: every copy cleans up after itself.
class SecretBytes
{
public:
    SecretBytes() = default;
    SecretBytes(const unsigned char *bytes, size_t size);
    explicit SecretBytes(const QByteArray &bytes);
    SecretBytes(const SecretBytes &other) = default;
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(const SecretBytes &other);
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    ~SecretBytes();

    const unsigned char *data() const { return m_bytes.data(); }
    unsigned char *data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void resize(size_t size) { m_bytes.resize(size); }
    void wipe();
    bool operator==(const QByteArray &bytes) const;

private:
    std::vector<unsigned char> m_bytes;
};

// Protection class → unwrapped class key.
using ClassKeys = std::map<quint32, SecretBytes>;

// The keybag of an encrypted backup (Manifest.plist "BackupKeyBag"): records
// of a four-letter tag, a big-endian 32-bit length and the value. The first
// "UUID" names the bag itself; each later one starts a class key.
struct BackupKeybag
{
    struct ClassKey
    {
        quint32 protectionClass = 0;
        quint32 wrap = 0; // bit 2: wrapped with the password's key
        QByteArray wrappedKey;
    };

    // Above these a bag is refused before any key derivation runs.
    static constexpr quint32 maxIterations = 1000000;
    static constexpr quint32 maxDoubleIterations = 20000000;

    QByteArray salt;
    quint32 iterations = 0;
    QByteArray doubleSalt;
    quint32 doubleIterations = 0;
    std::vector<ClassKey> classKeys;

    // The keybag of <root>/Manifest.plist, which must say IsEncrypted true.
    static std::optional<BackupKeybag> load(const QString &root);
    // None for a record running past the end, no salt, or counts out of range.
    static std::optional<BackupKeybag> parse(const QByteArray &data);
    // The class keys the password opens; none for an empty or wrong password
    // (one class key that fails to unwrap fails them all) or no key at all.
    std::optional<ClassKeys> unlock(const QString &password) const;
};

namespace BackupCrypto {

// PBKDF2-HMAC (SHA-256 or SHA-1) of 32 bytes; none when the library fails.
std::optional<SecretBytes> pbkdf2Sha256(const QByteArray &secret, const QByteArray &salt, quint32 iterations);
std::optional<SecretBytes> pbkdf2Sha1(
    const unsigned char *secret, size_t size, const QByteArray &salt, quint32 iterations, size_t length = 32);

// RFC 3394 unwrap with the default initial value; none when the lengths are
// wrong (input below 24 bytes or not a multiple of 8, a key-encryption key
// not of 16, 24 or 32 bytes) or the integrity check fails.
std::optional<SecretBytes> unwrapKey(const QByteArray &wrapped, const SecretBytes &kek);

// A wrapped file key (Manifest.plist "ManifestKey", a file record's
// "EncryptionKey"): a little-endian 32-bit protection class, then the key
// wrapped under that class's key.
std::optional<SecretBytes> unwrapFileKey(const QByteArray &data, const ClassKeys &classKeys);

// "ManifestKey" of <root>/Manifest.plist when it is data.
std::optional<QByteArray> readManifestKey(const QString &root);

// AES-CBC (zero IV, the key's length picks the AES size), streamed in 1 MiB
// reads into one reused buffer. The destination is created exclusively
// (never through a link) with `mode`, and must not exist. Without a plain
// size the last decrypted byte, when 1 to 16, counts as padding; with one it
// must not exceed what was decrypted. False on any failure; a partial
// destination is left for the caller to remove (`created` tells whether
// this call made it).
bool decryptFile(const QString &source, const QString &destination, const SecretBytes &key,
    std::optional<qint64> plainSize, int mode = 0600, bool *created = nullptr);

// The same decryption, handing each run of plain bytes (padding included)
// to `sink`, which may stop it by answering false. The number of bytes
// decrypted; none when the file cannot be read, is no whole number of
// blocks, the key is of no AES size, or the sink stopped.
std::optional<qint64> decryptStream(
    const QString &source, const SecretBytes &key, const std::function<bool(const unsigned char *, size_t)> &sink);

} // namespace BackupCrypto

} // namespace Qivo
