// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/HardwareBaseline.h"

#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Qivo {

namespace {

// Remembers which part serials each phone had when first inspected and reports the parts whose
// serial differs later. An inspection loads the JSON file, compares the current serials with the
// phone's baseline, merges in parts not seen before and saves the file again. Stored serials are
// never replaced by a merge, so a changed part stays reported in later inspections. Times are held
// in UTC without fractions, and the file is written only if what it held could be read or was
// first copied aside.
QDateTime wholeSeconds(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), Qt::UTC);
}

QString isoText(const QDateTime &time)
{
    // Qt::ISODate writes no milliseconds, so cutting them off beforehand makes a time equal to
    // itself after saving and loading.
    return wholeSeconds(time).toString(Qt::ISODate);
}

std::optional<QDateTime> isoDate(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // "2024-05-01T10:00:00" is refused, since its last minus sign stands before the T;
    // "2024-05-01T10:00:00-02:00" passes and becomes 12:00 UTC.
    const QString text = value.toString();
    // Dates are written in UTC with an explicit zone; a text without one is
    // not a date this file holds.
    if (!text.endsWith(QLatin1Char('Z')) && !text.contains(QLatin1Char('+'))
        && text.lastIndexOf(QLatin1Char('-')) < text.indexOf(QLatin1Char('T')))
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

QJsonObject encodeBaseline(const HardwareBaseline &baseline)
{
    QJsonObject serials;
    for (auto it = baseline.serials.constBegin(); it != baseline.serials.constEnd(); ++it)
        serials.insert(it.key(), it.value());
    QJsonObject object { { QStringLiteral("firstSeen"), isoText(baseline.firstSeen) },
        { QStringLiteral("serials"), serials } };
    // The key is left out when no part was added later, and decodeEntry reads a missing key back
    // as no value.
    if (baseline.recorded) {
        QJsonObject recorded;
        for (auto it = baseline.recorded->constBegin(); it != baseline.recorded->constEnd(); ++it)
            recorded.insert(it.key(), isoText(it.value()));
        object.insert(QStringLiteral("recorded"), recorded);
    }
    return object;
}

} // namespace

HardwareBaseline HardwareBaseline::created(const QDateTime &now)
{
    return { wholeSeconds(now), {}, std::nullopt };
}

// Compares only parts present on both sides. With battery A and screen B stored, a current battery
// C and camera D give just the battery: the camera has no stored serial, and the absent screen is
// not a change.
QSet<QString> HardwareBaseline::changedPartIDs(const QMap<QString, QString> &current) const
{
    QSet<QString> changed;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const auto stored = serials.constFind(it.key());
        if (stored != serials.constEnd() && *stored != it.value())
            changed.insert(it.key());
    }
    return changed;
}

HardwareBaseline HardwareBaseline::merge(const QMap<QString, QString> &current, const QDateTime &date) const
{
    HardwareBaseline merged = *this;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        // A known part keeps its first serial; overwriting it would make the replaced part look
        // original next time.
        if (merged.serials.contains(it.key()))
            continue;
        merged.serials.insert(it.key(), it.value());
        // Only parts found after the first inspection get a date of their own. With firstSeen at
        // 10:00:00, a part merged at 10:00:00 gets none, and one merged at 10:00:05 is recorded
        // with that time.
        if (date > firstSeen) {
            if (!merged.recorded)
                merged.recorded.emplace();
            if (!merged.recorded->contains(it.key()))
                merged.recorded->insert(it.key(), wholeSeconds(date));
        }
    }
    return merged;
}

QMap<QString, QString> partSerials(const HardwareReport &report)
{
    QMap<QString, QString> serials;
    for (const HardwareReport::Component &component : report.components) {
        // The first component with a given id wins, while the battery report below replaces a
        // component serial stored under "battery".
        if (!serials.contains(component.id))
            serials.insert(component.id, component.serial);
    }
    if (report.battery && report.battery->serial)
        serials.insert(QStringLiteral("battery"), *report.battery->serial);
    return serials;
}

QString HardwareBaselineFile::defaultPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Qivo/HardwareBaselines.json");
}

