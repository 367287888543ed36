// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace Qivo::AppUsage {

// How often each app was opened on the phone in the last 28 days, from a
// copy of the usage store a desktop keeps for the phones that sync their
// app use to it ("App.InFocus" event streams per device and a table of
// device peers). Linux keeps no such store of its own: the reader runs over
// a folder the user names (setting `appUsageStoreFolder`, the store's
// "Biome" folder) and answers `NoRecords` without one. Read-only; plain
// functions without state, safe on any thread.
struct Opens
{
    QHash<QString, qint64> counts; // bundle identifier → opens, each at least 1
    bool operator==(const Opens &) const = default;
};
struct NoAccess
{
    bool operator==(const NoAccess &) const = default;
};
struct NoRecords
{
    bool operator==(const NoRecords &) const = default;
};
using Reading = std::variant<Opens, NoAccess, NoRecords>;

struct Event
{
    QString bundleID;
    double at = 0; // seconds since 2001-01-01 00:00:00 UTC
    bool toFront = false;
    bool operator==(const Event &) const = default;
};

inline constexpr char folderSettingKey[] = "appUsageStoreFolder";
inline constexpr double windowSeconds = 2419200; // 28 days

// `model` is compared exactly with the peer table's model column.
// NoAccess when the streams folder exists but may not be listed (EACCES or
// EPERM); NoRecords for everything missing, unreadable or too thin.
Reading readUsage(
    const std::optional<QString> &model, const QSet<QString> &bundleIDs, const QDateTime &now, const QString &biome);

// ---- steps ----
// The answer when the streams folder cannot be listed: NoAccess for a
// refusal (EACCES, EPERM), NoRecords for anything else (missing, not a folder).
Reading listingFailure(int error);
QHash<QString, QString> lookupDevicePeers(const QString &syncDatabase);
QHash<QString, qint64> countOpens(const QString &deviceFolder, double cutOff);
QHash<QString, qint64> countOpens(QList<Event> events, double cutOff);
QList<QByteArray> parseSegmentFile(const QByteArray &bytes);
std::optional<Event> parseRecord(const QByteArray &payload);
qsizetype knownAppCount(const QHash<QString, qint64> &counts, const QSet<QString> &bundleIDs);

} // namespace Qivo::AppUsage
