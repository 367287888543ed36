// SPDX-License-Identifier: GPL-3.0-or-later
// Previews, the photo viewer and the compare view: items copied from the
// phone for viewing, the viewer's cache of its item and both neighbours,
// and the neighbour downloads, one at a time and never during an export.
#include "Media/Model/MediaPreviews.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaPageValues.h"
#include "Media/Model/MediaSession.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

MediaPreviews::MediaPreviews(MediaSession &session, MediaScanner &scanner, MediaFilters &filters, QObject *parent)
    : MediaPreviewsSource(parent)
    , m_session(session)
    , m_scanner(scanner)
    , m_downloads(scanner.downloads())
    , m_thumbnails(scanner.thumbnails())
    , m_filters(filters)
{
}

void MediaPreviews::setViewerItemID(const std::optional<QString> &id)
{
    setIfChanged(this, m_viewerItemID, id, &MediaPreviews::viewerItemIDChanged);
}

void MediaPreviews::setPreviewPhase(const DesignSystem::OperationPhase &phase)
{
    if (m_previewPhase == phase)
        return;
    // The session knows first: whoever hears the phase reads both alike.
    m_previewPhase = phase;
    m_session.setPreviewing(phase.isRunning());
    Q_EMIT previewPhaseChanged();
}

void MediaPreviews::setPreviewResource(const std::optional<MediaPreviewResource> &resource)
{
    setIfChanged(this, m_previewResource, resource, &MediaPreviews::previewResourceChanged);
}

void MediaPreviews::setPreviewingItemID(const std::optional<QString> &id)
{
    setIfChanged(this, m_previewingItemID, id, &MediaPreviews::previewingItemIDChanged);
}

void MediaPreviews::setComparisonResources(const QList<MediaPreviewResource> &resources)
{
    setIfChanged(this, m_comparisonResources, resources, &MediaPreviews::comparisonResourcesChanged);
}

std::optional<QString> MediaPreviews::neighborFetchID() const
{
    return m_neighborFetch ? std::optional(m_neighborFetch->id) : std::nullopt;
}

std::optional<MediaItem> MediaPreviews::viewerItem(int offset)
{
    if (!m_viewerItemID)
        return std::nullopt;
    // The search runs over the list as filtered and sorted now, so a neighbour is what the page
    // shows beside the item. There is no wrap at either end, and an item that has been filtered
    // out has no neighbours.
    const MediaItemView list = m_filters.filteredItems();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == *m_viewerItemID) {
            const qsizetype target = i + offset;
            if (target < 0 || target >= list.size())
                return std::nullopt;
            return list[target];
        }
    return std::nullopt;
}

// One download for viewing, shared by whoever awaits it.
std::shared_ptr<MediaPreviews::PreviewShared> MediaPreviews::startPreviewDownload(const MediaItem &item)
{
    auto shared = std::make_shared<PreviewShared>();
    const QFuture<std::optional<MediaPreviewResource>> download = m_session.environment().preparePreview(item);
    // Two layers of optional are folded into one: a future without a result and a result without a
    // file both resolve as no resource, so whoever awaits has a single failure case.
    awaitFuture<std::optional<MediaPreviewResource>>(
        download, this, [shared](std::optional<std::optional<MediaPreviewResource>> result) {
            shared->resolve(result ? std::move(*result) : std::nullopt);
        });
    return shared;
}

void MediaPreviews::openPreview(const MediaItem &item)
{
    // Set before the task starts, because runPreviewTask drops a result whose item is no longer
    // the viewer's.
    setViewerItemID(item.id);
    if (m_previewTask)
        m_previewTask->cancel();
    // A cached file goes straight to idle without a running phase. The neighbours still have to be
    // worked out again, since the viewer may stand at another item now.
    if (const auto prepared = m_viewerPreviews.constFind(item.id); prepared != m_viewerPreviews.cend()) {
        setPreviewResource(*prepared);
        setPreviewingItemID(std::nullopt);
        setPreviewPhase(DesignSystem::OperationPhase::idle());
        prefetchNeighbors();
        return;
    }
    // The former resource goes before the phase turns to running, so the page does not show the
    // last photo under the new item's id.
    setPreviewResource(std::nullopt);
    setPreviewingItemID(item.id);
    setPreviewPhase(DesignSystem::OperationPhase::running());
    const QUuid session = m_session.id();
    std::shared_ptr<PreviewShared> pending;
    // If the neighbour run is already downloading this item, its shared result is awaited instead
    // of starting a second download of the same file.
    if (m_neighborFetch && m_neighborFetch->id == item.id)
        pending = m_neighborFetch->task;
    auto task = std::make_shared<MediaTask>();
    m_previewTask = task;
    runPreviewTask(item, session, pending ? pending : startPreviewDownload(item), task);
}

