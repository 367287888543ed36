// The library matches, the photo groups and the photo library's albums and
// facts: derived from the scanner's catalogue and the library read once per
// phone, cached by the two revisions.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

QStringList MediaViewModel::signature() const
{
    return { QString::number(m_scanner->catalogRevision()), QString::number(m_libraryRevision) };
}

QHash<QString, qint64> MediaViewModel::assetMatches()
{
    const QStringList current = signature();
    if (m_assetMatchCache.signature == current)
        return m_assetMatchCache.map;
    QList<PhotoLibraryMatcher::File> files;
    files.reserve(m_scanner->items().size());
    for (const MediaItem &item : m_scanner->items())
        files.append({ item.id, item.name, item.size, item.date });
    m_assetMatchCache = { current, PhotoLibraryMatcher::matchLibraryFiles(files, m_libraryAssets) };
    return m_assetMatchCache.map;
}

const MediaViewModel::PhotoCache &MediaViewModel::photoCache()
{
    const QStringList current = signature();
    if (m_photoCache.signature == current)
        return m_photoCache;
    QList<QList<MediaItem>> groups = MediaPhotoGroups::groupIntoPhotos(
        m_scanner->items(), assetMatches(), MediaPhotoGroups::burstCovers(m_libraryAssets));
    QHash<QString, int> photoOf;
    photoOf.reserve(m_scanner->items().size());
    for (int g = 0; g < groups.size(); ++g)
        for (const MediaItem &member : std::as_const(groups[g]))
            photoOf.insert(member.id, g);
    QList<int> positions;
    positions.reserve(groups.size());
    const QHash<QString, int> &index = m_scanner->itemIndexByID();
    for (const QList<MediaItem> &group : std::as_const(groups))
        positions.append(index.value(group.first().id, -1));
    m_photoCache = { current, std::move(groups), std::move(photoOf), std::move(positions) };
    return m_photoCache;
}

const QList<QList<MediaItem>> &MediaViewModel::photos()
{
    return photoCache().photos;
}

QList<MediaItem> MediaViewModel::primaryItems()
{
    QList<MediaItem> primaries;
    const auto &groups = photos();
    primaries.reserve(groups.size());
    for (const QList<MediaItem> &group : groups)
        primaries.append(group.first());
    return primaries;
}

// ---- albums and library facts ----

void MediaViewModel::setLibraryAssets(const QList<LibraryAsset> &assets)
{
    ++m_libraryRevision;
    Q_EMIT libraryRevisionChanged();
    setIfChanged(this, m_libraryAssets, assets, &MediaViewModel::libraryAssetsChanged);
}

void MediaViewModel::setAlbums(const QList<PhotoAlbum> &albums)
{
    setIfChanged(this, m_albums, albums, &MediaViewModel::albumsChanged);
}

void MediaViewModel::setAlbumsPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_albumsPhase, phase, &MediaViewModel::albumsPhaseChanged);
}

void MediaViewModel::setLibrarySyncsWithICloud(std::optional<bool> syncs)
{
    setIfChanged(this, m_librarySyncsWithICloud, syncs, &MediaViewModel::librarySyncsWithICloudChanged);
}

void MediaViewModel::setRecentlyDeleted(const std::optional<PhotoLibrary::RecentlyDeleted> &deleted)
{
    setIfChanged(this, m_recentlyDeleted, deleted, &MediaViewModel::recentlyDeletedChanged);
}

void MediaViewModel::loadAlbums(const QString &udid)
{
    if (m_albumsPhase.isRunning())
        return;
    setAlbumsPhase(DesignSystem::OperationPhase::running());
    const QUuid session = m_session;
    auto task = std::make_shared<MediaTask>();
    QFuture<PhotoLibraryResult> read = loadPhotoLibrary(udid);
    // Cancelling the read's future stops it at its next statement.
    task->token->onCancel([read]() mutable { read.cancel(); });
    setAlbumTask(task);
    QPointer<MediaViewModel> self(this);
    awaitFuture<PhotoLibraryResult>(read, this, [self, task, udid, session](std::optional<PhotoLibraryResult> result) {
        task->finished = true;
        if (!self || self->m_udid != udid || self->m_session != session)
            return;
        const PhotoLibrary *library = result ? std::get_if<PhotoLibrary>(&*result) : nullptr;
        if (!library) {
            self->setAlbums({});
            self->setLibraryAssets({});
            self->setAlbumsPhase(DesignSystem::OperationPhase::failed(localized(u"media.albumsUnavailable")));
            return;
        }
        self->setAlbums(library->albums);
        self->setLibraryAssets(library->assets);
        self->setLibrarySyncsWithICloud(library->syncsWithICloud);
        self->setRecentlyDeleted(library->recentlyDeleted);
        self->setAlbumsPhase(DesignSystem::OperationPhase::idle());
    });
}

void MediaViewModel::setSelectedAlbumID(const std::optional<QString> &id)
{
    if (setIfChanged(this, m_selectedAlbumID, id, &MediaViewModel::selectedAlbumIDChanged))
        filtersDidChange();
}

std::optional<PhotoAlbum> MediaViewModel::selectedAlbum() const
{
    if (!m_selectedAlbumID)
        return std::nullopt;
    for (const PhotoAlbum &album : m_albums)
        if (album.id == *m_selectedAlbumID)
            return album;
    return std::nullopt;
}

int MediaViewModel::albumItemCount(const QSet<qint64> &memberAssets)
{
    if (memberAssets.isEmpty())
        return 0;
    const QHash<QString, qint64> matches = assetMatches();
    int count = 0;
    for (const QList<MediaItem> &group : photos())
        if (const auto match = matches.constFind(group.first().id);
            match != matches.cend() && memberAssets.contains(*match))
            ++count;
    return count;
}

std::optional<int> MediaViewModel::librarySummary()
{
    const QHash<QString, qint64> matches = assetMatches();
    QList<std::optional<qint64>> groupAssets;
    for (const QList<MediaItem> &group : photos()) {
        std::optional<qint64> asset;
        for (const MediaItem &member : group)
            if (const auto match = matches.constFind(member.id); match != matches.cend()) {
                asset = *match;
                break;
            }
        groupAssets.append(asset);
    }
    QSet<qint64> matched;
    for (const qint64 asset : matches)
        matched.insert(asset);
    return iCloudOnlyCount(m_libraryAssets, groupAssets, matched, m_librarySyncsWithICloud);
}

std::optional<int> MediaViewModel::iCloudOnlyCount(const QList<LibraryAsset> &assets,
    const QList<std::optional<qint64>> &groupAssets, const QSet<qint64> &matched, std::optional<bool> iCloud)
{
    if (iCloud != true)
        return std::nullopt;
    int missing = 0;
    for (const LibraryAsset &asset : assets)
        if (!asset.burstCover && !matched.contains(asset.id))
            ++missing;
    int unmatchedGroups = 0;
    for (const auto &asset : groupAssets)
        if (!asset)
            ++unmatchedGroups;
    const int difference = missing - unmatchedGroups;
    return difference > 0 ? std::optional(difference) : std::nullopt;
}

} // namespace Qivo
