// What the clean and duplicates pages take from the media model: prepared
// library views, album lists, sizes, the duplicate scan's start and the
// duplicate selection.
#include "Media/Model/MediaHandoffs.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"

#include <QPointer>

namespace Qivo {

// Carries out what other pages ask of the media model, keeping no state of its own beyond the
// handle of the current duplicate scan. Filters, library facts and duplicate state are reached
// through the model at each call. A scan starts by gathering its inputs here, then is queued to
// the model under a session and a run id. The model's later steps can be checked against both with
// isCurrentDuplicateRun, and cancelling replaces the run id so that an old run no longer passes.
MediaHandoffs::MediaHandoffs(MediaViewModel &model)
    : m_model(model)
{
}

// The album is looked up first, so a missing one leaves the grid's view as it was.
void MediaHandoffs::showInLibrary(PhotoAlbum::Kind kind)
{
    const std::optional<PhotoAlbum> album = m_model.library().albumOfKind(kind);
    if (!album)
        return;
    const QString id = album->id;
    MediaFilters &filters = m_model.filters();
    filters.setMode(MediaBrowse::Mode::Library);
    filters.setFilter(std::nullopt);
    filters.setShowsUnexported(false);
    filters.setSelectedAlbumID(id);
    filters.setSortOrder(MediaBrowse::SortOrder::SizeDesc);
}

void MediaHandoffs::showLibrary(std::optional<MediaItem::MediaType> type, MediaBrowse::SortOrder order)
{
    MediaFilters &filters = m_model.filters();
    filters.setMode(MediaBrowse::Mode::Library);
    filters.setSelectedAlbumID(std::nullopt);
    filters.setFilter(type);
    filters.setShowsUnexported(false);
    filters.setSearchText(QString());
    filters.setSortOrder(order);
}

// Goes from item id to asset id to album membership; an item without a matched asset is left out.
// The result keeps the order of the primary items.
QList<MediaItem> MediaHandoffs::albumItems(PhotoAlbum::Kind kind)
{
    const std::optional<PhotoAlbum> album = m_model.library().albumOfKind(kind);
    if (!album)
        return {};
    const QSet<qint64> members = album->memberAssets;
    const QHash<QString, qint64> matches = m_model.library().assetMatches();
    QList<MediaItem> items;
    for (const MediaItem &item : m_model.library().primaryItems())
        if (const auto match = matches.constFind(item.id); match != matches.cend() && members.contains(*match))
            items.append(item);
    return items;
}

// Fills in each item's own size, then overwrites the entry of a group's first member. A group of 3
// MB and 2 MB gives 5 MB for the first and 2 MB for the second, so adding up the whole map would
// count members twice.
QHash<QString, qint64> MediaHandoffs::itemSizes()
{
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : m_model.scanner()->items())
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    for (const QList<MediaItem> &group : m_model.library().photos()) {
        if (group.size() < 2)
            continue;
        qint64 total = 0;
        for (const MediaItem &member : group)
            total += member.size;
        sizes.insert(group.first().id, total);
    }
    return sizes;
}

// Uses each item's own size, not the group totals of itemSizes, since duplicates are deleted by
// single id. An id no longer in the catalogue adds 0.
qint64 MediaHandoffs::selectedDuplicateBytes() const
{
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : m_model.scanner()->items())
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    // Only what a delete would remove: a wholly marked group deletes nothing.
    qint64 total = 0;
    for (const QString &id : duplicateDeletionIDs(m_model.duplicates()->selection(), m_model.duplicates()->groups()))
        total += sizes.value(id, 0);
    return total;
}

// A video without a matched asset, or whose asset has no duration, gets no entry, and
// startDuplicateScan then leaves it out of the candidates.
QHash<QString, double> MediaHandoffs::videoDurations(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QHash<qint64, LibraryAsset> &assetsByID)
{
    QHash<QString, double> durations;
    for (const MediaItem &item : items) {
        if (item.type != MediaItem::MediaType::Video)
            continue;
        const auto match = matches.constFind(item.id);
        if (match == matches.cend())
            continue;
        const auto asset = assetsByID.constFind(*match);
        if (asset != assetsByID.cend() && asset->duration)
            durations.insert(item.id, *asset->duration);
    }
    return durations;
}