void MediaPreviews::runPreviewTask(
    const MediaItem &item, const QUuid &session, std::shared_ptr<PreviewShared> pending, const MediaTaskHandle &task)
{
    // The callback can outlive this object. The QPointer turns null when the object is destroyed
    // and is tested before a member is touched.
    QPointer<MediaPreviews> self(this);
    pending->await([self, item, session, task](const std::optional<MediaPreviewResource> &resource) {
        // Marked before the checks below, since the task is over however the download ended and
        // whether or not its result is still wanted.
        task->finished = true;
        if (!self || self->m_session.id() != session || task->isCancelled())
            return;
        MediaPreviews &previews = *self;
        if (previews.m_viewerItemID != item.id)
            return;
        previews.setPreviewingItemID(std::nullopt);
        if (!resource) {
            previews.setPreviewPhase(DesignSystem::OperationPhase::failed(localized(u"media.previewFailedDetail")));
            return;
        }
        // The resource and the cache entry are in place before the phase turns idle, so whoever
        // hears idle can read them. Coming back to this item then takes the cached path in
        // openPreview.
        previews.setPreviewResource(*resource);
        previews.m_viewerPreviews.insert(item.id, *resource);
        previews.setPreviewPhase(DesignSystem::OperationPhase::idle());
        previews.prefetchNeighbors();
    });
}

void MediaPreviews::openViewer(int offset)
{
    const auto target = viewerItem(offset);
    if (!target)
        return;
    // When the target is the neighbour now being fetched, cancelling would end the very download
    // that openPreview is about to join.
    const bool beingFetched = m_neighborFetch && m_neighborFetch->id == target->id;
    if (!beingFetched && !m_viewerPreviews.contains(target->id)) {
        if (m_neighborTask)
            m_neighborTask->cancel();
        // Has to come before openPreview: the call names no item, so afterwards it would reach the
        // target's own download too.
        m_scanner.cancelPreviewDownloads();
    }
    openPreview(*target);
}

// The viewer's id and its cache of prepared files stay; closeViewer is the call that drops those
// as well.
void MediaPreviews::closePreview()
{
    cancelPreparation();
    setPreviewResource(std::nullopt);
    setComparisonResources({});
}

void MediaPreviews::compareItems(const QList<MediaItem> &items)
{
    // A comparison takes over the preview phase and task, so it is refused while a preview, a
    // deletion or the session's own operation is running.
    if (m_session.phase().isRunning() || m_previewPhase.isRunning() || m_session.isDeleting())
        return;
    setPreviewingItemID(items.isEmpty() ? std::nullopt : std::optional(items.last().id));
    setPreviewPhase(DesignSystem::OperationPhase::running());
    auto task = std::make_shared<MediaTask>();
    m_previewTask = task;
    // An empty list goes through as well: the first step finds nothing to do, clears the resource
    // and returns to idle.
    runCompareStep(items, 0, {}, m_session.id(), task);
}

// Downloads one item per step; each callback appends its result and calls the next index. For two
// items the calls are 0, 1 and 2, and the last one publishes. The results travel in the arguments,
// so a cancelled run leaves no half-filled list in the object.
void MediaPreviews::runCompareStep(QList<MediaItem> items, int index, QList<MediaPreviewResource> results,
    const QUuid &session, const MediaTaskHandle &task)
{
    const bool current = m_session.id() == session && !task->isCancelled();
    if (index >= items.size()) {
        task->finished = true;
        if (!current)
            return;
        // Two results fill the compare view. One result, or more than two, shows the first alone
        // as an ordinary preview.
        if (results.isEmpty())
            setPreviewResource(std::nullopt);
        else if (results.size() == 2)
            setComparisonResources(results);
        else
            setPreviewResource(results.first());
        setPreviewPhase(DesignSystem::OperationPhase::idle());
        setPreviewingItemID(std::nullopt);
        return;
    }
    QPointer<MediaPreviews> self(this);
    startPreviewDownload(items[index])
        ->await(
            [self, items, index, results, session, task](const std::optional<MediaPreviewResource> &resource) mutable {
                if (!self)
                    return;
                const bool stillCurrent = self->m_session.id() == session && !task->isCancelled();
                MediaPreviews &previews = *self;
                // One failed item ends the whole comparison, and the results gathered so far go
                // with the callback. A run that is no longer current reports no failure, since the
                // phase may by then belong to another operation.
                if (!resource) {
                    task->finished = true;
                    if (stillCurrent)
                        previews.setPreviewPhase(
                            DesignSystem::OperationPhase::failed(localized(u"media.previewFailedDetail")));
                    return;
                }
                if (!stillCurrent) {
                    task->finished = true;
                    return;
                }
                results.append(*resource);
                previews.runCompareStep(std::move(items), index + 1, std::move(results), session, task);
            });
}

