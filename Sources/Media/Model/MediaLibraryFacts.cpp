// The library matches, the photo groups and the photo library's albums and
// facts: derived from the scanner's catalogue and the library read once per
// phone, cached by the two revisions.
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

MediaLibraryFacts::MediaLibraryFacts(MediaViewModel &model)
    : m_model(model)
{
}

QStringList MediaLibraryFacts::signature() const
{
    return { QString::number(m_model.scanner()->catalogRevision()), QString::number(m_libraryRevision) };
}

QHash<QString, qint64> MediaLibraryFacts::assetMatches()
{
    const QStringList current = signature();
    if (m_assetMatchCache.signature == current)
        return m_assetMatchCache.map;
    QList<PhotoLibraryMatcher::File> files;
    files.reserve(m_model.scanner()->items().size());
    for (const MediaItem &item : m_model.scanner()->items())
        files.append({ item.id, item.name, item.size, item.date });
    m_assetMatchCache = { current, PhotoLibraryMatcher::matchLibraryFiles(files, m_libraryAssets) };
    return m_assetMatchCache.map;
}

const MediaLibraryFacts::PhotoCache &MediaLibraryFacts::photoCache()
{
    const QStringList current = signature();
    if (m_photoCache.signature == current)
        return m_photoCache;
    QList<QList<MediaItem>> groups = MediaPhotoGroups::groupIntoPhotos(
        m_model.scanner()->items(), assetMatches(), MediaPhotoGroups::burstCovers(m_libraryAssets));
    QHash<QString, int> photoOf;
    photoOf.reserve(m_model.scanner()->items().size());
    for (int g = 0; g < groups.size(); ++g)
        for (const MediaItem &member : std::as_const(groups[g]))
            photoOf.insert(member.id, g);
    QList<int> positions;
    positions.reserve(groups.size());
    const QHash<QString, int> &index = m_model.scanner()->itemIndexByID();
    for (const QList<MediaItem> &group : std::as_const(groups))
        positions.append(index.value(group.first().id, -1));
    m_photoCache = { current, std::move(groups), std::move(photoOf), std::move(positions) };
    return m_photoCache;
}

QList<MediaItem> MediaLibraryFacts::primaryItems()
{
    QList<MediaItem> primaries;
    const auto &groups = photos();
    primaries.reserve(groups.size());
    for (const QList<MediaItem> &group : groups)
        primaries.append(group.first());
    return primaries;
}

QList<MediaItem> MediaLibraryFacts::expandToPhotoGroups(const QList<MediaItem> &items)
{
    const PhotoCache &cache = photoCache();
    QList<MediaItem> expanded;
    QSet<int> met;
    for (const MediaItem &item : items) {
        const auto group = cache.photoOf.constFind(item.id);
        if (group == cache.photoOf.cend()) {
            expanded.append(item);
            continue;
        }
        if (met.contains(*group))
            continue;
        met.insert(*group);
        expanded.append(cache.photos[*group]);
    }
    return expanded;
}

// ---- albums and library facts ----

void MediaLibraryFacts::setLibraryAssets(const QList<LibraryAsset> &assets)
{
    ++m_libraryRevision;
    Q_EMIT m_model.libraryRevisionChanged();
    setIfChanged(&m_model, m_libraryAssets, assets, &MediaViewModel::libraryAssetsChanged);
}

void MediaLibraryFacts::setAlbums(const QList<PhotoAlbum> &albums)
{
    setIfChanged(&m_model, m_albums, albums, &MediaViewModel::albumsChanged);
}

void MediaLibraryFacts::setAlbumsPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(&m_model, m_albumsPhase, phase, &MediaViewModel::albumsPhaseChanged);
}

void MediaLibraryFacts::setLibrarySyncsWithICloud(std::optional<bool> syncs)
{
    setIfChanged(&m_model, m_librarySyncsWithICloud, syncs, &MediaViewModel::librarySyncsWithICloudChanged);
}

void MediaLibraryFacts::setRecentlyDeleted(const std::optional<PhotoLibrary::RecentlyDeleted> &deleted)
{
    setIfChanged(&m_model, m_recentlyDeleted, deleted, &MediaViewModel::recentlyDeletedChanged);
}

void MediaLibraryFacts::loadAlbums(const QString &udid)
{
    if (m_albumsPhase.isRunning())
        return;
    setAlbumsPhase(DesignSystem::OperationPhase::running());
    const QUuid session = m_model.sessionID();
    auto task = std::make_shared<MediaTask>();
    QFuture<PhotoLibraryResult> read = m_model.environment().loadPhotoLibrary(udid);
    // Cancelling the read's future stops it at its next statement.
    task->token->onCancel([read]() mutable { read.cancel(); });
    m_albumTask = task;
    QPointer<MediaViewModel> self(&m_model);
    awaitFuture<PhotoLibraryResult>(
        read, &m_model, [self, task, udid, session](std::optional<PhotoLibraryResult> result) {
            task->finished = true;
            if (!self || self->currentUDID() != udid || self->sessionID() != session)
                return;
            MediaLibraryFacts &facts = self->library();
            const PhotoLibrary *library = result ? std::get_if<PhotoLibrary>(&*result) : nullptr;
            if (!library) {
                facts.setAlbums({});
                facts.setLibraryAssets({});
                facts.setAlbumsPhase(DesignSystem::OperationPhase::failed(localized(u"media.albumsUnavailable")));
                return;
            }
            facts.setAlbums(library->albums);
            facts.setLibraryAssets(library->assets);
            facts.setLibrarySyncsWithICloud(library->syncsWithICloud);
            facts.setRecentlyDeleted(library->recentlyDeleted);
            facts.setAlbumsPhase(DesignSystem::OperationPhase::idle());
        });
}

void MediaLibraryFacts::cancel()
{
    if (m_albumTask)
        m_albumTask->cancel();
}

void MediaLibraryFacts::clear()
{
    m_assetMatchCache = {};
    setAlbums({});
    setAlbumsPhase(DesignSystem::OperationPhase::idle());
    setLibraryAssets({});
    setLibrarySyncsWithICloud(std::nullopt);
    setRecentlyDeleted(std::nullopt);
}

std::optional<PhotoAlbum> MediaLibraryFacts::albumOfKind(PhotoAlbum::Kind kind) const
{
    for (const PhotoAlbum &album : m_albums)
        if (album.kind == kind)
            return album;
    return std::nullopt;
}

int MediaLibraryFacts::albumItemCount(const QSet<qint64> &memberAssets)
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

std::optional<int> MediaLibraryFacts::librarySummary()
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

std::optional<int> MediaLibraryFacts::iCloudOnlyCount(const QList<LibraryAsset> &assets,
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
