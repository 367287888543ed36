// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupSettings.h"

#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QStandardPaths>

namespace Qivo {

// Converts the automatic-backup interval and the retention between their enums and their stored
// form, and reads them and the backup folder from the Settings a caller passes in. Reading back
// compares the stored value with rawValue of each listed enumerator. The stored readers replace
// whatever matches nothing with a default, so their callers have no error case to handle. No state
// is kept between calls.
QString rawValue(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::Off:
        return QStringLiteral("off");
    case AutoBackupInterval::Daily:
        return QStringLiteral("daily");
    case AutoBackupInterval::Weekly:
        return QStringLiteral("weekly");
    }
    return QStringLiteral("off");
}

std::optional<AutoBackupInterval> autoBackupIntervalFromRaw(const QString &raw)
{
    // Matching goes through rawValue, so each spelling lives in one place. An enumerator left out
    // of allAutoBackupIntervals could be written but not read back.
    for (const AutoBackupInterval interval : allAutoBackupIntervals) {
        if (rawValue(interval) == raw)
            return interval;
    }
    return std::nullopt;
}

AutoBackupInterval storedAutoBackupInterval(const Settings &settings)
{
    const std::optional<QString> raw = settings.stringValue(SettingsKey::autoBackupInterval);
    // An absent key and an unknown text both end as Off: "weekly" gives Weekly, while "Weekly"
    // matches nothing and value_or supplies Off.
    return raw ? autoBackupIntervalFromRaw(*raw).value_or(AutoBackupInterval::Off) : AutoBackupInterval::Off;
}

std::optional<qint64> intervalSeconds(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::Off:
        return std::nullopt;
    case AutoBackupInterval::Daily:
        return 86400;
    case AutoBackupInterval::Weekly:
        // Seven times 86400.
        return 604800;
    }
    return std::nullopt;
}

std::optional<QStringView> statusKey(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::Off:
        return std::nullopt;
    case AutoBackupInterval::Daily:
        return textKey(u"autoBackup.status.daily");
    case AutoBackupInterval::Weekly:
        return textKey(u"autoBackup.status.weekly");
    }
    return std::nullopt;
}

QStringView settingsKey(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::Off:
        return textKey(u"settings.autoBackup.off");
    case AutoBackupInterval::Daily:
        return textKey(u"settings.autoBackup.daily");
    case AutoBackupInterval::Weekly:
        return textKey(u"settings.autoBackup.weekly");
    }
    return textKey(u"settings.autoBackup.off");
}

int rawValue(BackupRetention retention)
{
    return int(retention);
}

std::optional<BackupRetention> backupRetentionFromRaw(qint64 raw)
{
    for (const BackupRetention retention : allBackupRetentions) {
        // The comparison is made in 64 bits, so a huge stored number cannot be cut down into a
        // match: 4294967297 stays different from 1.
        if (rawValue(retention) == raw)
            return retention;
    }
    return std::nullopt;
}

BackupRetention storedBackupRetention(const Settings &settings)
{
    // A missing key reads as 0, which is no retention and so the latest only.
    return backupRetentionFromRaw(settings.integerValue(SettingsKey::backupRetention).value_or(0))
        .value_or(BackupRetention::Latest);
}

int automaticCopyCount(BackupRetention retention)
{
    // The raw value counts the live backup too, so one is taken off: Three gives 3 - 1 = 2 copies,
    // Latest gives 0.
    return rawValue(retention) - 1;
}

QString defaultBackupDirectory(const Settings &settings)
{
    // value_or folds a missing key into the empty text, so both take the default folder below.
    const QString stored = settings.stringValue(SettingsKey::backupDirectory).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Qivo/Backups");
}

} // namespace Qivo
