// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/MediaFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

// The camera's downloads and deletions.
namespace Qivo::Camera {

namespace {

using Kind = DeviceError::Kind;

} // namespace

// One worker serves the queue with its own connection. A download
// cancelled in flight is told at once and its worker is retired: the
// phone may hold the worker's read for long (a stalled file), so a new
// worker with a new connection takes over the queue, and the old one
// ends when its read returns.
// Only a regular camera path: "/DCIM/<folder>/<name>", nothing that climbs.
bool PhoneCamera::State::isDeletablePath(const QString &path)
{
    const QStringList parts = path.split(u'/');
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != QLatin1String("DCIM"))
        return false;
    return FileConduit::isValidEntryName(parts[2]) && FileConduit::isValidEntryName(parts[3]);
}

void PhoneCamera::State::deleteFiles(quint64 epoch, const QList<CameraFilePtr> &files,
    const std::function<void(const QList<CameraItemPtr> &)> &deleteFailed,
    const std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> &completion)
{
    DeleteResult result;
    std::optional<DeviceError> error;
    if (isGone())
        error = deviceError(Kind::NoDevice, QStringLiteral("delete"), udid);
    else if (!session)
        error = reconnect();
    for (const CameraFilePtr &file : files) {
        bool cancelled = false;
        {
            std::lock_guard lock(mutex);
            cancelled = deleteEpoch != epoch || gone;
        }
        if (error || cancelled || !session || !isDeletablePath(file->devicePath())) {
            result.failed.append(file);
            continue;
        }
        // A file that changed since it was listed is what the user did
        // not see: it is refused, never removed.
        const auto now = stat(file->devicePath(), file->nameText());
        if (!now || now->size != file->fileSize() || nanoseconds(now->mtime) != file->modificationDate()) {
            result.failed.append(file);
            continue;
        }
        const auto code = session->files->removePath(file->devicePath());
        if (code == AFC_E_SUCCESS) {
            result.deleted.append(file);
            continue;
        }
        result.failed.append(file);
        const DeviceError failure = deviceError(code, QStringLiteral("afc_remove_path"));
        qCWarning(lcCamera) << "delete:" << describe(failure);
        if (failure.kind == Kind::ConnectionLost || failure.kind == Kind::NoDevice || failure.kind == Kind::Timeout) {
            error = failure;
            dropSession();
        }
    }
    if (!result.failed.isEmpty() && deleteFailed)
        deleteFailed(result.failed);
    completion(result, error);
    // The phone's removal reaches the catalogue as it would from the phone.
    if (session && !result.deleted.isEmpty())
        refresh(false);
}

void PhoneCamera::State::runDownloads(quint64 worker)
{
    std::unique_ptr<Connection> connection;
    for (;;) {
        DownloadJob job;
        {
            std::unique_lock lock(mutex);
            downloadWake.wait(lock, [&] { return stopping || worker != downloadWorker || !downloads.empty(); });
            if (stopping || worker != downloadWorker)
                break;
            job = std::move(downloads.front());
            downloads.pop_front();
            currentDownload = job;
        }
        const auto error = download(job, connection);
        {
            std::lock_guard lock(mutex);
            if (worker == downloadWorker)
                currentDownload.reset();
        }
        job.tell(error);
    }
    connection.reset();
    std::deque<DownloadJob> left;
    {
        std::lock_guard lock(mutex);
        if (worker == downloadWorker)
            left.swap(downloads);
    }
    // Requests still queued when the camera goes end too.
    for (const DownloadJob &job : left)
        job.tell(deviceError(Kind::NoDevice, QStringLiteral("download"), udid));
}

void PhoneCamera::State::startDownloadWorker(quint64 worker)
{
    auto state = shared_from_this();
    std::thread([state, worker] { state->runDownloads(worker); }).detach();
}

// Under the lock: cancels the queue, and retires the worker of a
// download in flight; returns that download, to be told outside the lock.
std::optional<DownloadJob> PhoneCamera::State::cancelDownloadsLocked()
{
    for (auto &job : downloads)
        job.cancellation->cancel();
    std::optional<DownloadJob> abandoned;
    if (currentDownload) {
        currentDownload->cancellation->cancel();
        abandoned = std::move(currentDownload);
        currentDownload.reset();
        if (!stopping) {
            ++downloadWorker;
            startDownloadWorker(downloadWorker);
        }
    }
    return abandoned;
}

