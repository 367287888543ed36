// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/StoredContent.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

namespace Qivo::StoredContent {

namespace {

QCryptographicHash::Algorithm algorithmOf(const QByteArray &digest)
{
    return digest.size() == 20 ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
}

std::optional<QByteArray> hashOfFile(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    // Large reads straight from the file: the hash's own reading of a device
    // goes through a 1 KiB buffer, a call per kilobyte of a backup.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    thread_local QByteArray buffer(256 * 1024, Qt::Uninitialized);
    QCryptographicHash hash(algorithm);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return hash.result();
}

} // namespace

bool isUsableDigest(const std::optional<QByteArray> &digest)
{
    return digest && (digest->size() == 20 || digest->size() == 32);
}

Verdict checkPlain(const QString &path, const std::optional<QByteArray> &digest)
{
    if (!isUsableDigest(digest))
        return Verdict::Unchecked;
    const std::optional<QByteArray> hash = hashOfFile(path, algorithmOf(*digest));
    if (!hash)
        return Verdict::Unreadable;
    return *hash == *digest ? Verdict::Matched : Verdict::Differs;
}

Verdict checkEncrypted(
    const QString &path, const SecretBytes &key, qint64 plainSize, const std::optional<QByteArray> &digest)
{
    const bool withDigest = isUsableDigest(digest);
    QCryptographicHash hash(withDigest ? algorithmOf(*digest) : QCryptographicHash::Sha256);
    // What lies past the plain size is the padding: at most one block.
    QByteArray padding;
    qint64 seen = 0;
    const std::optional<qint64> total
        = BackupCrypto::decryptStream(path, key, [&](const unsigned char *bytes, size_t size) {
              const auto *chars = reinterpret_cast<const char *>(bytes);
              const qint64 plainHere = std::clamp<qint64>(plainSize - seen, 0, qint64(size));
              if (withDigest && plainHere > 0)
                  hash.addData(QByteArrayView(chars, plainHere));
              padding.append(chars + plainHere, qsizetype(qint64(size) - plainHere));
              seen += qint64(size);
              return padding.size() <= 16;
          });
    if (!total)
        return padding.size() > 16 ? Verdict::DoesNotDecrypt : Verdict::Unreadable;
    // PKCS#7: n bytes of the value n. A stored size equal to the plain one
    // (an empty file stored empty) has none to check.
    const auto padLength = char(padding.size());
    if (!std::all_of(padding.cbegin(), padding.cend(), [padLength](char byte) { return byte == padLength; }))
        return Verdict::DoesNotDecrypt;
    if (!withDigest)
        return Verdict::Decrypted;
    if (hash.result() == *digest)
        return Verdict::Matched;
    const std::optional<QByteArray> stored = hashOfFile(path, algorithmOf(*digest));
    if (!stored)
        return Verdict::Unreadable;
    return *stored == *digest ? Verdict::Matched : Verdict::Differs;
}

} // namespace Qivo::StoredContent
