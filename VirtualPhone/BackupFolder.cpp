// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolder.h"

#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

namespace VirtualPhone {

namespace {

// Writes a whole backup to a directory: the stored files first, then the manifest database and the
// property lists. One optional set of keys is made up front and the same pointer goes to each
// writer that needs it, so files and manifests agree. The first failed step ends the run with
// nullopt, and what was written by then stays on disk.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

std::optional<QList<BackupEntry>> writeBackupFolder(const BackupContent &content, const QString &folder,
    const QString &udid, const std::optional<QString> &password, const BackupFolderOptions &options)
{
    if (!QDir().mkpath(folder))
        return std::nullopt;
    std::optional<BackupEncryption> encryption;
    // An empty password still asks for encryption; only an absent one leaves the pointer below
    // null, which means plain.
    if (password)
        encryption
            = makeBackupEncryption(*password, options.iterations, options.dataProtectionIterations, options.seed);
    const BackupEncryption *keys = encryption ? &*encryption : nullptr;

    QList<BackupEntry> entries = content.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        BackupEntry &entry = entries[i];
        // Entries with other flags get no file of their own but stay in the list for the manifest,
        // and they still count in the index i.
        if (entry.flags != 1)
            continue;
        // A file id starting with "ab" is stored in the subfolder "ab" under its full id.
        const QString stored = folder + QLatin1Char('/') + entry.fileId.left(2);
        if (!QDir().mkpath(stored)
            || !writeFile(stored + QLatin1Char('/') + entry.fileId, content.storedBytes(entry, keys, quint32(i))))
            return std::nullopt;
    }
    const QVariantMap lockdown {
        { QStringLiteral("UniqueDeviceID"), udid },
        { QStringLiteral("DeviceName"), options.deviceName },
        { QStringLiteral("ProductVersion"), options.productVersion },
        { QStringLiteral("ProductType"), options.productType },
    };
    const QVariantMap info {
        { QStringLiteral("Target Identifier"), udid },
        { QStringLiteral("Unique Identifier"), udid },
        { QStringLiteral("Device Name"), options.deviceName },
        { QStringLiteral("Product Version"), options.productVersion },
        { QStringLiteral("Product Type"), options.productType },
        { QStringLiteral("Last Backup Date"), options.date },
    };
    // This must follow the loop: storedBytes() gets each entry writable, and the database is made
    // from that same list.
    if (!writeFile(folder + QStringLiteral("/Manifest.db"), content.manifestDb(entries, keys))
        || !writeFile(
            folder + QStringLiteral("/Manifest.plist"), BackupContent::manifestPlist(lockdown, options.date, keys))
        || !writeFile(folder + QStringLiteral("/Status.plist"),
            BackupContent::statusPlist(QStringLiteral("finished"), options.date, true))
        || !writeFile(folder + QStringLiteral("/Info.plist"), Plist::fromVariant(info).toXml()))
        return std::nullopt;
    return entries;
}

} // namespace VirtualPhone
