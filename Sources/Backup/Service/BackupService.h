// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Records/BackupCategory.h"
#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupFolderDrive.h"
#include "Backup/Service/BackupFolderScan.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupMonitor.h"
#include "Backup/Service/BackupProgress.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/EngineRunner.h"
#include "DesignSystem/OperationPhase.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class BackupArchive;
class Clock;
class Settings;

// Makes, restores and maintains the phone's backups, and keeps the list of
// backups stored in the backup folder. Main thread only; the monitor is the
// one piece shared with the engine's thread.
class BackupService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool maintainingBackup READ maintainingBackup NOTIFY maintainingBackupChanged)
    Q_PROPERTY(bool hasExistingBackups READ hasExistingBackups NOTIFY existingBackupsChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(qint64 fileCount READ fileCount NOTIFY fileCountChanged)
    Q_PROPERTY(QString currentActivityCategory READ currentActivityCategoryName NOTIFY currentActivityCategoryChanged)
    Q_PROPERTY(qint64 totalBackupSize READ totalBackupSize NOTIFY existingBackupsChanged)
    Q_PROPERTY(bool waitingForPasscode READ waitingForPasscode NOTIFY waitingForPasscodeChanged)
    Q_PROPERTY(bool driveAbsent READ driveAbsent NOTIFY driveAbsentChanged)

public:
    enum class Operation { Backup, Restore };
    Q_ENUM(Operation)
    enum class EncryptionChange { TurningOn, TurningOff, ChangingPassword };
    Q_ENUM(EncryptionChange)

    // The copy of the previous complete backup made before a run.
    struct SafetyCopy
    {
        enum class Status {
            Kept, // `folder` was made now, or the newest automatic copy already is the live backup
            NothingToKeep, // no complete live backup
            NoRoom, // the volume can neither clone nor link and a byte copy does not fit
            Failed, // `cause` says why
        };
        Status status = Status::Failed;
        QString folder; // the copy that holds the live backup as it was; empty when none
        QString cause;
        bool madeNow = false; // `folder` was made for this run
        bool volumeCannotShare = false; // neither clones nor hard links: kept copies cannot be had here
        bool operator==(const SafetyCopy &) const = default;
    };
    // Makes the safety copy on the volume: clones or hard links, a byte copy
    // where the volume can do neither and the free space holds it. Blocking.
    // Tests replace how files are shared and what the volume has free.
    struct SafetyCopyVolume
    {
        BackupIntegrity::FileSharing sharing = BackupIntegrity::systemFileSharing();
        BackupIntegrity::FileSharing byteCopy = BackupIntegrity::byteCopySharing();
        std::function<std::optional<qint64>(const QString &folder)> freeBytes;
    };
    static SafetyCopy keepSafetyCopy(const QString &udid, const QString &folder);
    static SafetyCopy keepSafetyCopy(const QString &udid, const QString &folder, const SafetyCopyVolume &volume);

    // What the service needs of the system, injected so tests drive it.
    struct Dependencies
    {
        std::function<QString()> backupDirectory;
        // The folder the user chose and its volume at the choice; none: no
        // choice is known, the folder is the built-in one and made as needed.
        std::function<BackupFolderChoice()> backupFolderChoice;
        // The device number of a path; none: the system's stat. Blocking
        // (the folder may sit on a sleeping drive or a stalled network
        // mount): called on a worker only.
        DeviceOf deviceOf;
        // The identity of the file system holding a path; none: the
        // system's (volumeIdentityOf). Blocking: called on a worker only.
        IdentityOf identityOf;
        // Keeps the drive a chosen folder was first found on with the
        // choice (the defaults: into Settings::standard()); none: nowhere.
        // Main thread.
        std::function<void(const BackupFolderVolume &volume)> recordFolderVolume;
        // Whether the drive of the chosen folder is there (checkBackupFolder),
        // asked away from the main thread at every refresh of the list. None:
        // it is never reported absent between runs (a run still asks).
        std::function<QFuture<BackupFolderCheck>(const QString &folder, const BackupFolderChoice &choice)>
            checkFolderDrive;
        // Reads the backup folder away from the main thread. None: the
        // folder cannot be read yet, and isAvailable() says so.
        std::function<QFuture<QList<BackupRecord>>(const QString &folder)> scanRecords;
        // Keeps the previous complete backup as an automatic copy before
        // every backup, whatever the retention; its failure fails the backup.
        std::function<QFuture<SafetyCopy>(const QString &udid, const QString &folder)> keepBackup;
        // Runs the engine once on its own thread.
        std::function<QFuture<EngineResult>(const EngineRequest &request, std::shared_ptr<BackupMonitor> monitor)>
            runEngine;
        std::function<void()> requestEngineCancel;
        std::function<void()> resetEngineCancel;
        // The size breakdown of a plain stored backup, computed in the
        // background; none: read from the backup's own archive.
        std::function<QFuture<std::optional<BackupBreakdown>>(const BackupRecord &record)> computeBreakdown;
        // The destination volume's name and free bytes; none when unreadable.
        // Blocking (the folder may sit on a sleeping drive or a stalled
        // network mount): called on a worker only.
        std::function<std::optional<std::pair<QString, qint64>>(const QString &folder)> volumeSpace;
        Clock *clock = nullptr; // none: the system clock
    };

    // The system's functions; the folder scan reads records with `readers`
    // (no metadata reader: no scan).
    static Dependencies defaultDependencies(BackupFolderReaders readers = systemFolderReaders());
    // The readers of the backups the engine writes: their metadata, sizes and
    // encryption flag.
    static BackupFolderReaders systemFolderReaders();

    explicit BackupService(QObject *parent = nullptr);
    BackupService(Dependencies dependencies, QObject *parent = nullptr);
    ~BackupService() override;

    // Asked before the service starts a command on the phone.
    std::function<bool()> canStartOperation = [] { return true; };
    // Awaited before a backup of the phone starts.
    std::function<QFuture<void>(const QString &udid)> beforeBackup;
    // Told of each backup that finished, for the ledger.
    std::function<void(const QString &udid)> recordBackup;
    // Asked when the volume can neither share files nor hold a byte copy of
    // the previous backup: true goes on without a safety copy, false (or a
    // cancelled future) leaves the run unstarted and the previous backup as
    // it was. Unset, or an automatic run, which nobody is there to answer:
    // the run does not start.
    std::function<QFuture<bool>(const QString &udid)> confirmWithoutSafetyCopy;
    // True while the run waits for that answer.
    bool isAskingAboutSafetyCopy() const { return m_askingAboutSafetyCopy; }

    // Running while a backup, restore or encryption command runs.
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);
    // True while the service works on a stored backup.
    bool maintainingBackup() const { return m_maintainingBackup; }
    void setMaintainingBackup(bool maintaining);

    double progress() const { return m_progress; } // 0–1
    qint64 fileCount() const { return m_fileCount; }
    // The phone shows its passcode prompt and the run waits for its owner.
    bool waitingForPasscode() const { return m_waitingForPasscode; }
    BackupActivityCategory currentActivityCategory() const { return m_category; }
    QString currentActivityCategoryName() const { return rawValue(m_category); }
    Operation operation() const { return m_operation; }
    const std::optional<QString> &lastBackupPath() const { return m_lastBackupPath; }
    const std::optional<QString> &restoreTargetName() const { return m_restoreTargetName; }
    const std::optional<std::pair<QString, QString>> &backupTarget() const { return m_backupTarget; }
    bool isAutomatic() const { return m_isAutomatic; }
    const std::optional<EncryptionChange> &encryptionChange() const { return m_encryptionChange; }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    bool cancelRequested() const { return m_cancelRequested; }
    void setCancelRequested(bool requested);
    // The run was stopped for lack of progress; until the next run's flags reset.
    bool stalled() const { return m_stalled; }
    // The run waits to ask a busy phone once more.
    bool isWaitingToRetry() const { return m_busyRetry.has_value(); }
    const std::shared_ptr<BackupMonitor> &monitor() const { return m_monitor; }

    // The stored backups of the last published scan, newest first.
    const QList<BackupRecord> &existingBackups() const { return m_existingBackups; }
    bool hasExistingBackups() const { return !m_existingBackups.isEmpty(); }
    void setExistingBackups(const QList<BackupRecord> &records);
    qint64 totalBackupSize() const;
    // The folder the list was read from; none before the first published scan.
    const std::optional<QString> &scannedDirectory() const { return m_scannedDirectory; }
    quint64 scanGeneration() const { return m_scanGeneration; }
    bool isScanning() const { return m_scanTask.has_value(); }
    // The folder the user chose lies on a drive that is not connected, as
    // the last refresh found it: the list is empty for that, not for want
    // of backups.
    bool driveAbsent() const { return m_driveAbsent; }

    // Rescans the backup folder in the background. While a scan of the same
    // folder runs, `force` only marks it stale (its result is then replaced by
    // one fresh scan) and no second walk starts; a scan of another folder is
    // dropped for a new one. The list changes when the scan is published.
    void refreshBackups(bool force);
    // Scans only when the folder setting changed since the last published scan.
    void rescanIfFolderChanged();
    // A file system was mounted or unmounted (MountWatch): the folder's
    // drive and the list are read again.
    void mountsChanged();
    // Whether the folder can be scanned at all; when not, the views say so
    // rather than show an empty list as if it had been read.
    bool isAvailable() const { return bool(m_deps.scanRecords); }

    // The size breakdown of `record` from an archive the browser already
    // opened, so the backup is not opened twice.
    void loadBreakdownFromArchive(const BackupRecord &record, const std::shared_ptr<BackupArchive> &archive);
    int breakdownsRequested() const { return m_breakdownsRequested; }

    // --- Stored backups: restore, breakdowns, check, preserve, delete ---
    // What keeps a stored backup from being restored to the connected phone.
    enum class RestoreBlockerKind { NewerSystem, Incomplete, FindMyOn };
    struct RestoreBlocker
    {
        RestoreBlockerKind kind = RestoreBlockerKind::Incomplete;
        QString version; // NewerSystem: the system version recorded in the backup
        bool operator==(const RestoreBlocker &) const = default;
    };
    // The first blocker that applies: an incomplete folder, a backup made by
    // a newer system than `phoneVersion`, Find My on (a failed query does not
    // block). Blocking and stateless: any thread. `findMyAssociated` none:
    // the phone is asked through lockdown.
    static std::optional<RestoreBlocker> restoreBlocker(const BackupRecord &record, const QString &udid,
        const QString &phoneVersion, const std::function<bool(const QString &udid)> &findMyAssociated = {});
    // Orders two version texts with runs of digits compared by value
    // ("17.10" after "17.2"): negative, 0 or positive.
    static int compareVersions(QStringView left, QStringView right);
    // The value of `key` in the dictionary at the top of the property list
    // at `file`; none when unreadable, not a dictionary, or absent.
    static std::optional<QVariant> plistValue(const QString &file, const QString &key);

    // Restores `record` to the phone `udid` named `targetName`. True only when
    // the backup's password was missing or wrong, so the page asks again;
    // the outcome otherwise ends in phase(). `targetConnected` tells whether
    // the target is still the connected phone; it is asked after every wait.
    // The password goes to the archive and the engine's request only.
    QFuture<bool> startRestore(const BackupRecord &record, const QString &udid, const QString &targetName,
        const std::optional<QString> &password, std::function<bool()> targetConnected);

    // The cached size breakdown of `record`, or none (not computed yet, or
    // failed). Computed at most once per folder and date for the process.
    std::optional<BackupBreakdown> breakdown(const BackupRecord &record) const;
    // Starts computing the breakdown of a plain backup in the background,
    // unless a run or maintenance is under way, or it is known or loading.
    void loadBreakdown(const BackupRecord &record);
    bool isBreakdownLoading(const BackupRecord &record) const;

    // Answers of the maintenance commands. Refused: the gates did not let it
    // start (another operation, a run, another maintenance); the page shows
    // that as busy, not as a failure.
    enum class CheckResult { Passed, Failed, Refused };
    struct PreserveResult
    {
        CheckResult status = CheckResult::Failed; // passed: the copy was made
        std::optional<QString> folder; // the new copy
        bool operator==(const PreserveResult &) const = default;
    };
    enum class DeleteResult { Deleted, PartlyDeleted, Failed, Refused };
    // A check's answer with what was checked and, when it failed, why.
    struct CheckOutcome
    {
        enum class Cause {
            None,
            Incomplete, // the folder is no finished backup
            ManifestMissing, // finished, but its Manifest.db is gone
            WrongPassword, // encrypted, and no or a wrong password
            Unopenable, // anything else that kept it from opening or reading
            Damaged, // Manifest.db (corrupt, or failing its own check) or files failed: see report
        };
        CheckOutcome(CheckResult status = CheckResult::Failed, Cause cause = Cause::None)
            : status(status)
            , cause(cause)
        {
        }
        CheckResult status;
        Cause cause;
        bool encrypted = false;
        BackupCheckReport report;
        bool operator==(const CheckOutcome &) const = default;
    };

    // Whether `record` is complete, opens with `password`, and every file
    // has its recorded size and, as far as the backup lets it be checked,
    // its content (BackupArchive::check).
    // `progress` hears the files checked of the files there are, on this
    // object's thread, while the check runs.
    using CheckProgress = std::function<void(int checked, int total)>;
    QFuture<CheckOutcome> checkBackup(
        const BackupRecord &record, const std::optional<QString> &password, CheckProgress progress = {});
    // A dated copy kept by the user beside the backup, never pruned; the list
    // is rescanned whether or not it was made.
    QFuture<PreserveResult> preserveBackup(const BackupRecord &record);
    // Drops the record from the list at once, deletes its folder (only while
    // it still reads as a backup; Info.plist last, so a partly deleted folder
    // still lists and can be deleted again) and rescans.
    QFuture<DeleteResult> deleteBackup(const BackupRecord &record);
    // Removes one file or one empty folder, on a worker thread; tests replace it.
    std::function<bool(const QString &path)> removePath = &BackupService::removeOnePath;
    static bool removeOnePath(const QString &path);
    // --- end of stored backups ---

    // Returns the service to idle: no target, no progress.
    void resetStatus();
    // A finished backup's or restore's status belongs to its phone: when
    // another phone (`udid`) becomes the current one, the status ends, so its
    // card never says "Backup complete" or offers that folder for a phone
    // it does not describe. A running one stays.
    void endStatusOfOtherPhone(const QString &udid);

    // ---- Engine runs: the steps every backup and restore take ----
    // Fields, monitor and run flags back to the start of a run of `operation`.
    void prepareRun(Operation operation);
    // Clears the user's cancel and the stall, and restarts the stall watch.
    void resetRunFlags();
    // Samples the monitor every 0.08 s while the engine runs `request`; the
    // result arrives on the main thread after a last sample. The caller set
    // the phase and reads stalled()/cancelRequested() afterwards.
    QFuture<EngineResult> runWatched(const EngineRequest &request);
    // Copies the monitor into the fields once and applies the stall rule: a
    // running backup whose snapshot did not change for more than 1800 s is
    // stopped, once.
    void sampleProgress();
    bool isSampling() const { return m_sampling; }
    // The name and free bytes of a volume, as volumeSpace reads them.
    using VolumeSpace = std::optional<std::pair<QString, qint64>>;
    // The one-line reason a run failed; `space` is the volume of a backup's
    // folder, read beforehand off this thread (none for a restore, or when
    // unreadable); `wireless` a backup over the network, whose lost
    // connection is the phone leaving the network.
    QString failureMessage(const EngineResult &result, const VolumeSpace &space, bool wireless) const;
    // The phone's answers the service acts on: busy with another sync (asked
    // once more), and short of room in the backup folder.
    static constexpr int engineBusyCode = 208;
    static constexpr int phoneDiskFullCode = 105;

    static constexpr std::chrono::milliseconds sampleInterval { 80 };
    static constexpr std::chrono::seconds stallLimit { 1800 };

    // --- The backup run and the encryption, password and status commands ---
    // Makes one backup of `udid` into `destination` (none: backupDirectory()),
    // keeping `retention` backups of the phone. Refused without any change
    // while another command runs or the application's gate says no; the
    // outcome is left in phase(). The future ends with the run.
    QFuture<void> startBackup(const QString &udid, bool wireless, const std::optional<QString> &destination,
        bool isAutomatic, const std::optional<QString> &deviceName, BackupRetention retention);
    // The answer of an encryption or password command: whether the engine
    // run succeeded and, when not, its cause with the phone's code and the
    // errno of this computer's failure. `refused`: it never started (an
    // empty password, a closed gate, an invalid UDID).
    struct CommandOutcome
    {
        bool succeeded = false;
        bool refused = false;
        EngineCause cause = EngineCause::Failed;
        int phoneCode = 0;
        int hostError = 0;
        explicit operator bool() const { return succeeded; }
        bool operator==(const CommandOutcome &) const = default;
        static CommandOutcome of(const EngineResult &result)
        {
            return { result.success, false, result.cause, result.phoneCode, result.hostError };
        }
        static CommandOutcome refusal() { return { false, true, EngineCause::BadArguments, 0, 0 }; }
        // The phone turned the request down (a wrong password, most often),
        // rather than the run failing on the way.
        bool phoneRefused() const
        {
            return !succeeded && cause == EngineCause::PhoneError && phoneCode != engineBusyCode;
        }
    };
    // Turns the phone's backup encryption on with `password` as the backup
    // password, or off with `password` as the current one. A refusal at once
    // for an empty password, a refused gate or an invalid UDID. The password
    // reaches only the engine.
    QFuture<CommandOutcome> changeEncryption(bool enable, const QString &udid, bool wireless, const QString &password);
    QFuture<CommandOutcome> changePassword(
        const QString &currentPassword, const QString &newPassword, const QString &udid, bool wireless);
    // Where a complete run's statistics are stored; none: Settings::standard().
    Settings *runStatsSettings = nullptr;
    // A busy phone (engine code 208) is asked once more after this wait.
    static constexpr std::chrono::seconds busyRetryDelay { 3 };

