// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupRunStats.h"

#include "Backup/Service/BackupLog.h"
#include "Platform/Settings/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cmath>

namespace Qivo {
namespace {

// Seconds from 1970-01-01 to the records' reference date, 2001-01-01 (UTC).
constexpr double referenceDateOffset = 978307200.0;

// The stored map when every value is a byte array; none otherwise.
std::optional<QVariantMap> storedRecords(const Settings &settings)
{
    // The type is compared strictly, without conversion, so a setting of another type counts as no
    // records at all.
    const QVariant stored = settings.value(SettingsKey::backupRunStats);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap records = stored.toMap();
    for (const QVariant &value : records) {
        if (value.typeId() != QMetaType::QByteArray)
            return std::nullopt;
    }
    return records;
}

// A member that is absent or of another type gives none; a number written as a string, such as
// "12", is not converted.
std::optional<double> number(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<BackupRunStats> decode(const QByteArray &json)
{
    // A parse error yields a null document, so this one test covers broken JSON as well as an
    // array at the top level.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<double> finishedAt = number(object, "finishedAt");
    const std::optional<double> files = number(object, "files");
    const std::optional<double> duration = number(object, "duration");
    if (!finishedAt || !files || !duration)
        return std::nullopt;
    // A count must be a whole number that fits; 12.5 files is no record.
    if (std::trunc(*files) != *files || std::abs(*files) > 9.0e15)
        return std::nullopt;
    // Moves the time to the 1970 epoch and then to whole milliseconds: a stored 1.5 becomes
    // 978307201500. Rounding matters because a fraction of a second is rarely exact in a double,
    // and truncating could lose a millisecond.
    const double ms = std::round((*finishedAt + referenceDateOffset) * 1000.0);
    // Keeps the conversion to qint64 below within its range; converting a double that does not fit
    // is undefined.
    if (std::abs(ms) > 8.0e15)
        return std::nullopt;
    BackupRunStats stats;
    stats.finishedAt = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
    // The checks above have already established that the value is whole and within range.
    stats.files = object.value(QLatin1String("files")).toInteger();
    stats.duration = *duration;
    return stats;
}

std::optional<QByteArray> encode(const BackupRunStats &stats)
{
    // An invalid time has no milliseconds to store, and JSON has no form for an infinite or NaN
    // duration.
    if (!stats.finishedAt.isValid() || !std::isfinite(stats.duration))
        return std::nullopt;
    QJsonObject object;
    // The reverse of the step in decode(): 978307201500 milliseconds becomes 1.5.
    object.insert(
        QLatin1String("finishedAt"), double(stats.finishedAt.toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset);
    object.insert(QLatin1String("files"), stats.files);
    object.insert(QLatin1String("duration"), stats.duration);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<BackupRunStats> BackupRunStats::load(const QString &udid, const Settings &settings)
{
    const std::optional<QVariantMap> records = storedRecords(settings);
    // A phone without an entry is an ordinary case and returns silently; only an entry that exists
    // and fails to decode is warned about below.
    if (!records || !records->contains(udid))
        return std::nullopt;
    std::optional<BackupRunStats> stats = decode(records->value(udid).toByteArray());
    if (!stats)
        qCWarning(lcBackup) << "stored run statistics of a phone are unreadable; treated as none";
    return stats;
}

void BackupRunStats::save(const BackupRunStats &stats, const QString &udid, Settings &settings)
{
    // The setting holds the entries of all phones, so the map is read, changed in one place and
    // written back whole.
    QVariantMap records = storedRecords(settings).value_or(QVariantMap());
    if (const std::optional<QByteArray> json = encode(stats)) {
        records.insert(udid, *json);
    } else {
        qCWarning(lcBackup) << "run statistics not stored: the time or duration is not a finite number";
        // Leaving the old entry in place would make load() report an earlier run as the latest
        // one.
        records.remove(udid);
    }
    settings.setValue(SettingsKey::backupRunStats, records);
}

} // namespace Qivo
