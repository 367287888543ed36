// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/InstalledApp.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

#include <libimobiledevice/installation_proxy.h>

// The blocking device operations behind the apps model: listing the user's
// apps, their sizes and icons, the phone's restriction against deleting apps,
// and uninstalling one app. Each call opens its own device handle and
// service client (lookup over the cable and the network, label "qivo") and
// frees them in reverse order on every path; nothing is held between calls.
// Worker threads only. A call that gives up leaves one warning in
// "qivo.apps" with the device error behind it.
namespace Qivo::AppManager {

using AppsResult = std::variant<QList<InstalledApp>, AppManagerFailure>;
// None on success.
using RemoveResult = std::optional<AppManagerFailure>;
using IconDelivery = std::function<void(const QHash<QString, QByteArray> &icons)>;

// What the listing and the sizes read ask the installation service for.
const QStringList &listingAttributes();
const QStringList &sizeAttributes();

// The phone's user apps in the order the phone listed them, named and dated
// from the springboard's icon state when it can be read. Errors:
// ConnectionFailed (no phone, no trust, the service refused), BrowseFailed
// (no list came back).
AppsResult fetchInstalledApps(const QString &udid);
AppsResult listInstalledApps(instproxy_client_t client, const QString &udid);

// Sizes by bundle identifier; none when the phone, the service or the
// Browse fails.
std::optional<QHash<QString, AppSizes>> fetchAppSizes(const QString &udid);

// Asks the springboard for each icon in order and hands them over in batches
// of `batchSize` (the rest at the end, never an empty batch), on the calling
// thread. Icons the phone cannot give are left out.
void readIconPNGData(const std::function<std::optional<QByteArray>(const QString &bundleId)> &fetch,
    const QStringList &bundleIds, int batchSize, const IconDelivery &deliver);
// Opens the phone and its springboard and reads the icons in batches of 8;
// delivers nothing when either cannot be opened.
void defaultFetchIcons(const QString &udid, const QStringList &bundleIds, const IconDelivery &deliver);

// The phone's "ProhibitAppDelete" restriction; none when the phone or the
// session cannot be opened, or the value is missing or not a Boolean.
std::optional<bool> isAppDeletionProhibited(const QString &udid);

// Returns once the phone has said the app is gone. Errors: ConnectionFailed,
// UninstallFailed (any refusal of the installation service, a connection
// that broke or a phone silent for 60 s before it finished).
RemoveResult uninstallApp(const QString &udid, const QString &bundleId);

// ---- Phone-free steps --------------------------------------------------

std::optional<InstalledApp> makeInstalledApp(
    const QVariantMap &app, const QHash<QString, QString> &displayNames, const QHash<QString, QDateTime> &modDates);
// The app's "iTunesMetadata": a property list in bytes or a dictionary;
// anything else, or bytes that are no dictionary, give an empty one.
QVariantMap readITunesMetadata(const QVariantMap &app);
// A date as it is, or an ISO 8601 text with date, time and zone.
std::optional<QDateTime> parseMetadataDate(const QVariant &value);
std::optional<QString> nonEmptyString(const QString &key, const QVariantMap &map);
// Collect "displayName" and "iconModDate" by bundle identifier from every
// icon of an icon state, on every page and inside folders.
void iconDisplayNames(const QVariant &node, QHash<QString, QString> &names);
void iconModDates(const QVariant &node, QHash<QString, QDateTime> &dates);
QHash<QString, AppSizes> readDiskUsage(const QList<QVariantMap> &apps);

} // namespace Qivo::AppManager
