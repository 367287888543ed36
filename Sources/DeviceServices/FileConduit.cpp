#include "DeviceServices/FileConduit.h"

#include "DeviceServices/AfcSession.h"
#include "DeviceServices/DecimalText.h"
#include "Platform/Workers/Workers.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace Qivo::FileConduit {

namespace {

const QSet<QString> &hiddenMediaNames()
{
    static const QSet<QString> names = {
        QStringLiteral("airfair"),
        QStringLiteral("airlock"),
        QStringLiteral("bridgemetadata"),
        QStringLiteral("deferred"),
        QStringLiteral("devicearchive"),
        QStringLiteral("enhancedaudiosharedkeys"),
        QStringLiteral("espresso"),
        QStringLiteral("itunes_control"),
        QStringLiteral("itunesrestore"),
        QStringLiteral("loficloudassets"),
        QStringLiteral("mediaanalysis"),
        QStringLiteral("memories"),
        QStringLiteral("motionassets"),
        QStringLiteral("music"),
        QStringLiteral("photodata"),
        QStringLiteral("photos"),
        QStringLiteral("photostreamsdata"),
        QStringLiteral("publicstaging"),
        QStringLiteral("purchases"),
        QStringLiteral("radio"),
        QStringLiteral("safari"),
    };
    return names;
}

bool isDotEntry(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

CopyContext makeContext(AfcFileSystem &afc, const TransferCancellation &cancellation, Progress progress)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return CopyContext { afc, cancellation, std::move(progress), [timer] { return timer->elapsed(); },
        [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); } };
}

} // namespace

