#pragma once

#include <QDateTime>
#include <QFuture>
#include <QString>

namespace Qivo {

class InstanceLock;

// Removes what earlier runs left in the scratch folder: every entry whose
// name is "qivo-backup-" followed by a UUID (36 characters, no braces), that
// is not a symbolic link, and that was created before `before` (its birth
// time where the file system keeps one, else its status-change time, which
// is never earlier). Links are never followed; failures are ignored.
void purgeScratchFolders(const QString &folder, const QDateTime &before);

// The purge of a launch, on a worker thread: only when this instance holds
// the instance lock (no other instance may still be using its scratch files).
QFuture<void> startScratchPurge(InstanceLock &lock, const QString &folder, const QDateTime &launchTime);

} // namespace Qivo
