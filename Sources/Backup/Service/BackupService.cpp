// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupService.h"

#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupDamage.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/VolumeFacts.h"
#include "DesignSystem/Tile.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QPointer>

#include <algorithm>
#include <cstring>

namespace Qivo {

// Keeps the list of stored backups and the state of an engine run, and announces changes to both
// through signals. refreshBackups() starts a folder scan through the injected dependencies, and
// publishScan() accepts its result only while it is still current. For a run, prepareRun() clears
// the old state, runWatched() starts sampling and then the engine, and sampleProgress() copies the
// monitor into the properties and detects a stall. failureMessage() reads the operation and the
// flags that run left, so it must be called before they are reset.
BackupService::Dependencies BackupService::defaultDependencies(BackupFolderReaders readers)
{
    Dependencies deps;
    deps.backupDirectory = [] { return defaultBackupDirectory(Settings::standard()); };
    deps.backupFolderChoice = [] { return storedBackupFolderChoice(Settings::standard()); };
    deps.recordFolderVolume
        = [](const BackupFolderVolume &volume) { storeBackupFolderVolume(Settings::standard(), volume); };
    deps.checkFolderDrive = [](const QString &folder, const BackupFolderChoice &choice) {
        // The drive may be asleep or a network mount stalled.
        return Workers::longJob([folder, choice] { return checkBackupFolder(folder, choice); });
    };
    // Without a metadata reader scanRecords stays empty, and refreshBackups() then does nothing
    // beyond the drive check.
    if (readers.readMetadata) {
        deps.scanRecords = [readers](const QString &folder) {
            // Sizing walks every file of every backup: long work, off the phone pools' way.
            return Workers::longJob([readers, folder] { return scanBackupFolder(folder, readers); });
        };
    }
    deps.runEngine = [](const EngineRequest &request, std::shared_ptr<BackupMonitor> monitor) {
        return runEngineOnThread(request, std::move(monitor));
    };
    deps.requestEngineCancel = &backup_engine_request_cancel;
    deps.resetEngineCancel = &backup_engine_reset_cancel;
    deps.volumeSpace = [](const QString &folder) -> std::optional<std::pair<QString, qint64>> {
        // Linux has one free figure, the bytes available to this user; it
        // stands for the "important usage" space too.
        const std::optional<VolumeFacts::VolumeSpace> space = VolumeFacts::availableVolumeSpace(folder);
        if (!space)
            return std::nullopt;
        return std::pair(space->name, space->freeBytes);
    };
    return deps;
}

// Adapts the integrity and volume functions to the callbacks the folder scan takes, so the scan
// itself does not depend on where the facts come from.
BackupFolderReaders BackupService::systemFolderReaders()
{
    BackupFolderReaders readers;
    readers.readMetadata = [](const QString &folder) -> std::optional<BackupFolderMetadata> {
        std::optional<BackupIntegrity::Metadata> metadata = BackupIntegrity::readMetadata(folder);
        if (!metadata)
            return std::nullopt;
        // The fields are filled by position, so their order here must follow the declaration of
        // BackupFolderMetadata.
        return BackupFolderMetadata { std::move(metadata->udid), std::move(metadata->date),
            std::move(metadata->deviceName), std::move(metadata->productVersion), std::move(metadata->productType) };
    };
    readers.folderSize = [](const QString &folder) { return VolumeFacts::backupFolderSize(folder); };
    readers.countedSize = &VolumeFacts::countedFolderSize;
    readers.isEncrypted = &VolumeFacts::isBackupEncrypted;
    readers.isComplete = [](const QString &folder) { return BackupIntegrity::isComplete(folder); };
    readers.damage = &BackupIntegrity::damage;
    return readers;
}

BackupService::BackupService(QObject *parent)
    : BackupService(defaultDependencies(), parent)
{
}

// m_clock is initialised from m_deps, so m_deps must be declared before it in the class: members
// are initialised in declaration order, not in the order of this list.
BackupService::BackupService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? m_deps.clock : &Clock::system())
{
    // The missing callbacks replaced here get neutral defaults, so they can be called without a
    // test. scanRecords, checkFolderDrive and runEngine are left empty instead, and are tested
    // where they are used.
    if (!m_deps.backupDirectory)
        m_deps.backupDirectory = [] { return QString(); };
    if (!m_deps.backupFolderChoice)
        m_deps.backupFolderChoice = [] { return BackupFolderChoice {}; };
    if (!m_deps.deviceOf)
        m_deps.deviceOf = &deviceOfPath;
    if (!m_deps.identityOf)
        m_deps.identityOf = &volumeIdentityOf;
    if (!m_deps.recordFolderVolume)
        m_deps.recordFolderVolume = [](const BackupFolderVolume &) {};
    if (!m_deps.requestEngineCancel)
        m_deps.requestEngineCancel = [] {};
    if (!m_deps.resetEngineCancel)
        m_deps.resetEngineCancel = [] {};
    // Starts with an empty signature, which no sample can equal because a real one contains
    // separators; the first sample therefore counts as activity.
    m_lastActivity
        = { QString(), m_clock->now(), std::chrono::nanoseconds(std::chrono::milliseconds(m_clock->continuousMs())) };
}

