// SPDX-License-Identifier: GPL-3.0-or-later
// The backup run and the encryption and password commands of BackupService.
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"
#include "Backup/Service/BackupPaths.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/VolumeFacts.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPromise>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <variant>

namespace Qivo {

namespace {

// Room left beside a byte-copied safety copy for the run's own new files.
constexpr qint64 safetyCopyMargin = 64 * 1024 * 1024;
// Below this much free room a refused write is the disk filling up: the
// phone sends files of up to a few megabytes per message.
constexpr qint64 fullDiskRoom = 8 * 1024 * 1024;

// Runs `work` with the finished future on the thread of `context`, also
// when the future failed or was cancelled; nothing runs once `context` is
// gone (the service is then held weakly).
template <typename T, typename Work> void whenFinished(const QFuture<T> &future, QObject *context, Work work)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context, [watcher, future, work = std::move(work)]() mutable {
            watcher->deleteLater();
            work(future);
        });
    watcher->setFuture(future);
}

// Why a future of no value did not succeed; none when it did.
template <typename T> std::optional<QString> failureOf(const QFuture<T> &future)
{
    try {
        QFuture<T>(future).waitForFinished();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    if (future.isCanceled())
        return QStringLiteral("cancelled");
    return std::nullopt;
}

// The backup folder, made if missing, its group and other rights taken away
// whatever the umask: the backups in it hold a phone's private data. One
// made before with wider rights is narrowed; a symbolic link is followed
// here only as the user's own choice of folder. A chosen folder is made
// alone, never the folders above it: those missing mean its drive is.
bool makePrivateFolder(const QString &folder, bool chosen)
{
    if (chosen) {
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
            return false;
    } else if (!QDir().mkpath(folder)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), info.st_mode & 0700) != 0)
        qCWarning(lcBackup).noquote() << "the backup folder's rights could not be narrowed:" << folder;
    return true;
}

// A request of the engine for the phone, over the network when it is a wireless one.
EngineRequest engineRequest(backup_engine_command command, const QString &udid, bool wireless)
{
    EngineRequest request;
    request.command = command;
    request.udid = udid;
    request.network = wireless;
    return request;
}

} // namespace

struct BackupService::BackupRun
{
    QString udid;
    bool wireless = false;
    QString folder; // the parent folder; the engine writes "<folder>/<udid>"
    BackupRetention retention = BackupRetention::Latest;
    SafetyCopy safetyCopy; // the copy of the previous backup kept before the run
    bool keptLatestOnly = false; // the stored retention could not be kept on this volume
    bool readableByAnyone = false; // a plain backup on a drive that keeps no owners' rights
    EngineRequest request;
    QPromise<void> done;

    QString phoneFolder() const { return QDir(folder).filePath(udid); }
};

QFuture<void> BackupService::startBackup(const QString &udid, bool wireless, const std::optional<QString> &destination,
    bool isAutomatic, const std::optional<QString> &deviceName, BackupRetention retention)
{
    if (!canStartOperation() || m_phase.isRunning() || m_maintainingBackup)
        return QtFuture::makeReadyFuture();

    auto run = std::make_shared<BackupRun>();
    run->udid = udid;
    run->wireless = wireless;
    run->retention = retention;
    run->done.start();
    const QFuture<void> finished = run->done.future();

    m_isAutomatic = isAutomatic;
    m_statusUDID = udid;
    if (deviceName)
        m_backupTarget = std::pair(udid, *deviceName);
    else
        m_backupTarget.reset();
    setPhase(DesignSystem::OperationPhase::running());
    prepareRun(Operation::Backup);

    // An identifier that could name another folder never reaches a path or the engine.
    if (!isValidUDID(udid)) {
        qCWarning(lcBackup) << "backup refused: the phone identifier cannot name a backup folder";
        failBackup(run, localized(u"backup.failed"), false);
        return finished;
    }
    run->folder = destination.value_or(m_deps.backupDirectory());

    if (!beforeBackup) {
        backupAwaitBreakdowns(run);
        return finished;
    }
    // Whatever the hook's outcome, the run goes on: it only waits for readers to let go.
    whenFinished(beforeBackup(udid), this, [this, run](const QFuture<void> &) { backupAwaitBreakdowns(run); });
    return finished;
}

