// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/CatalogHelpers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <time.h>

namespace Qivo {

namespace {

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
    return info.exists() ? info.size() : -1;
}

std::optional<QString> fileContentDigest(const QString &path, const std::function<bool()> &cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(1048576, Qt::Uninitialized);
    for (;;) {
        if (cancelled && cancelled())
            return std::nullopt;
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QFuture<std::optional<QString>> exportedFileDigest(const QString &path, QThreadPool *pool)
{
    return QtConcurrent::run(
        pool ? pool : QThreadPool::globalInstance(),
        [](QPromise<std::optional<QString>> &promise, const QString &file) {
            promise.addResult(fileContentDigest(file, [&promise] { return promise.isCanceled(); }));
        },
        path);
}

void DownloadActivity::recordProgress(qint64 downloadedBytes, double uptimeSeconds)
{
    std::lock_guard guard(lock);
    if (downloadedBytes > receivedBytes) {
        receivedBytes = downloadedBytes;
        lastActivity = uptimeSeconds;
    }
}

void DownloadActivity::recordProgress(qint64 downloadedBytes)
{
    recordProgress(downloadedBytes, systemUptimeSeconds());
}

double systemUptimeSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace Qivo