BackupService::~BackupService() = default;

void BackupService::setPhase(const Qivo::DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &BackupService::phaseChanged);
}

void BackupService::setMaintainingBackup(bool maintaining)
{
    setIfChanged(this, m_maintainingBackup, maintaining, &BackupService::maintainingBackupChanged);
}

// Records the request for failureMessage() and ends a pending busy wait. It does not signal the
// engine itself.
void BackupService::setCancelRequested(bool requested)
{
    m_cancelRequested = requested;
    // Withdrawing a request (false) leaves a pending wait running.
    if (requested && m_busyRetry) {
        // The run was only waiting to ask a busy phone again: it ends now,
        // not when the wait runs out.
        const BusyRetry retry = *std::exchange(m_busyRetry, std::nullopt);
        // The wait is cancelled so that its timer does not resume the run a second time.
        m_clock->cancel(retry.wait);
        // Queued, so the run resumes from the event loop and not inside the call that asked for
        // the cancel.
        QMetaObject::invokeMethod(this, retry.resume, Qt::QueuedConnection);
    }
}

void BackupService::setExistingBackups(const QList<BackupRecord> &records)
{
    setIfChanged(this, m_existingBackups, records, &BackupService::existingBackupsChanged);
}

// A record without uniqueBytes counts with its full sizeBytes.
qint64 BackupService::totalBackupSize() const
{
    qint64 total = 0;
    for (const BackupRecord &record : m_existingBackups)
        total += record.uniqueBytes.value_or(record.sizeBytes);
    return total;
}

void BackupService::setProgress(double progress)
{
    setIfChanged(this, m_progress, progress, &BackupService::progressChanged);
}

void BackupService::setFileCount(qint64 count)
{
    setIfChanged(this, m_fileCount, count, &BackupService::fileCountChanged);
}

void BackupService::setWaitingForPasscode(bool waiting)
{
    setIfChanged(this, m_waitingForPasscode, waiting, &BackupService::waitingForPasscodeChanged);
}

void BackupService::setCategory(BackupActivityCategory category)
{
    setIfChanged(this, m_category, category, &BackupService::currentActivityCategoryChanged);
}

// ---- The stored-backup list ----

void BackupService::refreshBackups(bool force)
{
    // Runs on each refresh, even when no scan follows or one is already under way, so the drive
    // state is renewed too.
    checkFolderDrive();
    if (!m_deps.scanRecords)
        return;
    const QString folder = m_deps.backupDirectory();
    // A scan of the same folder is joined, not restarted. A forced refresh asks for one more scan
    // afterwards, because the running one may already have passed the part that changed.
    if (m_scanTask && m_scanningDirectory == folder) {
        if (force)
            m_scanAgain = true;
        return;
    }
    // The task still held here scans a different folder, so its result is no longer wanted.
    if (m_scanTask)
        m_scanTask->cancel();
    // Cancelling alone is not enough: a task that has already finished can still deliver its
    // records. The new number lets publishScan() recognise and drop them.
    ++m_scanGeneration;
    m_scanningDirectory = folder;
    m_scanAgain = false;
    const quint64 generation = m_scanGeneration;
    QFuture<QList<BackupRecord>> task = m_deps.scanRecords(folder);
    // Stored before the continuation is attached, so publishScan() has the task to clear however
    // soon it is called.
    m_scanTask = task;
    const QPointer<BackupService> self(this);
    thenOn(task, this, [self, generation, folder, task](const QList<BackupRecord> &records) {
        if (self)
            self->publishScan(generation, folder, task, records);
    });
}

