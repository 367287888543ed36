// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerThumbnails.h"

#include "Media/Library/MediaLog.h"
#include "Media/Library/ScannerBridge.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Imaging/PictureReader.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workers/Workers.h"

#include <algorithm>
#include <utility>

namespace Qivo {

ScannerThumbnails::ScannerThumbnails(Clock &clock, const AdoptedCamera &adopted, ScannerCatalog &catalog,
    std::weak_ptr<ScannerBridge> bridge, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_adopted(adopted)
    , m_catalog(catalog)
    , m_bridge(std::move(bridge))
{
}

// Called once for each cell that shows the item and balanced by `release`. The thumbnail is sought
// in the item first, then on disk, then from the phone.
void ScannerThumbnails::request(const QString &id)
{
    const std::optional<MediaItem> item = m_catalog.itemWithID(id);
    if (!item) {
        // A count rather than a flag: two cells waiting for an unlisted item give 2, each
        // `release` takes one off, and `catalogChanged` repeats the request once for each that
        // remains.
        m_awaitingItem[id] += 1;
        return;
    }
    // A repeated request replaces the item's number with a higher one, so `enqueueFetch` uses its
    // latest appearance.
    m_appearOrder.insert(id, m_nextAppearOrder++);
    m_memory.touchThumbnail(id);
    // Either the data is in the item already, or there is no camera file behind it; in the second
    // case the disk is not read either.
    if (item->thumbnailData || !m_catalog.cameraFileWithID(id))
        return;
    // The disk cache is keyed by the phone's UDID, so without one there is nothing to look up, and
    // a known miss need not be read again.
    if (!m_adopted.expectedUDID || m_diskMisses.contains(id)) {
        enqueueFetch(id);
        return;
    }
    startDiskLookup(id, *item);
}

// Needs `expectedUDID` to be set, as it is dereferenced below; both callers test it first.
void ScannerThumbnails::startDiskLookup(const QString &id, const MediaItem &item)
{
    // A lookup still wanted is not doubled. A cancelled one does not count, because it may read
    // nothing, so an item that comes back gets a new lookup.
    if (const auto running = m_diskLookups.constFind(id);
        running != m_diskLookups.constEnd() && !Cancellation::raised(*running))
        return;
    // The token is both the cancel signal and the identity of this lookup, which
    // `finishDiskLookup` compares.
    auto token = std::make_shared<Cancellation>();
    m_diskLookups.insert(id, token);
    // The job captures its own copies of the cache, UDID and fingerprint, so it reads no members
    // from the worker thread.
    const auto read = Workers::shortJob([cache = m_cache, udid = *m_adopted.expectedUDID,
                                            name = item.sourceFingerprint(), token]() -> std::optional<QByteArray> {
        // A long scroll queues a lookup for every cell it passes: one whose
        // cell left the screen before its turn reads nothing.
        if (token->isCancelled())
            return std::nullopt;
        return cache.readThumbnailFile(udid, name);
    });
    whenReady(read, this, [this, id, generation = m_adopted.generation, token](const std::optional<QByteArray> &data) {
        finishDiskLookup(id, data, generation, token);
    });
}

void ScannerThumbnails::finishDiskLookup(const QString &id, const std::optional<QByteArray> &data,
    const QUuid &generation, const std::shared_ptr<Cancellation> &token)
{
    // The tables now serve another generation, so an old answer must not touch them.
    if (generation != m_adopted.generation)
        return;
    // If lookup A was cancelled and B took its place, A's answer finds B's token here and leaves
    // the entry for B to remove.
    const auto running = m_diskLookups.constFind(id);
    if (running == m_diskLookups.constEnd() || *running != token)
        return; // a newer lookup of the item stands there
    m_diskLookups.erase(running);
    // Its cell left the screen: the thumbnail would only land off screen
    // (a row laid out again, a frame drawn for nothing), and the item is
    // not known to be missing from the disk.
    if (token->isCancelled())
        return;
    if (data) {
        apply(*data, id);
        if (++m_diskHits % 10 == 0)
            qCInfo(lcMedia) << "thumbnails:" << m_diskHits << "from disk";
        return;
    }
    // Remembered so that later requests go straight to the phone, until `storeOnDisk` clears the
    // mark. The fetch itself is queued only if the item is still on screen or about to be.
    m_diskMisses.insert(id);
    if (m_memory.visible.contains(id) || m_aheadIDs.contains(id))
        enqueueFetch(id);
}

void ScannerThumbnails::cancelUnwantedDiskLookup(const QString &id)
{
    if (m_memory.visible.contains(id) || m_aheadIDs.contains(id))
        return;
    // The entry stays in the table after the cancel; its own answer removes it, or a newer lookup
    // replaces it.
    if (const auto running = m_diskLookups.constFind(id); running != m_diskLookups.constEnd())
        (*running)->cancel();
}

void ScannerThumbnails::enqueueFetch(const QString &id)
{
    // An item that is both visible and ahead counts as visible and takes its appearance order; one
    // without a number gets `noOrder`.
    const QHash<QString, qint64> &orders = m_memory.visible.contains(id) ? m_appearOrder : m_aheadOrder;
    m_queue.enqueueThumbnail(id, orders.value(id, MediaThumbnailQueue::noOrder));
    pumpQueue();
}

void ScannerThumbnails::pumpQueue()
{
    // A slot stays taken from here until `finishPhoneFetch` frees it, which then calls this again
    // to fill it.
    while (m_queue.active.size() < m_queue.limit && !m_queue.pending.isEmpty()) {
        const QString id = m_queue.pending.takeFirst();
        m_queue.orders.remove(id);
        // Marked active before the fetch, because `fetchFromPhone` takes the mark off again when
        // it cannot ask.
        m_queue.active.insert(id);
        fetchFromPhone(id);
    }
}

void ScannerThumbnails::fetchFromPhone(const QString &id)
{
    const Camera::CameraFilePtr file = m_catalog.cameraFileWithID(id);
    const Camera::CameraDevicePtr camera = m_adopted.device;
    // The slot is given back without a retry. The loop in `pumpQueue`, the caller, then goes on to
    // the next id.
    if (!file || !camera) {
        m_queue.active.remove(id);
        return;
    }
    const QUuid generation = m_adopted.generation;
    const qint64 start = m_clock.continuousMs();
    // Tells requests for the same id apart: if number 7 times out and the retry is number 8, the
    // late answer to 7 no longer matches the entry.
    const quint64 fetch = ++m_nextFetch;
    // A phone that never answers would hold the slot for good: the request
    // is given up after a while, and its late answer finds no fetch.
    const Clock::WaitId timeout = m_clock.wait(thumbnailRequestTimeoutMs, this, [this, id, generation, start, fetch] {
        finishPhoneFetch(id, std::nullopt, Failure::Unanswered, generation, start, fetch);
    });
    // An answer is accepted only if it finds this entry, so it is stored before the request goes
    // out.
    m_phoneFetches.insert(id, { fetch, timeout });
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    camera->requestThumbnailData(file, thumbnailPixelSize,
        [bridge, this, id, generation, start, fetch](
            const std::optional<QByteArray> &data, const std::optional<DeviceError> &error) {
            // Data that comes with an error is discarded, so `result` and `failure` cannot
            // contradict each other.
            const std::optional<QByteArray> result = error ? std::nullopt : data;
            const Failure failure = result ? Failure::None : failureOf(error);
            if (const auto target = bridge.lock())
                target->post([this, id, result, failure, generation, start, fetch] {
                    finishPhoneFetch(id, result, failure, generation, start, fetch);
                });
        });
}

// Decides whether a failed fetch is tried again on a timer. `Unanswered` does not come from here:
// only the timeout in `fetchFromPhone` reports it.
ScannerThumbnails::Failure ScannerThumbnails::failureOf(const std::optional<DeviceError> &error)
{
    if (!error)
        return Failure::Final; // no data and no cause: nothing a retry would mend
    using Kind = DeviceError::Kind;
    switch (error->kind) {
    case Kind::NoDevice:
    case Kind::Timeout:
    case Kind::ConnectionLost:
    case Kind::ServiceUnavailable:
    case Kind::Cancelled:
        // The cause may pass by itself, so the fetch is repeated after a delay, or sooner once the
        // phone answers another request.
        return Failure::Transient;
    case Kind::Locked:
    case Kind::TrustDenied:
    case Kind::NotTrusted:
    case Kind::NotFound:
    case Kind::AlreadyExists:
    case Kind::NoSpace:
    case Kind::PermissionDenied:
    case Kind::InvalidReply:
    case Kind::InvalidArgument:
    case Kind::Failed:
        // No timed retry follows, but nothing is remembered against the item either: the next
        // `request` asks the phone again.
        return Failure::Final;
    }
    // Reached only by a value outside the listed kinds, which is not retried.
    return Failure::Final;
}

void ScannerThumbnails::finishPhoneFetch(const QString &id, const std::optional<QByteArray> &data, Failure failure,
    const QUuid &generation, qint64 start, quint64 fetch)
{
    if (generation != m_adopted.generation)
        return;
    const auto running = m_phoneFetches.constFind(id);
    if (running == m_phoneFetches.constEnd() || running->fetch != fetch)
        return; // the request timed out before, or its answer came first
    // The timeout and the answer both end here. Whichever comes first removes the entry and stops
    // the timer, and the other finds nothing to finish.
    m_clock.cancel(running->timeout);
    m_phoneFetches.erase(running);
    // Frees the slot that `pumpQueue` took; the call at the end can then start the next fetch.
    m_queue.active.remove(id);
    recordPhoneTiming(m_clock.continuousMs() - start);
    if (data) {
        // Success drops the count of tries, and does so before `retryOnAnswer`, so this id is not
        // among those it wakes.
        forgetRetry(id);
        apply(*data, id);
        storeOnDisk(*data, id);
        // An answer shows that the phone is responding, so fetches that failed for a passing
        // reason need not sit out their delay.
        retryOnAnswer();
    } else if (failure == Failure::Transient || failure == Failure::Unanswered) {
        // A request that ran into the timeout waits its full delay: another item's answer does not
        // bring it forward.
        scheduleRetry(id, failure == Failure::Transient);
    } else {
        forgetRetry(id);
    }
    pumpQueue();
}

void ScannerThumbnails::scheduleRetry(const QString &id, bool soonerOnAnswer)
{
    Retry &entry = m_retries[id];
    // An id has at most one retry timer, so a pending one is stopped before another is set.
    if (entry.wait)
        m_clock.cancel(std::exchange(entry.wait, 0));
    if (entry.tries >= retryLimit) {
        // Kept, so the cell waits for its next appearance: a file whose
        // reads keep failing costs the phone no more requests.
        qCInfo(lcMedia) << "thumbnail: reads kept failing, left until the cell is shown again";
        return;
    }
    // The delay doubles with each try: with `tries` at 0, 1 and 2 it is one, two and four times
    // `firstRetryDelayMs`.
    const qint64 delay = firstRetryDelayMs << entry.tries;
    entry.tries += 1;
    entry.soonerOnAnswer = soonerOnAnswer;
    entry.wait = m_clock.wait(delay, this, [this, id, generation = m_adopted.generation] {
        if (generation == m_adopted.generation)
            retry(id);
    });
}

void ScannerThumbnails::retry(const QString &id)
{
    const auto entry = m_retries.find(id);
    if (entry == m_retries.end())
        return;
    // Zero marks an entry with no timer running; the entry itself stays, so its tries still count
    // if the next fetch fails.
    entry->wait = 0;
    // Only a cell still shown (or a row about to be) is asked for again; one
    // that left starts afresh when it comes back.
    if (!m_memory.visible.contains(id) && !m_aheadIDs.contains(id)) {
        m_retries.erase(entry);
        return;
    }
    const std::optional<MediaItem> item = m_catalog.itemWithID(id);
    // Nothing to ask for, or a fetch is already running. The entry is left with its tries for that
    // fetch to settle.
    if (!item || item->thumbnailData || !m_catalog.cameraFileWithID(id) || m_phoneFetches.contains(id))
        return;
    enqueueFetch(id);
}

void ScannerThumbnails::retryOnAnswer()
{
    // The ids are collected first because `retry` can erase entries from the table being walked.
    QStringList due;
    for (auto it = m_retries.begin(); it != m_retries.end(); ++it)
        if (it->wait && it->soonerOnAnswer) {
            // Stopped and zeroed so that the timer does not start the same retry a second time.
            m_clock.cancel(std::exchange(it->wait, 0));
            due.append(it.key());
        }
    for (const QString &id : std::as_const(due))
        retry(id);
}

void ScannerThumbnails::forgetRetry(const QString &id)
{
    const auto entry = m_retries.find(id);
    if (entry == m_retries.end())
        return;
    if (entry->wait)
        m_clock.cancel(entry->wait);
    // Erasing the entry also resets the tries: the next failure starts again from the shortest
    // delay.
    m_retries.erase(entry);
}

qsizetype ScannerThumbnails::waitingRetryCount() const
{
    // Entries without a timer are left out: they have used up their tries or had their retry
    // started already.
    return std::count_if(m_retries.cbegin(), m_retries.cend(), [](const Retry &entry) { return entry.wait != 0; });
}

void ScannerThumbnails::recordPhoneTiming(qint64 milliseconds)
{
    m_timings.count += 1;
    m_timings.totalMs += milliseconds;
    // One line for every ten requests, with the mean in seconds: 2,500 ms over 10 requests is
    // logged as 0.250.
    if (m_timings.count % 10 == 0)
        qCInfo(lcMedia).noquote() << "thumbnails:" << m_timings.count << "from the phone,"
                                  << QString::number(double(m_timings.totalMs) / m_timings.count / 1000.0, 'f', 3)
                                  << "s each";
}

void ScannerThumbnails::apply(const QByteArray &data, const QString &id)
{
    const std::optional<MediaItem> applied = m_catalog.setThumbnail(id, data, Imaging::shownSize(data));
    // The item is no longer in the catalogue, so its bytes must not be counted in the memory.
    if (!applied)
        return;
    // Recording the new size can push others out: the memory returns the ids to give up, and the
    // catalogue drops their data.
    m_catalog.dropThumbnailData(m_memory.recordThumbnail(id, data.size()));
    // Only for rows about to appear, so that the picture is prepared before its cell is shown.
    if (m_aheadIDs.contains(id))
        prewarmThumbnailImage(data, *applied);
}

void ScannerThumbnails::storeOnDisk(const QByteArray &data, const QString &id)
{
    if (!m_adopted.expectedUDID)
        return;
    const std::optional<MediaItem> item = m_catalog.itemWithID(id);
    if (!item)
        return;
    // The next request may try the disk first again.
    m_diskMisses.remove(id);
    // With N for `pruneEveryWrites` and N above 1, the remainder is 1 at writes 1, N + 1 and 2N +
    // 1, so pruning starts with the first write and not after a full round.
    const bool prune = ++m_cacheWrites % pruneEveryWrites == 1;
    const auto write = Workers::shortJob(
        [cache = m_cache, udid = *m_adopted.expectedUDID, name = item->sourceFingerprint(), data, prune] {
            cache.storeThumbnailFile(data, udid, name);
            if (prune)
                cache.pruneThumbnailFiles();
            return true;
        });
    whenReady(write, this, [this, id](bool) { Q_EMIT stored(id); });
}

void ScannerThumbnails::release(const QString &id)
{
    // A cell whose item is not listed holds a waiting count and no pin in the memory, so only that
    // count goes down.
    if (const auto awaiting = m_awaitingItem.find(id); awaiting != m_awaitingItem.end()) {
        if (--*awaiting <= 0)
            m_awaitingItem.erase(awaiting);
        return;
    }
    m_catalog.dropThumbnailData(m_memory.releaseThumbnail(id));
    // Two cells can hold one item at once (a row going to the pool while the
    // row made in its place takes the item): the one that stays still waits
    // for its place in the queue.
    if (!m_memory.visible.contains(id)) {
        m_queue.removeQueuedThumbnail(id);
        // Only an item on screen is queued by its appearance: kept past
        // that, the order held an entry for every item a scroll ever passed.
        m_appearOrder.remove(id);
        // A row about to be shown still wants the item, so its retry goes on.
        if (!m_aheadIDs.contains(id))
            forgetRetry(id);
    }
    cancelUnwantedDiskLookup(id);
}

void ScannerThumbnails::loadAhead(const QStringList &ids)
{
    // The new set is in place before the loops run, so their checks see what is wanted now. Going
    // from {a, b} to {b, c}, a loses its lookup and retry unless it is visible, while b keeps
    // both.
    const QSet<QString> before = std::exchange(m_aheadIDs, QSet<QString>(ids.cbegin(), ids.cend()));
    for (const QString &id : before) {
        cancelUnwantedDiskLookup(id);
        if (!m_aheadIDs.contains(id) && !m_memory.visible.contains(id))
            forgetRetry(id);
    }
    m_queue.trimAheadThumbnails(m_aheadIDs);
    // Orders of ids no longer ahead are removed, so the table does not grow with each scroll.
    for (auto it = m_aheadOrder.begin(); it != m_aheadOrder.end();)
        it = m_aheadIDs.contains(it.key()) ? std::next(it) : m_aheadOrder.erase(it);
    for (const QString &id : ids) {
        const std::optional<MediaItem> item = m_catalog.itemWithID(id);
        // An unlisted id is skipped without a waiting count, since no `release` follows from here.
        if (!item)
            continue;
        if (item->thumbnailData) {
            prewarmThumbnailImage(*item->thumbnailData, *item);
            continue;
        }
        if (!m_catalog.cameraFileWithID(id))
            continue;
        // An id that stays ahead from one call to the next keeps its first number; new ones are
        // numbered in the order of `ids`.
        if (!m_aheadOrder.contains(id))
            m_aheadOrder.insert(id, MediaThumbnailQueue::aheadOrders + m_nextAheadOrder++);
        if (m_adopted.expectedUDID && !m_diskMisses.contains(id))
            startDiskLookup(id, *item);
        else
            enqueueFetch(id);
    }
}

void ScannerThumbnails::catalogChanged()
{
    // Asked of the catalogue's index, renewed right before this: a set of
    // every listed id, made at each burst of a listing, cost the end of a
    // large roll's listing milliseconds for the few pinned ids it answered.
    const auto listed = [this](const QString &id) { return m_catalog.indexOf(id) >= 0; };
    const QHash<QString, qint64> sizes = m_catalog.thumbnailSizes();
    QSet<QString> live; // the pinned ids still listed
    for (auto it = m_memory.visible.cbegin(); it != m_memory.visible.cend(); ++it) {
        // A pinned item that left the list moves to the waiting table with its number of cells, so
        // their later `release` calls still balance.
        if (listed(it.key()))
            live.insert(it.key());
        else
            m_awaitingItem[it.key()] += it.value();
    }
    m_catalog.dropThumbnailData(m_memory.setVisibleThumbnails(sizes, live));
    // Gathered before any request is made, because `request` can itself write to the waiting
    // table.
    QHash<QString, qint64> back;
    for (auto it = m_awaitingItem.begin(); it != m_awaitingItem.end();) {
        if (listed(it.key())) {
            back.insert(it.key(), it.value());
            it = m_awaitingItem.erase(it);
        } else {
            ++it;
        }
    }
    // One request for each waiting cell: an item with a count of 2 is asked for twice, to match
    // the two releases that will follow.
    for (auto it = back.cbegin(); it != back.cend(); ++it)
        for (qint64 pin = 0; pin < it.value(); ++pin)
            request(it.key());
}

qsizetype ScannerThumbnails::trackedIDCount() const
{
    // A set, so an id held in several tables counts once.
    QSet<QString> ids;
    const auto add = [&ids](const auto &table) {
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            ids.insert(it.key());
    };
    add(m_appearOrder);
    add(m_aheadOrder);
    add(m_diskLookups);
    add(m_awaitingItem);
    add(m_phoneFetches);
    add(m_retries);
    add(m_memory.visible);
    for (const QString &id : m_diskMisses)
        ids.insert(id);
    return ids.size();
}

void ScannerThumbnails::clear()
{
    // Timers are stopped before their entries go, since the entries hold the only ids to cancel
    // them by.
    for (const PhoneFetch &fetch : std::as_const(m_phoneFetches))
        m_clock.cancel(fetch.timeout);
    m_phoneFetches.clear();
    for (const Retry &entry : std::as_const(m_retries))
        if (entry.wait)
            m_clock.cancel(entry.wait);
    m_retries.clear();
    // The new queue has all its slots free. Phone answers still on their way find no entry in
    // `m_phoneFetches` and so cannot free a slot they no longer hold.
    m_queue = MediaThumbnailQueue();
    // Lookups under way are not cancelled; their answers find no entry and end there.
    m_diskLookups.clear();
    m_diskMisses.clear();
    m_aheadIDs.clear();
    // The visible pins, waiting counts and appearance orders are kept, because cells still on
    // screen will release them.
    m_aheadOrder.clear();
    MediaThumbnailImages::shared().clear();
}

} // namespace Qivo

#include "moc_ScannerThumbnails.cpp"
