// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/QmlValue.h"

#include <QObject>
#include <QVariantMap>

#include <optional>

namespace Qivo {

// Used storage split into its parts; every field in bytes and never negative.
struct StorageBreakdown
{
    std::optional<qint64> apps;
    qint64 system = 0;
    qint64 other = 0;
    std::optional<qint64> photos;

    bool operator==(const StorageBreakdown &) const = default;
};

// The phone's storage in bytes.
struct StorageInfo
{
    Q_GADGET
    Q_PROPERTY(qint64 totalBytes MEMBER totalBytes)
    Q_PROPERTY(qint64 usedBytes MEMBER usedBytes)
    Q_PROPERTY(QVariant systemBytes READ systemBytesValue)
    Q_PROPERTY(QVariant photoBytes READ photoBytesValue)
public:
    qint64 totalBytes = 0;
    qint64 usedBytes = 0; // 0...totalBytes when built from the disk-usage figures
    std::optional<qint64> systemBytes; // space the system takes outside the data volume
    std::optional<qint64> photoBytes; // filled later by the photo-usage read

    bool operator==(const StorageInfo &) const = default;

    // Builds the record from the "com.apple.disk_usage" dictionary. None when
    // "TotalDiskCapacity" is not a whole number, or when neither
    // "AmountDataAvailable" nor "TotalDataAvailable" is. Purgeable bytes are
    // added to "AmountDataAvailable" only when known and not negative.
    static std::optional<StorageInfo> fromDiskUsage(const QVariantMap &diskUsage,
        std::optional<qint64> purgeableBytes = std::nullopt, std::optional<qint64> photoBytes = std::nullopt);

    // Splits the used bytes into system, apps, photos and other: system first,
    // then apps, then photos take what is left; other is the rest.
    StorageBreakdown breakdown(std::optional<qint64> appBytes, std::optional<qint64> photoBytes) const;

    QIVO_OPTIONAL_READ(systemBytes)
    QIVO_OPTIONAL_READ(photoBytes)
};

} // namespace Qivo