void BackupService::checkFolderDrive()
{
    if (!m_deps.checkFolderDrive)
        return;
    // Checks can overlap and finish in any order. Only the answer to the latest one is used, so a
    // slow reply about a former folder cannot overwrite the current state.
    const quint64 generation = ++m_driveCheckGeneration;
    const QString folder = m_deps.backupDirectory();
    const QPointer<BackupService> self(this);
    thenOn(m_deps.checkFolderDrive(folder, m_deps.backupFolderChoice()), this,
        [self, generation, folder](const BackupFolderCheck &check) {
            if (!self || generation != self->m_driveCheckGeneration)
                return;
            if (check.record)
                self->m_deps.recordFolderVolume(*check.record);
            const bool absent = check.state == BackupFolderState::DriveAbsent;
            // Compared with the previous state before it is updated below, so the warning appears
            // once per disconnection and not on each refresh.
            if (absent && !self->m_driveAbsent)
                qCWarning(lcBackup).noquote() << "the drive of the backup folder is not connected:" << folder;
            setIfChanged(self.data(), self->m_driveAbsent, absent, &BackupService::driveAbsentChanged);
        });
}

void BackupService::mountsChanged()
{
    // Forced, because a scan already running may have read the folder before the mount changed.
    refreshBackups(true);
}

void BackupService::rescanIfFolderChanged()
{
    // m_scannedDirectory changes only when a scan is published, so this compares with the folder
    // the visible list came from. If the new folder is already being scanned, the unforced refresh
    // joins that scan.
    if (m_scannedDirectory != m_deps.backupDirectory())
        refreshBackups(false);
}

void BackupService::publishScan(quint64 generation, const QString &folder, const QFuture<QList<BackupRecord>> &task,
    const QList<BackupRecord> &records)
{
    // Must come before the reset below: for an outdated result, m_scanTask already holds the newer
    // scan, and clearing it would let a second scan of the same folder start.
    if (generation != m_scanGeneration)
        return;
    // Cleared before the refresh below, which would otherwise take this finished task for a
    // running scan and start nothing.
    m_scanTask.reset();
    // The folder may have been changed during the scan. The previous list then stays until a scan
    // of the new folder is published.
    if (task.isCanceled() || m_deps.backupDirectory() != folder)
        return;
    // A refresh was forced during the scan, so these records may be out of date. They are dropped,
    // and the new scan clears the flag when it starts.
    if (m_scanAgain) {
        refreshBackups(false);
        return;
    }
    // The list is replaced before the folder is announced, so a receiver of
    // scannedDirectoryChanged reads the records that belong to it.
    setExistingBackups(records);
    if (m_scannedDirectory != folder) {
        m_scannedDirectory = folder;
        Q_EMIT scannedDirectoryChanged();
    }
}

// Only a finished status is cleared, and only when it is known to belong to another phone; a
// running operation or a status without a UDID stays.
void BackupService::endStatusOfOtherPhone(const QString &udid)
{
    const auto kind = m_phase.kind();
    if ((kind == DesignSystem::OperationPhase::Kind::Succeeded || kind == DesignSystem::OperationPhase::Kind::Failed)
        && m_statusUDID && *m_statusUDID != udid)
        resetStatus();
}

// Returns the visible status to idle. The monitor and the cancel and stall flags are left alone;
// prepareRun() clears those.
void BackupService::resetStatus()
{
    setPhase(DesignSystem::OperationPhase::idle());
    m_operation = Operation::Backup;
    m_isAutomatic = false;
    m_restoreTargetName.reset();
    m_backupTarget.reset();
    m_statusUDID.reset();
    setProgress(0);
    setFileCount(0);
    setCategory(BackupActivityCategory::Preparing);
}

