// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitItems.h"
#include "DeviceServices/FileConduitListing.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo::FileConduit {

// The file conduit's one copier of a phone file to this computer, the
// context every copy step works in, and the local moves that never replace.

// The cancel flag is read between chunks of a file's bytes.
inline constexpr uint32_t chunkSize = 65536;
// The first request for a file's bytes: the file service answers one request at
// a time, so each costs its round trip and this computer's handling of the
// reply (the library's copy out of its buffer, the hand-over to the disk
// writer) with the link idle. At 1 MiB that was a sixth of a USB 3 link's
// time under load (at 64 KiB half of it); at 4 MiB it is a few per cent,
// still 0.1 s of a USB 2 link for the cancel flag and the progress, and far
// below the most one reply holds. A phone that answers less is read on.
inline constexpr uint32_t requestSize = 4u << 20;
inline constexpr qint64 progressIntervalMs = 80;
// The most one request carries once a copy's requests grow: the size of
// the largest read a phone answers. Each request waits for the phone's
// answer with the link idle, and under load that wait cost a USB 3 link a
// tenth to a third of its time at 4 MiB: a request that takes well under
// half the progress interval lets the next ones double, so that each still
// takes about that long (the cancel flag and the progress keep their pace,
// a USB 2 link keeps 4 MiB).
inline constexpr uint32_t largestRequest = 16u << 20;
// A file larger than this is read over two connections at once: the
// library's client answers one request at a time, and each 16 MiB request
// leaves a USB 3 link idle for its round trip and the library's copy of the
// reply out of its buffer (about 4 ms, one request in fifteen). A second
// connection, opened beside the first one's reads, takes half of what is
// left; below this size its opening (a lockdown session and a service start)
// costs about what it saves.
inline constexpr qint64 secondConnectionAbove = 4 * qint64(largestRequest);
// A folder upload whose tree holds at least this many small files writes
// them over further connections as well (SideLanes), and a folder download
// whose walk has listed this many names reads them so: each file of one
// request costs four round trips, between which the copy's connection
// waits on the phone and this computer's sockets. Below it, the further
// connections' opening (about a tenth of a second, side by side) costs what
// they save.
inline constexpr int sideLaneFiles = 256;
// How many connections a folder copy's small files go over beside its own.
// The phone serves each connection apart and answers their requests at the
// same time, so their round trips overlap. Three make four in all: a
// download's walk asks one question on its own connection for each file
// the others copy at three requests, so three keep pace with it, and more
// measured no faster over the bench's USB 3 link (the walk's questions, one
// after another, are then what the copy waits on). An upload went further
// with four or five, but each connection costs a lockdown session and a
// service start on the phone, for a copy that is not faster both ways.
inline constexpr int sideLanes = 3;
// The largest file a side lane takes: one request's bytes. A longer file
// keeps its progress on the copy's thread.
inline constexpr qint64 sideLaneLargest = requestSize;

// Bytes copied of the current file, and that file's size. Called on the
// copying thread; a folder reports file by file.
using Progress = std::function<void(qint64 copied, qint64 total)>;
// A folder copy's tally, at most once per progress interval and once more
// when the walk ends (whatever its outcome). Called on the copying thread.
using FolderProgress = std::function<void(const FolderTally &)>;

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

// Opens one more connection to the same files as the copy's own, for a
// large download's second half or a folder copy's small files; null when
// the phone refuses one, and the copy goes on over those it has. Called on
// threads of the copy's, several at once; each connection is freed before
// the copy's own.
using SecondConnection = std::function<std::shared_ptr<AfcFileSystem>()>;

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
    SecondConnection secondConnection = {}; // none: every file over `afc` alone
    qint64 secondConnectionAbove = FileConduit::secondConnectionAbove; // tests may lower it
    int sideLaneFiles = FileConduit::sideLaneFiles; // tests may lower it
    int sideLanes = FileConduit::sideLanes; // tests may lower it
    FolderProgress folderProgress = {}; // empty: no tally is kept
    FolderTally tally = {};
    qint64 tallyReportedMs = -1; // never yet

    bool cancelled() const { return cancellation.isCancelled(); }
    // Keeps the first failure; always false, for `return context.fail(...)`.
    bool fail(DeviceError failure);
    // The walk found `files` more files (fewer when a name it counted is a
    // folder) and `bytes` more of their sizes.
    void found(qint64 files, qint64 bytes);
    // A file of the folder arrived whole, over any connection.
    void copiedWhole(qint64 bytes);
    // The bytes of the file in hand on the copy's own connection.
    void inHand(qint64 copied, qint64 size);
    // Tells the tally when an interval has passed since the last time, or
    // always when `force`.
    void reportTally(bool force);
};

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

} // namespace Qivo::FileConduit
