// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferQueue.h"

#include "DeviceServices/FileConduit.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Workspace/FileManager.h"
#include "Transfer/TransferBrowser.h"
#include "Transfer/TransferFutures.h"
#include "Transfer/TransferLog.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace Qivo {

using TransferFutures::mainThreadPoster;
using TransferFutures::startedPromise;
using TransferFutures::whenDone;

namespace {

qint64 localTreeSize(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return 0;
    if (info.isFile())
        return info.size();
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool localExists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

TransferQueue::TransferQueue(
    TransferBrowser *browser, Environment environment, TransferJobList::Hooks jobHooks, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_browser(browser)
    , m_jobs(new TransferJobList(std::move(jobHooks), this))
{
    // While the queue runs, its copies share one file-service session.
    if (!m_env.download)
        m_env.download
            = [this](const QString &udid, const TransferSource &source, const QString &phonePath, bool isDirectory,
                  const QString &destination, std::shared_ptr<TransferCancellation> cancellation,
                  TransferProgress progress, TransferFolderProgress folderProgress) {
                  return FileConduit::download(udid, source, phonePath, isDirectory, destination, cancellation,
                      progress, m_runSession, folderProgress);
              };
    if (!m_env.upload)
        m_env.upload = [this](const QString &udid, const TransferSource &source, const QString &localPath,
                           const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation,
                           TransferProgress progress, TransferFolderProgress folderProgress) {
            return FileConduit::upload(
                udid, source, localPath, phoneFolder, cancellation, progress, m_runSession, folderProgress);
        };
    if (!m_env.reveal)
        m_env.reveal = [](const QString &path) { FileManager::reveal(path); };
    if (!m_env.nowMs) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        m_env.nowMs = [clock] { return clock->elapsed(); };
    }
    connect(browser, &TransferBrowser::sessionChanged, this, &TransferQueue::cancelJobsOfOldSessions);
}

TransferQueue::~TransferQueue() = default;

void TransferQueue::setProcessingQueue(bool processing)
{
    setIfChanged(this, m_isProcessingQueue, processing, &TransferQueue::isProcessingQueueChanged);
}

void TransferQueue::cancelJobsOfOldSessions()
{
    // Another phone: what runs stops, and nothing queued for the old one starts.
    for (const auto &flag : std::as_const(m_cancellations))
        flag->cancel();
    bool changed = false;
    for (int row = 0; row < m_jobs->rowCount(); ++row) {
        TransferJob job = m_jobs->at(row);
        if (!job.isActive())
            continue;
        job.status = TransferJobStatus::Cancelled;
        m_jobs->replace(row, job);
        changed = true;
    }
    if (changed)
        Q_EMIT jobsChanged();
    m_jobs->refreshRetry();
}

void TransferQueue::appendJob(const TransferJob &job)
{
    m_jobs->append(job);
    Q_EMIT jobsChanged();
}

void TransferQueue::cancelJob(const QUuid &id)
{
    const auto row = m_jobs->rowOf(id);
    if (!row)
        return;
    TransferJob job = m_jobs->at(*row);
    if (!job.isActive())
        return;
    if (const auto flag = m_cancellations.value(id))
        flag->cancel();
    job.status = TransferJobStatus::Cancelled;
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
}

bool TransferQueue::canRetry(const TransferJob &job, const QString &udid) const
{
    return job.udid == udid && m_browser->isLoaded(udid) && !m_cancellations.contains(job.id)
        && (job.status == TransferJobStatus::Failed || job.status == TransferJobStatus::Cancelled);
}

QString TransferQueue::freeDownloadPath(const QString &folder, const QString &name, const QSet<QString> &reserved) const
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    // A numbered name must still fit the folder's file system, or the copy
    // (and every retry of it) fails with "File name too long".
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    const int limitBytes = limit > 0 ? int(std::min<long>(limit, 4096)) : FileConduit::nameLimitBytes;
    QString candidate = base + name;
    for (int n = 2; localExists(candidate) || reserved.contains(candidate); ++n)
        candidate = base + FileConduit::numberedFileName(name, n, limitBytes);
    return candidate;
}

void TransferQueue::retryJob(const TransferJob &given, const QString &udid)
{
    if (!canStartOperation())
        return;
    if (!canRetry(given, udid))
        return;
    const auto row = m_jobs->rowOf(given.id);
    if (!row || m_cancellations.contains(given.id))
        return;
    TransferJob job = given;
    job.id = QUuid::createUuid();
    job.sessionID = m_browser->sessionID();
    job.completedBytes = 0;
    job.status = TransferJobStatus::Queued;
    job.failure.reset();
    if (job.direction == TransferDirection::IPhoneToMac) {
        // The first try may have left its name taken (by another copy, or
        // by the user since); the retry takes the next free one.
        QSet<QString> reserved;
        for (const TransferJob &other : m_jobs->jobs()) {
            if (other.direction == TransferDirection::IPhoneToMac && other.id != given.id)
                reserved.insert(other.destinationPath);
        }
        if (localExists(job.destinationPath) || reserved.contains(job.destinationPath))
            job.destinationPath
                = freeDownloadPath(QFileInfo(job.destinationPath).absolutePath(), job.fileName, reserved);
    }
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

void TransferQueue::enqueueUploads(const QList<QUrl> &urls, const QString &udid)
{
    if (!canStartOperation())
        return;
    if (!m_browser->isLoaded(udid))
        return;
    bool added = false;
    for (const QUrl &url : urls) {
        // Only files of this computer are uploaded; anything else would name
        // a path that is not the one the user chose.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        TransferJob job;
        job.direction = TransferDirection::MacToIPhone;
        job.udid = udid;
        job.sessionID = m_browser->sessionID();
        job.isDirectory = info.isDir();
        job.source = m_browser->source();
        job.fileName = info.fileName();
        job.sourcePath = path;
        job.destinationPath = m_browser->currentPath();
        job.totalBytes = job.isDirectory ? 0 : (info.exists() ? info.size() : 0);
        m_jobs->append(job);
        added = true;
    }
    if (!added)
        return;
    Q_EMIT jobsChanged();
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

void TransferQueue::exportSelection(const QUrl &destination, const QString &udid, const std::optional<QUuid> &session)
{
    if (!canStartOperation())
        return;
    if (!m_browser->isLoaded(udid))
        return;
    const QList<TransferItem> selection = m_browser->selectedItems();
    if (selection.isEmpty())
        return;
    if (session && *session != m_browser->sessionID())
        return;
    setIfChanged(this, m_lastExportDirectory, destination, &TransferQueue::lastExportDirectoryChanged);
    QSet<QString> reserved;
    for (const TransferJob &job : m_jobs->jobs()) {
        if (job.direction == TransferDirection::IPhoneToMac)
            reserved.insert(job.destinationPath);
    }
    const QString folder = destination.toLocalFile();
    bool added = false;
    for (const TransferItem &item : selection) {
        // A phone name that is not one plain component would leave the
        // chosen folder.
        if (!FileConduit::isValidEntryName(item.name)) {
            qCWarning(lcTransfer).noquote() << "not exported, the phone gave no valid name:" << item.path;
            continue;
        }
        const QString candidate = freeDownloadPath(folder, item.name, reserved);
        reserved.insert(candidate);
        TransferJob job;
        job.direction = TransferDirection::IPhoneToMac;
        job.udid = udid;
        job.sessionID = m_browser->sessionID();
        job.isDirectory = item.isDirectory;
        job.source = m_browser->source();
        job.fileName = item.name;
        job.sourcePath = item.path;
        job.destinationPath = candidate;
        job.totalBytes = item.isDirectory ? 0 : item.size;
        m_jobs->append(job);
        added = true;
    }
    if (!added)
        return;
    Q_EMIT jobsChanged();
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

QFuture<void> TransferQueue::processQueue()
{
    if (!canStartOperation())
        return QtFuture::makeReadyFuture();
    if (m_isProcessingQueue)
        return QtFuture::makeReadyFuture();
    setProcessingQueue(true);
    m_runSession = std::make_shared<FileConduit::KeptSession>();
    auto done = startedPromise();
    m_queueWaiters.append(done);
    continueQueue();
    return done->future();
}

void TransferQueue::finishQueue()
{
    // The last copy that holds it closes the run's session.
    m_runSession.reset();
    setProcessingQueue(false);
    const auto waiters = std::exchange(m_queueWaiters, {});
    for (const auto &waiter : waiters)
        waiter->finish();
}

void TransferQueue::continueQueue()
{
    for (;;) {
        const auto row = m_jobs->firstQueued();
        if (!row)
            return finishQueue();
        TransferJob job = m_jobs->at(*row);
        if (!m_browser->isLoaded(job.udid) || job.sessionID != m_browser->sessionID()) {
            job.status = TransferJobStatus::Cancelled;
            m_jobs->replace(*row, job);
            Q_EMIT jobsChanged();
            continue;
        }
        return runJob(*row);
    }
}

void TransferQueue::runJob(int row)
{
    TransferJob job = m_jobs->at(row);
    auto cancellation = std::make_shared<TransferCancellation>();
    m_cancellations.insert(job.id, cancellation);
    job.status = TransferJobStatus::Running;
    job.startedMs = m_env.nowMs();
    m_jobs->replace(row, job);
    m_jobs->refreshRetry();
    Q_EMIT jobsChanged();

    const auto post = mainThreadPoster();
    const QPointer<TransferQueue> self(this);
    const QUuid id = job.id;
    // A folder's bar follows its tally; the bytes of the file in hand alone
    // would run to the end once per file.
    TransferProgress progress;
    TransferFolderProgress folderProgress;
    if (job.isDirectory) {
        folderProgress = [post, self, id](const FolderTally &tally) {
            post([self, id, tally] {
                if (self)
                    self->updateFolderTally(id, tally);
            });
        };
    } else {
        progress = [post, self, id](qint64 done, qint64) {
            post([self, id, done] {
                if (self)
                    self->updateJobProgress(id, done);
            });
        };
    }
    const QFuture<TransferCopyResult> copy = job.direction == TransferDirection::IPhoneToMac
        ? m_env.download(job.udid, job.source, job.sourcePath, job.isDirectory, job.destinationPath, cancellation,
            progress, folderProgress)
        : m_env.upload(
            job.udid, job.source, job.sourcePath, job.destinationPath, cancellation, progress, folderProgress);
    whenDone(copy, this, unansweredCopy(),
        [this, job](const TransferCopyResult &result) { finishJob(job, result, [this] { continueQueue(); }); });
}

void TransferQueue::finishJob(const TransferJob &job, const TransferCopyResult &result, std::function<void()> next)
{
    const bool succeeded = result.ok();
    // A copy the conduit finished has arrived, whatever was asked of it
    // after its last chunk: it counts, and the folder is listed again.
    const bool relist = succeeded && job.direction == TransferDirection::MacToIPhone && m_browser->isLoaded(job.udid)
        && job.sessionID == m_browser->sessionID() && job.source == m_browser->source();
    const auto complete = [this, job, result, succeeded, next] {
        m_cancellations.remove(job.id);
        const auto row = m_jobs->rowOf(job.id);
        // The tally's last report came before the result, and a folder
        // that landed holds every file its walk found: its bytes are those
        // it counted, without walking the tree again here.
        const FolderTally tally = row ? m_jobs->at(*row).tally : job.tally;
        qint64 moved = job.totalBytes;
        if (succeeded && job.isDirectory)
            moved = tally.filesFound > 0
                ? std::max(tally.bytesFound, tally.bytesCopied)
                : localTreeSize(job.direction == TransferDirection::MacToIPhone ? job.sourcePath : job.destinationPath);
        if (succeeded && m_env.recordTransfer)
            m_env.recordTransfer(moved, job.udid);
        const char *what = job.direction == TransferDirection::MacToIPhone ? "upload" : "download";
        // A cancel is the user's own choice, not a failure to report.
        if (!succeeded && result.error().kind == DeviceError::Kind::Cancelled)
            qCDebug(lcTransfer).noquote() << what << "of" << job.fileName << "cancelled";
        else if (!succeeded)
            qCWarning(lcTransfer).noquote() << what << "of" << job.fileName << "failed:" << describe(result.error());
        if (row) {
            TransferJob current = m_jobs->at(*row);
            current.secondsLeft.reset();
            if (succeeded) {
                current.status = TransferJobStatus::Succeeded;
                current.landedPath = result.value();
                if (job.isDirectory) {
                    // Copied whole: every file it found arrived.
                    current.tally.filesCopied = current.tally.filesFound;
                    current.tally.bytesCopied = moved;
                    current.tally.inHandCopied = current.tally.inHandSize = 0;
                    current.completedBytes = current.totalBytes = current.tally.bytesCopied;
                } else {
                    current.completedBytes = job.totalBytes;
                }
            } else if (current.status == TransferJobStatus::Running) {
                current.status = TransferJobStatus::Failed;
                current.failure = result.error();
            }
            m_jobs->replace(*row, current);
        }
        m_jobs->refreshRetry();
        Q_EMIT jobsChanged();
        next();
    };
    // The queue does not wait for the listing: a listing asks the phone
    // about every entry of the folder (and at the media root walks it whole
    // for the folder sizes), far more than a small file's copy, so a run of
    // uploads into the folder shown lists it while it goes on, once at a
    // time, and once more at the end for what landed meanwhile.
    if (relist)
        m_browser->relistDirectory(job.destinationPath, job.udid);
    complete();
}

void TransferQueue::updateJobProgress(const QUuid &id, qint64 completed)
{
    const auto row = m_jobs->rowOf(id);
    if (!row)
        return;
    TransferJob job = m_jobs->at(*row);
    if (job.status != TransferJobStatus::Running || job.completedBytes == completed)
        return;
    job.completedBytes = completed;
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
}

void TransferQueue::updateFolderTally(const QUuid &id, const FolderTally &tally)
{
    const auto row = m_jobs->rowOf(id);
    if (!row)
        return;
    TransferJob job = m_jobs->at(*row);
    // A cancelled job keeps the count it had when the user stopped it.
    if (job.status != TransferJobStatus::Running || job.tally == tally)
        return;
    job.tally = tally;
    job.totalBytes = tally.bytesFound;
    job.completedBytes = tally.bytesCopied + tally.inHandCopied;
    // The rate is known once the copy has run a while and moved some of it:
    // before that, the opening of the sessions and the first files would
    // promise far too much or too little.
    const double done = TransferJobList::progressOf(job);
    const qint64 elapsed = m_env.nowMs() - job.startedMs;
    if (job.startedMs >= 0 && elapsed >= rateKnownAfterMs && done > 0 && done < 1)
        job.secondsLeft = qint64(std::ceil(double(elapsed) * (1 - done) / done / 1000.0));
    else
        job.secondsLeft.reset();
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
}

void TransferQueue::runActionAt(int row, const QString &udid)
{
    if (row < 0 || row >= m_jobs->rowCount())
        return;
    const TransferJob &job = m_jobs->at(row);
    switch (TransferJobList::actionOf(job)) {
    case TransferJobList::Cancel:
        return cancelJob(job.id);
    case TransferJobList::Retry:
        return retryJob(TransferJob(job), udid);
    case TransferJobList::Reveal:
        if (job.direction == TransferDirection::IPhoneToMac && m_env.reveal)
            m_env.reveal(job.destinationPath);
        return;
    case TransferJobList::None:
        break;
    }
}

void TransferQueue::gateMayHaveOpened()
{
    if (!m_isProcessingQueue && canStartOperation() && m_jobs->firstQueued())
        processQueue();
}

} // namespace Qivo

#include "moc_TransferQueue.cpp"
