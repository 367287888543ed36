// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Backup folders on this computer in the layout the engine writes, built
// from property-list dictionaries so each test states only what it changes.
#include "DeviceServices/PropertyListBridge.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <plist/plist.h>

#include <gtest/gtest.h>

namespace QivoTest {

inline const QString phoneUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");

inline QDateTime utc(int year, int month, int day, int hour = 12)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// Writes `value` as an XML (or binary) property list.
inline void writePlist(const QString &path, const QVariant &value, bool binary = false)
{
    plist_t node = Qivo::foundationToPlist(value);
    ASSERT_NE(node, nullptr) << path.toStdString();
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    plist_free(node);
    writeFile(path, QByteArray(bytes, qsizetype(length)));
    free(bytes);
}

inline QVariantMap infoPlist(const QString &udid, const QDateTime &lastBackup = utc(2026, 3, 1))
{
    return { { QStringLiteral("Target Identifier"), udid }, { QStringLiteral("Unique Identifier"), udid },
        { QStringLiteral("Device Name"), QStringLiteral("Ada's phone") },
        { QStringLiteral("Product Version"), QStringLiteral("17.5.1") },
        { QStringLiteral("Product Type"), QStringLiteral("iPhone16,1") },
        { QStringLiteral("Last Backup Date"), lastBackup } };
}

inline QVariantMap statusPlist(const QDateTime &date)
{
    return { { QStringLiteral("SnapshotState"), QStringLiteral("finished") }, { QStringLiteral("Date"), date },
        { QStringLiteral("IsFullBackup"), false } };
}

// A complete backup of `udid` dated `date`, with a file in a nested folder.
// The header of an SQLite database and nothing else: what the scan checks of
// a Manifest.db (its magic, and a page count of 0 that claims no length).
inline QByteArray manifestDbStandIn()
{
    QByteArray bytes = QByteArrayLiteral("SQLite format 3\0") + QByteArray(84, '\0') + QByteArrayLiteral("stand-in");
    bytes[16] = char(0x10); // 4096-byte pages
    return bytes;
}

inline void writeCompleteBackup(const QString &folder, const QString &udid, const QDateTime &date)
{
    writePlist(folder + QStringLiteral("/Info.plist"), infoPlist(udid));
    writePlist(folder + QStringLiteral("/Status.plist"), statusPlist(date));
    writePlist(folder + QStringLiteral("/Manifest.plist"), QVariantMap { { QStringLiteral("IsEncrypted"), false } });
    writeFile(folder + QStringLiteral("/Manifest.db"), manifestDbStandIn());
    writeFile(folder + QStringLiteral("/ab/ab12cd34"), patternBytes(10000));
}

} // namespace QivoTest
