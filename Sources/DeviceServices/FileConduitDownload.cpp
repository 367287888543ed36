// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitDownload.h"

#include "DeviceServices/FileConduitListing.h"
#include "DeviceServices/FileConduitLocal.h"
#include "DeviceServices/FileConduitSideLanes.h"
#include "DeviceServices/ServicesLog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Qivo::FileConduit {

using Kind = DeviceError::Kind;

namespace {

// The files of a folder's walk, each synced (their write-back started as
// each was written, so the first sync commits them all and the rest find
// little left); a failure fails the folder.
bool syncFiles(CopyContext &context, const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return context.fail(errnoError(errno, QStringLiteral("open ") + path));
        const bool synced = ::fsync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!synced)
            return context.fail(errnoError(error, QStringLiteral("sync ") + path));
    }
    return true;
}

// The files the side lanes leave to be synced, added from their threads.
struct LaneUnsynced
{
    std::mutex mutex;
    QStringList paths;
};

// A folder download's walk: the files it leaves to be synced before the
// folder lands, the names listed so far and the side lanes its small files
// may go over (they keep a list of their own, read once they finished).
struct DownloadWalk
{
    QStringList unsynced;
    LaneUnsynced laneUnsynced;
    qint64 listed = 0;
    SideLanes &lanes;
};

// A small file goes over a side lane when one is free. Its answer on the
// copy's connection is confirmed by that connection's next request (or by
// the one the download sends before it lands); until then the lane only
// touches the hidden tree, as the copy's own connection would.
bool downloadFile(CopyContext &context, const QString &phoneChild, const QString &localChild, const RemoteInfo &info,
    DownloadWalk &walk)
{
    if (auto error = walk.lanes.failure())
        return context.fail(std::move(*error));
    if (info.size <= sideLaneLargest) {
        LaneUnsynced *laneUnsynced = &walk.laneUnsynced;
        const auto copy = [phoneChild, localChild, info, laneUnsynced](CopyContext &lane) {
            QStringList written;
            LocalFileCopy file { phoneChild, localChild, info };
            file.syncedLater = &written;
            const bool copied = copyFileToLocal(lane, file);
            std::lock_guard lock(laneUnsynced->mutex);
            laneUnsynced->paths += written;
            return copied;
        };
        if (walk.lanes.offer(copy, info.size))
            return true;
    }
    // The walk's answer is the file's size: no second question.
    LocalFileCopy copy { phoneChild, localChild, info };
    copy.syncedLater = &walk.unsynced;
    if (!copyFileToLocal(context, copy))
        return false;
    context.inHand(0, 0);
    context.copiedWhole(info.size);
    return true;
}

