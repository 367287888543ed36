// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// One installed app as the dashboard sizes it: its bundle identifier, the
// name shown and the two sizes the phone reported (either may be unknown).
struct AppSize
{
    QString id;
    QString name;
    std::optional<qint64> appBytes;
    std::optional<qint64> dataBytes;

    // Both sizes added up, an unknown one counting 0.
    qint64 total() const { return appBytes.value_or(0) + dataBytes.value_or(0); }
    bool operator==(const AppSize &) const = default;
};

// What the apps model holds at one moment, as far as the dashboard reads it.
struct AppsSnapshot
{
    std::optional<QString> currentUDID; // the phone whose apps these are
    QList<AppSize> apps; // in the model's order
    bool sizesLoaded = false;
    bool failed = false; // the last load of the list failed

    // The apps of `udid` once their sizes are known and the list is not
    // empty; none otherwise.
    std::optional<QList<AppSize>> sizedApps(const QString &udid) const
    {
        if (currentUDID != udid || !sizesLoaded || apps.isEmpty())
            return std::nullopt;
        return apps;
    }
    // The list when it belongs to `udid` and is not empty.
    std::optional<QList<AppSize>> listFor(const QString &udid) const
    {
        if (currentUDID != udid || apps.isEmpty())
            return std::nullopt;
        return apps;
    }
    qint64 totalBytes() const
    {
        qint64 sum = 0;
        for (const AppSize &app : apps)
            sum += app.total();
        return sum;
    }
    bool operator==(const AppsSnapshot &) const = default;
};

// The sized apps, largest total first; equal totals keep their order. At
// most `limit` remain.
QList<AppSize> largestApps(const QList<AppSize> &apps, qsizetype limit);

} // namespace Qivo
