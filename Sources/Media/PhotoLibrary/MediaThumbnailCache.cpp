// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailCache.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace Qivo {

// Keeps thumbnail bytes in files below one folder, whose subfolders are named by a digest so that
// any key text gives a valid name of fixed length. Storing and reading build their path with the
// same method, so a read looks where a store with the same key and name wrote. Pruning walks the
// whole tree before it deletes anything. The methods change no member; the state they share is the
// file system.
QString thumbnailKeyFolderName(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString MediaThumbnailCache::thumbnailFilePath(const QString &key, const QString &name) const
{
    if (!directory)
        return {};
    // Only the key is hashed; the name is appended as it stands and has to be a plain file name.
    return *directory + QLatin1Char('/') + thumbnailKeyFolderName(key) + QLatin1Char('/') + name;
}

void MediaThumbnailCache::storeThumbnailFile(const QByteArray &data, const QString &key, const QString &name) const
{
    if (!directory)
        return;
    // Pictures of the user's phone: no other user of the computer reads them.
    const QString path = thumbnailFilePath(key, name);
    if (!ensurePrivateFolder(*directory) || !ensurePrivateFolder(QFileInfo(path).absolutePath()))
        return;
    writePrivateFileAtomically(path, data);
}

std::optional<QByteArray> MediaThumbnailCache::readThumbnailFile(const QString &key, const QString &name) const
{
    if (!directory)
        return std::nullopt;
    return readWholeFile(thumbnailFilePath(key, name));
}

void MediaThumbnailCache::pruneThumbnailFiles() const
{
    // The folder must exist before its permissions are looked at, so pruning a store that was
    // never written does not create one.
    if (!directory || !QFileInfo(*directory).isDir() || !ensurePrivateFolder(*directory))
        return;
    struct Stored
    {
        QString path;
        qint64 size;
        qint64 modifiedMs;
    };
    std::vector<Stored> files;
    qint64 total = 0;
    QDirIterator walk(*directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        // isDir and isFile answer for a link's target, so a link let through would have its
        // target's permissions changed and its size counted.
        if (info.isSymLink())
            continue;
        // What an older version left readable by everyone is mended here.
        if (info.isDir())
            ensurePrivateFolder(info.filePath());
        if (!info.isFile())
            continue;
        ensurePrivateFile(info.filePath());
        const QDateTime modified = info.lastModified();
        // A file without a valid time counts as the oldest and goes first.
        const qint64 when = modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        total += info.size();
        files.push_back({ info.filePath(), info.size(), when });
    }
    if (total <= budget)
        return;
    std::stable_sort(
        files.begin(), files.end(), [](const Stored &a, const Stored &b) { return a.modifiedMs < b.modifiedMs; });
    for (const Stored &file : files) {
        // With a budget of 100 and files of 50, 40 and 30, oldest first, the total of 120 falls to
        // 70 after one removal and the other two stay.
        if (total <= budget)
            break;
        // A file that cannot be removed stays in the total, so the next oldest is tried in its
        // place.
        if (QFile::remove(file.path))
            total -= file.size;
    }
    const QDir root(*directory);
    const QStringList children = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &child : children) {
        const QFileInfo info(root.filePath(child));
        if (!info.isDir() || info.isSymLink())
            continue;
        // rmdir takes only an empty folder, so a file stored just after this test keeps its
        // folder.
        if (QDir(info.filePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            root.rmdir(child);
    }
}

const MediaThumbnailCache &sharedThumbnailCache()
{
    // Made on the first call, which is thread-safe for a local static; later changes to the
    // environment have no effect.
    static const MediaThumbnailCache cache = [] {
        MediaThumbnailCache made;
        made.budget = thumbnailCacheBudget;
        const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (!qEnvironmentVariableIsSet("XCTestConfigurationFilePath") && !caches.isEmpty())
            made.directory = caches + QStringLiteral("/Qivo/Media Thumbnails");
        return made;
    }();
    return cache;
}

} // namespace Qivo
