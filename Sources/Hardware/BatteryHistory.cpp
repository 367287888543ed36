// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hardware/BatteryHistory.h"

#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Qivo {

namespace {

// Stores battery samples for each phone in one JSON file, an object that maps a udid to an array
// of samples. record() loads the whole file, replaces or adds one day's sample for one phone, and
// writes everything back only if something changed and load() allowed it. Content that cannot be
// decoded is copied aside before any write may replace it. history() is the plain reading path and
// changes nothing on disk. Days are kept as year-month-day text, so sorting them as text sorts
// them by date.
const QString dayPattern = QStringLiteral("yyyy-MM-dd");

// Whole numbers only: a JSON number with a fraction or out of range is not a
// count this file holds.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 87.0 passes and 87.5 does not; negative whole numbers pass too. The bound lies below 2^53,
    // about 9.007e15, up to which a double holds every whole number exactly, so the conversion
    // below neither rounds nor overflows.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<BatterySample> decodeSample(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue day = object.value(QStringLiteral("day"));
    const std::optional<qint64> percent = wholeNumber(object.value(QStringLiteral("maximumCapacityPercent")));
    // A missing key reads as undefined and fails here as well. The day only has to be a string;
    // whether it is a date is not checked until batteryDayStart().
    if (!day.isString() || !percent)
        return std::nullopt;
    BatterySample sample { day.toString(), *percent, std::nullopt };
    const QJsonValue cycles = object.value(QStringLiteral("cycleCount"));
    // Absent or null means the count is unknown, and the sample is kept without it. A count that
    // is present but not whole, such as 12.5 or a string, rejects the whole sample.
    if (!cycles.isUndefined() && !cycles.isNull()) {
        sample.cycleCount = wholeNumber(cycles);
        if (!sample.cycleCount)
            return std::nullopt;
    }
    return sample;
}

} // namespace

QString batteryDayText(const QDateTime &time)
{
    // The C locale keeps the digits and the form the same whatever the user's locale, which the
    // stored text and its sorting rely on. The date is the one in the time's own time zone.
    return QLocale::c().toString(time.date(), dayPattern);
}

std::optional<QDateTime> batteryDayStart(const QString &day)
{
    const QDate date = QLocale::c().toDate(day, dayPattern);
    if (!date.isValid())
        return std::nullopt;
    // The first moment of the day in local time, which is not 00:00 where a clock change skips
    // midnight.
    return date.startOfDay();
}

namespace BatteryHistoryFile {

Loaded load(const QString &path, const QDateTime &now)
{
    Loaded loaded;
    if (!QFileInfo::exists(path))
        return loaded;
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes || QFileInfo(path).isDir()) {
        // Present but unreadable: nothing may be written over it.
        loaded.writable = false;
        return loaded;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    bool lostSomething = error.error != QJsonParseError::NoError || !document.isObject();
    if (!lostSomething) {
        // One bad sample costs only itself, never another day or phone.
        const QJsonObject root = document.object();
        for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
            if (!it.value().isArray()) {
                lostSomething = true;
                continue;
            }
            QList<BatterySample> samples;
            for (const QJsonValue &entry : it.value().toArray()) {
                if (std::optional<BatterySample> sample = decodeSample(entry))
                    samples.append(*sample);
                else
                    lostSomething = true;
            }
            // A phone whose entries all fail still gets an empty list, while one whose value is
            // not an array gets no entry.
            loaded.histories.insert(it.key(), samples);
        }
    }
    if (lostSomething) {
        loaded.setAsidePath = copyAside(path, now);
        // Writing is allowed only once the copy exists, because the next write holds just what was
        // decoded and would otherwise destroy the rest.
        loaded.writable = loaded.setAsidePath.has_value();
    }
    return loaded;
}

QByteArray encode(const QMap<QString, QList<BatterySample>> &histories)
{
    QJsonObject root;
    for (auto it = histories.constBegin(); it != histories.constEnd(); ++it) {
        QJsonArray samples;
        for (const BatterySample &sample : it.value()) {
            QJsonObject object { { QStringLiteral("day"), sample.day },
                { QStringLiteral("maximumCapacityPercent"), sample.maximumCapacityPercent } };
            // An unknown count is left out, which decodeSample() reads back as unknown.
            if (sample.cycleCount)
                object.insert(QStringLiteral("cycleCount"), *sample.cycleCount);
            samples.append(object);
        }
        root.insert(it.key(), samples);
    }
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QList<BatterySample> record(const BatterySample &sample, const QString &udid, const QString &path, const QDateTime &now)
{
    Loaded loaded = load(path, now);
    // Points into loaded.histories, so it may be used only until the insert further down.
    const auto stored = loaded.histories.constFind(udid);
    QList<BatterySample> merged;
    if (stored != loaded.histories.constEnd()) {
        for (const BatterySample &kept : *stored) {
            if (kept.day != sample.day)
                merged.append(kept);
        }
    }
    merged.append(sample);
    // Sorting comes before trimming, so that the samples cut from the front are the oldest: with 2
    // more than sampleLimit, the first 2 go.
    std::stable_sort(
        merged.begin(), merged.end(), [](const BatterySample &a, const BatterySample &b) { return a.day < b.day; });
    if (merged.size() > sampleLimit)
        merged.erase(merged.begin(), merged.end() - sampleLimit);
    // Most readings repeat the day's sample: one read of the file, no write.
    if (stored != loaded.histories.constEnd() && *stored == merged && !loaded.setAsidePath)
        return merged;
    // The caller still gets the merged list, but the file stays untouched.
    if (!loaded.writable)
        return merged;
    // Only this phone's list is replaced; the other phones' samples go back as they were loaded.
    loaded.histories.insert(udid, merged);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFileAtomically(path, encode(loaded.histories));
    return merged;
}

QList<BatterySample> history(const QString &udid, const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return {};
    // Text that does not parse gives a document that is not an object, and so an empty list. Bad
    // entries are skipped without a copy being set aside, which is left to load().
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue samples = document.isObject() ? document.object().value(udid) : QJsonValue();
    QList<BatterySample> list;
    if (!samples.isArray())
        return list;
    for (const QJsonValue &entry : samples.toArray()) {
        if (std::optional<BatterySample> sample = decodeSample(entry))
            list.append(*sample);
    }
    return list;
}

} // namespace BatteryHistoryFile

} // namespace Qivo