void BackupService::backupAwaitBreakdowns(const std::shared_ptr<BackupRun> &run)
{
    // Size calculations still running read stored backups: they finish
    // before the folder changes.
    const QList<QFuture<void>> pending = m_breakdownTasks.values();
    if (pending.isEmpty()) {
        backupAfterHook(run);
        return;
    }
    auto left = std::make_shared<qsizetype>(pending.size());
    for (const QFuture<void> &task : pending) {
        whenFinished(task, this, [this, run, left](const QFuture<void> &) {
            if (--*left == 0)
                backupAfterHook(run);
        });
    }
}

void BackupService::backupAfterHook(const std::shared_ptr<BackupRun> &run)
{
    if (m_cancelRequested) {
        failBackup(run, localized(u"backup.cancelled"), false);
        return;
    }
    // The folder may sit on a sleeping drive or a stalled network mount:
    // whether its drive is there is asked on a worker, and a cancel given
    // meanwhile ends the run before anything is made.
    const BackupFolderChoice choice = m_deps.backupFolderChoice();
    const VolumeProbe probe { m_deps.deviceOf, m_deps.identityOf };
    whenFinished(Workers::longJob([folder = run->folder, choice, probe]() -> std::optional<BackupFolderCheck> {
        if (folder.isEmpty())
            return std::nullopt;
        return checkBackupFolder(folder, choice, probe);
    }),
        this, [this, run, choice](const QFuture<std::optional<BackupFolderCheck>> &checked) {
            const bool answered = !failureOf(checked) && checked.resultCount() > 0;
            const std::optional<BackupFolderCheck> check = answered ? checked.result() : std::nullopt;
            // The drive is recorded when found, even when the run goes no
            // further: from now on no other file system passes for it.
            if (check && check->record)
                m_deps.recordFolderVolume(*check->record);
            if (m_cancelRequested) {
                failBackup(run, localized(u"backup.cancelled"), false);
                return;
            }
            if (!answered || (check && check->state == BackupFolderState::DriveAbsent)) {
                qCWarning(lcBackup).noquote()
                    << "backup refused: the drive of the backup folder is not connected" << run->folder;
                failBackup(run, localized(u"backup.error.driveAbsent", run->folder), false);
                return;
            }
            const bool chosen
                = !choice.folder.isEmpty() && QDir::cleanPath(choice.folder) == QDir::cleanPath(run->folder);
            backupMakeFolder(run, chosen);
        });
}

void BackupService::backupMakeFolder(const std::shared_ptr<BackupRun> &run, bool chosen)
{
    enum class Made { Ready, NoFolder, Link };
    // A phone's folder that is a link leads out of the backup folder: no
    // safety copy, backup or pruning is ever written through it.
    whenFinished(Workers::longJob([folder = run->folder, live = run->phoneFolder(), chosen] {
        if (folder.isEmpty() || !makePrivateFolder(folder, chosen))
            return Made::NoFolder;
        return QFileInfo(live).isSymLink() ? Made::Link : Made::Ready;
    }),
        this, [this, run](const QFuture<Made> &future) {
            const Made made = !failureOf(future) && future.resultCount() > 0 ? future.result() : Made::NoFolder;
            if (m_cancelRequested) {
                failBackup(run, localized(u"backup.cancelled"), false);
                return;
            }
            switch (made) {
            case Made::NoFolder:
                qCWarning(lcBackup).noquote() << "backup failed: cannot create the backup folder" << run->folder;
                failBackup(run, localized(u"backup.dirError", run->folder), false);
                return;
            case Made::Link:
                qCWarning(lcBackup) << "backup refused: the phone's folder in the backup folder is a symbolic link";
                failBackup(run, localized(u"backup.folderIsLink"), false);
                return;
            case Made::Ready:
                break;
            }
            backupPreserve(run);
        });
}

