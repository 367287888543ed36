// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Qivo {

// One app the user installed on the phone, as the installation service and
// the springboard's icon state describe it. `id`, `name` and `version` are
// fixed once built; the apps model fills the sizes and the icon later.
struct InstalledApp
{
    QString id; // bundle identifier
    QString name;
    std::optional<QString> version;
    std::optional<qint64> appBytes; // the app itself
    std::optional<qint64> dataBytes; // its documents and data
    bool sharesFiles = false; // its Documents folder is open to the computer
    std::optional<QByteArray> iconData; // PNG of the home-screen icon
    std::optional<QString> developer;
    std::optional<QString> category; // the store's category name
    std::optional<qint64> genreID; // the store's category number
    std::optional<QDateTime> updatedAt; // last install or update on the phone
    std::optional<QDateTime> firstDownloadedAt;
    bool isFromAppStore = false;
    std::optional<QString> build;
    std::optional<QString> minimumOS;
    std::optional<QString> sdk; // the system SDK it was built with
    std::optional<QString> account;
    std::optional<QString> storefront; // store country, upper case

    // Built for a system before 18: the first piece of `sdk` (split at ".",
    // empty pieces dropped) is a decimal number below 18. False without an
    // `sdk` or when that piece is no number.
    bool isStale() const;
    // appBytes plus dataBytes, an unknown one counting 0.
    qint64 totalBytes() const { return appBytes.value_or(0) + dataBytes.value_or(0); }

    bool operator==(const InstalledApp &) const = default;
};

// The disk usage of one app, as the installation service reports it.
struct AppSizes
{
    std::optional<qint64> app; // "StaticDiskUsage"
    std::optional<qint64> data; // "DynamicDiskUsage"
    bool operator==(const AppSizes &) const = default;
};

// Why a device operation on the phone's apps failed.
enum class AppManagerError {
    ConnectionFailed, // the phone or the installation service could not be opened
    BrowseFailed, // the installation service gave no app list
    UninstallFailed, // the installation service refused or failed the uninstall
};

// A failed device operation with the cause the phone or its link gave, so
// the page can say why and not only that it failed.
struct AppManagerFailure
{
    AppManagerError kind;
    DeviceError cause;

    bool operator==(const AppManagerFailure &) const = default;
};

} // namespace Qivo