bool isValidEntryName(const QString &name)
{
    return !name.isEmpty() && !isDotEntry(name) && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString joinRemotePath(const QString &folder, const QString &name)
{
    if (folder == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return folder + QLatin1Char('/') + name;
}

QString numberedFileName(const QString &name, int n)
{
    // A leading dot starts a hidden name, not an extension; a trailing dot
    // has no extension after it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return name + QLatin1Char(' ') + QString::number(n);
    return name.left(dot) + QLatin1Char(' ') + QString::number(n) + name.mid(dot);
}

bool isHiddenAtMediaRoot(const QString &name)
{
    const QString lower = name.toLower();
    return hiddenMediaNames().contains(lower) || lower.startsWith(QLatin1String("com.apple."));
}

RemoteInfo parseRemoteInfo(const QHash<QByteArray, QByteArray> &info)
{
    RemoteInfo result;
    result.kind = info.value("st_ifmt");
    result.size = DecimalText::parseInteger(QString::fromLatin1(info.value("st_size"))).value_or(0);
    const auto mtime = info.constFind("st_mtime");
    if (mtime != info.constEnd()) {
        bool ok = false;
        const quint64 ns = mtime->toULongLong(&ok, 10);
        if (ok && !mtime->startsWith('-') && !mtime->startsWith('+'))
            result.modificationDate = QDateTime::fromMSecsSinceEpoch(qint64(ns / 1000000), QTimeZone::utc());
    }
    return result;
}

std::optional<RemoteInfo> fileInfo(AfcFileSystem &afc, const QString &path)
{
    QHash<QByteArray, QByteArray> info;
    if (afc.fileInfo(path, info) != AFC_E_SUCCESS)
        return std::nullopt;
    return parseRemoteInfo(info);
}

std::optional<QList<TransferItem>> readDirectory(AfcFileSystem &afc, const TransferSource &source, const QString &path)
{
    QStringList names;
    if (afc.readDirectory(path, names) != AFC_E_SUCCESS)
        return std::nullopt;
    const bool hideSystem = source.isMedia() && path == QLatin1String("/");
    QList<TransferItem> items;
    for (const QString &name : std::as_const(names)) {
        if (isDotEntry(name))
            continue;
        if (!isValidEntryName(name))
            return std::nullopt;
        if (hideSystem && isHiddenAtMediaRoot(name))
            continue;
        const QString child = joinRemotePath(path, name);
        const auto info = fileInfo(afc, child);
        if (!info)
            return std::nullopt;
        items.append(TransferItem { child, name, child, info->size, info->kind == "S_IFDIR", info->modificationDate });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const TransferItem &a, const TransferItem &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
    return items;
}

std::optional<qint64> sizeOfPath(AfcFileSystem &afc, const QString &path, int level)
{
    if (level > deepestLevel)
        return std::nullopt;
    QStringList names;
    if (afc.readDirectory(path, names) != AFC_E_SUCCESS)
        return std::nullopt;
    qint64 total = 0;
    for (const QString &name : std::as_const(names)) {
        if (isDotEntry(name))
            continue;
        if (!isValidEntryName(name))
            return std::nullopt;
        const QString child = joinRemotePath(path, name);
        const auto info = fileInfo(afc, child);
        if (!info)
            return std::nullopt;
        qint64 add = 0;
        if (info->kind == "S_IFDIR") {
            const auto sub = sizeOfPath(afc, child, level + 1);
            if (!sub)
                return std::nullopt;
            add = *sub;
        } else if (info->kind == "S_IFREG") {
            add = std::max<qint64>(info->size, 0);
        }
        // A phone cannot hold 2^63 bytes; a sum that large is a lying reply.
        if (__builtin_add_overflow(total, add, &total))
            return std::nullopt;
    }
    return total;
}

QHash<QString, qint64> sizeOfPaths(AfcFileSystem &afc, const QStringList &paths)
{
    QHash<QString, qint64> sizes;
    for (const QString &path : paths) {
        if (const auto size = sizeOfPath(afc, path, 0))
            sizes.insert(path, *size);
    }
    return sizes;
}

std::optional<QString> availableRemotePath(AfcFileSystem &afc, const QString &folder, const QString &name)
{
    for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
        const QString candidate = joinRemotePath(folder, n == 1 ? name : numberedFileName(name, n));
        QHash<QByteArray, QByteArray> info;
        const auto code = afc.fileInfo(candidate, info);
        if (code == AFC_E_OBJECT_NOT_FOUND)
            return candidate;
        if (code != AFC_E_SUCCESS)
            return std::nullopt;
    }
    return std::nullopt;
}

bool withMediaAfc(const QString &udid, const std::function<void(afc_client_t)> &body)
{
    auto session = AfcSession::open(udid, TransferSource::media());
    if (!session)
        return false;
    body((*session)->client());
    return true;
}

QFuture<Listing> listDirectory(const QString &udid, const TransferSource &source, const QString &path)
{
    return Workers::longJob([udid, source, path] {
        const Listing failed { {}, QString::fromLatin1(readFailedKey) };
        auto session = AfcSession::open(udid, source);
        if (!session)
            return failed;
        auto items = readDirectory((*session)->files(), source, path);
        if (!items)
            return failed;
        return Listing { std::move(*items), std::nullopt };
    });
}

QFuture<QHash<QString, qint64>> totalSize(const QString &udid, const QStringList &paths)
{
    return Workers::longJob([udid, paths] {
        auto session = AfcSession::open(udid, TransferSource::media());
        if (!session)
            return QHash<QString, qint64>();
        return sizeOfPaths((*session)->files(), paths);
    });
}

namespace {

// The shared frame of both transfers: a raised token fails before any work,
// and again at the start of the task; then the session, then the copy.
template <typename Copy>
QFuture<bool> runTransfer(const QString &udid, const TransferSource &source,
    std::shared_ptr<TransferCancellation> cancellation, Progress progress, Copy copy)
{
    if (!cancellation || cancellation->isCancelled())
        return QtFuture::makeReadyFuture(false);
    return Workers::longJob([=] {
        if (cancellation->isCancelled())
            return false;
        auto session = AfcSession::open(udid, source);
        if (!session)
            return false;
        CopyContext context = makeContext((*session)->files(), *cancellation, progress);
        return copy(context);
    });
}

} // namespace

QFuture<bool> download(const QString &udid, const TransferSource &source, const QString &phonePath, bool isFolder,
    const QString &destination, std::shared_ptr<TransferCancellation> cancellation, Progress progress)
{
    return runTransfer(udid, source, std::move(cancellation), std::move(progress),
        [=](CopyContext &context) { return downloadItem(context, phonePath, isFolder, destination); });
}

QFuture<bool> upload(const QString &udid, const TransferSource &source, const QString &localPath,
    const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress)
{
    return runTransfer(udid, source, std::move(cancellation), std::move(progress),
        [=](CopyContext &context) { return uploadItem(context, localPath, phoneFolder, 0); });
}

} // namespace Qivo::FileConduit