void BackupService::backupPreserve(const std::shared_ptr<BackupRun> &run)
{
    // The phone updates the live folder in place: whatever the retention, the
    // previous complete backup is kept as an automatic copy first, so a run
    // that fails half way never costs the only complete backup. Pruning after
    // a complete run removes it again when only the latest is kept.
    QFuture<SafetyCopy> preserving = m_deps.keepBackup ? m_deps.keepBackup(run->udid, run->folder)
                                                       : Workers::longJob([udid = run->udid, folder = run->folder] {
                                                             // A copy a killed run left half made would take the room
                                                             // this one needs.
                                                             BackupIntegrity::removeLeftovers(folder);
                                                             return keepSafetyCopy(udid, folder);
                                                         });
    whenFinished(preserving, this, [this, run](const QFuture<SafetyCopy> &future) {
        SafetyCopy copy;
        if (const std::optional<QString> failure = failureOf(future))
            copy.cause = *failure;
        else if (future.resultCount() > 0)
            copy = future.result();
        if (m_cancelRequested) {
            failBackup(run, localized(u"backup.cancelled"), false);
            return;
        }
        switch (copy.status) {
        case SafetyCopy::Status::Kept:
        case SafetyCopy::Status::NothingToKeep:
            run->safetyCopy = copy;
            backupAfterPreserve(run);
            return;
        case SafetyCopy::Status::NoRoom:
            backupWithoutSafetyCopy(run);
            return;
        case SafetyCopy::Status::Failed:
            break;
        }
        qCWarning(lcBackup).noquote() << "backup failed: the previous backup was not kept:" << copy.cause;
        failBackup(run, localized(u"backup.preserveFailed"), false);
    });
}

BackupService::SafetyCopy BackupService::keepSafetyCopy(const QString &udid, const QString &folder)
{
    return keepSafetyCopy(udid, folder, SafetyCopyVolume {});
}

BackupService::SafetyCopy BackupService::keepSafetyCopy(
    const QString &udid, const QString &folder, const SafetyCopyVolume &volume)
{
    using Status = SafetyCopy::Status;
    const QString live = QDir(folder).filePath(udid);
    if (!isValidUDID(udid))
        return { Status::NothingToKeep, {}, {}, false, false };
    // A first backup keeps nothing, yet what the volume can do decides its
    // retention all the same, and its finished line says so.
    if (!BackupIntegrity::isComplete(live))
        return { Status::NothingToKeep, {}, {}, false,
            BackupIntegrity::volumeSupportsCloning(folder, volume.sharing) == BackupIntegrity::CloneSupport::None };
    BackupIntegrity::PreserveResult made = BackupIntegrity::keepPreviousBackup(udid, folder, volume.sharing);
    const auto *error = std::get_if<BackupIntegrity::Error>(&made);
    // A volume that can neither clone nor link (an error code says so; an
    // entry that cannot be shared carries none) gets a byte copy, but only
    // where it fits: a copy that fills the disk would fail the run anyway.
    if (error && error->failure == BackupIntegrity::Failure::CloneUnavailable && error->code != 0) {
        const qint64 needed = VolumeFacts::backupFolderSize(live);
        std::optional<qint64> free;
        if (volume.freeBytes) {
            free = volume.freeBytes(folder);
        } else if (const auto space = VolumeFacts::availableVolumeSpace(folder)) {
            free = space->freeBytes;
        }
        if (!free || *free < needed + safetyCopyMargin)
            return { Status::NoRoom, {}, {}, false, true };
        qCInfo(lcBackup) << "the volume cannot share files: the safety copy is a byte copy";
        made = BackupIntegrity::keepPreviousBackup(udid, folder, volume.byteCopy);
        // Some drivers (fusefat) refuse to remove the staging folder of the
        // refused attempt right after it; by now they let it go, and nothing
        // of this run's is left beside the backups.
        BackupIntegrity::removeLeftovers(folder);
        if (std::holds_alternative<BackupIntegrity::Error>(made))
            return { Status::Failed, {}, BackupIntegrity::describe(std::get<BackupIntegrity::Error>(made)), false,
                true };
        return { Status::Kept, std::get<QString>(made), {}, true, true };
    }
    if (error)
        return { Status::Failed, {}, BackupIntegrity::describe(*error), false, false };
    if (const QString &copy = std::get<QString>(made); !copy.isEmpty())
        return { Status::Kept, copy, {}, true, false };
    // The newest automatic copy already is the live backup as it stands.
    const QStringList copies = BackupIntegrity::automaticCopies(udid, folder);
    return { Status::Kept, copies.value(0), {}, false, false };
}

