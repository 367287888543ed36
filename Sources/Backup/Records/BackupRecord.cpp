// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Records/BackupRecord.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace Qivo {

// Supplies the date of undated backups, the key of a cached size breakdown, and the search for a
// phone's newest complete backup.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString shortestDoubleText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The 'g' format writes 42 without a point, so it becomes "42.0"; a text with an exponent,
    // infinity and NaN stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString breakdownKey(const BackupRecord &record)
{
    const double seconds = double(record.date.toMSecsSinceEpoch()) / 1000.0;
    return record.path + QLatin1Char('|') + shortestDoubleText(seconds);
}

std::optional<BackupRecord> latestCompleteBackup(const QList<BackupRecord> &records, const QString &udid)
{
    std::optional<BackupRecord> latest;
    for (const BackupRecord &record : records) {
        // The comparison is strict, so of two equal dates the earlier list entry wins.
        if (record.udid == udid && record.isComplete && (!latest || record.date > latest->date))
            latest = record;
    }
    return latest;
}

} // namespace Qivo
