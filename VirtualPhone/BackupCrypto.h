// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

namespace VirtualPhone::BackupCrypto {

// The phone's backup keybag: the TLV blob stored as Manifest.plist's
// BackupKeyBag (SALT, ITER, DPSL, DPIC, then per class UUID, CLAS, WRAP,
// WPKY) and the class keys it protects. The class keys are RFC 3394-wrapped
// under PBKDF2-SHA1(PBKDF2-SHA256(password, DPSL, DPIC), SALT, ITER).
struct Keybag
{
    QByteArray bytes;
    std::map<quint32, QByteArray> classKeys; // protection class → 32-byte key
};

// A new keybag for the password with the given iteration counts (ITER,
// DPIC); the seed makes salts and keys repeatable for tests.
Keybag makeKeybag(const QString &password, int iterations, int dataProtectionIterations, quint32 seed);
// Unwraps the class keys with the password; none when it is wrong or the bag malformed.
std::optional<Keybag> unlockKeybag(const QByteArray &bytes, const QString &password);

// The key that wraps the class keys: PBKDF2-HMAC-SHA1 over
// PBKDF2-HMAC-SHA256(password, doubleSalt, doubleIterations, 32 bytes) with
// the salt and iterations, 32 bytes; the SHA-1 stage alone over the password
// when the double salt is empty or the double count 0. Empty when it fails.
QByteArray passwordKey(const QString &password, const QByteArray &salt, int iterations,
    const QByteArray &doubleSalt = {}, int doubleIterations = 0);

// A file key as stored in EncryptionKey and ManifestKey: little-endian u32
// class, then the key RFC 3394-wrapped under that class's key.
QByteArray wrapFileKey(const Keybag &bag, quint32 protectionClass, const QByteArray &fileKey);
std::optional<QByteArray> unwrapFileKey(const Keybag &bag, const QByteArray &stored);

// AES-256-CBC with a zero IV and PKCS#7 padding, as backup files and Manifest.db are stored.
QByteArray encrypt(const QByteArray &key, const QByteArray &plain);
std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &cipher);

// 32 bytes from a seeded generator (repeatable) for file keys.
QByteArray fileKey(quint32 seed, quint32 index);

// RFC 3394 with the default IV; unwrap is none when the integrity check fails.
QByteArray aesWrap(const QByteArray &kek, const QByteArray &key);
std::optional<QByteArray> aesUnwrap(const QByteArray &kek, const QByteArray &wrapped);

} // namespace VirtualPhone::BackupCrypto
