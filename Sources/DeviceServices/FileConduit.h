// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitCopier.h"
#include "DeviceServices/FileConduitItems.h"
#include "DeviceServices/FileConduitListing.h"

#include <QFuture>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace Qivo {

class AfcSession;

// File access to the phone over AFC: listing, folder sizes, downloads and
// uploads that never overwrite, and the media session the photo-library
// reader works inside. Every public operation opens its own session and frees
// it before it finishes; the asynchronous ones run on the long-job pool
// (WorkerPools) and never block the caller. A failed operation returns its DeviceError and
// leaves one warning in "qivo.services"; the steps below only return theirs.
//
// Errors every operation can return, from opening its session (see
// AfcSession::open): NoDevice, Locked, TrustDenied, NotTrusted,
// ServiceUnavailable (the phone refused AFC or house_arrest), NotFound (an
// app that shares no files), ConnectionLost, Timeout.
namespace FileConduit {

struct Listing
{
    QList<TransferItem> items;
    std::optional<DeviceError> error; // on any failure; items then empty
};

// Lists one folder of the source. Folders come first, then files, each by a
// case-insensitive locale-aware order of the names; the media root hides the
// phone's system folders. Any failure fails the whole listing: the session's
// errors, the AFC codes of the folder or of one entry (NotFound,
// PermissionDenied, ...), InvalidReply for an entry name that leaves its
// folder.
QFuture<Listing> listDirectory(const QString &udid, const TransferSource &source, const QString &path);

// Total bytes of each folder (media area). A path that is a file, that
// cannot be walked or that nests deeper than 127 levels is left out; the map
// is empty when no session can be opened.
QFuture<QHash<QString, qint64>> totalSize(const QString &udid, const QStringList &paths);

// A file-service session kept across a run of copies, so that a run of
// small files pays the handshake (lockdown, TLS, service start) once. The
// copies given one use it one at a time: a copy that finds it busy opens
// its own. A copy that finds the kept session cut renews it and starts
// again once (copies are all-or-nothing; an upload whose last step went
// unanswered is first looked for, so nothing is done twice); the session
// closes when the last holder lets it go.
class KeptSession
{
public:
    KeptSession();
    ~KeptSession();
    KeptSession(const KeptSession &) = delete;
    KeptSession &operator=(const KeptSession &) = delete;

private:
    friend struct KeptSessionUse;
    std::mutex m_mutex;
    QString m_udid;
    TransferSource m_source;
    std::unique_ptr<AfcSession> m_session;
};

// One more file-service session on the phone's same source, for the
// copier's large downloads and a folder copy's small files
// (SecondConnection); null, with a debug line, when the phone refuses it.
SecondConnection secondConnection(const QString &udid, const TransferSource &source);

// Copies a phone file or folder to `destination`, which must not exist yet;
// the result is `destination`. On failure or cancellation nothing is left at
// the destination nor any temporary beside it. Errors: the session's; the
// AFC codes of each file and folder; AlreadyExists when the destination is
// taken; InvalidReply when a file grows past the size the phone gave for it
// or an entry name leaves its folder; ConnectionLost when it ends short;
// InvalidArgument for a link, a special file or a tree deeper than 127;
// NoSpace and PermissionDenied on this computer; Cancelled. A file larger
// than secondConnectionAbove is read over a second session as well, and the
// small files of a folder whose walk lists at least sideLaneFiles names
// over up to sideLanes more; a cut of any fails the copy as a cut of the
// one would. A folder's tally goes to `folderProgress` as the walk finds
// and copies its files.
QFuture<DeviceResult<QString>> download(const QString &udid, const TransferSource &source, const QString &phonePath,
    bool isFolder, const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
    Progress progress = {}, std::shared_ptr<KeptSession> kept = {}, FolderProgress folderProgress = {});

// Copies a local file or folder into a phone folder under the first free name
// ("Trip" becomes "Trip 2"), found free just before the item is renamed to
// it (docs/device-services.md tells the one round trip in which another
// client could take it). The result is the phone path the item landed at. A failed file copy leaves no
// temporary; a folder is built under a hidden name and renamed to the first
// free name once complete, so a failed one leaves nothing. When the
// phone's answer to that last step is cut, the item is looked for through a
// new session and, found whole, is the result. Errors: the session's;
// the AFC codes (NoSpace, PermissionDenied, ...); AlreadyExists when no free
// name is left; InvalidReply when the phone keeps another size than was
// sent; InvalidArgument for a link, a special file or a tree deeper than
// 127; this computer's read errors; Cancelled. A folder of at least
// sideLaneFiles small files writes them over up to sideLanes more sessions
// as well; a failure or cut of any fails the upload as one of the one
// would. A folder's tally goes to `folderProgress`: its files and bytes
// counted before the first is written, then each file as it lands.
QFuture<DeviceResult<QString>> upload(const QString &udid, const TransferSource &source, const QString &localPath,
    const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress = {},
    std::shared_ptr<KeptSession> kept = {}, FolderProgress folderProgress = {});

// Blocking: opens a media session, runs `body` with its AFC client and closes
// the session. Errors: the session's (and `body` is not run).
// The client is valid only during the call: a database opened on it with
// afc_vfs_open must be closed before `body` returns.
std::optional<DeviceError> withMediaAfc(const QString &udid, const std::function<void(afc_client_t)> &body);

// The photo-library reader's session: the reader's result, or the session's
// error.
template <typename Reader>
auto withPhotoLibraryAFC(const QString &udid, Reader &&reader)
    -> DeviceResult<std::invoke_result_t<Reader, afc_client_t>>
{
    std::optional<std::invoke_result_t<Reader, afc_client_t>> result;
    if (auto error = withMediaAfc(udid, [&](afc_client_t client) { result.emplace(reader(client)); }))
        return std::move(*error);
    return std::move(*result);
}

} // namespace FileConduit

} // namespace Qivo
