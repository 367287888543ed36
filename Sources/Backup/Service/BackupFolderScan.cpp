#include "Backup/Service/BackupFolderScan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Qivo {

std::optional<BackupRecord> readRecord(const QString &entry, const BackupFolderReaders &readers)
{
    const QFileInfo info(entry);
    if (info.isSymLink() || !info.isDir() || !readers.readMetadata)
        return std::nullopt;
    const std::optional<BackupFolderMetadata> metadata = readers.readMetadata(entry);
    if (!metadata)
        return std::nullopt;
    BackupRecord record;
    record.id = info.fileName();
    record.udid = metadata->udid;
    record.date = metadata->date.isValid() ? metadata->date : distantPast();
    record.path = entry;
    record.sizeBytes = readers.folderSize ? readers.folderSize(entry) : 0;
    record.isEncrypted = readers.isEncrypted && readers.isEncrypted(entry);
    record.deviceName = metadata->deviceName;
    record.productVersion = metadata->productVersion;
    record.productType = metadata->productType;
    return record;
}

QList<BackupRecord> scanBackupFolder(const QString &folder, const BackupFolderReaders &readers)
{
    // Staging folders of preserved copies start with "." and are skipped with
    // every other hidden entry.
    const QDir directory(folder);
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QList<BackupRecord> records;
    for (const QString &name : names) {
        if (std::optional<BackupRecord> record = readRecord(directory.filePath(name), readers))
            records.append(std::move(*record));
    }
    std::stable_sort(
        records.begin(), records.end(), [](const BackupRecord &a, const BackupRecord &b) { return a.date > b.date; });
    return records;
}

} // namespace Qivo
