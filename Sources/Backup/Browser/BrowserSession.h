// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserTask.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>

namespace Qivo {

// What the browser has open: the archive of the shown backup, its counts
// kind by kind, and the tasks that read it. Every asynchronous step of the
// browser's parts carries the session id it started under and is dropped
// once renew() has begun a new one. The archive is closed only after every
// reader task that might still read it has ended; awaitClosing() waits for
// those closes. Owned by the browser model; main thread only.
class BrowserSession : public QObject
{
    Q_OBJECT

public:
    explicit BrowserSession(QObject *parent = nullptr);
    ~BrowserSession() override;

    QUuid id() const { return m_id; }
    const std::shared_ptr<BackupArchive> &archive() const { return m_archive; }
    void setArchive(std::shared_ptr<BackupArchive> archive);

    const QHash<BackupContentKind, qint64> &counts() const { return m_counts; }
    // The kinds in the order they were counted.
    const QList<BackupContentKind> &countOrder() const { return m_countOrder; }
    void addCount(BackupContentKind kind, qint64 count);

    // A task the close waits for before it closes the archive. `operation`
    // starts it at once.
    BrowserTaskPtr trackReaderTask(const std::function<void(const BrowserTaskPtr &)> &operation);
    static void cancel(const BrowserTaskPtr &task);
    // Cancels every reader task and hands back their ends.
    QList<QFuture<void>> cancelReaders();
    // A new session id; the counts cleared; the archive handed back, no
    // longer held.
    std::shared_ptr<BackupArchive> renew();
    // Closes `archive` (none: nothing to close) once every one of `readers`
    // has ended.
    void closeAfter(const QList<QFuture<void>> &readers, std::shared_ptr<BackupArchive> archive);
    // Finishes once every close begun so far has released its archive.
    QFuture<void> awaitClosing();

    // The archives a kind export reads: the application's gates stay shut
    // while any does.
    const QSet<QUuid> &activeArchiveIDs() const { return m_activeArchiveIDs; }
    void setArchiveActive(const QUuid &archiveID, bool active);

    int readerTaskCount() const { return int(m_readerTasks.size()); }
    int closingTaskCount() const { return int(m_closingTasks.size()); }

Q_SIGNALS:
    void archiveChanged();
    void countsChanged();
    void activeArchiveIDsChanged();
    void readerTasksChanged();
    void closingTasksChanged();

private:
    struct TaskEntry
    {
        BrowserTaskPtr task;
        QFuture<void> done;
    };

    QUuid m_id = QUuid::createUuid();
    std::shared_ptr<BackupArchive> m_archive;
    QHash<BackupContentKind, qint64> m_counts;
    QList<BackupContentKind> m_countOrder;
    QSet<QUuid> m_activeArchiveIDs;
    QHash<QUuid, TaskEntry> m_readerTasks;
    QHash<QUuid, QFuture<void>> m_closingTasks;
};

} // namespace Qivo