std::optional<DeviceError> PhoneCamera::State::download(const DownloadJob &job, std::unique_ptr<Connection> &connection)
{
    const QString operation = QStringLiteral("download ") + job.file->devicePath();
    if (isGone())
        return deviceError(Kind::NoDevice, operation, udid);
    if (job.cancellation->isCancelled())
        return deviceError(Kind::Cancelled, operation);
    if (!FileConduit::isValidEntryName(job.options.saveAsFilename) || job.options.overwrite
        || !QFileInfo(job.options.downloadsDirectory).isDir())
        return deviceError(Kind::InvalidArgument, operation, QStringLiteral("no usable destination"));
    if (!connection) {
        auto opened = connect(udid);
        if (!opened)
            return opened.error();
        connection = std::move(*opened);
    }
    const QString destination = job.options.downloadsDirectory + u'/' + job.options.saveAsFilename;
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink())
        return deviceError(Kind::AlreadyExists, operation, destination);
    DownloadPlace &place = *job.place;
    QString folder;
    {
        std::lock_guard lock(place.mutex);
        if (place.abandoned)
            return deviceError(Kind::Cancelled, operation);
        folder = job.options.downloadsDirectory + QStringLiteral("/.qivo-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return deviceError(Kind::Failed, operation, QStringLiteral("no work folder beside the destination"));
        place.folder = folder;
    }
    // Empties the work folder unless an abandonment took it already.
    auto clearPlace = [&] {
        std::lock_guard lock(place.mutex);
        if (!place.abandoned && !place.folder.isEmpty())
            FileConduit::removeItemQuietly(place.folder);
        place.folder.clear();
    };
    FileConduit::CopyContext context { *connection->files, *job.cancellation,
        [&](qint64 copied, qint64 total) { job.delegate->didReceiveDownloadProgress(job.file, copied, total); },
        [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        },
        [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }, std::nullopt, {} };
    // A large video is read over a second connection as well, started on
    // the worker's lockdown (no pairing handshake of its own) or, when the
    // phone closed that, afresh. None once the camera ends: nobody waits for
    // the download then. The copier frees it before it returns, so the
    // device handle it borrows outlives it.
    context.secondConnectionAbove = options.secondConnectionAbove;
    context.secondConnection = [this, &connection]() -> std::shared_ptr<AfcFileSystem> {
        if (isEnding())
            return {};
        auto opened = connectBeside(*connection);
        if (!opened)
            opened = connect(udid);
        if (!opened) {
            qCDebug(lcCamera).noquote() << "download reads on one connection:" << describe(opened.error());
            return {};
        }
        std::shared_ptr<Connection> second(std::move(*opened));
        return std::shared_ptr<AfcFileSystem>(second, &*second->files);
    };
    // The transfers' own copier, its temporary in the work folder; the copy
    // carries its capture date and lands straight at the destination.
    // The listing's size bounds the copy, so no question is asked again (two
    // round trips of a small photo's five): a file changed since it was
    // listed ends or grows past that size and fails, as its size check
    // would fail it anyway.
    FileConduit::LocalFileCopy copy { job.file->devicePath(), destination,
        FileConduit::RemoteInfo { "S_IFREG", job.file->fileSize(), job.file->modificationDate() } };
    copy.temporaryFolder = folder;
    copy.modificationDate = job.file->creationDate();
    copy.land = [&](const QString &temporary) -> std::optional<DeviceError> {
        // Under the place's lock: an abandoned download never lands.
        std::lock_guard lock(place.mutex);
        if (place.abandoned)
            return deviceError(Kind::Cancelled, operation);
        const bool moved = FileConduit::moveWithoutReplacing(temporary, destination);
        FileConduit::removeItemQuietly(place.folder);
        place.folder.clear();
        if (!moved)
            return deviceError(Kind::AlreadyExists, operation, destination);
        return std::nullopt;
    };
    if (!FileConduit::copyFileToLocal(context, copy)) {
        clearPlace();
        const DeviceError error = context.error.value_or(deviceError(Kind::Failed, operation));
        if (error.kind != Kind::Cancelled && error.kind != Kind::AlreadyExists && error.kind != Kind::NotFound)
            connection.reset();
        return error;
    }
    return std::nullopt;
}

void DownloadPlace::abandon()
{
    std::lock_guard lock(mutex);
    abandoned = true;
    if (folder.isEmpty())
        return;
    // Renamed first: the worker reaches its folder only by its old name, so
    // nothing new can appear in it while it is being emptied.
    const QString gone = folder + QStringLiteral(".gone");
    if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(gone).constData()) == 0)
        FileConduit::removeItemQuietly(gone);
    else
        FileConduit::removeItemQuietly(folder);
    folder.clear();
}

} // namespace Qivo::Camera
