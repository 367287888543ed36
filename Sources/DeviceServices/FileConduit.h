#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/TransferTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace Qivo {

// File access to the phone over AFC: listing, folder sizes, downloads and
// uploads that never overwrite, and the media session the photo-library
// reader works inside. Every public operation opens its own session and frees
// it before it finishes; the asynchronous ones run on the long-job pool
// (WorkerPools) and never block the caller.
namespace FileConduit {

inline constexpr uint32_t chunkSize = 65536;
inline constexpr int deepestLevel = 127;
inline constexpr qint64 progressIntervalMs = 80;
inline constexpr char readFailedKey[] = "transfer.readFailedDetail";

// Bytes copied of the current file, and that file's size. Called on the
// copying thread; a folder reports file by file.
using Progress = std::function<void(qint64 copied, qint64 total)>;

struct Listing
{
    QList<TransferItem> items;
    std::optional<QString> failureKey; // readFailedKey on any failure, items then empty
};

// Lists one folder of the source. Folders come first, then files, each by a
// case-insensitive locale-aware order of the names; the media root hides the
// phone's system folders. Any failure (no phone, no trust, a bad entry name,
// one unreadable entry) fails the whole listing.
QFuture<Listing> listDirectory(const QString &udid, const TransferSource &source, const QString &path);

// Total bytes of each folder (media area). A path that is a file, that
// cannot be walked or that nests deeper than 127 levels is left out; the map
// is empty when no session can be opened.
QFuture<QHash<QString, qint64>> totalSize(const QString &udid, const QStringList &paths);

// Copies a phone file or folder to `destination`, which must not exist yet.
// True when the item now exists there; on failure or cancellation nothing is
// left at the destination nor any temporary beside it.
QFuture<bool> download(const QString &udid, const TransferSource &source, const QString &phonePath, bool isFolder,
    const QString &destination, std::shared_ptr<TransferCancellation> cancellation, Progress progress = {});

// Copies a local file or folder into a phone folder under the first free name
// ("Trip" becomes "Trip 2"); nothing on the phone is ever replaced. A failed
// file copy leaves no temporary; a failed folder keeps what it completed.
QFuture<bool> upload(const QString &udid, const TransferSource &source, const QString &localPath,
    const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress = {});

// Blocking: opens a media session, runs `body` with its AFC client and closes
// the session; false (and `body` not run) when the session cannot be opened.
// The client is valid only during the call: a database opened on it with
// afc_vfs_open must be closed before `body` returns.
bool withMediaAfc(const QString &udid, const std::function<void(afc_client_t)> &body);

// The photo-library reader's session: the reader's result, or none when the
// session cannot be opened.

template <typename Reader>
auto withPhotoLibraryAFC(const QString &udid, Reader &&reader)
    -> std::optional<std::invoke_result_t<Reader, afc_client_t>>
{
    std::optional<std::invoke_result_t<Reader, afc_client_t>> result;
    withMediaAfc(udid, [&](afc_client_t client) { result.emplace(reader(client)); });
    return result;
}

// ---- The steps, over any AFC file system ---------------------------------

// Not empty, not "." or "..", no "/" and no NUL: a name that stays in its folder.
bool isValidEntryName(const QString &name);
QString joinRemotePath(const QString &folder, const QString &name);
// "photo.jpg", 2 -> "photo 2.jpg"; "notes", 2 -> "notes 2"; "archive.tar.gz" -> "archive.tar 2.gz".
QString numberedFileName(const QString &name, int n);
bool isHiddenAtMediaRoot(const QString &name);

struct RemoteInfo
{
    QByteArray kind; // "S_IFDIR", "S_IFREG", anything else, or empty
    qint64 size = 0;
    std::optional<QDateTime> modificationDate;
};
// Reads "st_size" (0 when empty or unparsable), "st_ifmt" and "st_mtime"
// (nanoseconds since 1970; unparsable means no date).
RemoteInfo parseRemoteInfo(const QHash<QByteArray, QByteArray> &info);
std::optional<RemoteInfo> fileInfo(AfcFileSystem &afc, const QString &path);

std::optional<QList<TransferItem>> readDirectory(AfcFileSystem &afc, const TransferSource &source, const QString &path);
std::optional<qint64> sizeOfPath(AfcFileSystem &afc, const QString &path, int level = 0);
QHash<QString, qint64> sizeOfPaths(AfcFileSystem &afc, const QStringList &paths);

// The first free phone path for `name` in `folder`; none when the phone
// answers anything but "exists" or "not found".
std::optional<QString> availableRemotePath(AfcFileSystem &afc, const QString &folder, const QString &name);

struct CopyContext
{
    AfcFileSystem &afc;
    const TransferCancellation &cancellation;
    Progress progress;
    std::function<qint64()> uptimeMs; // monotonic milliseconds; tests inject their own
    std::function<QString()> temporaryId; // a fresh unique text; tests may inject

    bool cancelled() const { return cancellation.isCancelled(); }
};

bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination);
bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level = 0);

// Moves a file or folder onto `to` only when nothing is there; POSIX rename
// would silently replace it.
bool moveWithoutReplacing(const QString &from, const QString &to);

// Deletes a local file or folder (never following a link), ignoring errors.
void removeItemQuietly(const QString &path);

} // namespace FileConduit

} // namespace Qivo
