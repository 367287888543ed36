#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Qivo {

// One stored backup found in the backup folder; built only by the folder scan.
struct BackupRecord
{
    QString id; // the backup's folder name: the UDID, or a preserved copy's name
    QString udid; // the phone it was made of, from its Info.plist
    QDateTime date; // when it was made; the distant past when nothing says
    QString path; // its folder
    qint64 sizeBytes = 0; // all its files, as the scan counted them
    bool isEncrypted = false; // opening needs the keybag and a password
    std::optional<QString> deviceName = std::nullopt;
    std::optional<QString> productVersion = std::nullopt; // the phone's system at backup time
    std::optional<QString> productType = std::nullopt; // the model identifier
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

} // namespace Qivo