private:
    struct BackupRun;
    void backupAwaitBreakdowns(const std::shared_ptr<BackupRun> &run);
    void backupAfterHook(const std::shared_ptr<BackupRun> &run);
    void backupWithoutSafetyCopy(const std::shared_ptr<BackupRun> &run);
    void backupMakeFolder(const std::shared_ptr<BackupRun> &run, bool chosen);
    void backupPreserve(const std::shared_ptr<BackupRun> &run);
    void backupAfterPreserve(const std::shared_ptr<BackupRun> &run);
    void backupEngineRun(const std::shared_ptr<BackupRun> &run, bool isRetry);
    void backupAfterEngine(const std::shared_ptr<BackupRun> &run, const EngineResult &result);
    void backupAfterVolumeRead(
        const std::shared_ptr<BackupRun> &run, const EngineResult &result, const VolumeSpace &space);
    void backupSucceeded(const std::shared_ptr<BackupRun> &run);
    void failBackup(const std::shared_ptr<BackupRun> &run, const QString &message, bool rescan);
    QFuture<CommandOutcome> runMaintenanceCommand(const EngineRequest &request, EncryptionChange change);
    // --- end of the backup run and the encryption, password and status commands ---

Q_SIGNALS:
    void phaseChanged();
    void maintainingBackupChanged();
    void existingBackupsChanged();
    void progressChanged();
    void fileCountChanged();
    void waitingForPasscodeChanged();
    void currentActivityCategoryChanged();
    void scannedDirectoryChanged();
    void driveAbsentChanged();
    void stalledChanged();
    void breakdownsChanged(); // stored backups: a breakdown became known

