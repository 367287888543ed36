// What the clean and duplicates pages take from the media model: prepared
// library views, album lists, sizes, the duplicate scan's start and the
// duplicate selection.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"

#include <QPointer>

namespace Qivo {

void MediaViewModel::showInLibrary(PhotoAlbum::Kind kind)
{
    const auto album
        = std::find_if(m_albums.cbegin(), m_albums.cend(), [kind](const PhotoAlbum &a) { return a.kind == kind; });
    if (album == m_albums.cend())
        return;
    const QString id = album->id;
    setMode(Mode::Library);
    setFilter(std::nullopt);
    setShowsUnexported(false);
    setSelectedAlbumID(id);
    setSortOrder(SortOrder::SizeDesc);
}

void MediaViewModel::showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order)
{
    setMode(Mode::Library);
    setSelectedAlbumID(std::nullopt);
    setFilter(type);
    setShowsUnexported(false);
    setSearchText(QString());
    setSortOrder(order);
}

QList<MediaItem> MediaViewModel::albumItems(PhotoAlbum::Kind kind)
{
    const auto album
        = std::find_if(m_albums.cbegin(), m_albums.cend(), [kind](const PhotoAlbum &a) { return a.kind == kind; });
    if (album == m_albums.cend())
        return {};
    const QSet<qint64> members = album->memberAssets;
    const QHash<QString, qint64> matches = assetMatches();
    QList<MediaItem> items;
    for (const MediaItem &item : primaryItems())
        if (const auto match = matches.constFind(item.id); match != matches.cend() && members.contains(*match))
            items.append(item);
    return items;
}

QHash<QString, qint64> MediaViewModel::itemSizes()
{
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : m_scanner->items())
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    for (const QList<MediaItem> &group : photos()) {
        if (group.size() < 2)
            continue;
        qint64 total = 0;
        for (const MediaItem &member : group)
            total += member.size;
        sizes.insert(group.first().id, total);
    }
    return sizes;
}

qint64 MediaViewModel::selectedDuplicateBytes() const
{
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : m_scanner->items())
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    // Only what a delete would remove: a wholly marked group deletes nothing.
    qint64 total = 0;
    for (const QString &id : markedDuplicateIDs(m_duplicates->selection(), m_duplicates->groups()))
        total += sizes.value(id, 0);
    return total;
}

QHash<QString, double> MediaViewModel::videoDurations(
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

void MediaViewModel::startDuplicateScan()
{
    if (m_duplicates->phase().isRunning())
        return;
    DuplicateScanInputs inputs;
    inputs.matches = assetMatches();
    for (const LibraryAsset &asset : std::as_const(m_libraryAssets))
        if (!inputs.assetsByID.contains(asset.id))
            inputs.assetsByID.insert(asset.id, asset);
    inputs.videoDurations = videoDurations(m_scanner->items(), inputs.matches, inputs.assetsByID);
    for (const MediaItem &item : m_scanner->items())
        if (item.type == MediaItem::MediaType::Photo || inputs.videoDurations.contains(item.id))
            inputs.candidates.append(item);
    if (inputs.candidates.size() < 2) {
        m_duplicates->setGroups({});
        m_duplicates->setSelection({});
        m_duplicates->setHasScanned(true);
        return;
    }
    // Without a scan to run, nothing would ever end the phase: the run is
    // not started and the pages keep saying duplicates are not available.
    if (!runDuplicateScan)
        return;
    const QUuid session = m_session;
    const QUuid run = QUuid::createUuid();
    inputs.udid = m_udid.value_or(QString());
    const auto screenshots = std::find_if(m_albums.cbegin(), m_albums.cend(),
        [](const PhotoAlbum &album) { return album.kind == PhotoAlbum::Kind::Screenshots; });
    for (const MediaItem &item : std::as_const(inputs.candidates)) {
        const auto match = inputs.matches.constFind(item.id);
        const bool inAlbum = screenshots != m_albums.cend() && match != inputs.matches.cend()
            && screenshots->memberAssets.contains(*match);
        if (item.name.toLower().endsWith(QLatin1String(".png")) || inAlbum)
            inputs.screenshotIDs.insert(item.id);
    }
    m_duplicates->run = run;
    m_duplicates->setPhase(DesignSystem::OperationPhase::running());
    m_duplicates->setProgress(0);
    resetDuplicateScanState();
    m_duplicates->setTotal(int(inputs.candidates.size()));
    auto task = std::make_shared<MediaTask>();
    setDuplicateTask(task);
    // Started from the event loop, as a task of its own: the caller's state
    // changes are all in before the scan first looks at the model.
    QPointer<MediaViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, session, run, task, inputs = std::move(inputs)]() mutable {
            if (self && !task->isCancelled() && self->runDuplicateScan)
                self->runDuplicateScan(*self, session, run, std::move(inputs));
        },
        Qt::QueuedConnection);
}

bool MediaViewModel::isCurrentDuplicateRun(const QUuid &session, const QUuid &run) const
{
    return m_session == session && m_duplicates->run == run && m_duplicateTask && !m_duplicateTask->isCancelled();
}

void MediaViewModel::resetDuplicateScanState()
{
    m_duplicates->resetScanState();
}

void MediaViewModel::toggleDuplicateSelection(const QString &id, const QStringList &group)
{
    m_duplicates->touched.insert(id);
    QSet<QString> selection = m_duplicates->selection();
    if (selection.remove(id)) {
        m_duplicates->setSelection(selection);
        return;
    }
    const bool anotherStays = std::any_of(group.cbegin(), group.cend(),
        [&](const QString &member) { return member != id && !selection.contains(member); });
    if (!anotherStays)
        return;
    selection.insert(id);
    m_duplicates->setSelection(selection);
}

void MediaViewModel::setDuplicateSelection(const QString &keep, const QStringList &group)
{
    QSet<QString> selection = m_duplicates->selection();
    for (const QString &member : group) {
        m_duplicates->touched.insert(member);
        selection.remove(member);
    }
    for (const QString &member : group)
        if (member != keep)
            selection.insert(member);
    m_duplicates->setSelection(selection);
}

void MediaViewModel::replaceDuplicateSelection(const QSet<QString> &ids)
{
    m_duplicates->setSelection(ids);
}

} // namespace Qivo
