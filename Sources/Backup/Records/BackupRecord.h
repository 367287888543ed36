// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// One stored backup found in the backup folder; built only by the folder scan.
struct BackupRecord
{
    QString id; // the backup's folder name: the UDID, or a preserved copy's name
    QString udid; // the phone it was made of, from its Info.plist
    // When it was made; the distant past when nothing says, and always for an
    // incomplete folder: the phone dates Status.plist at the start of a run,
    // so a run that never finished must not date the folder.
    QDateTime date;
    QString path; // its folder
    qint64 sizeBytes = 0; // all its files, as the scan counted them
    // Its bytes not already counted in a record the scan read before it: a
    // kept copy shares its unchanged files with the live backup by hard
    // link, and a total counts each of them once. None: all of sizeBytes.
    std::optional<qint64> uniqueBytes = std::nullopt;
    bool isEncrypted = false; // opening needs the keybag and a password
    // A run finished it and it passes the completeness check; an incomplete
    // folder is listed but is never a phone's latest backup.
    bool isComplete = true;
    std::optional<QString> deviceName = std::nullopt;
    std::optional<QString> productVersion = std::nullopt; // the phone's system at backup time
    std::optional<QString> productType = std::nullopt; // the model identifier
    // The file that makes it a damaged backup (Info.plist, Status.plist,
    // Manifest.plist, Manifest.db); a damaged backup is never complete.
    std::optional<QString> damagedFile = std::nullopt;
    // Why that file cannot be read, when the property-list gate refused it.
    PlistFault damageCause = PlistFault::None;
    // The entry of the backup folder is a symbolic link to a folder: listed
    // so the page can say so, never complete, never read or written through.
    bool isLink = false;
    bool operator==(const BackupRecord &) const = default;
};

// The date of a backup nothing dates: it sorts after every dated one.
QDateTime distantPast();

// The key of a record's cached size breakdown: its path, "|", and its date as
// seconds since 1970 in the shortest double text (a whole number keeps ".0"),
// so a folder rewritten by a new backup gets a new key.
QString breakdownKey(const BackupRecord &record);

// The shortest decimal text that reads back as the same double; a whole
// number keeps a point and a zero ("42.0").
QString shortestDoubleText(double value);

// The newest complete backup of the phone `udid` in a list; an incomplete
// folder is never one.
std::optional<BackupRecord> latestCompleteBackup(const QList<BackupRecord> &records, const QString &udid);

} // namespace Qivo
