#include "Transfer/TransferViewModel.h"

#include "Platform/Text/Localized.h"

#include <QFuture>

#include <algorithm>

namespace Qivo {

void TransferCancellation::raise()
{
    QMutexLocker locker(&lock);
    cancelled = true;
}

bool TransferCancellation::isRaised()
{
    QMutexLocker locker(&lock);
    return cancelled;
}

TransferViewModel::TransferViewModel(QObject *parent)
    : QObject(parent)
{
}

void TransferViewModel::setProcessingQueue(bool processing)
{
    if (processing == m_isProcessingQueue)
        return;
    m_isProcessingQueue = processing;
    Q_EMIT isProcessingQueueChanged();
}

void TransferViewModel::setActivePreviews(int count)
{
    if (count == m_activePreviews)
        return;
    m_activePreviews = count;
    Q_EMIT activePreviewsChanged();
}

void TransferViewModel::enqueue(TransferJob job)
{
    m_jobs.append(std::move(job));
    Q_EMIT jobsChanged();
}

int TransferViewModel::activeJobCount() const
{
    return int(std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const TransferJob &job) { return job.isActive(); }));
}

void TransferViewModel::cancelJob(const QUuid &id)
{
    for (TransferJob &job : m_jobs) {
        if (job.id != id || !job.isActive())
            continue;
        job.cancellation->raise();
        job.status = TransferJob::Status::Cancelled;
        Q_EMIT jobsChanged();
        return;
    }
}

void TransferViewModel::switchDevice(const std::optional<QString> &udid)
{
    m_loadedUDID = udid;
    m_session = QUuid::createUuid();
    bool changed = false;
    for (TransferJob &job : m_jobs) {
        if (!job.isActive())
            continue;
        job.cancellation->raise();
        job.status = TransferJob::Status::Cancelled;
        changed = true;
    }
    if (changed)
        Q_EMIT jobsChanged();
    m_source = TransferSource::media();
    resetBrowser();
    Q_EMIT sessionChanged();
}

QFuture<void> TransferViewModel::load(const QString &bundleID, const QString &udid)
{
    m_source = TransferSource::app(bundleID);
    m_loadedUDID = udid;
    m_session = QUuid::createUuid();
    // The column browser over the phone is not built yet: say so instead of
    // showing an empty folder that is not the app's.
    setNotice(localized(u"common.notAvailableYet"));
    Q_EMIT sessionChanged();
    return QtFuture::makeReadyFuture();
}

void TransferViewModel::setNotice(const QString &notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void TransferViewModel::resetBrowser()
{
    setNotice(QString());
}

} // namespace Qivo
