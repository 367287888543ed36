// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/CatalogHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace Qivo {

namespace {

// Matches a phone to its camera, digests exported files and tracks download progress. Matching
// brings both identifiers to one spelling before comparing them. The digest reads a file on the
// calling thread; its asynchronous form runs the same function on a pool, with the promise's
// cancellation as the stop test. Download progress is a byte count and a time that change together
// under one mutex.
bool isHexDigits(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

std::optional<QString> normalizedUDID(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString lower = text->toLower();
    const QStringList pieces = lower.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    // "00008030-1A2B" has a second part of 4 digits, so 12 zeros go between "00008030" and "1a2b".
    // Without the padding it would not equal the same number written out in 24 digits.
    if (pieces.size() == 2 && pieces.at(0).size() == 8 && !pieces.at(1).isEmpty() && pieces.at(1).size() <= 16
        && isHexDigits(pieces.at(0)) && isHexDigits(pieces.at(1)))
        return pieces.at(0) + QString(16 - pieces.at(1).size(), QLatin1Char('0')) + pieces.at(1);
    QString joined = lower;
    joined.remove(QLatin1Char('-'));
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

std::optional<qsizetype> matchingCameraIndex(
    const QList<std::optional<QString>> &serialNumbers, const std::optional<QString> &expectedUDID)
{
    const std::optional<QString> expected = normalizedUDID(expectedUDID);
    // Without this return, an expected none would equal a serial number of dashes only, which also
    // normalizes to none.
    if (!expected)
        return std::nullopt;
    for (qsizetype i = 0; i < serialNumbers.size(); ++i) {
        if (serialNumbers.at(i) && normalizedUDID(serialNumbers.at(i)) == expected)
            return i;
    }
    return std::nullopt;
}

qint64 exportedFileSize(const QString &path)
{
    const QFileInfo info(path);
    // Follows links, unlike the digest below; an empty file gives 0, not -1.
    return info.exists() ? info.size() : -1;
}

std::optional<QString> fileContentDigest(const QString &path, const std::function<bool()> &cancelled)
{
    // Only a regular file, and never through a link: the export's folder is
    // the user's, and a link placed there would have the manifest vouch for
    // whatever it points at.
    struct stat status;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // The path could change after the check above, so O_NOFOLLOW refuses a link again at the
    // moment of opening.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // libcrypto's digest uses the processor's SHA instructions: several
    // times the speed of a plain implementation on large videos.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::optional<QString> digest;
    if (hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1) {
        QByteArray piece(1048576, Qt::Uninitialized);
        for (;;) {
            if (cancelled && cancelled())
                break;
            const ssize_t got = ::read(fd, piece.data(), size_t(piece.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            // Only the end of the file sets the digest, so a cancel or a read error leaves it
            // none. An empty file still gets one, that of zero bytes.
            if (got == 0) {
                unsigned char bytes[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                if (EVP_DigestFinal_ex(hash.get(), bytes, &length) == 1)
                    digest
                        = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), int(length)).toHex());
                break;
            }
            EVP_DigestUpdate(hash.get(), piece.constData(), size_t(got));
        }
    }
    ::close(fd);
    return digest;
}

QFuture<std::optional<QString>> exportedFileDigest(const QString &path, QThreadPool *pool)
{
    return QtConcurrent::run(
        pool ? pool : QThreadPool::globalInstance(),
        [](QPromise<std::optional<QString>> &promise, const QString &file) {
            // A cancelled promise drops a result added to it, so the none from a cancelled digest
            // is not delivered; the none of an unreadable file is.
            promise.addResult(fileContentDigest(file, [&promise] { return promise.isCanceled(); }));
        },
        path);
}

void DownloadActivity::recordProgress(qint64 downloadedBytes, double uptimeSeconds)
{
    std::lock_guard guard(lock);
    // With 500 bytes recorded, a late report of 300 or a repeated 500 leaves the time alone; 800
    // moves both.
    if (downloadedBytes > receivedBytes) {
        receivedBytes = downloadedBytes;
        lastActivity = uptimeSeconds;
    }
}

void DownloadActivity::recordProgress(qint64 downloadedBytes)
{
    // The clock is read before the lock is taken, so waiting for the lock does not shift the
    // recorded time.
    recordProgress(downloadedBytes, systemUptimeSeconds());
}

double systemUptimeSeconds()
{
    timespec now {};
    // Setting the wall clock does not move this one; its values are good for differences, not for
    // dates.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace Qivo