private:
    void publishScan(quint64 generation, const QString &folder, const QFuture<QList<BackupRecord>> &task,
        const QList<BackupRecord> &records);
    void sampleAndReschedule(quint64 generation);
    void setProgress(double progress);
    void setFileCount(qint64 count);
    void setWaitingForPasscode(bool waiting);
    void setCategory(BackupActivityCategory category);
    // The disk-full text naming the volume and its free space.
    QString diskFullMessage(const VolumeSpace &space) const;

    Dependencies m_deps;
    Clock *m_clock;

    Qivo::DesignSystem::OperationPhase m_phase;
    double m_progress = 0;
    qint64 m_fileCount = 0;
    bool m_waitingForPasscode = false;
    BackupActivityCategory m_category = BackupActivityCategory::Preparing;
    QList<BackupRecord> m_existingBackups;
    std::optional<QString> m_lastBackupPath;
    Operation m_operation = Operation::Backup;
    std::optional<QString> m_restoreTargetName;
    // The files a restore sends, counted before it starts: the phone reports
    // no progress of a restore, so the share of files sent is the progress.
    qint64 m_restoreFileTotal = 0;
    std::optional<std::pair<QString, QString>> m_backupTarget;
    std::optional<QString> m_statusUDID; // the phone of the last run's status
    bool m_isAutomatic = false;
    std::optional<EncryptionChange> m_encryptionChange;
    std::optional<QString> m_scannedDirectory;
    bool m_maintainingBackup = false;
    int m_breakdownsRequested = 0;

    const std::shared_ptr<BackupMonitor> m_monitor = std::make_shared<BackupMonitor>();
    bool m_sampling = false;
    quint64 m_samplingGeneration = 0; // moved on when a sampler stops, so its pending tick ends
    std::optional<QDateTime> m_startedAt;
    bool m_cancelRequested = false;
    bool m_askingAboutSafetyCopy = false;
    // The wait before asking a busy phone again, and what follows it; a
    // cancel ends the wait at once.
    struct BusyRetry
    {
        quint64 wait = 0;
        std::function<void()> resume;
    };
    std::optional<BusyRetry> m_busyRetry;
    struct Activity
    {
        QString signature;
        QDateTime at; // wall time of the last change
        std::chrono::nanoseconds sinceBoot {}; // the same moment, for the stall watch
    } m_lastActivity;
    bool m_stalled = false;

    // --- Stored backups: restore, breakdowns, check, preserve, delete ---
    bool maintenanceGatesOpen() const;
    void startBreakdownTask(const QString &key, QFuture<std::optional<BackupBreakdown>> computation);
    QHash<QString, BackupBreakdown> m_breakdowns;
    QSet<QString> m_breakdownsLoading;
    QHash<QString, QFuture<void>> m_breakdownTasks;
    // --- end of stored backups ---

    void checkFolderDrive();
    bool m_driveAbsent = false;
    quint64 m_driveCheckGeneration = 0;

    quint64 m_scanGeneration = 0;
    std::optional<QFuture<QList<BackupRecord>>> m_scanTask;
    std::optional<QString> m_scanningDirectory;
    bool m_scanAgain = false;
};

} // namespace Qivo