// ---- Engine runs ----

void BackupService::prepareRun(Operation operation)
{
    m_operation = operation;
    // A restore must set its total after this call. While it is 0, progress comes from the phone's
    // percent alone.
    m_restoreFileTotal = 0;
    setCategory(BackupActivityCategory::Preparing);
    setProgress(0);
    setFileCount(0);
    setWaitingForPasscode(false);
    // Must happen before runWatched(), whose first sample would otherwise show the percent, path
    // and count of the previous run.
    m_monitor->reset();
    m_startedAt = m_clock->now();
    resetRunFlags();
}

// Also restarts the stall measurement, so quiet time before this point does not count against the
// run that follows.
void BackupService::resetRunFlags()
{
    m_cancelRequested = false;
    if (m_stalled) {
        m_stalled = false;
        Q_EMIT stalledChanged();
    }
    m_lastActivity
        = { QString(), m_clock->now(), std::chrono::nanoseconds(std::chrono::milliseconds(m_clock->continuousMs())) };
}

QFuture<EngineResult> BackupService::runWatched(const EngineRequest &request)
{
    // Without an engine the caller gets a default result at once, and no sampling starts.
    if (!m_deps.runEngine)
        return QtFuture::makeReadyFuture(EngineResult {});
    m_sampling = true;
    const quint64 generation = ++m_samplingGeneration;
    sampleAndReschedule(generation);
    // Clears a cancel left over from an earlier run, which could otherwise stop this one. It has
    // to precede the start, because afterwards it could wipe out a request meant for the new run.
    m_deps.resetEngineCancel();
    const QPointer<BackupService> self(this);
    return thenOn(m_deps.runEngine(request, m_monitor), this, [self](const EngineResult &result) {
        if (self) {
            // Outdates the sampling wait that is still pending: when it fires,
            // sampleAndReschedule() sees the old number and stops.
            ++self->m_samplingGeneration;
            self->m_sampling = false;
            // The fields show the engine's last report, not the last tick's.
            self->sampleProgress();
        }
        return result;
    });
}

// Each tick arranges the next, and the chain ends only when its number is no longer current. A new
// run thus starts its own chain without having to cancel the old wait.
void BackupService::sampleAndReschedule(quint64 generation)
{
    if (generation != m_samplingGeneration)
        return;
    sampleProgress();
    m_clock->wait(std::chrono::duration_cast<std::chrono::milliseconds>(sampleInterval).count(), this,
        [this, generation] { sampleAndReschedule(generation); });
}

// Besides copying the snapshot, it derives a restore's progress from the file count: 50 of 200
// files gives 0.25, and 200 of 200 is held at 0.99. The larger of that and the current progress is
// shown.
void BackupService::sampleProgress()
{
    const BackupMonitor::Snapshot snapshot = m_monitor->read();
    const QString signature = progressSignature(snapshot);
    // Activity means any change in percent, count or path; an identical signature leaves the time
    // of the last activity as it was.
    if (signature != m_lastActivity.signature) {
        m_lastActivity = { signature, m_clock->now(),
            std::chrono::nanoseconds(std::chrono::milliseconds(m_clock->continuousMs())) };
    } else if (m_operation == Operation::Backup && m_phase.isRunning() && !m_stalled
        && std::chrono::nanoseconds(std::chrono::milliseconds(m_clock->continuousMs())) - m_lastActivity.sinceBoot
            > stallLimit) {
        // Only a running backup can get here; a restore is not stopped for being quiet. Setting
        // the flag also makes the cancel request go out once and not again on each later sample.
        m_stalled = true;
        Q_EMIT stalledChanged();
        m_deps.requestEngineCancel();
    }
    // A percent of 42.5 becomes 0.425, and a report above 100 is held at 1. Zero means nothing has
    // been reported yet and leaves the progress untouched.
    if (snapshot.progress > 0)
        setProgress(std::clamp(snapshot.progress / 100.0, 0.0, 1.0));
    // Short of 1 until the phone has answered that the restore finished.
    if (m_operation == Operation::Restore && m_restoreFileTotal > 0 && snapshot.fileCount > 0)
        setProgress(std::max(m_progress, std::min(0.99, double(snapshot.fileCount) / double(m_restoreFileTotal))));
    setFileCount(snapshot.fileCount);
    setWaitingForPasscode(snapshot.waitingForPasscode);
    // Until the first path arrives the category keeps the Preparing set by prepareRun().
    if (snapshot.latestPath)
        setCategory(categorize(*snapshot.latestPath));
}