bool MediaPreviews::needsNeighborPreview(const MediaItem &item) const
{
    // Videos and photos above the limit are not fetched ahead and wait until they are opened; a
    // photo of exactly the limit still qualifies.
    return item.type == MediaItem::MediaType::Photo && item.size <= neighborPreviewLimit
        && !m_viewerPreviews.contains(item.id);
}

void MediaPreviews::decodeAhead(const MediaPreviewResource &resource)
{
    // The environment may leave this hook unset, so it is tested before the call.
    if (m_session.environment().prefetchDecodedPhoto)
        m_session.environment().prefetchDecodedPhoto(resource);
}

void MediaPreviews::prefetchNeighbors()
{
    // The former run stops at its next step. Its current download stays in m_neighborFetch, where
    // the new run can join it.
    if (m_neighborTask)
        m_neighborTask->cancel();
    QList<MediaItem> neighbors;
    // The next item comes before the previous one, and so it is fetched first unless the sort
    // below changes that.
    for (const int offset : { 1, -1 })
        if (const auto item = viewerItem(offset))
            neighbors.append(*item);

    // Trims the cache to at most three entries: the viewer's item and its two neighbours. This
    // bounds what is held while someone pages through a long list.
    QSet<QString> keep;
    for (const MediaItem &item : std::as_const(neighbors))
        keep.insert(item.id);
    if (m_viewerItemID)
        keep.insert(*m_viewerItemID);
    for (auto it = m_viewerPreviews.begin(); it != m_viewerPreviews.end();)
        it = keep.contains(it.key()) ? std::next(it) : m_viewerPreviews.erase(it);

    QList<MediaItem> toFetch;
    // With export downloads present toFetch stays empty, but the thumbnails and the decoding of
    // cached neighbours below still go ahead.
    if (!m_downloads.hasExportDownloads()) {
        for (const MediaItem &item : std::as_const(neighbors))
            if (needsNeighborPreview(item))
                toFetch.append(item);
        // A neighbour already on its way moves to the front, so the run joins it before starting
        // another download. The sort is stable, so otherwise the next item stays ahead of the
        // previous one.
        if (m_neighborFetch)
            std::stable_sort(toFetch.begin(), toFetch.end(), [&](const MediaItem &a, const MediaItem &b) {
                return (a.id == m_neighborFetch->id) > (b.id == m_neighborFetch->id);
            });
    }

    QStringList window;
    const MediaItemView list = m_filters.filteredItems();
    qsizetype position = -1;
    if (m_viewerItemID)
        for (qsizetype i = 0; i < list.size() && position < 0; ++i)
            if (list[i].id == *m_viewerItemID)
                position = i;
    // Takes up to three items on either side, clipped at the ends: at position 1 of 10, the ids at
    // 0 to 4. If the viewer's item is not in the list, the window stays empty.
    if (position >= 0)
        for (int offset = -3; offset <= 3; ++offset)
            if (const qsizetype at = position + offset; at >= 0 && at < list.size())
                window.append(list[at].id);
    m_thumbnails.loadAhead(window);

    // Cached neighbours are not in toFetch, so their decoding is started here; the others are
    // decoded as they arrive in runNeighborStep.
    for (const MediaItem &item : std::as_const(neighbors))
        if (const auto prepared = m_viewerPreviews.constFind(item.id); prepared != m_viewerPreviews.cend())
            decodeAhead(*prepared);

    auto task = std::make_shared<MediaTask>();
    m_neighborTask = task;
    runNeighborStep(toFetch, 0, m_session.id(), m_viewerItemID, task);
}

