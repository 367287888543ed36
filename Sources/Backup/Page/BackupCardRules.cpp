// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupCardRules.h"

#include "Backup/Page/BackupTexts.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>

namespace Qivo::BackupCardRules {

using Kind = DesignSystem::OperationPhase::Kind;
using EncryptionChange = BackupService::EncryptionChange;

// Both must be zero: 12 files at progress 0 already count as past preparing. The headline, detail
// and small percentage all use this test, so they leave the preparing state together.
bool isPreparing(const Inputs &in)
{
    return in.progress <= 0 && in.fileCount == 0;
}

// The first match wins: an encryption change, then the phase of the run, then what is known while
// idle.
QString headline(const Inputs &in)
{
    // Tested before the phase, so a change under way hides any running or result headline.
    if (in.encryptionChange) {
        switch (*in.encryptionChange) {
        case EncryptionChange::TurningOn:
            return localized(u"backup.encryption.turningOn");
        case EncryptionChange::TurningOff:
            return localized(u"backup.encryption.turningOff");
        case EncryptionChange::ChangingPassword:
            return localized(u"backup.password.changing");
        }
    }
    switch (in.phase.kind()) {
    case Kind::Succeeded:
        return in.phase.headline();
    case Kind::Failed:
        if (in.operation == BackupService::Operation::Restore)
            return localized(u"restore.failedTitle");
        // A run the user stopped did not fail.
        return in.cancelled ? localized(u"backup.cancelledTitle") : localized(u"backup.failedTitle");
    case Kind::Running:
        if (isPreparing(in))
            return localized(u"backup.category.preparing");
        return in.operation == BackupService::Operation::Restore ? localized(u"restore.inProgress")
                                                                 : localized(u"backup.inProgress");
    case Kind::Idle:
        break;
    }
    // Must come before the test for a latest backup: with the drive away the list is empty, and
    // the card would otherwise claim that no backup was ever made.
    if (in.driveAbsent)
        return localized(u"backup.card.driveAbsent");
    if (in.latestBackup)
        return localized(u"dashboard.backupLast", BackupTexts::relativeDateText(in.latestBackup->date, in.now));
    return localized(u"dashboard.backupNever");
}

QString phoneName(const Inputs &in)
{
    // While a run or its result is shown, the name belongs to the phone of that run. With target
    // U1 named "Work" and U2 connected, the card says "Work"; back in Idle it shows the model name
    // of U2. If U1 itself is connected, its model name is used.
    if (in.phase.kind() != Kind::Idle && in.backupTarget && (!in.phoneUDID || in.backupTarget->first != *in.phoneUDID))
        return in.backupTarget->second;
    if (in.phoneUDID)
        return in.phoneModelName;
    return in.restoreTargetName.value_or(QStringLiteral("iPhone"));
}

QString detailText(const Inputs &in)
{
    if (in.encryptionChange)
        return localized(u"backup.encryption.waitPhone");
    switch (in.phase.kind()) {
    case Kind::Succeeded:
        // Only the last part of the folder is named: /mnt/disk/Backups gives "Backups".
        if (in.operation == BackupService::Operation::Backup)
            return BackupTexts::joined(
                { in.phase.detail(), localized(u"backup.savedTo", QFileInfo(in.backupDirectory).fileName()) });
        return in.phase.detail();
    case Kind::Failed:
        return in.phase.message();
    case Kind::Idle:
        if (in.driveAbsent)
            return localized(u"backup.card.driveAbsentDetail", in.backupDirectory);
        if (in.latestBackup)
            return BackupTexts::lastRunLine(*in.latestBackup, in.latestStats, in.autoBackupRaw);
        // With neither a backup nor an estimate the text stays empty.
        if (in.estimate)
            return localized(u"backup.card.firstRun", BackupTexts::sizeText(*in.estimate));
        return {};
    case Kind::Running:
        break;
    }
    // The run goes no further until the owner types the passcode on the phone.
    if (in.waitingForPasscode)
        return localized(u"backup.enterPasscode");
    // Tested after the passcode prompt, which can be waiting before any file has been counted and
    // must not be hidden by the preparing text.
    if (isPreparing(in))
        return localized(u"backup.category.preparing.detail");
    if (in.operation == BackupService::Operation::Restore)
        return localized(u"restore.sentCount", in.fileCount);
    return BackupTexts::joined(
        { BackupTexts::activityText(in.category), localized(u"backup.filesCount", in.fileCount) });
}

QString detailLine(const Inputs &in)
{
    return BackupTexts::joined({ phoneName(in), detailText(in) });
}

QString badgeText(const Inputs &in)
{
    // An optional compared with true is false when empty, so an unknown encryption state shows no
    // badge.
    if (in.phase.kind() == Kind::Idle && in.backupEncrypted == true)
        return localized(u"backup.encrypted");
    return {};
}

QString percentText(const Inputs &in)
{
    // With files counted but progress still 0, the text for 0 is shown.
    if (!in.phase.isRunning() || isPreparing(in))
        return {};
    return BackupTexts::percentText(in.progress);
}

bool showsLargePercent(const Inputs &in)
{
    // Preparing does not hide this one, unlike the small percentage. The last condition is needed
    // because an encryption change can be set while the operation reads Backup.
    return in.phase.isRunning() && in.operation == BackupService::Operation::Backup && !in.encryptionChange;
}

} // namespace Qivo::BackupCardRules
