// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupProgress.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupService.h"
#include "DesignSystem/OperationPhase.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

// What the backup card shows, as pure functions of one snapshot of the
// service and the phone.
namespace Qivo::BackupCardRules {

struct Inputs
{
    DesignSystem::OperationPhase phase;
    BackupService::Operation operation = BackupService::Operation::Backup;
    std::optional<BackupService::EncryptionChange> encryptionChange;
    double progress = 0;
    qint64 fileCount = 0;
    BackupActivityCategory category = BackupActivityCategory::Preparing;
    std::optional<std::pair<QString, QString>> backupTarget; // UDID, name
    std::optional<QString> restoreTargetName;
    std::optional<QString> lastBackupPath;
    bool cancelled = false; // the user cancelled the run that ended
    bool waitingForPasscode = false; // the phone shows its passcode prompt
    // The connected phone: its UDID and model name; none when none is.
    std::optional<QString> phoneUDID;
    QString phoneModelName;
    std::optional<bool> backupEncrypted;
    std::optional<BackupRecord> latestBackup;
    std::optional<BackupRunStats> latestStats;
    QString autoBackupRaw = QStringLiteral("off");
    std::optional<qint64> estimate;
    QString backupDirectory;
    // The chosen folder's drive is not connected: the list of backups is
    // empty for that, not for want of backups.
    bool driveAbsent = false;
    QDateTime now;
};

// No progress and no file yet.
bool isPreparing(const Inputs &in);
QString headline(const Inputs &in);
QString phoneName(const Inputs &in);
QString detailText(const Inputs &in);
// The phone name and the detail text, joined.
QString detailLine(const Inputs &in);
// The "encrypted" badge of the full form; empty when not shown.
QString badgeText(const Inputs &in);
// The small percentage, while running past preparing; empty otherwise.
QString percentText(const Inputs &in);
// The compact form shows the large percentage while a backup runs.
bool showsLargePercent(const Inputs &in);

} // namespace Qivo::BackupCardRules
