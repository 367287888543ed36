#pragma once

#include "Backup/Service/BackupRecord.h"
#include "DesignSystem/OperationPhase.h"

#include <QFuture>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace Qivo {

class BackupArchive;

// Makes, restores and maintains the phone's backups. Main thread only.
class BackupService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool maintainingBackup READ maintainingBackup NOTIFY maintainingBackupChanged)
    Q_PROPERTY(bool hasExistingBackups READ hasExistingBackups NOTIFY existingBackupsChanged)

public:
    explicit BackupService(QObject *parent = nullptr);

    // Asked before the service starts a command on the phone.
    std::function<bool()> canStartOperation = [] { return true; };
    // Awaited before a backup of the phone starts.
    std::function<QFuture<void>(const QString &udid)> beforeBackup;
    // Told of each backup that finished, for the ledger.
    std::function<void(const QString &udid)> recordBackup;

    // Running while a backup, restore or encryption command runs.
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);
    // True while the service works on a stored backup.
    bool maintainingBackup() const { return m_maintainingBackup; }
    void setMaintainingBackup(bool maintaining);

    const QList<BackupRecord> &existingBackups() const { return m_existingBackups; }
    bool hasExistingBackups() const { return !m_existingBackups.isEmpty(); }
    void setExistingBackups(const QList<BackupRecord> &records);

    // Rescans the backup folder (`force`: even when it was scanned since it
    // last changed); the second form only when the folder setting changed
    // since the last scan. Nothing scans the folder yet: both do nothing, and
    // isAvailable() tells the views to say so rather than show an empty list
    // as if it had been read.
    void refreshBackups(bool force);
    void rescanIfFolderChanged();
    bool isAvailable() const { return false; }

    // The size breakdown of `record` from an archive the browser already
    // opened, so the backup is not opened twice.
    void loadBreakdownFromArchive(const BackupRecord &record, const std::shared_ptr<BackupArchive> &archive);
    int breakdownsRequested() const { return m_breakdownsRequested; }

Q_SIGNALS:
    void phaseChanged();
    void maintainingBackupChanged();
    void existingBackupsChanged();

private:
    Qivo::DesignSystem::OperationPhase m_phase;
    bool m_maintainingBackup = false;
    QList<BackupRecord> m_existingBackups;
    int m_breakdownsRequested = 0;
};

} // namespace Qivo
