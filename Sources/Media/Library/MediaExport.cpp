// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduit.h"

#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaLog.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The export of chosen items to the phone's folder on this computer: one
// file at a time, each downloaded into a private staging folder, checked by
// size and digest, moved into place without replacing anything and recorded
// in the journal before the next one starts.
namespace Qivo {

namespace {

// Runs an export as a chain of asynchronous steps on one shared run object, which the pending
// callbacks keep alive. For the file in hand, control passes from `next` to `copy`, `downloaded`
// and `place`, and `handled` then advances the position and starts over. A file already recorded
// and found intact skips the copying. These steps first ask whether the run was stopped, and
// either `finishEarly` or `end` delivers the result, depending on whether the store was opened.
const QString stagingPrefix = QStringLiteral(".download-");
const QString debugDeviceID = QStringLiteral("debug-fixture");

// Staging folders a stopped run left behind (the application quit or
// crashed mid-copy) hold nothing recorded: they go before a run starts.
void removeLeftStagingFolders(const QString &directory)
{
    // Hidden entries must be asked for, because the prefix starts with a dot. Symbolic links are
    // left out, so a link with such a name is not taken for a staging folder.
    const QStringList names = QDir(directory).entryList(
        { stagingPrefix + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names)
        FileConduit::removeItemQuietly(directory + u'/' + name);
}

// Makes a rename inside the folder durable.
void syncFolder(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A used-up quota stops writing just as a full volume does, so both count as full.
bool isDiskFull(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// A full disk of this computer, not the phone's: a download only reads the phone.
bool isDiskFull(const DeviceError &error)
{
    return error.kind == DeviceError::Kind::NoSpace && !error.operation.startsWith(u"afc_");
}

// The folder's volume by its label, else where it is mounted.
MediaExportFailure diskFull(const QString &folder)
{
    const QStorageInfo volume(folder);
    MediaExportFailure failure;
    failure.reason = MediaExportFailure::Reason::DiskFull;
    failure.volume = volume.name().isEmpty() ? volume.rootPath() : volume.name();
    failure.bytesFree = volume.bytesAvailable();
    return failure;
}

// Keeps the item's id, name and size, and leaves the rest zero, false or absent because no copy
// exists.
MediaExportManifest::ManifestEntry failedEntry(const MediaItem &item)
{
    return { item.id, item.name, item.size, 0, false, std::nullopt, std::nullopt, std::nullopt };
}

} // namespace

// One object serves one run. It must be owned by a shared pointer, since the steps call
// `shared_from_this`, and its promise must be started before `start`, which can already deliver
// the result.
class ExportRun : public std::enable_shared_from_this<ExportRun>
{
public:
    // Turns null when the scanner is destroyed, which `stopped` reads as the end of the run.
    QPointer<MediaScanner> scanner;
    QList<MediaItem> files;
    QString folder;
    QSet<QString> recheckIDs;
    MediaScanner::ExportProgress progress;
    std::shared_ptr<Cancellation> cancellation;
    std::shared_ptr<QPromise<MediaExportResult>> promise;

    QString deviceID;
    QUuid generation;
    Camera::CameraDevicePtr camera;
    // Empty until `start` has opened the folder. `next`, `end` and the steps between them
    // dereference it, so an exit before that point has to go through `finishEarly`.
    std::optional<MediaExportStore> store;
    // Built once at the start and not refreshed during the run.
    ScannerSupport::CameraFileMap cameraFiles;
    MediaExportNamer namer;
    // Holds ids both of files copied now and of earlier copies that passed their check.
    QSet<QString> verified;
    qint64 copiedBytes = 0;
    QList<MediaExportManifest::ManifestEntry> runEntries;
    int position = 0; // index of the file in hand
    QString staging;
    // Why the run stopped before its end.
    std::optional<MediaExportFailure> stopReason;
    int vanishedCount = 0; // files gone from the phone before their copy
    bool phoneGone = false; // a download found the phone gone before the scanner did
    int otherFailureCount = 0;

    void start()
    {
        MediaScanner &s = *scanner;
        deviceID = s.expectedUDID().value_or(debugDeviceID);
        generation = s.generation();
        camera = s.cameraDevice();
        if (!camera)
            return finishEarly(false);
        auto opened = MediaExportStore::open(folder, deviceID);
        if (std::holds_alternative<MediaFileError>(opened)) {
            qCWarning(lcMedia) << "export: no export folder:" << std::get<MediaFileError>(opened).detail;
            // If the run was stopped in the meantime this counts as a cancellation, otherwise as a
            // failure.
            return finishEarly(stopped());
        }
        store.emplace(std::move(std::get<MediaExportStore>(opened)));
        // Swept before the first file, when this run has no staging folder of its own yet.
        removeLeftStagingFolders(store->directory());
        cameraFiles = ScannerSupport::cameraFilesByItemID(s.allCameraFiles());
        namer.naming = currentMediaExportNaming();
        next();
    }

    // A run is over when the scanner is gone, when its generation differs from the one noted at
    // the start, or when the token was raised.
    bool stopped() const
    {
        return !scanner || scanner->generation() != generation || Cancellation::raised(cancellation);
    }

    void removeStaging()
    {
        if (!staging.isEmpty())
            FileConduit::removeItemQuietly(staging);
        staging.clear();
    }

    void handled()
    {
        // Must come before `next`, because `staging` remembers a single path and the next copy
        // overwrites it. Progress counts from one: position 0 of 3 files reports 1 of 3.
        removeStaging();
        if (progress && scanner)
            progress(position + 1, int(files.size()));
        ++position;
        next();
    }

    // Costs only the file in hand: it is entered as failed and the run goes on.
    void failed(const QString &why)
    {
        const MediaItem &item = files[position];
        qCWarning(lcMedia).noquote() << "export:" << item.id << why;
        ++otherFailureCount;
        runEntries.append(failedEntry(item));
        handled();
    }

    // Every later file would fail the same way: the run ends here, with
    // what was copied recorded.
    void stop(const MediaExportFailure &reason, const QString &why)
    {
        // Set before `end`, which copies it into the result.
        stopReason = reason;
        end(true, why);
    }

    void stopForFullDisk(const QString &why) { stop(diskFull(store->directory()), why); }

    void next()
    {
        if (stopped())
            return end(false);
        if (position >= files.size())
            return end(false);
        const MediaItem item = files[position];
        const auto entry = store->entryForID(item.id);
        if (!entry)
            return copy(item);
        const bool deep = recheckIDs.contains(item.id);
        const QString directory = store->directory();
        const auto token = cancellation;
        auto self = shared_from_this();
        // The job gets copies of what it needs and not the run itself, so the worker never touches
        // the run's state.
        thenOn(Workers::longJob([entry = *entry, item, directory, deep, token] {
            return deep ? MediaExportStore::verifyEntry(entry, item, directory, token)
                        : MediaExportStore::isExported(entry, item, directory);
        }),
            scanner.data(), [self, item, entry = *entry](bool exported) {
                if (self->stopped())
                    return self->end(false);
                if (!exported)
                    return self->copy(item);
                self->runEntries.append(entry);
                self->verified.insert(item.id);
                self->handled();
            });
    }

    void copy(const MediaItem &item)
    {
        if (stopped())
            return end(false);
        // The capture-date name comes first, then the item's path on the phone, and the bare name
        // if that path is empty.
        QString relative = namer.captureDateName(item).value_or(ScannerSupport::trimmedSlashes(item.path()));
        if (relative.isEmpty())
            relative = item.name;
        auto reserved = store->reserveDestination(relative);
        if (std::holds_alternative<MediaFileError>(reserved)) {
            const MediaFileError &error = std::get<MediaFileError>(reserved);
            if (isDiskFull(error.code))
                return stopForFullDisk(error.detail);
            return end(true, error.detail);
        }
        const QString destination = std::get<QString>(reserved);
        // Staging lies inside the export folder, so the final move can normally stay on one file
        // system. The fresh id keeps the name from clashing with another staging folder.
        staging
            = store->directory() + u'/' + stagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Private: the partial copy is nobody else's business.
        if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) {
            // `errno` is read at once, since later calls may overwrite it. The path is cleared
            // because no folder was made and `removeStaging` must not go after it.
            const int code = errno;
            staging.clear();
            const QString why = QStringLiteral("no staging folder: ") + QString::fromLocal8Bit(std::strerror(code));
            if (isDiskFull(code))
                return stopForFullDisk(why);
            return end(true, why);
        }
        const QString staged = staging + u'/' + QFileInfo(destination).fileName();
        // No match fails this file only. It adds to the other failures and not to the vanished
        // count, which is kept for files the download itself reports as not found.
        const auto file = ScannerSupport::matchingCameraFile(item, cameraFiles);
        if (!file) {
            // Checked again so that a run that was stopped is not logged as a changed file.
            if (stopped())
                return end(false);
            return failed(QStringLiteral("changed or removed on the phone"));
        }
        auto self = shared_from_this();
        scanner->downloads().download(file, camera, staged, false, cancellation,
            [self, item, staged, destination](
                const std::optional<DeviceError> &error) { self->downloaded(item, error, staged, destination); });
    }

    void downloaded(const MediaItem &item, const std::optional<DeviceError> &error, const QString &staged,
        const QString &destination)
    {
        if (stopped())
            return end(false);
        if (error) {
            const QString why = QStringLiteral("download failed: ") + describe(*error);
            if (isDiskFull(*error))
                return stopForFullDisk(why);
            if (error->kind == DeviceError::Kind::NoDevice) {
                // Every later file would meet the same: the run ends as the
                // phone's going ends it.
                qCWarning(lcMedia).noquote() << "export: the phone went away:" << why;
                phoneGone = true;
                return end(false);
            }
            if (error->kind == DeviceError::Kind::Locked)
                return stop({ MediaExportFailure::Reason::PhoneLocked, *error, {}, 0, 0 }, why);
            // Counted apart from other failures, so that a run which lacks nothing but such files
            // can say so in its result.
            if (error->kind == DeviceError::Kind::NotFound) {
                qCWarning(lcMedia).noquote() << "export:" << item.id << why;
                ++vanishedCount;
                runEntries.append(failedEntry(item));
                return handled();
            }
            return failed(why);
        }
        // The cheap check comes before the digest, which has to read the file. If 900 of 1000
        // bytes arrived, the file fails here and its staging folder goes.
        const qint64 size = exportedFileSize(staged);
        if (size != item.size)
            return failed(QStringLiteral("%1 bytes arrived of %2").arg(size).arg(item.size));
        auto self = shared_from_this();
        const auto token = cancellation;
        const auto digestOf
            = [staged, token] { return fileContentDigest(staged, [&token] { return Cancellation::raised(token); }); };
        thenOn(Workers::longJob(digestOf), scanner.data(),
            [self, item, staged, destination, size](const std::optional<QString> &digest) {
                // A missing digest means either that the token stopped the reading or that the
                // reading failed, and `stopped` tells the two apart.
                if (!digest) {
                    if (self->stopped())
                        return self->end(false);
                    return self->failed(QStringLiteral("no digest"));
                }
                self->place(item, staged, destination, size, *digest);
            });
    }

    void place(
        const MediaItem &item, const QString &staged, const QString &destination, qint64 size, const QString &digest)
    {
        if (stopped())
            return end(false);
        // Also fails when something has taken the destination since it was reserved. Unlike a
        // failed download, this ends the whole run.
        if (!FileConduit::moveWithoutReplacing(staged, destination))
            return end(true, QStringLiteral("cannot move into place"));
        // The folder is synced before the copy is recorded. In the other order, a crash could
        // leave a record of a file whose rename was lost.
        syncFolder(QFileInfo(destination).path());
        if (const auto error = store->record(item, destination, digest)) {
            if (isDiskFull(error->code))
                return stopForFullDisk(error->detail);
            return end(true, error->detail);
        }
        copiedBytes += size;
        // The entry is read back from the store, so the result lists what was recorded.
        if (const auto entry = store->entryForID(item.id))
            runEntries.append(*entry);
        verified.insert(item.id);
        handled();
    }

    // Used while no store is open, so the result names the folder as it was asked for. Only a run
    // that was not cancelled carries a failure, and that one has no particular reason.
    void finishEarly(bool cancelled)
    {
        MediaExportResult result;
        result.destination = folder;
        result.manifest.createdAt = QDateTime::currentDateTimeUtc();
        result.manifest.destination = folder;
        result.cancelled = cancelled;
        if (!cancelled)
            result.failure = MediaExportFailure {};
        result.requestedFileCount = int(files.size());
        deliver(std::move(result));
    }

    // Needs an open store. Callers return right after it, so the promise is finished only once.
    void end(bool failure, const QString &why = {})
    {
        removeStaging();
        if (failure)
            qCWarning(lcMedia).noquote() << "export stopped:" << why;
        // A manifest that cannot be written leaves the journal in place: the
        // next read of the folder replays it, so every recorded copy counts.
        if (const auto error = store->saveExportManifest())
            qCWarning(lcMedia).noquote() << "export: manifest not saved, the journal keeps the copies:"
                                         << error->detail;
        MediaExportResult result;
        result.destination = store->directory();
        result.manifest.createdAt = store->manifest().createdAt;
        result.manifest.destination = store->directory();
        // Only the files this run handled are listed, not everything the folder's manifest holds.
        result.manifest.items = runEntries;
        result.manifest.schemaVersion = MediaExportManifest::currentSchema;
        result.manifest.deviceID = deviceID;
        result.verifiedIDs = verified;
        // A phone that went away ends the run as cancelled, so no failure is filled in below.
        result.cancelled = stopped() || phoneGone;
        // The phone counts as lost only if the token was not raised and either a download met its
        // absence or the generation changed with no camera left. If another camera is there
        // instead, the run is cancelled but the phone is not reported lost.
        result.phoneLost = result.cancelled && !Cancellation::raised(cancellation)
            && (phoneGone || (scanner && scanner->generation() != generation && !scanner->cameraDevice()));
        result.copiedBytes = copiedBytes;
        result.requestedFileCount = int(files.size());
        // Distinct ids: a file chosen twice is one verified copy.
        QSet<QString> requested;
        for (const MediaItem &file : std::as_const(files))
            requested.insert(file.id);
        // A stop reason wins over the rest. With three chosen files, two verified and one
        // vanished, the reason is `Vanished` with a count of 1. Had another file arrived with the
        // wrong size, the result would carry the general failure instead.
        if (!result.cancelled && (failure || verified != requested)) {
            if (stopReason) {
                result.failure = *stopReason;
            } else if (vanishedCount > 0 && otherFailureCount == 0 && !failure) {
                result.failure = MediaExportFailure { MediaExportFailure::Reason::Vanished, {}, {}, 0, vanishedCount };
            } else {
                result.failure = MediaExportFailure {};
            }
        }
        deliver(std::move(result));
    }

    void deliver(MediaExportResult result)
    {
        promise->addResult(std::move(result));
        promise->finish();
    }
};

// Companions are added before the run starts, so progress and the requested count include them and
// can exceed the number of items passed in.
QFuture<MediaExportResult> MediaScanner::exportItems(const QList<MediaItem> &items, const QString &folder,
    const QSet<QString> &recheckIDs, ExportProgress progress, std::shared_ptr<Cancellation> cancellation)
{
    auto run = std::make_shared<ExportRun>();
    run->scanner = this;
    run->files = expandToCompanions(items);
    run->folder = folder;
    run->recheckIDs = recheckIDs;
    run->progress = std::move(progress);
    run->cancellation = std::move(cancellation);
    run->promise = std::make_shared<QPromise<MediaExportResult>>();
    run->promise->start();
    // Taken before `start`, which may finish the promise at once. The local pointer ends with this
    // call, and from then on only pending callbacks hold the run.
    QFuture<MediaExportResult> future = run->promise->future();
    run->start();
    return future;
}

} // namespace Qivo