void BackupService::backupWithoutSafetyCopy(const std::shared_ptr<BackupRun> &run)
{
    const auto refuse = [this, run] {
        qCWarning(lcBackup) << "backup not started: no room for a safety copy of the previous backup";
        failBackup(run, localized(u"backup.safetyCopyNoRoom"), false);
    };
    if (m_isAutomatic || !confirmWithoutSafetyCopy) {
        refuse();
        return;
    }
    m_askingAboutSafetyCopy = true;
    whenFinished(confirmWithoutSafetyCopy(run->udid), this, [this, run, refuse](const QFuture<bool> &answer) {
        m_askingAboutSafetyCopy = false;
        const bool goOn = !failureOf(answer) && answer.resultCount() > 0 && answer.result();
        if (m_cancelRequested) {
            failBackup(run, localized(u"backup.cancelled"), false);
            return;
        }
        if (!goOn) {
            // The user's own no is a cancel, not a failure: the card says so.
            if (!failureOf(answer) && answer.resultCount() > 0)
                m_cancelRequested = true;
            refuse();
            return;
        }
        // What the user agreed to: this run updates the only backup in place.
        qCInfo(lcBackup) << "backup goes on without a safety copy, as the user chose";
        run->safetyCopy = { SafetyCopy::Status::NothingToKeep, {}, {}, false, true };
        backupAfterPreserve(run);
    });
}

void BackupService::backupAfterPreserve(const std::shared_ptr<BackupRun> &run)
{
    if (m_cancelRequested) {
        failBackup(run, localized(u"backup.cancelled"), false);
        return;
    }
    // Copies of copied bytes would cost the backup's size each: on such a
    // volume the run keeps the latest backup only, and says so.
    if (run->safetyCopy.volumeCannotShare && run->retention != BackupRetention::Latest) {
        qCInfo(lcBackup) << "the volume cannot share files: this backup keeps the latest backup only";
        run->retention = BackupRetention::Latest;
        run->keptLatestOnly = true;
    }
    // Until the engine has finished and flushed this run, the phone's folder
    // is no backup, whatever its files say: a failed run is never the latest.
    // The mark is synced, and the drive may be slow: on a worker.
    whenFinished(Workers::longJob([folder = run->phoneFolder()] { return BackupIntegrity::markRunUnfinished(folder); }),
        this, [this, run](const QFuture<int> &marked) {
            const int code = !failureOf(marked) && marked.resultCount() > 0 ? marked.result() : EIO;
            if (m_cancelRequested) {
                // Nothing ran: the folder is as it was, so the mark goes again.
                whenFinished(Workers::longJob(
                                 [folder = run->phoneFolder()] { return BackupIntegrity::markRunFinished(folder); }),
                    this, [this, run](const QFuture<int> &) { failBackup(run, localized(u"backup.cancelled"), true); });
                return;
            }
            if (code != 0) {
                qCWarning(lcBackup).noquote()
                    << "backup failed: the run could not be marked in" << run->phoneFolder() << std::strerror(code);
                failBackup(
                    run, localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(code))), true);
                return;
            }
            run->request = engineRequest(BACKUP_ENGINE_BACKUP, run->udid, run->wireless);
            run->request.directory = run->folder;
            backupEngineRun(run, false);
        });
}

