// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitItems.h"
#include "DeviceServices/FileContentPreview.h"
#include "Media/PhotoLibrary/PreviewCache.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

enum class TransferDirection { MacToIPhone, IPhoneToMac };

// In this order; the first two are active, the rest final.
enum class TransferJobStatus { Queued, Running, Succeeded, Failed, Cancelled };

// One copy of the serial queue. Everything but the progress and the status is
// fixed when the job is made; a retry makes a new job in its place.
struct TransferJob
{
    QUuid id = QUuid::createUuid();
    TransferDirection direction = TransferDirection::MacToIPhone;
    QString udid;
    QUuid sessionID;
    bool isDirectory = false;
    TransferSource source;
    QString fileName;
    QString sourcePath; // computer path for uploads, phone path for downloads
    QString destinationPath; // phone folder for uploads, computer path to create for downloads
    qint64 totalBytes = 0; // a folder's: the bytes its walk has found so far
    qint64 completedBytes = 0;
    TransferJobStatus status = TransferJobStatus::Queued;
    std::optional<DeviceError> failure; // why a failed job failed
    FolderTally tally; // a folder's files and bytes, found and copied
    QString landedPath; // where a finished copy is: an upload's phone path
    qint64 startedMs = -1; // on the queue's clock, once it runs
    std::optional<qint64> secondsLeft; // a running folder's, once its rate is known

    bool isActive() const { return status == TransferJobStatus::Queued || status == TransferJobStatus::Running; }
    bool operator==(const TransferJob &) const = default;
};

// Bytes copied of the current file and its size; called on the copying thread.
using TransferProgress = std::function<void(qint64 done, qint64 expected)>;
// A folder copy's tally as its walk goes (FileConduit::FolderProgress);
// called on the copying thread.
using TransferFolderProgress = std::function<void(const FolderTally &)>;
// A copier's result: where the item landed, or why it did not.
using TransferCopyResult = DeviceResult<QString>;

// What a copier that ended without a result counts as.
inline TransferCopyResult unansweredCopy()
{
    return deviceError(DeviceError::Kind::Failed, QStringLiteral("copy"), QStringLiteral("no result"));
}
using TransferDownloader = std::function<QFuture<TransferCopyResult>(const QString &udid, const TransferSource &,
    const QString &phonePath, bool isDirectory, const QString &destination, std::shared_ptr<TransferCancellation>,
    TransferProgress, TransferFolderProgress)>;
using TransferUploader
    = std::function<QFuture<TransferCopyResult>(const QString &udid, const TransferSource &, const QString &localPath,
        const QString &phoneFolder, std::shared_ptr<TransferCancellation>, TransferProgress, TransferFolderProgress)>;

// The key the queue list shows for a status.
QString transferStatusKey(TransferJobStatus status);
// The few words a failed job's row gives as its cause; the full cause
// stays in the log line.
QString transferFailureText(const DeviceError &error, TransferDirection direction);

// A lease of the preview cache: while one lives, the cache keeps the file.
using TransferPreviewLease = std::shared_ptr<PreviewCache::Lease>;

// A phone file copied into the transfer preview cache, ready to show.
struct TransferPreviewResource
{
    QString id; // the listing entry's id
    QString itemName;
    QString itemPath;
    QUrl fileURL;
    qint64 size = 0;
    TransferPreviewLease lease; // two leases of one file compare equal

    bool operator==(const TransferPreviewResource &other) const
    {
        return id == other.id && itemName == other.itemName && itemPath == other.itemPath && fileURL == other.fileURL
            && size == other.size && bool(lease) == bool(other.lease) && (!lease || *lease == *other.lease);
    }
};

// What one directory read gave: the entries, or the message key of why not.
struct TransferDirectoryListing
{
    QList<TransferItem> items;
    std::optional<QString> errorKey;
    bool operator==(const TransferDirectoryListing &) const = default;
};

// What one browser column shows.
struct TransferColumn
{
    QString path;
    QList<TransferItem> items;
    std::optional<QString> errorKey;
    bool operator==(const TransferColumn &) const = default;
};

// "/" for the media area, "/Documents" for an app's container.
QString transferRootPath(const TransferSource &source);
// "media", or "app:" and the bundle identifier.
QString transferSourceKey(const TransferSource &source);
// The phone folder holding a path; "/" when nothing is left.
QString transferParentPath(const QString &path);
// The text after the last dot of the last component; empty when none.
QString transferPathExtension(const QString &name);

// A name as one line of text: control characters and line breaks show as
// their visible symbols ("\n" as U+240A), everything else as it is.
QString transferDisplayName(const QString &name);

// The application symbol of one listing entry.
QString transferIconName(const TransferItem &item);

// The well-known folders at the top of the media area, by lower-cased name.
QString mediaRootSymbol(const QString &name);
QString mediaRootTitle(const QString &name);
std::optional<QString> mediaRootBundleID(const QString &name);

} // namespace Qivo

template <> struct std::hash<Qivo::TransferSource>
{
    size_t operator()(const Qivo::TransferSource &source) const noexcept
    {
        return source.isMedia() ? 0 : qHash(*source.bundleIdentifier, 1);
    }
};
