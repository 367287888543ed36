#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitItems.h"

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

// The cancel flag is read between chunks of a file's bytes.
inline constexpr uint32_t chunkSize = 65536;
// One request for a file's bytes: the file service answers one request at
// a time, so each costs its round trip and this computer's handling of the
// reply (the library's copy out of its buffer, the hand-over to the disk
// writer) with the link idle. At 1 MiB that was a sixth of a USB 3 link's
// time under load (at 64 KiB half of it); at 4 MiB it is a few per cent,
// still 0.1 s of a USB 2 link for the cancel flag and the progress, and far
// below the most one reply holds. A phone that answers less is read on.
inline constexpr uint32_t requestSize = 4u << 20;
inline constexpr int deepestLevel = 127;
inline constexpr qint64 progressIntervalMs = 80;
// The free-name search asks the phone once per candidate: "Trip" to
// "Trip 1000" at most, then gives up with AlreadyExists.
inline constexpr int freeNameAttempts = 1000;

// Bytes copied of the current file, and that file's size. Called on the
// copying thread; a folder reports file by file.
using Progress = std::function<void(qint64 copied, qint64 total)>;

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

// Copies a phone file or folder to `destination`, which must not exist yet;
// the result is `destination`. On failure or cancellation nothing is left at
// the destination nor any temporary beside it. Errors: the session's; the
// AFC codes of each file and folder; AlreadyExists when the destination is
// taken; InvalidReply when a file grows past the size the phone gave for it
// or an entry name leaves its folder; ConnectionLost when it ends short;
// InvalidArgument for a link, a special file or a tree deeper than 127;
// NoSpace and PermissionDenied on this computer; Cancelled.
QFuture<DeviceResult<QString>> download(const QString &udid, const TransferSource &source, const QString &phonePath,
    bool isFolder, const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
    Progress progress = {}, std::shared_ptr<KeptSession> kept = {});

// Copies a local file or folder into a phone folder under the first free name
// ("Trip" becomes "Trip 2"), found free just before the item is renamed to
// it (see the README for the one round trip in which another client could
// take it). The result is the phone path the item landed at. A failed file copy leaves no
// temporary; a folder is built under a hidden name and renamed to the first
// free name once complete, so a failed one leaves nothing. When the
// phone's answer to that last step is cut, the item is looked for through a
// new session and, found whole, is the result. Errors: the session's;
// the AFC codes (NoSpace, PermissionDenied, ...); AlreadyExists when no free
// name is left; InvalidReply when the phone keeps another size than was
// sent; InvalidArgument for a link, a special file or a tree deeper than
// 127; this computer's read errors; Cancelled.
QFuture<DeviceResult<QString>> upload(const QString &udid, const TransferSource &source, const QString &localPath,
    const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress = {},
    std::shared_ptr<KeptSession> kept = {});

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

// ---- The steps, over any AFC file system ---------------------------------

// Not empty, not "." or "..", no "/" and no NUL: a name that stays in its folder.
bool isValidEntryName(const QString &name);
QString joinRemotePath(const QString &folder, const QString &name);
// The longest name, in UTF-8 bytes, the phone's and most computers' file
// systems hold.
inline constexpr int nameLimitBytes = 255;
// "photo.jpg", 2 -> "photo 2.jpg"; "notes", 2 -> "notes 2"; "archive.tar.gz" -> "archive.tar 2.gz".
// A result longer than `limitBytes` in UTF-8 loses characters (whole ones)
// at the end of the part before the extension; an extension too long to
// keep is numbered as part of the name.
QString numberedFileName(const QString &name, int n, int limitBytes = nameLimitBytes);
bool isHiddenAtMediaRoot(const QString &name);
// ".qivo-<UUID>.upload": the hidden name an upload is built under. Such a
// name is never listed, counted or copied; one no upload of this process is
// still writing is a leftover of a cut copy, removed when its folder is next
// listed.
bool isUploadTemporaryName(const QString &name);
// Whether an upload of this process is writing under that name now.
bool isLiveUploadTemporary(const QString &name);
// Marks a name as being written (true) or no longer (false).
void claimUploadTemporary(const QString &name, bool claimed);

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

// Upload temporaries are left out of the items; the names of those no
// upload of this process is writing go to `temporaries` when given.
DeviceResult<QList<TransferItem>> readDirectory(
    AfcFileSystem &afc, const TransferSource &source, const QString &path, QStringList *temporaries = nullptr);