void BackupService::backupEngineRun(const std::shared_ptr<BackupRun> &run, bool isRetry)
{
    if (m_cancelRequested || !m_deps.runEngine) {
        backupAfterEngine(run, EngineResult::failed(EngineCause::Cancelled));
        return;
    }
    whenFinished(runWatched(run->request), this, [this, run, isRetry](const QFuture<EngineResult> &future) {
        const EngineResult result = future.isValid() && future.resultCount() > 0 ? future.result() : EngineResult {};
        if (isRetry || result.success || m_cancelRequested || m_stalled || result.cause != EngineCause::PhoneError
            || result.phoneCode != engineBusyCode) {
            backupAfterEngine(run, result);
            return;
        }
        // The phone's backup service was busy: ask once more, a little later.
        const qint64 delay = std::chrono::duration_cast<std::chrono::milliseconds>(busyRetryDelay).count();
        const auto resume = [this, run, result] {
            m_busyRetry.reset();
            if (m_cancelRequested)
                backupAfterEngine(run, result);
            else
                backupEngineRun(run, true);
        };
        m_busyRetry = BusyRetry { m_clock->wait(delay, this, resume), resume };
    });
}

void BackupService::backupAfterEngine(const std::shared_ptr<BackupRun> &run, const EngineResult &result)
{
    sampleProgress();
    // The phone's full disk names the volume's free space, and a refused
    // write may be a full disk: the volume is asked only then, and on a
    // worker, since the folder may sit on a sleeping drive or a stalled
    // network mount. The disk this computer found full is asked later.
    const bool phoneFull = result.cause == EngineCause::PhoneError && result.phoneCode == phoneDiskFullCode;
    const bool refused = result.cause == EngineCause::HostWriteError && result.hostError == EPERM;
    if (result.success || !(phoneFull || refused) || !m_deps.volumeSpace) {
        backupAfterVolumeRead(run, result, std::nullopt);
        return;
    }
    whenFinished(Workers::longJob([read = m_deps.volumeSpace, folder = run->folder] { return read(folder); }), this,
        [this, run, result](const QFuture<VolumeSpace> &read) {
            const VolumeSpace space = !failureOf(read) && read.resultCount() > 0 ? read.result() : std::nullopt;
            backupAfterVolumeRead(run, result, space);
        });
}

