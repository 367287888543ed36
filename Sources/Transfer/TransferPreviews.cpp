// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferPreviews.h"

#include "DeviceServices/FileConduit.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Previews/FileThumbnails.h"
#include "Transfer/TransferBrowser.h"
#include "Transfer/TransferFutures.h"
#include "Transfer/TransferLog.h"
#include "Transfer/TransferPreviewKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace Qivo {

using DesignSystem::OperationPhase;
using TransferFutures::mainThreadPoster;
using TransferFutures::startedPromise;
using TransferFutures::whenDone;

namespace {

// Copies phone files into a local cache and makes the row thumbnails, the pane's thumbnail and the
// full preview from the copies. Copies go through fetchPreviewResource, which lets one copy per
// target path run at a time, and the pictures end up in a map that a memory budget keeps small.
// The work is a chain of futures, so answers compare the browser's generation before they store a
// picture, and the full preview also compares its request id. A reset of the browser empties the
// state and makes those late answers harmless to it.
bool localExists(const QString &path)
{
    // exists() follows links and is false for a link whose target is gone, yet such a link still
    // occupies the name.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The cost is in bytes, and a missing part counts as 0: a picture of 3000 bytes with a summary of
// 10 ASCII characters costs 3010.
qint64 previewCost(const FileContentPreview &preview)
{
    return (preview.thumbnailData ? preview.thumbnailData->size() : 0)
        + (preview.summaryText ? preview.summaryText->toUtf8().size() : 0);
}

} // namespace

TransferPreviews::TransferPreviews(
    TransferBrowser *browser, Environment environment, TransferDownloader download, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_download(std::move(download))
    , m_browser(browser)
{
    // Empty functions are filled in here once, so the methods below call them without checking.
    if (!m_env.makeFileThumbnail) {
        m_env.makeFileThumbnail = [](const QString &path, const QString &id) {
            return Qivo::makeFileThumbnail(QUrl::fromLocalFile(path), id);
        };
    }
    if (!m_env.canMakeFileThumbnail)
        m_env.canMakeFileThumbnail = [](const QString &fileName) { return Qivo::canMakeFileThumbnail(fileName); };
    if (!m_env.previewCache)
        m_env.previewCache = PreviewCache::transferPreviews();
    connect(browser, &TransferBrowser::resetting, this, &TransferPreviews::reset);
    connect(browser, &TransferBrowser::entriesChanged, this, &TransferPreviews::dropStale);
    connect(browser, &TransferBrowser::selectionChanged, this, &TransferPreviews::selectionMoved);
}

// ---- Observed fields --------------------------------------------------------

void TransferPreviews::setActivePreviews(int count)
{
    setIfChanged(this, m_activePreviews, count, &TransferPreviews::activePreviewsChanged);
}

void TransferPreviews::setPreviewPhase(const OperationPhase &phase)
{
    // Phase, progress, item, loading mark and resource share this one signal. A method that sets
    // several of them in a row can emit it several times, with listeners seeing the states in
    // between.
    setIfChanged(this, m_previewPhase, phase, &TransferPreviews::previewChanged);
}

void TransferPreviews::setPreviewProgressValue(double progress)
{
    setIfChanged(this, m_previewProgress, progress, &TransferPreviews::previewChanged);
}

void TransferPreviews::setPreviewingItemID(const std::optional<QString> &id)
{
    setIfChanged(this, m_previewingItemID, id, &TransferPreviews::previewChanged);
}

void TransferPreviews::setThumbnailLoadingID(const std::optional<QString> &id)
{
    setIfChanged(this, m_thumbnailLoadingID, id, &TransferPreviews::previewChanged);
}

void TransferPreviews::setPreviewResource(const std::optional<TransferPreviewResource> &resource)
{
    // Two leases of one file compare equal: the newer one is kept all the same.
    if (!setIfChanged(this, m_previewResource, resource, &TransferPreviews::previewChanged))
        m_previewResource = resource;
}

TransferPreviews::State TransferPreviews::state() const
{
    // The phase outranks the resource: while a second file is being prepared the state is
    // Preparing although the first is still held, and it returns to Showing if that work is
    // cancelled.
    switch (m_previewPhase.kind()) {
    case OperationPhase::Kind::Running:
        return Preparing;
    case OperationPhase::Kind::Failed:
        return Failed;
    default:
        return m_previewResource ? Showing : Idle;
    }
}

void TransferPreviews::picturesChanged()
{
    m_browser->browserColumns()->refreshPictures();
    Q_EMIT contentPreviewsChanged();
}

// ---- Following the browser --------------------------------------------------

void TransferPreviews::reset()
{
    // A fresh id makes late answers and progress reports of the old preview fail their comparison.
    // Its entry in m_previewTasks stays until that answer arrives, so activePreviews may drop only
    // some time after the reset.
    m_previewRequestID = QUuid::createUuid();
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    m_previewCancellation.reset();
    if (m_thumbnailCancellation)
        m_thumbnailCancellation->cancel();
    m_thumbnailCancellation.reset();
    setThumbnailLoadingID(std::nullopt);
    m_rowThumbnailQueue.clear();
    // Without this mark a step already scheduled for the old worker stops, and the next row
    // request can start a new worker.
    m_rowWorkerGeneration.reset();
    setPreviewingItemID(std::nullopt);
    setPreviewPhase(OperationPhase::idle());
    setPreviewProgressValue(0);
    setPreviewResource(std::nullopt);
    if (!m_contentPreviews.isEmpty()) {
        m_contentPreviews.clear();
        Q_EMIT contentPreviewsChanged();
    }
    // The bookkeeping has to start afresh with the emptied map, or it would go on counting
    // pictures that are gone.
    m_contentPreviewMemory = MediaThumbnailMemory(transferThumbnailMemoryBudget);
}

void TransferPreviews::dropStale(const QStringList &stale)
{
    for (const QString &id : stale)
        m_contentPreviews.remove(id);
    // The memory bookkeeping gets the remaining pictures with their costs, each of them as
    // visible. What it evicts leaves the map as well, so that the two agree.
    QHash<QString, qint64> costs;
    QSet<QString> ids;
    for (auto it = m_contentPreviews.cbegin(); it != m_contentPreviews.cend(); ++it) {
        costs.insert(it.key(), previewCost(*it));
        ids.insert(it.key());
    }
    const QStringList evicted = m_contentPreviewMemory.setVisibleThumbnails(costs, ids);
    for (const QString &id : evicted)
        m_contentPreviews.remove(id);
    if (!stale.isEmpty() || !evicted.isEmpty())
        Q_EMIT contentPreviewsChanged();
}

void TransferPreviews::selectionMoved()
{
    // The pane's thumbnail belongs to the file it was started for: another
    // selection stops its copy.
    const auto after = m_browser->singleSelectedFile();
    // This only raises the flag. The loading mark is cleared by the copy's own answer in
    // loadContentThumbnail.
    if (m_thumbnailCancellation && m_paneThumbnailID && (!after || after->id != *m_paneThumbnailID))
        m_thumbnailCancellation->cancel();
}

// ---- Thumbnails -------------------------------------------------------------

bool TransferPreviews::canPreview(const TransferItem &item) const
{
    return canPreviewWithKinds(item, m_env.canMakeFileThumbnail(item.name));
}

std::optional<FileContentPreview> TransferPreviews::cachedContentPreview(const TransferItem &item) const
{
    const auto found = m_contentPreviews.constFind(item.id);
    if (found == m_contentPreviews.constEnd())
        return std::nullopt;
    return *found;
}

QString TransferPreviews::pictureOf(const TransferItem &item) const
{
    const auto found = m_contentPreviews.constFind(item.id);
    // A stored preview may hold just a summary, so being in the map does not mean there is a
    // picture.
    if (found == m_contentPreviews.constEnd() || !found->thumbnailData || found->thumbnailData->isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(found->thumbnailData->toBase64());
}

void TransferPreviews::storeContentPreview(const FileContentPreview &preview)
{
    // The preview goes into the map before it is recorded, so that an eviction list naming the new
    // preview itself still removes it.
    m_contentPreviews.insert(preview.id, preview);
    const QStringList evicted = m_contentPreviewMemory.recordThumbnail(preview.id, previewCost(preview));
    for (const QString &id : evicted)
        m_contentPreviews.remove(id);
    picturesChanged();
}

// Queues a row's picture if the entry is a file of at most 64 MiB with a picture or video name,
// and is neither stored nor waiting. An item the worker has already taken is no longer in the
// queue and can be queued again; the worker skips it later if its picture has been stored by then.
void TransferPreviews::requestRowThumbnail(const TransferItem &item)
{
    if (item.isDirectory || item.size > rowThumbnailLimit)
        return;
    if (!isRowThumbnailName(item.name))
        return;
    if (m_contentPreviews.contains(item.id))
        return;
    if (std::any_of(m_rowThumbnailQueue.cbegin(), m_rowThumbnailQueue.cend(),
            [&](const TransferItem &queued) { return queued.id == item.id; }))
        return;
    m_rowThumbnailQueue.append(item);
    // A running worker reaches the new item by itself; a second one would break the rule of one
    // row copy at a time.
    if (m_rowWorkerGeneration)
        return;
    startRowWorker();
}

void TransferPreviews::startRowWorker()
{
    const QUuid generation = m_browser->generation();
    m_rowWorkerGeneration = generation;
    // The first step waits for the next turn of the event loop, so rows asked for in the same turn
    // gather in the queue and can still be withdrawn.
    QTimer::singleShot(0, this, [this, generation] { rowWorkerStep(generation); });
}

void TransferPreviews::rowWorkerStep(const QUuid &generation)
{
    const bool current = generation == m_browser->generation();
    if (!current || m_rowWorkerGeneration != generation || m_rowThumbnailQueue.isEmpty()) {
        // Only the worker that is still registered takes its mark away. An outdated step must
        // leave the mark of a newer worker alone.
        if (current && m_rowWorkerGeneration == generation)
            m_rowWorkerGeneration.reset();
        return;
    }
    const TransferItem item = m_rowThumbnailQueue.takeFirst();
    // The next item is taken only after this one's copy and picture are finished or given up, so
    // rows are served singly, in the order they were asked for.
    const auto next = [this, generation] { rowWorkerStep(generation); };
    const auto &udid = m_browser->loadedUDID();
    if (m_contentPreviews.contains(item.id) || !udid)
        return next();
    // No member keeps this flag, so neither a new selection nor cancelPreview stops a row's copy.
    // The random request id never matches the open preview's, which keeps the copy's progress out
    // of the preview's progress value.
    whenDone(fetchPreviewResource(item, *udid, m_browser->source(), m_browser->sessionID(),
                 std::make_shared<TransferCancellation>(), QUuid::createUuid()),
        this, std::optional<TransferPreviewResource>(),
        [this, generation, next](const std::optional<TransferPreviewResource> &resource) {
            // The callback captures the resource without reading it: the lease inside then lives
            // until the picture has been made from the file.
            if (resource && generation == m_browser->generation())
                whenDone(makeContentPreview(*resource, generation), this, [resource, next] { next(); });
            else
                next();
        });
}

void TransferPreviews::cancelRowThumbnail(const TransferItem &item)
{
    // Only waiting items are withdrawn; the copy the worker is busy with runs to its end.
    m_rowThumbnailQueue.removeIf([&](const TransferItem &queued) { return queued.id == item.id; });
}

// The returned future finishes whether or not a picture was stored, so it tells callers only that
// the attempt is over.
QFuture<void> TransferPreviews::makeContentPreview(const TransferPreviewResource &resource, const QUuid &generation)
{
    if (!m_env.canMakeFileThumbnail(resource.itemName))
        return QtFuture::makeReadyFuture();
    auto done = startedPromise();
    whenDone(m_env.makeFileThumbnail(resource.fileURL.toLocalFile(), resource.id), this,
        std::optional<FileContentPreview>(),
        [this, generation, done, resource](const std::optional<FileContentPreview> &preview) {
            if (preview && generation == m_browser->generation())
                storeContentPreview(*preview);
            done->finish();
        });
    return done->future();
}

// Uses a matching local copy of whatever size if there is one, and otherwise downloads files of at
// most 32 MiB. A 40 MiB picture thus gets its thumbnail only when a copy, for example from a full
// preview, is already in the cache. The future finishes on each path and carries no result.
QFuture<void> TransferPreviews::loadContentThumbnail(const TransferItem &item)
{
    if (!canPreview(item) || !m_env.canMakeFileThumbnail(item.name))
        return QtFuture::makeReadyFuture();
    if (m_contentPreviews.contains(item.id) || !m_browser->loadedUDID())
        return QtFuture::makeReadyFuture();
    const QString udid = *m_browser->loadedUDID();
    const QString target = previewLocation(item, udid, m_browser->source(), m_browser->sessionID());
    if (target.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUuid generation = m_browser->generation();
    auto done = startedPromise();
    // The lease comes before the look at the file, so that the copy found there stays held while
    // its picture is made.
    whenDone(m_env.previewCache->leasePreview(target), this, TransferPreviewLease(),
        [=, this](const TransferPreviewLease &lease) {
            if (generation != m_browser->generation())
                return done->finish();
            if (item.modificationDate && QFileInfo::exists(target) && fileSizeAtPath(target) == item.size) {
                whenDone(m_env.makeFileThumbnail(target, item.id), this, std::optional<FileContentPreview>(),
                    [this, generation, done, lease](const std::optional<FileContentPreview> &preview) {
                        if (preview && generation == m_browser->generation())
                            storeContentPreview(*preview);
                        done->finish();
                    });
                return;
            }
            if (item.size > contentThumbnailDownloadLimit)
                return done->finish();
            // The pane has one download at a time. Flag and item id are set together because
            // selectionMoved uses the id to decide whether to raise the flag.
            if (m_thumbnailCancellation)
                m_thumbnailCancellation->cancel();
            auto flag = std::make_shared<TransferCancellation>();
            m_thumbnailCancellation = flag;
            m_paneThumbnailID = item.id;
            setThumbnailLoadingID(item.id);
            whenDone(fetchPreviewResource(
                         item, udid, m_browser->source(), m_browser->sessionID(), flag, QUuid::createUuid()),
                this, std::optional<TransferPreviewResource>(),
                [this, item, generation, flag, done, lease](const std::optional<TransferPreviewResource> &resource) {
                    const auto finish = [this, item, done] {
                        // A later request may have set its own loading mark by now, and that one
                        // must stay.
                        if (m_thumbnailLoadingID == item.id)
                            setThumbnailLoadingID(std::nullopt);
                        done->finish();
                    };
                    // A copy can finish although its flag was raised in the meantime; its picture
                    // is then not made.
                    if (resource && generation == m_browser->generation() && !flag->isCancelled())
                        whenDone(makeContentPreview(*resource, generation), this, [finish, resource] { finish(); });
                    else
                        finish();
                });
        });
    return done->future();
}

// ---- The full preview -------------------------------------------------------

QString TransferPreviews::previewLocation(
    const TransferItem &item, const QString &udid, const TransferSource &source, const QUuid &session) const
{
    if (!m_env.previewCache || !FileConduit::isValidEntryName(item.name))
        return {};
    // The key's folder keeps files of the same name apart, while the file keeps its real name, and
    // with it the extension that thumbnail checks go by.
    return m_env.previewCache->directory() + u'/' + transferPreviewCacheKey(udid, source, session, item) + u'/'
        + item.name;
}

bool TransferPreviews::isLeasedByPreview(const QString &path) const
{
    // Only the resource of the open preview counts here, not leases held by rows or by the pane.
    return m_previewResource && m_previewResource->fileURL.toLocalFile() == path;
}

QFuture<std::optional<TransferPreviewResource>> TransferPreviews::fetchPreviewResource(const TransferItem &item,
    const QString &udid, const TransferSource &source, const QUuid &session,
    std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID)
{
    using Result = std::optional<TransferPreviewResource>;
    // A name that is not one component would put the copy outside its folder.
    const QString target = previewLocation(item, udid, source, session);
    if (target.isEmpty())
        return QtFuture::makeReadyFuture(Result());
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    const auto deliver = [promise](const Result &result) {
        promise->addResult(result);
        promise->finish();
    };
    // One copy per location at a time: a second request waits for the first
    // and then finds its copy (or makes its own once the first is done).
    if (m_copiesInFlight.contains(target)) {
        // A waiter repeats the whole request with its own flag and id. If A fails while B and C
        // wait, B starts its own copy and C then waits behind B.
        m_copiesInFlight[target].append([this, item, udid, source, session, cancellation, requestID, deliver] {
            whenDone(
                fetchPreviewResource(item, udid, source, session, cancellation, requestID), this, Result(), deliver);
        });
        return promise->future();
    }
    // From here on each path has to reach end(), or later requests for this target would wait
    // forever.
    m_copiesInFlight.insert(target, {});
    const auto end = [this, target, deliver](const Result &result) {
        deliver(result);
        // The entry is taken out before the waiters run; otherwise they would find the target
        // still in flight and queue up again behind a copy that is over.
        const auto waiters = m_copiesInFlight.take(target);
        for (const auto &waiter : waiters)
            waiter();
    };
    const QString folder = QFileInfo(target).absolutePath();
    whenDone(m_env.previewCache->leasePreview(target), this, TransferPreviewLease(),
        [=, this](const TransferPreviewLease &lease) {
            m_env.previewCache->ensurePrivateDirectory();
            QDir().mkpath(folder);
            // The lease travels inside the resource, so whoever keeps the resource keeps the file
            // leased. The third field is the path on the phone, the URL is the local copy.
            const auto resourceAt = [item](const QString &path, const TransferPreviewLease &held) {
                return TransferPreviewResource { item.id, item.name, item.path, QUrl::fromLocalFile(path),
                    fileSizeAtPath(path), held };
            };
            // Size and date must both vouch for a copy. Without a date the key cannot tell a
            // changed file of the same size, so the file is copied again.
            if (item.modificationDate && QFileInfo::exists(target) && fileSizeAtPath(target) == item.size)
                return end(resourceAt(target, lease));
            const auto copyTo = [=, this](const QString &path, const TransferPreviewLease &held) {
                const auto post = mainThreadPoster();
                // A report may arrive after this object is gone; the guarded pointer is checked
                // inside the posted call and the report is then dropped.
                const QPointer<TransferPreviews> self(this);
                TransferProgress progress = [post, self, requestID, cancellation](qint64 done, qint64 expected) {
                    post([self, requestID, cancellation, done, expected] {
                        if (self)
                            self->updatePreviewProgress(requestID, cancellation, done, expected);
                    });
                };
                whenDone(m_download(udid, source, item.path, false, path, cancellation, progress, {}), this,
                    unansweredCopy(), [=](const TransferCopyResult &copied) {
                        // The copy must have exactly the listed size: 4096 bytes on disk for an
                        // entry of 5000 count as a failure even if the download reported success.
                        if (copied.ok() && fileSizeAtPath(path) == item.size)
                            return end(resourceAt(path, held));
                        end(Result());
                    });
            };
            if (!isLeasedByPreview(target)) {
                // An outdated or partial copy is removed first, so the download does not meet an
                // old file at its target.
                FileConduit::removeItemQuietly(target);
                return copyTo(target, lease);
            }
            // The open preview shows the file there: the new copy goes beside it.
            QString beside;
            // Numbers are tried from 2 upwards until one is neither on disk nor the path of the
            // open preview. Later requests look only at the unnumbered target and do not reuse
            // this copy.
            for (int n = 2;; ++n) {
                beside = folder + u'/' + FileConduit::numberedFileName(item.name, n);
                if (!localExists(beside) && !isLeasedByPreview(beside))
                    break;
            }
            // The resource carries a lease of the path it really uses, so the numbered file needs
            // one of its own.
            whenDone(m_env.previewCache->leasePreview(beside), this, TransferPreviewLease(),
                [copyTo, beside](const TransferPreviewLease &held) { copyTo(beside, held); });
        });
    return promise->future();
}

void TransferPreviews::updatePreviewProgress(
    const QUuid &requestID, const std::shared_ptr<TransferCancellation> &cancellation, qint64 done, qint64 expected)
{
    // Reports queued before a cancellation or a newer request still arrive here and must not move
    // the new preview's progress.
    if (requestID != m_previewRequestID || cancellation->isCancelled())
        return;
    // An unknown or zero total gives 0 rather than a division by zero; 512 of 2048 bytes give
    // 0.25.
    setPreviewProgressValue(expected < 1 ? 0.0 : double(done) / double(expected));
}

void TransferPreviews::openPreview(const TransferItem &item, const QString &udid)
{
    if (!m_browser->isLoaded(udid))
        return;
    if (!canPreview(item))
        return;
    // Asking again for the file being prepared changes nothing. The id is cleared when the work
    // ends, so the file can be opened again afterwards.
    if (m_previewingItemID == item.id)
        return;
    // The earlier preview is told to stop, but its task counts until its answer comes, so
    // activePreviews can be 2 for a while.
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    auto flag = std::make_shared<TransferCancellation>();
    m_previewCancellation = flag;
    const QUuid request = QUuid::createUuid();
    m_previewRequestID = request;
    const QUuid generation = m_browser->generation();
    // Item, progress and phase are set at once, before the work starts, so the views see Preparing
    // without waiting for the timer.
    setPreviewingItemID(item.id);
    setPreviewProgressValue(0);
    setPreviewPhase(OperationPhase::running());
    m_previewTasks.insert(request);
    setActivePreviews(m_activePreviews + 1);
    // Source and session are captured now, because the browser may have moved on by the time the
    // timer fires.
    QTimer::singleShot(0, this, [=, this, source = m_browser->source(), session = m_browser->sessionID()] {
        preparePreview(item, udid, source, session, flag, request, generation);
    });
}

void TransferPreviews::endPreviewTask(const QUuid &requestID)
{
    // Safe to call twice for one request: cancelPreview may have removed the id before the late
    // answer comes, and the count goes down only for the call that finds it.
    if (m_previewTasks.remove(requestID))
        setActivePreviews(m_activePreviews - 1);
}

void TransferPreviews::preparePreview(const TransferItem &item, const QString &udid, const TransferSource &source,
    const QUuid &session, std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID,
    const QUuid &generation)
{
    whenDone(fetchPreviewResource(item, udid, source, session, cancellation, requestID), this,
        std::optional<TransferPreviewResource>(), [=, this](const std::optional<TransferPreviewResource> &resource) {
            // An outdated answer leaves phase, item and progress alone, since they may belong to a
            // newer request, and only takes its own task off the count.
            if (generation != m_browser->generation() || requestID != m_previewRequestID || cancellation->isCancelled())
                return endPreviewTask(requestID);
            if (!resource) {
                qCWarning(lcTransfer).noquote() << "preview copy of" << item.path << "failed";
                setPreviewPhase(OperationPhase::failed(localized(u"transfer.previewFailedDetail")));
                setPreviewingItemID(std::nullopt);
                setPreviewProgressValue(0);
                return endPreviewTask(requestID);
            }
            // The resource is in place before its content preview is made, but the phase is still
            // running, so state() stays Preparing until that is done.
            setPreviewResource(resource);
            whenDone(makeContentPreview(*resource, generation), this, [=, this] {
                // The flag needs no check here: cancelPreview, openPreview and reset each replace
                // the request id.
                if (generation == m_browser->generation() && requestID == m_previewRequestID) {
                    setPreviewPhase(OperationPhase::idle());
                    setPreviewingItemID(std::nullopt);
                    setPreviewProgressValue(0);
                }
                endPreviewTask(requestID);
            });
        });
}

void TransferPreviews::cancelPreview()
{
    // A shown or failed preview is left as it is; closePreview and dismissPreviewFailure deal with
    // those.
    if (!m_previewPhase.isRunning())
        return;
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    m_previewCancellation.reset();
    // The task may be stuck behind a stalled copy: the preview ends now and
    // the task no longer counts.
    endPreviewTask(m_previewRequestID);
    // The id is replaced only after endPreviewTask has used the old one. From here on the stalled
    // task's answer and progress no longer match.
    m_previewRequestID = QUuid::createUuid();
    setPreviewPhase(OperationPhase::idle());
    setPreviewingItemID(std::nullopt);
    setPreviewProgressValue(0);
}

void TransferPreviews::closePreview()
{
    // This gives up the lease held by the open preview. A preparation still running goes on and
    // sets its own resource when its copy is ready.
    setPreviewResource(std::nullopt);
}

void TransferPreviews::dismissPreviewFailure()
{
    // Only a failure is cleared, so a running preparation is not disturbed. If an earlier file is
    // still held, the state goes back to Showing.
    if (m_previewPhase.kind() == OperationPhase::Kind::Failed)
        setPreviewPhase(OperationPhase::idle());
}

} // namespace Qivo

#include "moc_TransferPreviews.cpp"