QByteArray HardwareBaselineFile::encode(const QMap<QString, HardwareBaseline> &baselines)
{
    QJsonObject root;
    for (auto it = baselines.constBegin(); it != baselines.constEnd(); ++it)
        root.insert(it.key(), encodeBaseline(it.value()));
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// All or nothing: one serial that is no string or one bad date rejects the whole entry, which load
// then counts as lost data. A null "recorded" is treated like a missing one.
std::optional<HardwareBaseline> HardwareBaselineFile::decodeEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QDateTime> firstSeen = isoDate(object.value(QStringLiteral("firstSeen")));
    const QJsonValue serialsValue = object.value(QStringLiteral("serials"));
    if (!firstSeen || !serialsValue.isObject())
        return std::nullopt;
    HardwareBaseline baseline { *firstSeen, {}, std::nullopt };
    const QJsonObject serials = serialsValue.toObject();
    for (auto it = serials.constBegin(); it != serials.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        baseline.serials.insert(it.key(), it.value().toString());
    }
    const QJsonValue recordedValue = object.value(QStringLiteral("recorded"));
    if (!recordedValue.isUndefined() && !recordedValue.isNull()) {
        if (!recordedValue.isObject())
            return std::nullopt;
        const QJsonObject recorded = recordedValue.toObject();
        baseline.recorded.emplace();
        for (auto it = recorded.constBegin(); it != recorded.constEnd(); ++it) {
            const std::optional<QDateTime> date = isoDate(it.value());
            if (!date)
                return std::nullopt;
            baseline.recorded->insert(it.key(), *date);
        }
    }
    return baseline;
}

// A missing file gives an empty result. Damaged entries are skipped and the good ones kept, but
// any loss, including a file that does not parse, requires a copy of the original before it may be
// overwritten.
HardwareBaselineFile::Loaded HardwareBaselineFile::load(const QString &path, const QDateTime &now)
{
    Loaded loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        // Present but unreadable: nothing may be written over it.
        loaded.writable = false;
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    bool lostSomething = error.error != QJsonParseError::NoError || !document.isObject();
    if (!lostSomething) {
        const QJsonObject root = document.object();
        for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
            if (std::optional<HardwareBaseline> baseline = decodeEntry(it.value()))
                loaded.baselines.insert(it.key(), *baseline);
            else
                lostSomething = true;
        }
    }
    if (lostSomething) {
        loaded.setAsidePath = copyAside(path, now);
        // Without a copy the damaged file is the only record left, so saving is barred.
        loaded.writable = loaded.setAsidePath.has_value();
    }
    return loaded;
}

void HardwareBaselineFile::save(const QMap<QString, HardwareBaseline> &baselines, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFileAtomically(path, encode(baselines));
}

std::optional<HardwareBaselineFile::Inspection> HardwareBaselineFile::inspect(
    const QString &path, const QString &udid, const QMap<QString, QString> &current, const QDateTime &now)
{
    // One timestamp for the new baseline and its merge: with two clock reads
    // every first part would look "recorded later".
    const QDateTime stamp = wholeSeconds(now);
    Loaded loaded = load(path, stamp);
    if (!loaded.writable)
        return std::nullopt;
    // An unknown phone starts with an empty baseline, so its first inspection reports no changes.
    const HardwareBaseline baseline = loaded.baselines.value(udid, HardwareBaseline::created(stamp));
    Inspection inspection;
    inspection.changed = baseline.changedPartIDs(current);
    const HardwareBaseline merged = baseline.merge(current, stamp);
    loaded.baselines.insert(udid, merged);
    save(loaded.baselines, path);
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const std::optional<QDateTime> recorded
            = merged.recorded ? std::optional(merged.recorded->value(it.key())) : std::nullopt;
        // A part without its own date yields an invalid QDateTime from value() and falls back to
        // firstSeen, so each current part gets a date.
        inspection.recordedDates.insert(it.key(), recorded && recorded->isValid() ? *recorded : merged.firstSeen);
    }
    return inspection;
}

} // namespace Qivo