void BackupService::backupAfterVolumeRead(
    const std::shared_ptr<BackupRun> &run, const EngineResult &engineResult, const VolumeSpace &space)
{
    EngineResult result = engineResult;
    // FAT through fusefat refuses a write it has no cluster left for with
    // EPERM, not ENOSPC: with the volume that close to full, it is a full disk.
    if (!result.success && result.cause == EngineCause::HostWriteError && result.hostError == EPERM) {
        if (space && space->second < fullDiskRoom) {
            qCInfo(lcBackup) << "the write refused with EPERM on a volume with" << space->second
                             << "bytes free: taken as a full disk";
            result.cause = EngineCause::HostDiskFull;
        }
    }
    if (!result.success) {
        qCWarning(lcBackup).noquote() << "backup failed:" << engineResultText(result)
                                      << (m_cancelRequested  ? "(cancelled)"
                                                 : m_stalled ? "(stalled)"
                                                             : "");
        if (result.cause != EngineCause::HostDiskFull) {
            failBackup(run, failureMessage(result, space, run->wireless), true);
            return;
        }
        // The disk filled up under the run: what it wrote goes again, so the
        // volume is left as it was, and the message reads the free space
        // once that room is back.
        whenFinished(Workers::longJob([live = run->phoneFolder(), copy = run->safetyCopy, read = m_deps.volumeSpace,
                                          folder = run->folder]() -> VolumeSpace {
            if (const std::optional<BackupIntegrity::Error> error
                = BackupIntegrity::undoPartialRun(live, copy.folder, copy.madeNow))
                qCWarning(lcBackup).noquote()
                    << "the partial backup was not undone:" << BackupIntegrity::describe(*error);
            return read ? read(folder) : std::nullopt;
        }),
            this, [this, run, result](const QFuture<VolumeSpace> &undone) {
                const VolumeSpace space
                    = !failureOf(undone) && undone.resultCount() > 0 ? undone.result() : std::nullopt;
                failBackup(run, failureMessage(result, space, run->wireless), true);
            });
        return;
    }
    const QString phoneFolder = run->phoneFolder();
    struct Finish
    {
        int markCode = 0;
        bool complete = false;
    };
    whenFinished(Workers::longJob([phoneFolder] {
        Finish finish;
        finish.markCode = BackupIntegrity::markRunFinished(phoneFolder);
        if (finish.markCode != 0)
            qCWarning(lcBackup).noquote()
                << "the finished run's mark was not removed:" << std::strerror(finish.markCode);
        finish.complete = BackupIntegrity::isComplete(phoneFolder);
        return finish;
    }),
        this, [this, run](const QFuture<Finish> &future) {
            const Finish finish = future.resultCount() > 0 ? future.result() : Finish {};
            if (!finish.complete) {
                qCWarning(lcBackup).noquote()
                    << "backup failed: the engine finished but" << run->phoneFolder() << "is not a complete backup";
                // The run's own mark that could not go is this computer's
                // write failing; anything else is a backup the phone did not
                // finish. Neither is about restoring.
                failBackup(run,
                    finish.markCode != 0
                        ? localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(finish.markCode)))
                        : localized(u"backup.failed"),
                    true);
                return;
            }
            // Automatic copies go only after a complete backup, so a failed run
            // never costs the previous complete one.
            const int keep = automaticCopyCount(run->retention);
            whenFinished(Workers::longJob([udid = run->udid, folder = run->folder, live = run->phoneFolder(), keep] {
                BackupIntegrity::pruneAutomaticCopies(udid, folder, keep);
                // exFAT, NTFS and FAT show every file to everyone: the
                // finished line says so of a backup that is not encrypted.
                return !VolumeFacts::isBackupEncrypted(live) && !VolumeFacts::keepsFilesPrivate(folder);
            }),
                this, [this, run](const QFuture<bool> &readable) {
                    run->readableByAnyone = !failureOf(readable) && readable.resultCount() > 0 && readable.result();
                    backupSucceeded(run);
                });
        });
}

void BackupService::backupSucceeded(const std::shared_ptr<BackupRun> &run)
{
    setProgress(1);
    m_lastBackupPath = run->phoneFolder();
    const QDateTime finishedAt = m_clock->now();
    const std::optional<double> duration
        = m_startedAt ? std::optional<double>(double(m_startedAt->msecsTo(finishedAt)) / 1000.0) : std::nullopt;
    BackupRunStats::save({ finishedAt, m_fileCount, duration.value_or(0) }, run->udid,
        runStatsSettings ? *runStatsSettings : Settings::standard());
    if (recordBackup)
        recordBackup(run->udid);
    QString detail = backupSummary(m_fileCount, duration);
    if (run->keptLatestOnly)
        detail = QStringList { detail, localized(u"backup.keptLatestOnly") }.join(QStringLiteral(" \u00B7 "));
    if (run->readableByAnyone)
        detail = QStringList { detail, localized(u"backup.notPrivate") }.join(QStringLiteral(" \u00B7 "));
    setPhase(DesignSystem::OperationPhase::succeeded({ localized(u"backup.complete"), detail }));
    refreshBackups(true);
    run->done.finish();
}

