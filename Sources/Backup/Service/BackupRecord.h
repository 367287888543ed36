#pragma once

#include <QDateTime>
#include <QString>

namespace Qivo {

// One stored backup found in the backup folder.
struct BackupRecord
{
    QString id; // the backup's folder name
    QString udid; // the phone it was made of
    QString path; // its folder
    QString deviceName;
    QDateTime date;
    bool isEncrypted = false; // opening needs the keybag and a password
    bool operator==(const BackupRecord &) const = default;
};

} // namespace Qivo
