// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupServiceState.h"
#include "Phone.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

// What a restore meets on the phone besides the backup service's transfer:
// Find My, which a host checks before it offers a restore; how the phone
// paces a backup's files over its messages; and the phone taking the
// restored backup's files as its own content.
namespace VirtualPhone {

void Phone::setFindMy(FindMy state)
{
    const QString domain = QStringLiteral("com.apple.fmip");
    const QString key = QStringLiteral("IsAssociated");
    std::lock_guard lock(m_mutex);
    switch (state) {
    case FindMy::On:
        m_values[domain].insert(key, true);
        break;
    case FindMy::Off:
        m_values[domain].insert(key, false);
        break;
    case FindMy::NotBoolean:
        // A faulty or future phone: the answer is a number, not a Boolean.
        m_values[domain].insert(key, 1);
        break;
    case FindMy::Missing:
        m_values[domain].remove(key);
        break;
    }
}

void Phone::setBackupFilesPerMessage(int files)
{
    std::lock_guard lock(m_mutex);
    m_backup->filesPerMessage = std::max(1, files);
}

std::map<QString, QByteArray> Phone::backupFiles() const
{
    followLiveState();
    std::lock_guard lock(m_backup->contentMutex);
    std::map<QString, QByteArray> files;
    for (const BackupEntry &entry : m_backup->content.entries()) {
        if (entry.flags == 1)
            files[entry.domain + u'/' + entry.relativePath] = m_backup->content.data(entry);
    }
    return files;
}

void applyRestoredBackup(BackupContent &content, const RestoredBackup &restored)
{
    QSet<std::pair<QString, QString>> kept;
    for (const BackupEntry &entry : restored.entries) {
        if (entry.flags != 1)
            continue;
        // A file of the backup is never one "not restored": when the host
        // could not send it, the phone keeps its own copy rather than lose both.
        kept.insert({ entry.domain, entry.relativePath });
        const auto stored = restored.files.find(restored.storedPath(entry.fileId));
        if (stored == restored.files.end())
            continue; // the host did not have it: the phone keeps what it had
        QByteArray bytes = stored->second;
        if (restored.keybag) {
            const auto key = BackupCrypto::unwrapFileKey(*restored.keybag, entry.encryptionKey);
            const auto plain = key ? BackupCrypto::decrypt(*key, bytes) : std::nullopt;
            if (!plain)
                continue;
            bytes = *plain;
        }
        content.restoreFile(entry.domain, entry.relativePath, bytes, entry.modified, entry.birth);
    }
    if (!restored.removeOthers)
        return;
    // Asked to remove what is not restored, the phone drops its own files
    // that the backup does not hold.
    for (const BackupEntry &entry : content.entries()) {
        if (entry.flags == 1 && !kept.contains({ entry.domain, entry.relativePath }))
            content.removeFile(entry.domain, entry.relativePath);
    }
}

} // namespace VirtualPhone
