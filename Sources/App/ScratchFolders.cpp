#include "App/ScratchFolders.h"

#include "Backup/Archive/BackupArchive.h"
#include "Platform/Files/PrivateFolders.h"
#include "Previews/AirDropSender.h"

#include <QDir>

#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

QFuture<void> startScratchPurge(InstanceLock &lock, const QString &folder, const QDateTime &launchTime)
{
    if (!lock.tryLock())
        return QtFuture::makeReadyFuture();
    return QtConcurrent::run([folder, launchTime] {
        if (!folder.isEmpty())
            BackupArchive::purgeScratchFolders(folder, launchTime);
        // A run that ended mid-send left copies of the person's photos there.
        AirDropSender::removeStaleStaging(QDir::tempPath());
    });
}

} // namespace Qivo