bool downloadFolder(
    CopyContext &context, const QString &phoneFolder, const QString &localFolder, int level, DownloadWalk &walk)
{
    if (context.cancelled())
        return cancelled(context);
    if (level > deepestLevel)
        return failUnlessUnanswered(context, phoneFolder,
            deviceError(Kind::InvalidArgument, QStringLiteral("download ") + phoneFolder,
                QStringLiteral("deeper than %1 levels").arg(deepestLevel)));
    QHash<QByteArray, QByteArray> rawInfo;
    if (const auto code = context.afc.fileInfo(phoneFolder, rawInfo); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phoneFolder));
    if (parseRemoteInfo(rawInfo).kind != "S_IFDIR")
        return context.fail(deviceError(
            Kind::InvalidArgument, QStringLiteral("download ") + phoneFolder, QStringLiteral("not a folder")));
    QStringList names;
    if (const auto code = context.afc.readDirectory(phoneFolder, names); code != AFC_E_SUCCESS)
        return context.fail(deviceError(code, QStringLiteral("afc_read_directory ") + phoneFolder));
    // Each name counts as a file until its answer shows a folder.
    context.found(std::count_if(names.cbegin(), names.cend(),
                      [](const QString &name) {
                          return name != QLatin1String(".") && name != QLatin1String("..")
                              && !isUploadTemporaryName(name);
                      }),
        0);
    // A tree of many names is worth the further connections' opening.
    walk.listed += names.size();
    if (walk.listed >= context.sideLaneFiles)
        walk.lanes.start();
    LeftOutEntries leftOut;
    for (const QString &name : std::as_const(names)) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (context.cancelled())
            return cancelled(context);
        // The name becomes a local path: it must stay in its folder.
        if (!isValidEntryName(name))
            return context.fail(deviceError(Kind::InvalidReply, QStringLiteral("afc_read_directory ") + phoneFolder,
                QStringLiteral("an entry name that leaves its folder")));
        // A cut upload's leftover is ours, not the folder's.
        if (isUploadTemporaryName(name))
            continue;
        const QString phoneChild = joinRemotePath(phoneFolder, name);
        const QString localChild = localFolder + QLatin1Char('/') + name;
        // Confirmed by the next request's answer (the file's open, the
        // folder's own question); until then only the hidden temporary
        // tree, removed on any failure, is touched.
        QHash<QByteArray, QByteArray> childRaw;
        if (const auto code = context.afc.unconfirmedFileInfo(phoneChild, childRaw); code != AFC_E_SUCCESS) {
            // Gone from the phone, or never to be copied: the copy is of
            // what the folder holds.
            if (leftOut.leaveOut(code, phoneChild))
                continue;
            return context.fail(deviceError(code, QStringLiteral("afc_get_file_info ") + phoneChild));
        }
        const RemoteInfo childInfo = parseRemoteInfo(childRaw);
        const QByteArray &kind = childInfo.kind;
        context.found(kind == "S_IFDIR" ? -1 : 0, kind == "S_IFREG" ? childInfo.size : 0);
        if (kind == "S_IFDIR") {
            if (::mkdir(QFile::encodeName(localChild).constData(), 0777) != 0)
                return context.fail(errnoError(errno, QStringLiteral("mkdir ") + localChild));
            if (!downloadFolder(context, phoneChild, localChild, level + 1, walk))
                return false;
        } else if (kind == "S_IFREG") {
            if (!downloadFile(context, phoneChild, localChild, childInfo, walk))
                return false;
        } else {
            // Links and special files are not copied.
            return failUnlessUnanswered(context, phoneChild,
                deviceError(Kind::InvalidArgument, QStringLiteral("download ") + phoneChild,
                    QStringLiteral("a link or special file")));
        }
    }
    leftOut.tell(lcServices, phoneFolder);
    return true;
}

} // namespace

bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination)
{
    // Refuse early instead of copying a whole item that could never land.
    if (localExists(destination))
        return context.fail(errnoError(EEXIST, QStringLiteral("download to ") + destination));
    if (!isFolder)
        return copyFileToLocal(context, LocalFileCopy { phonePath, destination });
    if (context.cancelled())
        return cancelled(context);
    const QString temporary = localParent(destination) + QLatin1Char('/') + temporaryName(context, ".download");
    if (::mkdir(QFile::encodeName(temporary).constData(), 0777) != 0)
        return context.fail(errnoError(errno, QStringLiteral("mkdir ") + temporary));
    bool done = false;
    QStringList unsynced;
    {
        // Finished before the tree is removed or lands: nothing of the
        // lanes' may come after. The walk asks one question for a file a
        // lane copies and four for one of its own, a lane three: with one
        // file waiting beside the one in hand a lane is never left idle
        // while the walk copies one of its own.
        SideLanes lanes(context, false, 2);
        DownloadWalk walk { {}, {}, 0, lanes };
        done = downloadFolder(context, phonePath, temporary, 0, walk);
        if (!done)
            lanes.abandon();
        std::optional<DeviceError> laneError = lanes.finish();
        // The files the lanes copied rest on answers of the copy's own
        // connection: its last one is confirmed before the folder lands,
        // and a cut of it, not what a lane made of a cut answer, is the
        // cause.
        if ((done || laneError) && lanes.used() && !context.cancelled()) {
            if (const auto code = context.afc.confirmAnswers(); code != AFC_E_SUCCESS) {
                context.error = deviceError(code, QStringLiteral("afc_get_file_info ") + phonePath);
                done = false;
            }
        }
        if (laneError)
            done = context.fail(std::move(*laneError));
        unsynced = std::move(walk.unsynced) + std::move(walk.laneUnsynced.paths);
    }
    // Where the walk stopped, cancelled or failed as well: what the row tells.
    context.reportTally(true);
    if (done && context.cancelled())
        done = cancelled(context);
    // Every file is on the disk before the folder shows under its name.
    if (done)
        done = syncFiles(context, unsynced);
    if (done && !moveWithoutReplacing(temporary, destination))
        done = context.fail(errnoError(errno, QStringLiteral("move to ") + destination));
    if (done)
        return true;
    removeItemQuietly(temporary);
    return false;
}

} // namespace Qivo::FileConduit