void MediaHandoffs::startDuplicateScan()
{
    // A second start would replace the run id and the task handle under the scan still at work.
    if (m_model.duplicates()->phase().isRunning())
        return;
    DuplicateScanInputs inputs;
    inputs.matches = m_model.library().assetMatches();
    // Of two assets with one id the first holds.
    for (const LibraryAsset &asset : std::as_const(m_model.library().libraryAssets()))
        if (!inputs.assetsByID.contains(asset.id))
            inputs.assetsByID.insert(asset.id, asset);
    inputs.videoDurations = videoDurations(m_model.scanner()->items(), inputs.matches, inputs.assetsByID);
    for (const MediaItem &item : m_model.scanner()->items())
        if (item.type == MediaItem::MediaType::Photo || inputs.videoDurations.contains(item.id))
            inputs.candidates.append(item);
    // With fewer than two candidates there is nothing to compare. The scan counts as done with no
    // groups, so startDuplicateScanIfNeeded does not try again.
    if (inputs.candidates.size() < 2) {
        m_model.duplicates()->setGroups({});
        m_model.duplicates()->setSelection({});
        m_model.duplicates()->setHasScanned(true);
        return;
    }
    // Without a scan to run, nothing would ever end the phase: the run is
    // not started and the pages keep saying duplicates are not available.
    if (!m_model.canScanDuplicates())
        return;
    const QUuid session = m_model.sessionID();
    const QUuid run = QUuid::createUuid();
    inputs.udid = m_model.currentUDID().value_or(QString());
    const std::optional<PhotoAlbum> screenshots = m_model.library().albumOfKind(PhotoAlbum::Kind::Screenshots);
    for (const MediaItem &item : std::as_const(inputs.candidates)) {
        const auto match = inputs.matches.constFind(item.id);
        const bool inAlbum
            = screenshots && match != inputs.matches.cend() && screenshots->memberAssets.contains(*match);
        // Either sign is enough: a name such as "IMG_1.PNG" counts without a matched asset, and an
        // album member counts whatever its name.
        if (item.name.toLower().endsWith(QLatin1String(".png")) || inAlbum)
            inputs.screenshotIDs.insert(item.id);
    }
    // The new run id is in place before the phase changes, so whoever reacts to the phase already
    // sees the run it belongs to.
    m_model.duplicates()->run = run;
    m_model.duplicates()->setPhase(DesignSystem::OperationPhase::running());
    m_model.duplicates()->setProgress(0);
    m_model.duplicates()->resetScanState();
    m_model.duplicates()->setTotal(int(inputs.candidates.size()));
    auto task = std::make_shared<MediaTask>();
    m_duplicateTask = task;
    // Started from the event loop, as a task of its own: the caller's state
    // changes are all in before the scan first looks at the model.
    QPointer<MediaViewModel> self(&m_model);
    QMetaObject::invokeMethod(
        &m_model,
        [self, session, run, task, inputs = std::move(inputs)]() mutable {
            // A cancel that comes before the event loop gets here stops the scan from starting.
            // The inputs are moved on, which is why the lambda is mutable.
            if (self && !task->isCancelled())
                self->runDuplicateScan(session, run, std::move(inputs));
        },
        Qt::QueuedConnection);
}

// The session id tells a change of session, the run id a newer or cancelled scan, and the task
// handle a cancel of the task itself.
bool MediaHandoffs::isCurrentDuplicateRun(const QUuid &session, const QUuid &run) const
{
    return m_model.sessionID() == session && m_model.duplicates()->run == run && m_duplicateTask
        && !m_duplicateTask->isCancelled();
}

// Unmarking is always allowed; marking needs another member of the group that stays unmarked. With
// a and b in a group and a marked, toggling b changes nothing but the touched ids. An empty group
// lets nothing be marked.
void MediaHandoffs::toggleDuplicateSelection(const QString &id, const QStringList &group)
{
    m_model.duplicates()->touched.insert(id);
    QSet<QString> selection = m_model.duplicates()->selection();
    if (selection.remove(id)) {
        m_model.duplicates()->setSelection(selection);
        return;
    }
    const bool anotherStays = std::any_of(group.cbegin(), group.cend(),
        [&](const QString &member) { return member != id && !selection.contains(member); });
    if (!anotherStays)
        return;
    selection.insert(id);
    m_model.duplicates()->setSelection(selection);
}

// Marks the whole group except keep and leaves the marks of other groups alone. In a group of a, b
// and c, keeping b marks a and c. The id to keep has to be in the group, or all its members end up
// marked.
void MediaHandoffs::setDuplicateSelection(const QString &keep, const QStringList &group)
{
    QSet<QString> selection = m_model.duplicates()->selection();
    for (const QString &member : group) {
        m_model.duplicates()->touched.insert(member);
        selection.remove(member);
    }
    for (const QString &member : group)
        if (member != keep)
            selection.insert(member);
    m_model.duplicates()->setSelection(selection);
}

// Unlike the two functions above, this records no id as touched.
void MediaHandoffs::replaceDuplicateSelection(const QSet<QString> &ids)
{
    m_model.duplicates()->setSelection(ids);
}

void MediaHandoffs::startDuplicateScanIfNeeded()
{
    if (!m_model.scanner()->isCatalogComplete() || m_model.duplicates()->hasScanned()
        || m_model.deletion().deletePhase().isRunning())
        return;
    startDuplicateScan();
}

// Groups already found and the scanned flag stay as they are. The idle phase lets
// startDuplicateScan pass its first check again.
void MediaHandoffs::cancelDuplicateScan()
{
    m_model.duplicates()->run = QUuid::createUuid();
    if (m_duplicateTask) {
        m_duplicateTask->cancel();
        m_duplicateTask.reset();
    }
    m_model.duplicates()->setPhase(DesignSystem::OperationPhase::idle());
}

} // namespace Qivo