// Removes the upload temporaries of `folder` that no upload of this process
// is writing; a failure to remove one is left for the next listing.
void removeUploadLeftovers(AfcFileSystem &afc, const QString &folder, const QStringList &temporaries);
std::optional<qint64> sizeOfPath(AfcFileSystem &afc, const QString &path, int level = 0);
QHash<QString, qint64> sizeOfPaths(AfcFileSystem &afc, const QStringList &paths);

// The first free phone path for `name` in `folder`, asking at most
// freeNameAttempts candidates. Errors: AlreadyExists when every candidate is
// taken; the phone's AFC code when it answers anything but "exists" or "not
// found".
DeviceResult<QString> availableRemotePath(AfcFileSystem &afc, const QString &folder, const QString &name);

// The last step of an upload (the rename of the file or the folder to its
// final name) sent but never answered: the phone may have carried it
// out.
struct UnansweredLanding
{
    QString temporary;
    QString finalPath;
    bool folder = false;
    qint64 size = 0; // a file's bytes sent
};

// Whether that step was carried out: the final name is there, a file of the
// size sent or the folder with its hidden name gone. The final name was free
// just before, so what holds it is the upload.
bool landed(AfcFileSystem &afc, const UnansweredLanding &step);

struct CopyContext
{
    AfcFileSystem &afc;
    const TransferCancellation &cancellation;
    Progress progress;
    std::function<qint64()> uptimeMs; // monotonic milliseconds; tests inject their own
    std::function<QString()> temporaryId; // a fresh unique text; tests may inject
    std::optional<DeviceError> error; // the first failure of the copy
    QString landedAt; // the phone path of the last item uploaded whole
    std::optional<UnansweredLanding> unanswered = std::nullopt; // the upload's last step, when cut

    bool cancelled() const { return cancellation.isCancelled(); }
    // Keeps the first failure; always false, for `return context.fail(...)`.
    bool fail(DeviceError failure);
};

// While one lives, it gathers the upload temporaries that copies on this
// thread could not remove (the connection was cut first), so that the
// caller can remove them through a new session when the phone is still
// there. Copies run on one thread from start to end.
class UploadLeftovers
{
public:
    UploadLeftovers();
    ~UploadLeftovers();
    UploadLeftovers(const UploadLeftovers &) = delete;
    UploadLeftovers &operator=(const UploadLeftovers &) = delete;

    const QStringList &paths() const { return m_paths; }
    // Hands a phone path to the innermost gatherer of this thread, if any.
    static void add(const QString &path);

private:
    QStringList m_paths;
    UploadLeftovers *m_outer;
};

// False on failure, with the cause in `context.error` (see download and
// upload for the errors).
bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination);
bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level = 0);

// One phone file copied to a local file: the one copier behind the
// transfers and the camera's downloads, so both keep the same guarantees.
// The bytes go into a hidden temporary (".qivo-<id>.download"), bounded by
// the size the phone gave; the copy is synced and takes its modification
// date before it lands, and on any failure or cancellation the temporary
// is removed. Errors: the AFC codes; InvalidArgument for anything but a
// regular file; InvalidReply when the file grows past its size or ends
// short of it (changed since its size was read), told by a close the phone
// answers; ConnectionLost when it stops answering; this computer's (NoSpace,
// PermissionDenied, AlreadyExists when the destination is taken);
// Cancelled; or what `land` answers.
struct LocalFileCopy
{
    QString phonePath;
    QString destination; // must not exist; only the last step takes it
    std::optional<RemoteInfo> known = std::nullopt; // the phone's answer for the path, when read already
    QString temporaryFolder = {}; // where the temporary is made; empty: beside the destination
    std::optional<QDateTime> modificationDate = std::nullopt;
    // The last step, given the complete temporary: none once it is in place.
    // Empty: moveWithoutReplacing onto the destination.
    std::function<std::optional<DeviceError>(const QString &temporary)> land = {};
    // A file of a folder that lands whole: its sync is left to the owner of
    // this list, which syncs every file in it before the folder lands (one
    // journal commit for the folder rather than one a file); the file's
    // write-back starts at once. Null: the copy is synced before it lands.
    QStringList *syncedLater = nullptr;
};
bool copyFileToLocal(CopyContext &context, const LocalFileCopy &copy);

// Moves a file or folder onto `to` only when nothing is there; POSIX rename
// would silently replace it.
bool moveWithoutReplacing(const QString &from, const QString &to);

// Deletes a local file or folder (never following a link), ignoring errors.
void removeItemQuietly(const QString &path);

} // namespace FileConduit

} // namespace Qivo
