// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transfer/TransferJobList.h"
#include "Transfer/TransferTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

namespace FileConduit {
class KeptSession;
}

class TransferBrowser;

// The serial queue of uploads and downloads: one copy at a time in list
// order, cancel and retry, the export of the browser's selection under free
// names, and the ledger's bytes. Main thread only; the copies run in the
// injected copiers, whose results come back here and are dropped when the
// job's phone or session has gone.
class TransferQueue : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer page model owns its queue.")
    Q_PROPERTY(Qivo::TransferJobList *jobs READ jobList CONSTANT)

public:
    // How long a folder copy runs before its time left is told.
    static constexpr qint64 rateKnownAfterMs = 3000;

    struct Environment
    {
        // The application's gate: one device operation at a time; empty: open.
        std::function<bool()> canStartOperation;
        // Bytes that reached the phone or the computer, for the ledger; empty:
        // not recorded.
        std::function<void(qint64 bytes, const QString &udid)> recordTransfer;
        // Empty: the file conduit's, sharing one session while the queue runs.
        TransferDownloader download;
        TransferUploader upload;
        // Shows a computer file in the file manager; empty: the desktop's.
        std::function<void(const QString &path)> reveal;
        // Monotonic milliseconds, for a folder's time left; empty: the
        // system's steady clock.
        std::function<qint64()> nowMs;
    };

    // `jobHooks` go to the job list: what it asks of the page.
    TransferQueue(TransferBrowser *browser, Environment environment, TransferJobList::Hooks jobHooks, QObject *parent);
    ~TransferQueue() override;

    // As made: the copiers and reveal filled.
    const Environment &environment() const { return m_env; }
    bool canStartOperation() const { return !m_env.canStartOperation || m_env.canStartOperation(); }
    // The copier of a phone file, the queue's session shared while it runs.
    QFuture<TransferCopyResult> download(const QString &udid, const TransferSource &source, const QString &phonePath,
        bool isDirectory, const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
        TransferProgress progress, TransferFolderProgress folderProgress = {}) const
    {
        return m_env.download(
            udid, source, phonePath, isDirectory, destination, std::move(cancellation), progress, folderProgress);
    }

    // ---- State --------------------------------------------------------------
    bool isProcessingQueue() const { return m_isProcessingQueue; }
    void setProcessingQueue(bool processing);
    const QList<TransferJob> &jobs() const { return m_jobs->jobs(); }
    TransferJobList *jobList() const { return m_jobs; }
    int activeJobCount() const { return m_jobs->activeCount(); }
    const QHash<QUuid, std::shared_ptr<TransferCancellation>> &cancellations() const { return m_cancellations; }
    const std::optional<QUrl> &lastExportDirectory() const { return m_lastExportDirectory; }

    // ---- Jobs ---------------------------------------------------------------
    void appendJob(const TransferJob &job);
    void cancelJob(const QUuid &id);
    bool canRetry(const TransferJob &job, const QString &udid) const;
    void retryJob(const TransferJob &job, const QString &udid);
    // Each local file (or folder) becomes an upload into the open folder.
    void enqueueUploads(const QList<QUrl> &urls, const QString &udid);
    void exportSelection(const QUrl &destination, const QString &udid, const std::optional<QUuid> &session);
    QFuture<void> processQueue();
    // The row's one button: cancel, retry or reveal, as the row's job stands.
    void runActionAt(int row, const QString &udid);
    // The application's gate may have opened: queued jobs that a closed
    // gate held back start now.
    void gateMayHaveOpened();

Q_SIGNALS:
    void isProcessingQueueChanged();
    void jobsChanged();
    void lastExportDirectoryChanged();

private:
    void updateJobProgress(const QUuid &id, qint64 completed);
    void updateFolderTally(const QUuid &id, const FolderTally &tally);
    void cancelJobsOfOldSessions();
    void runJob(int row);
    void finishJob(const TransferJob &job, const TransferCopyResult &result, std::function<void()> next);
    void continueQueue();
    void finishQueue();
    QString freeDownloadPath(const QString &folder, const QString &name, const QSet<QString> &reserved) const;

    Environment m_env;
    TransferBrowser *m_browser;
    TransferJobList *m_jobs;
    bool m_isProcessingQueue = false;
    QHash<QUuid, std::shared_ptr<TransferCancellation>> m_cancellations;
    std::optional<QUrl> m_lastExportDirectory;
    QList<std::shared_ptr<QPromise<void>>> m_queueWaiters;
    std::shared_ptr<FileConduit::KeptSession> m_runSession; // while the queue runs
};

} // namespace Qivo