// Chooses the text in order of precedence: a requested cancel, then a stall, then the cause the
// engine gave. Causes without a text of their own leave the switch and share the general failure
// message at the end.
QString BackupService::failureMessage(const EngineResult &result, const VolumeSpace &space, bool wireless) const
{
    // A restore speaks of the restore, and of the backup only where a file
    // of it failed on this computer.
    const bool restore = m_operation == Operation::Restore;
    const QStringView cancelled = restore ? textKey(u"restore.cancelled") : textKey(u"backup.cancelled");
    // Tested first because a cancelled run may end with some other cause, such as a lost
    // connection, which would hide that the stop was asked for.
    if (m_cancelRequested)
        return localized(cancelled);
    // A stall is ended through the engine's own cancel, so its result may say Cancelled. Testing
    // the flag before the cause keeps the true reason.
    if (m_stalled)
        return localized(u"backup.error.stalled");
    switch (result.cause) {
    case EngineCause::Cancelled:
        return localized(cancelled);
    case EngineCause::HostDiskFull:
        return diskFullMessage(space);
    case EngineCause::HostWriteError:
        // strerror() returns text in the locale's encoding, hence the conversion from local 8-bit.
        return localized(u"backup.error.hostWrite", QString::fromLocal8Bit(std::strerror(result.hostError)));
    case EngineCause::HostReadError:
        return localized(u"restore.error.hostRead", QString::fromLocal8Bit(std::strerror(result.hostError)));
    case EngineCause::UnreadableReply: {
        const QString text = localized(restore ? u"restore.error.unreadableReply" : u"backup.error.unreadableReply");
        // These two faults add nothing to the general sentence; any other is passed on in a
        // DeviceError so that failureText() can include it.
        if (result.replyFault == PlistFault::None || result.replyFault == PlistFault::Malformed)
            return text;
        DeviceError refused = deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("mobilebackup2"));
        refused.fault = result.replyFault;
        return failureText(text, refused);
    }
    case EngineCause::PhoneError:
        // Only the busy and disk-full codes have their own text; other phone codes end in the
        // general message.
        if (result.phoneCode == engineBusyCode)
            return localized(u"backup.error.busy");
        // The phone's own free-space check of the backup folder.
        if (result.phoneCode == phoneDiskFullCode)
            return diskFullMessage(space);
        break;
    case EngineCause::ConnectionLost:
        // Only a backup distinguishes a lost network from a lost cable connection; a restore falls
        // through to its general message.
        if (!restore)
            return localized(wireless ? u"backup.error.networkLost" : u"backup.error.connectionLost");
        break;
    case EngineCause::Succeeded:
    case EngineCause::BadArguments:
    case EngineCause::Failed:
        break;
    }
    return localized(restore ? u"restore.failed" : u"backup.failed");
}

QString BackupService::diskFullMessage(const VolumeSpace &space) const
{
    // Without volume facts there is neither a name nor a figure to show, so the plain sentence is
    // used.
    if (!space)
        return localized(u"backup.error.diskFullPlain");
    const qint64 available = space->second;
    // Gigabytes start at exactly 1,000,000,000 bytes; 999,999,999 still goes through
    // byteCountText().
    const QString freeText = available > 999'999'999 ? DesignSystem::formatGigabytes(available) + QStringLiteral(" GB")
                                                     : byteCountText(available);
    return localized(u"backup.error.diskFull", space->first, freeText);
}

} // namespace Qivo

#include "moc_BackupService.cpp"
