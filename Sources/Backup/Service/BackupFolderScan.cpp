// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupFolderScan.h"

#include "Backup/Service/BackupPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Qivo {

namespace {

// The phone a folder's name gives ("UDID" or "UDID-…" for a kept copy), or
// the name itself, for a folder whose own files cannot say.
QString udidOfName(const QString &name)
{
    // The whole name goes first, since a valid UDID may itself contain a dash.
    if (isValidUDID(name))
        return name;
    // Tries ever longer prefixes: "A-B-C" is tested as "A", then "A-B". A dash at position 0 ends
    // the search at once.
    for (qsizetype dash = name.indexOf(u'-'); dash > 0; dash = name.indexOf(u'-', dash + 1)) {
        if (isValidUDID(QStringView(name).left(dash)))
            return name.left(dash);
    }
    return name;
}

} // namespace

std::optional<BackupRecord> readRecord(
    const QString &entry, const BackupFolderReaders &readers, VolumeFacts::SeenFiles *seen)
{
    const QFileInfo info(entry);
    // isDir() follows links, so a link to a folder gets past this test while a dangling one gives
    // none.
    if (!info.isDir() || !readers.readMetadata)
        return std::nullopt;
    // Must come before the readers are called, or they would read what lies behind the link.
    if (info.isSymLink()) {
        BackupRecord link;
        link.id = info.fileName();
        link.udid = udidOfName(link.id);
        link.path = entry;
        link.isComplete = false;
        link.date = distantPast();
        link.isLink = true;
        return link;
    }
    const std::optional<BackupFolderMetadata> metadata = readers.readMetadata(entry);
    const std::optional<BackupIntegrity::Damage> damaged = readers.damage ? readers.damage(entry) : std::nullopt;
    if (!metadata && !damaged)
        return std::nullopt;
    BackupRecord record;
    record.id = info.fileName();
    record.udid = metadata ? metadata->udid : udidOfName(record.id);
    if (damaged) {
        record.damagedFile = damaged->file;
        record.damageCause = damaged->cause;
    }
    record.isComplete = !damaged && (!readers.isComplete || readers.isComplete(entry));
    // A complete record is undamaged, and the return above then guarantees metadata; testing
    // isComplete first keeps the dereference valid.
    record.date = record.isComplete && metadata->date.isValid() ? metadata->date : distantPast();
    record.path = entry;
    if (readers.countedSize) {
        // Without a shared set, only repeated inodes within this one folder are left out of
        // uniqueBytes.
        VolumeFacts::SeenFiles own;
        const auto [all, unique] = readers.countedSize(entry, seen ? *seen : own);
        record.sizeBytes = all;
        record.uniqueBytes = unique;
    } else {
        record.sizeBytes = readers.folderSize ? readers.folderSize(entry) : 0;
    }
    record.isEncrypted = readers.isEncrypted && readers.isEncrypted(entry);
    if (metadata) {
        record.deviceName = metadata->deviceName;
        record.productVersion = metadata->productVersion;
        record.productType = metadata->productType;
    }
    return record;
}

QList<BackupRecord> scanBackupFolder(const QString &folder, const BackupFolderReaders &readers)
{
    // Staging folders of preserved copies start with "." and are skipped with
    // every other hidden entry.
    const QDir directory(folder);
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    QList<BackupRecord> records;
    // Shared by the whole scan: a 5 MB file hard-linked into two backups adds 5 MB to both sizes,
    // but to uniqueBytes only of the one listed first.
    VolumeFacts::SeenFiles seen;
    for (const QString &name : names) {
        if (std::optional<BackupRecord> record = readRecord(directory.filePath(name), readers, &seen))
            records.append(std::move(*record));
    }
    // readRecord() dates every incomplete record to the distant past, so those tie and stay in
    // listing order.
    std::stable_sort(records.begin(), records.end(), [](const BackupRecord &a, const BackupRecord &b) {
        if (a.isComplete != b.isComplete)
            return a.isComplete;
        return a.date > b.date;
    });
    return records;
}

} // namespace Qivo