void BackupService::failBackup(const std::shared_ptr<BackupRun> &run, const QString &message, bool rescan)
{
    setPhase(DesignSystem::OperationPhase::failed(message));
    if (rescan)
        refreshBackups(true);
    run->done.finish();
}

// ---- Encryption and password ----

QFuture<BackupService::CommandOutcome> BackupService::changeEncryption(
    bool enable, const QString &udid, bool wireless, const QString &password)
{
    if (!canStartOperation() || m_phase.isRunning() || m_maintainingBackup || password.isEmpty())
        return QtFuture::makeReadyFuture(CommandOutcome::refusal());
    if (!isValidUDID(udid)) {
        qCWarning(lcBackup) << "encryption change refused: the phone identifier is not valid";
        return QtFuture::makeReadyFuture(CommandOutcome::refusal());
    }
    EngineRequest request
        = engineRequest(enable ? BACKUP_ENGINE_ENCRYPTION_ON : BACKUP_ENGINE_ENCRYPTION_OFF, udid, wireless);
    (enable ? request.newPassword : request.password) = password;
    return runMaintenanceCommand(request, enable ? EncryptionChange::TurningOn : EncryptionChange::TurningOff);
}

QFuture<BackupService::CommandOutcome> BackupService::changePassword(
    const QString &currentPassword, const QString &newPassword, const QString &udid, bool wireless)
{
    if (!canStartOperation() || m_phase.isRunning() || m_maintainingBackup || currentPassword.isEmpty()
        || newPassword.isEmpty())
        return QtFuture::makeReadyFuture(CommandOutcome::refusal());
    if (!isValidUDID(udid)) {
        qCWarning(lcBackup) << "password change refused: the phone identifier is not valid";
        return QtFuture::makeReadyFuture(CommandOutcome::refusal());
    }
    EngineRequest request = engineRequest(BACKUP_ENGINE_CHANGE_PASSWORD, udid, wireless);
    request.password = currentPassword;
    request.newPassword = newPassword;
    return runMaintenanceCommand(request, EncryptionChange::ChangingPassword);
}

QFuture<BackupService::CommandOutcome> BackupService::runMaintenanceCommand(
    const EngineRequest &request, EncryptionChange change)
{
    setMaintainingBackup(true);
    resetRunFlags();
    m_encryptionChange = change;

    auto promise = std::make_shared<QPromise<CommandOutcome>>();
    promise->start();
    const QFuture<CommandOutcome> answer = promise->future();
    const auto finish = [this, promise, change](const CommandOutcome &outcome) {
        // The request holds passwords: the warning names only the command
        // and the engine's cause.
        if (!outcome.succeeded)
            qCWarning(lcBackup).noquote()
                << "encryption command failed:"
                << (change == EncryptionChange::TurningOn           ? "turning encryption on"
                           : change == EncryptionChange::TurningOff ? "turning encryption off"
                                                                    : "changing the password")
                << "-" << engineResultText({ false, outcome.cause, outcome.phoneCode, outcome.hostError, {} });
        setMaintainingBackup(false);
        m_encryptionChange.reset();
        promise->addResult(outcome);
        promise->finish();
    };
    if (m_cancelRequested || !m_deps.runEngine) {
        finish(
            CommandOutcome::of(EngineResult::failed(m_cancelRequested ? EngineCause::Cancelled : EngineCause::Failed)));
        return answer;
    }
    m_deps.resetEngineCancel();
    whenFinished(m_deps.runEngine(request, m_monitor), this, [finish](const QFuture<EngineResult> &future) {
        finish(future.resultCount() > 0 ? CommandOutcome::of(future.result())
                                        : CommandOutcome::of(EngineResult::failed(EngineCause::Failed)));
    });
    return answer;
}

} // namespace Qivo
