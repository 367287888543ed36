#include "Backup/Service/BackupFolderScan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Qivo {

std::optional<BackupRecord> readRecord(
    const QString &entry, const BackupFolderReaders &readers, VolumeFacts::SeenFiles *seen)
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
    record.isComplete = !readers.isComplete || readers.isComplete(entry);
    record.date = record.isComplete && metadata->date.isValid() ? metadata->date : distantPast();
    record.path = entry;
    if (readers.countedSize) {
        VolumeFacts::SeenFiles own;
        const auto [all, unique] = readers.countedSize(entry, seen ? *seen : own);
        record.sizeBytes = all;
        record.uniqueBytes = unique;
    } else {
        record.sizeBytes = readers.folderSize ? readers.folderSize(entry) : 0;
    }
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
    VolumeFacts::SeenFiles seen;
    for (const QString &name : names) {
        if (std::optional<BackupRecord> record = readRecord(directory.filePath(name), readers, &seen))
            records.append(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(), [](const BackupRecord &a, const BackupRecord &b) {
        if (a.isComplete != b.isComplete)
            return a.isComplete;
        return a.date > b.date;
    });
    return records;
}

} // namespace Qivo
