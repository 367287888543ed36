// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo {

// Raw thumbnail bytes of phone media on this computer, one folder per key
// (the phone's UDID) named by the key's SHA-256, one file per name (the
// item's source fingerprint). Files are the bytes as received; a file's
// modification time is when it was written and is its age for pruning.
// Without a directory the store is off: stores and prunes do nothing.
//
// Writes and prunes take no lock and may overlap each other and readers:
// writes are atomic, and a file pruned under a reader is only a miss.
struct MediaThumbnailCache
{
    std::optional<QString> directory;
    qint64 budget = 0;

    // Writes the bytes atomically into the key's folder, creating it. The
    // folders are private to the user (0700) and the files too (0600),
    // whatever the umask. Failures leave the thumbnail uncached and are not
    // reported.
    void storeThumbnailFile(const QByteArray &data, const QString &key, const QString &name) const;

    // Removes the oldest files until the total is within the budget, then
    // the key folders left empty. A total within the budget removes nothing.
    // Folders and files an older version left open to others are made
    // private on the way.
    void pruneThumbnailFiles() const;

    // The file a read of (key, name) looks at; empty when the store is off.
    QString thumbnailFilePath(const QString &key, const QString &name) const;
    // The whole file, or none (store off, missing, unreadable).
    std::optional<QByteArray> readThumbnailFile(const QString &key, const QString &name) const;
};

inline constexpr qint64 thumbnailCacheBudget = 536870912; // 512 MiB

// "Qivo/Media Thumbnails" in the user's cache folder, budget 512 MiB; no
// directory under the test environment (XCTestConfigurationFilePath) or
// without a cache folder. Computed once.
const MediaThumbnailCache &sharedThumbnailCache();

// The 64 lower-case hexadecimal digits of the SHA-256 of the text's UTF-8.
QString thumbnailKeyFolderName(const QString &key);

} // namespace Qivo
