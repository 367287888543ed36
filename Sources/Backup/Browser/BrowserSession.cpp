// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserSession.h"

#include "Backup/Browser/BrowserSteps.h"

namespace Qivo {

using BrowserSteps::onMainVoid;

// Holds the open archive and sees that it is closed only after its readers have ended. To leave a
// backup, the futures from cancelReaders() and the archive from renew() go together into
// closeAfter(). Entries of reader and closing tasks are removed by steps queued on the main
// thread, so the task counts drop a turn or more after the work ends.
BrowserSession::BrowserSession(QObject *parent)
    : QObject(parent)
{
}

BrowserSession::~BrowserSession()
{
    cancelReaders();
}

void BrowserSession::setArchive(std::shared_ptr<BackupArchive> archive)
{
    m_archive = std::move(archive);
    Q_EMIT archiveChanged();
}

void BrowserSession::addCount(BackupContentKind kind, qint64 count)
{
    m_counts.insert(kind, count);
    // Add a kind once per session: a second call would replace its count but list it twice here.
    m_countOrder.append(kind);
    Q_EMIT countsChanged();
}

BrowserTaskPtr BrowserSession::trackReaderTask(const std::function<void(const BrowserTaskPtr &)> &operation)
{
    const QUuid id = QUuid::createUuid();
    auto task = std::make_shared<BrowserTask>();
    m_readerTasks.insert(id, { task, task->done() });
    Q_EMIT readerTasksChanged();
    // Hooked up before the operation starts; a task that finishes at once is still removed, in a
    // later turn.
    onMainVoid(this, task->done(), [this, id] {
        if (m_readerTasks.remove(id) > 0)
            Q_EMIT readerTasksChanged();
    });
    operation(task);
    return task;
}

void BrowserSession::cancel(const BrowserTaskPtr &task)
{
    if (task)
        task->cancel();
}

QList<QFuture<void>> BrowserSession::cancelReaders()
{
    QList<QFuture<void>> readers;
    for (const TaskEntry &entry : std::as_const(m_readerTasks)) {
        // A cancel hook may finish its task here, but the entry's removal is queued, so the map
        // stays unchanged under this loop.
        entry.task->cancel();
        readers.append(entry.done);
    }
    return readers;
}

std::shared_ptr<BackupArchive> BrowserSession::renew()
{
    m_id = QUuid::createUuid();
    std::shared_ptr<BackupArchive> archive = std::exchange(m_archive, nullptr);
    Q_EMIT archiveChanged();
    if (!m_counts.isEmpty() || !m_countOrder.isEmpty()) {
        m_counts.clear();
        m_countOrder.clear();
        Q_EMIT countsChanged();
    }
    return archive;
}

void BrowserSession::closeAfter(const QList<QFuture<void>> &readers, std::shared_ptr<BackupArchive> archive)
{
    // Readers without an archive still get a closing entry, so awaitClosing() covers them too.
    if (readers.isEmpty() && !archive)
        return;
    const QUuid id = QUuid::createUuid();
    auto closing = std::make_shared<QPromise<void>>();
    closing->start();
    m_closingTasks.insert(id, closing->future());
    Q_EMIT closingTasksChanged();
    const auto finish = [this, id, closing] {
        closing->finish();
        if (m_closingTasks.remove(id) > 0)
            Q_EMIT closingTasksChanged();
    };
    // Cancelled readers finish their current read first.
    onMainVoid(this, allFinished(readers), [this, archive, finish] {
        if (!archive) {
            finish();
            return;
        }
        onMainVoid(this, archive->close(), [archive, finish] { finish(); });
    });
}

QFuture<void> BrowserSession::awaitClosing()
{
    return allFinished(m_closingTasks.values());
}

void BrowserSession::setArchiveActive(const QUuid &archiveID, bool active)
{
    const bool changed = active ? !m_activeArchiveIDs.contains(archiveID) : m_activeArchiveIDs.contains(archiveID);
    if (!changed)
        return;
    // Ids are not counted: after two calls with true, a single false clears the archive.
    if (active)
        m_activeArchiveIDs.insert(archiveID);
    else
        m_activeArchiveIDs.remove(archiveID);
    Q_EMIT activeArchiveIDsChanged();
}

} // namespace Qivo

#include "moc_BrowserSession.cpp"
