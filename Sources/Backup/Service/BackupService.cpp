#include "Backup/Service/BackupService.h"

namespace Qivo {

BackupService::BackupService(QObject *parent)
    : QObject(parent)
{
}

void BackupService::setPhase(const Qivo::DesignSystem::OperationPhase &phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void BackupService::setMaintainingBackup(bool maintaining)
{
    if (maintaining == m_maintainingBackup)
        return;
    m_maintainingBackup = maintaining;
    Q_EMIT maintainingBackupChanged();
}

void BackupService::setExistingBackups(const QList<BackupRecord> &records)
{
    if (records == m_existingBackups)
        return;
    m_existingBackups = records;
    Q_EMIT existingBackupsChanged();
}

void BackupService::refreshBackups(bool) { }

void BackupService::rescanIfFolderChanged() { }

void BackupService::loadBreakdownFromArchive(const BackupRecord &, const std::shared_ptr<BackupArchive> &archive)
{
    // The breakdown reader comes with the backup engine; until then the
    // request is only counted, and no size is invented.
    if (archive)
        ++m_breakdownsRequested;
}

} // namespace Qivo
