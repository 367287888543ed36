#include "App/ScratchFolders.h"

#include "App/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

namespace {

bool isScratchName(const QString &name)
{
    static const QString prefix = QStringLiteral("qivo-backup-");
    if (!name.startsWith(prefix))
        return false;
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(QStringView(name).mid(prefix.size())).hasMatch();
}

QDateTime creationTime(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

} // namespace

void purgeScratchFolders(const QString &folder, const QDateTime &before)
{
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!isScratchName(entry.fileName()) || entry.isSymLink())
            continue;
        const QDateTime created = creationTime(entry);
        if (!created.isValid() || created >= before)
            continue;
        // removeRecursively deletes links inside without following them.
        if (entry.isDir())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

QFuture<void> startScratchPurge(InstanceLock &lock, const QString &folder, const QDateTime &launchTime)
{
    if (folder.isEmpty() || !lock.tryLock())
        return QtFuture::makeReadyFuture();
    return QtConcurrent::run([folder, launchTime] { purgeScratchFolders(folder, launchTime); });
}

} // namespace Qivo
