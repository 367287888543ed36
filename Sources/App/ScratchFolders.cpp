// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/ScratchFolders.h"

#include "Backup/Archive/BackupArchive.h"
#include "Platform/Files/PrivateFolders.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

// Starts the purge on the thread pool once the lock is held; without the lock the caller gets a
// finished future and nothing is purged.
QFuture<void> startScratchPurge(InstanceLock &lock, const QString &folder, const QDateTime &launchTime)
{
    if (!lock.tryLock())
        return QtFuture::makeReadyFuture();
    // Captured by value, since the job may outlast the caller's arguments.
    return QtConcurrent::run([folder, launchTime] {
        if (!folder.isEmpty())
            BackupArchive::purgeScratchFolders(folder, launchTime);
    });
}

} // namespace Qivo