void MediaPreviews::runNeighborStep(QList<MediaItem> items, int index, const QUuid &session,
    const std::optional<QString> &viewer, const MediaTaskHandle &task)
{
    // The viewer's id is the one the run began with. Once the viewer has moved on, the neighbours
    // in this list belong to the old position.
    if (index >= items.size() || task->isCancelled() || m_session.id() != session || m_viewerItemID != viewer) {
        task->finished = true;
        return;
    }
    const MediaItem item = items[index];
    std::shared_ptr<PreviewShared> fetch;
    if (m_neighborFetch && m_neighborFetch->id == item.id) {
        fetch = m_neighborFetch->task;
    } else {
        fetch = startPreviewDownload(item);
        m_neighborFetch = NeighborFetch { item.id, fetch };
    }
    QPointer<MediaPreviews> self(this);
    fetch->await(
        [self, items, index, session, viewer, task, item](const std::optional<MediaPreviewResource> &resource) mutable {
            if (!self)
                return;
            MediaPreviews &previews = *self;
            // Reset only while it still names this item: a later run may have put its own download
            // there.
            if (previews.m_neighborFetch && previews.m_neighborFetch->id == item.id)
                previews.m_neighborFetch.reset();
            const auto idOf = [](const std::optional<MediaItem> &neighbor) {
                return neighbor ? std::optional(neighbor->id) : std::nullopt;
            };
            // Judged by where the viewer stands now, not where the run began, so even a cancelled
            // run's file is kept if it is still of use. A missing neighbour is an empty optional
            // and matches no id.
            const bool wanted = previews.m_viewerItemID == item.id || idOf(previews.viewerItem(1)) == item.id
                || idOf(previews.viewerItem(-1)) == item.id;
            if (previews.m_session.id() == session && previews.m_viewerItemID && wanted && resource) {
                previews.m_viewerPreviews.insert(item.id, *resource);
                previews.decodeAhead(*resource);
            }
            // Called after a failed or unwanted download too; the checks at the top of the step
            // decide whether to go on. A neighbour that fails is passed over without touching the
            // preview phase.
            previews.runNeighborStep(std::move(items), index + 1, session, viewer, task);
        });
}

void MediaPreviews::clearViewerCache()
{
    if (m_neighborTask)
        m_neighborTask->cancel();
    m_neighborTask.reset();
    // Forgets the shared download without stopping it; an item opened after this starts its own.
    m_neighborFetch.reset();
    m_viewerPreviews.clear();
    if (m_session.environment().clearDecodedPhotos)
        m_session.environment().clearDecodedPhotos();
}

void MediaPreviews::cancelPreparation()
{
    if (m_previewTask)
        m_previewTask->cancel();
    m_previewTask.reset();
    setPreviewingItemID(std::nullopt);
    // This stands even if the cancelled download completes later, because the callbacks of a
    // cancelled task return before they set a phase.
    setPreviewPhase(DesignSystem::OperationPhase::idle());
    m_scanner.cancelPreviewDownloads();
}

// ---- the page's names ----

QString MediaPreviews::previewingItemIDText() const
{
    return m_previewingItemID.value_or(QString());
}

QString MediaPreviews::viewerItemIDText() const
{
    return m_viewerItemID.value_or(QString());
}

void MediaPreviews::closeViewer()
{
    // The id goes first: without one, a neighbour download that completes later stores nothing, so
    // the cache emptied next is not filled again.
    setViewerItemID(std::nullopt);
    clearViewerCache();
    closePreview();
}

void MediaPreviews::setViewerItemIDText(const QString &id)
{
    setViewerItemID(MediaPageValues::idOf(id));
}

QVariant MediaPreviews::previewResourceValue() const
{
    return m_previewResource ? QVariant(MediaPageValues::resourceMap(*m_previewResource)) : QVariant();
}

QVariantList MediaPreviews::comparisonResourceValues() const
{
    QVariantList list;
    for (const MediaPreviewResource &resource : m_comparisonResources)
        list.append(MediaPageValues::resourceMap(resource));
    return list;
}

void MediaPreviews::openPreview(const QString &id)
{
    if (const std::optional<MediaItem> item = m_scanner.itemWithID(id))
        openPreview(*item);
}

// A new operation may have started since the notice showed: only a phase
// that is still failed goes back to idle.
void MediaPreviews::dismissFailure()
{
    if (m_previewPhase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setPreviewPhase(DesignSystem::OperationPhase::idle());
}

void MediaPreviews::clear()
{
    setPreviewResource(std::nullopt);
    setPreviewPhase(DesignSystem::OperationPhase::idle());
    setComparisonResources({});
    setPreviewingItemID(std::nullopt);
    // With no viewer id, runPreviewTask drops a preview that was still on its way, and late
    // neighbours are not stored. The id therefore goes before the cache is cleared.
    setViewerItemID(std::nullopt);
    clearViewerCache();
}

} // namespace Qivo

#include "moc_MediaPreviews.cpp"
