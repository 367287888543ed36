// SPDX-License-Identifier: GPL-3.0-or-later
// The library matches, the photo groups and the photo library's albums and
// facts: derived from the scanner's catalogue and the library read once per
// phone, cached by the two revisions.
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaPageValues.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaSession.h"
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QPointer>

namespace Qivo {

void shareAssetNames(QList<LibraryAsset> &assets, const QList<MediaItem> &items)
{
    if (assets.isEmpty() || items.isEmpty())
        return;
    QHash<QStringView, QString> names;
    names.reserve(items.size());
    for (const MediaItem &item : items)
        if (!names.contains(QStringView(item.name)))
            names.insert(QStringView(item.name), item.name);
    // Read first, and written only where an asset takes a text: a list
    // shared with the library's read is then copied once, not for nothing.
    const QList<LibraryAsset> &read = assets;
    for (qsizetype i = 0; i < read.size(); ++i) {
        const QString &own = read[i].originalFileName;
        const auto found = names.constFind(QStringView(own));
        if (found != names.constEnd() && found->constData() != own.constData())
            assets[i].originalFileName = *found;
    }
}

MediaLibraryFacts::MediaLibraryFacts(MediaSession &session, MediaScanner &scanner, QObject *parent)
    : MediaLibrarySource(parent)
    , m_session(session)
    , m_scanner(scanner)
{
    // The derived values follow their inputs: the catalogue and the library.
    for (const auto signal : { &MediaLibraryFacts::assetMatchesChanged, &MediaLibraryFacts::librarySummaryChanged,
             &MediaLibraryFacts::videoDurationsChanged }) {
        connect(&m_scanner, &MediaScanner::catalogRevisionChanged, this, signal);
        connect(this, &MediaLibraryFacts::libraryRevisionChanged, this, signal);
    }
    connect(this, &MediaLibraryFacts::librarySyncsWithICloudChanged, this, &MediaLibraryFacts::librarySummaryChanged);
    // The assets take the catalogue's texts of their names once it is
    // whole: during a listing its items come and go by the burst.
    connect(&m_scanner, &MediaScanner::isCatalogCompleteChanged, this, [this] {
        if (m_scanner.isCatalogComplete())
            shareAssetNames(m_libraryAssets, m_scanner.items());
    });
    // A read that failed with the phone's connection (its daemon restarted
    // under it) is read again over the camera's new one. Told from the event
    // loop, once a reset that renewed the camera has emptied the session.
    connect(&m_scanner, &MediaScanner::cameraDeviceChanged, this, [this] {
        if (!m_scanner.cameraDevice())
            m_cameraWent = true;
    });
    connect(
        &m_scanner, &MediaScanner::generationChanged, this, [this] { rereadAfterReconnect(); }, Qt::QueuedConnection);
}

void MediaLibraryFacts::rereadAfterReconnect()
{
    const std::optional<QString> udid = m_session.udid();
    // Only after the phone's connection went: a library that is not there
    // is not read again for the camera's first arrival.
    if (udid && m_cameraWent && m_albumsPhase.kind() == DesignSystem::OperationPhase::Kind::Failed
        && m_scanner.expectedUDID() == *udid && m_scanner.cameraDevice())
        loadAlbums(*udid);
}

QStringList MediaLibraryFacts::signature() const
{
    return { QString::number(m_scanner.catalogRevision()), QString::number(m_libraryRevision) };
}

QHash<QString, qint64> MediaLibraryFacts::assetMatches()
{
    const QStringList current = signature();
    if (m_assetMatchCache.signature == current)
        return m_assetMatchCache.map;
    QList<PhotoLibraryMatcher::File> files;
    files.reserve(m_scanner.items().size());
    for (const MediaItem &item : m_scanner.items())
        files.append({ item.id, item.name, item.size, item.date });
    m_assetMatchCache = { current, PhotoLibraryMatcher::matchLibraryFiles(files, m_libraryAssets) };
    return m_assetMatchCache.map;
}

QHash<QString, double> MediaLibraryFacts::videoDurations()
{
    const QStringList current = signature();
    if (m_durationCache.signature == current)
        return m_durationCache.map;
    // Of two assets of one id, the first holds, as the duplicate scan reads them.
    QHash<qint64, double> byAsset;
    for (const LibraryAsset &asset : std::as_const(m_libraryAssets))
        if (!byAsset.contains(asset.id))
            byAsset.insert(asset.id, asset.duration ? double(*asset.duration) : 0.0);
    const QHash<QString, qint64> matches = assetMatches();
    QHash<QString, double> durations;
    for (const MediaItem &item : m_scanner.items()) {
        if (item.type != MediaItem::MediaType::Video)
            continue;
        const auto match = matches.constFind(item.id);
        if (match == matches.cend())
            continue;
        if (const double seconds = byAsset.value(*match, 0.0); seconds > 0)
            durations.insert(item.id, seconds);
    }
    m_durationCache = { current, durations };
    return durations;
}

const MediaLibraryFacts::PhotoCache &MediaLibraryFacts::photoCache()
{
    const QStringList current = signature();
    if (m_photoCache.signature == current)
        return m_photoCache;
    const QList<MediaItem> &items = m_scanner.items();
    MediaPhotoGroups::PhotoGroups groups
        = MediaPhotoGroups::groupIntoPhotos(items, assetMatches(), MediaPhotoGroups::burstCovers(m_libraryAssets));
    QList<int> photoOf(items.size(), -1);
    for (qsizetype g = 0; g < groups.count(); ++g)
        for (const int member : groups.group(g))
            photoOf[member] = int(g);
    m_photoCache = { current, std::move(groups), std::move(photoOf) };
    return m_photoCache;
}

QList<MediaItem> MediaLibraryFacts::primaryItems()
{
    const QList<MediaItem> &items = m_scanner.items();
    const MediaPhotoGroups::PhotoGroups &groups = photos();
    QList<MediaItem> primaries;
    primaries.reserve(groups.count());
    for (qsizetype g = 0; g < groups.count(); ++g)
        primaries.append(items[groups.primary(g)]);
    return primaries;
}

QList<MediaItem> MediaLibraryFacts::expandToPhotoGroups(const MediaItemView &items)
{
    const PhotoCache &cache = photoCache();
    const QList<MediaItem> &all = m_scanner.items();
    QList<MediaItem> expanded;
    QSet<int> met;
    for (const MediaItem &item : items) {
        const int position = m_scanner.indexOfID(item.id);
        const int group = position < 0 ? -1 : cache.photoOf.value(position, -1);
        if (group < 0) {
            expanded.append(item);
            continue;
        }
        if (met.contains(group))
            continue;
        met.insert(group);
        for (const int member : cache.photos.group(group))
            expanded.append(all[member]);
    }
    return expanded;
}

// ---- albums and library facts ----

void MediaLibraryFacts::setLibraryAssets(const QList<LibraryAsset> &assets)
{
    // The assets are in place before the revision is told: a listener that
    // reads the matches on it would otherwise cache those of the old assets
    // under the new revision, and keep them.
    const bool changed = m_libraryAssets != assets;
    m_libraryAssets = assets;
    if (m_scanner.isCatalogComplete())
        shareAssetNames(m_libraryAssets, m_scanner.items());
    ++m_libraryRevision;
    Q_EMIT libraryRevisionChanged();
    if (changed)
        Q_EMIT libraryAssetsChanged();
}

void MediaLibraryFacts::setAlbums(const QList<PhotoAlbum> &albums)
{
    setIfChanged(this, m_albums, albums, &MediaLibraryFacts::albumsChanged);
}

void MediaLibraryFacts::setAlbumsPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_albumsPhase, phase, &MediaLibraryFacts::albumsPhaseChanged);
}

void MediaLibraryFacts::setLibrarySyncsWithICloud(std::optional<bool> syncs)
{
    setIfChanged(this, m_librarySyncsWithICloud, syncs, &MediaLibraryFacts::librarySyncsWithICloudChanged);
}

void MediaLibraryFacts::setRecentlyDeleted(const std::optional<PhotoLibrary::RecentlyDeleted> &deleted)
{
    setIfChanged(this, m_recentlyDeleted, deleted, &MediaLibraryFacts::recentlyDeletedChanged);
}

void MediaLibraryFacts::loadAlbums(const QString &udid)
{
    if (m_albumsPhase.isRunning())
        return;
    setAlbumsPhase(DesignSystem::OperationPhase::running());
    readLibrary(udid);
}

void MediaLibraryFacts::readLibrary(const QString &udid)
{
    m_cameraWent = false;
    const QUuid session = m_session.id();
    const QUuid generation = m_scanner.generation();
    auto task = std::make_shared<MediaTask>();
    QFuture<PhotoLibraryResult> read = m_session.environment().loadPhotoLibrary(udid);
    // Cancelling the read's future stops it at its next statement. The
    // future holds its result for as long as it lives, and the task lives
    // on after the read: let go of once the read ended, or the library's
    // lists stay twice over once the model's copy of them is written.
    auto running = std::make_shared<QFuture<PhotoLibraryResult>>(read);
    task->token->onCancel([running] { running->cancel(); });
    m_albumTask = task;
    QPointer<MediaLibraryFacts> self(this);
    awaitFuture<PhotoLibraryResult>(
        read, this, [self, task, running, udid, session, generation](std::optional<PhotoLibraryResult> result) {
            task->finished = true;
            *running = QFuture<PhotoLibraryResult>();
            if (!self || self->m_session.udid() != udid || self->m_session.id() != session)
                return;
            MediaLibraryFacts &facts = *self;
            const PhotoLibrary *library = result ? std::get_if<PhotoLibrary>(&*result) : nullptr;
            if (!library && facts.m_cameraWent && facts.m_scanner.generation() != generation
                && facts.m_scanner.cameraDevice()) {
                // The camera was renewed while this read ran: what failed was
                // the old connection, not the library. (With no camera yet,
                // its coming back reads again.)
                facts.readLibrary(udid);
                return;
            }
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
    m_cameraWent = false;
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
    const QList<MediaItem> &items = m_scanner.items();
    const MediaPhotoGroups::PhotoGroups &groups = photos();
    int count = 0;
    for (qsizetype g = 0; g < groups.count(); ++g)
        if (const auto match = matches.constFind(items[groups.primary(g)].id);
            match != matches.cend() && memberAssets.contains(*match))
            ++count;
    return count;
}

std::optional<int> MediaLibraryFacts::librarySummary()
{
    const QHash<QString, qint64> matches = assetMatches();
    const QList<MediaItem> &items = m_scanner.items();
    const MediaPhotoGroups::PhotoGroups &groups = photos();
    QList<std::optional<qint64>> groupAssets;
    for (qsizetype g = 0; g < groups.count(); ++g) {
        std::optional<qint64> asset;
        for (const int member : groups.group(g))
            if (const auto match = matches.constFind(items[member].id); match != matches.cend()) {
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

// ---- what the other pages ask ----

QList<MediaItem> MediaLibraryFacts::albumItems(PhotoAlbum::Kind kind)
{
    const std::optional<PhotoAlbum> album = albumOfKind(kind);
    if (!album)
        return {};
    const QSet<qint64> members = album->memberAssets;
    const QHash<QString, qint64> matches = assetMatches();
    QList<MediaItem> items;
    for (const MediaItem &item : primaryItems())
        if (const auto match = matches.constFind(item.id); match != matches.cend() && members.contains(*match))
            items.append(item);
    return items;
}

QHash<QString, qint64> MediaLibraryFacts::itemSizes()
{
    const QList<MediaItem> &items = m_scanner.items();
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : items)
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    const MediaPhotoGroups::PhotoGroups &groups = photos();
    for (qsizetype g = 0; g < groups.count(); ++g) {
        if (groups.group(g).size() < 2)
            continue;
        qint64 total = 0;
        for (const int member : groups.group(g))
            total += items[member].size;
        sizes.insert(items[groups.primary(g)].id, total);
    }
    return sizes;
}

QSet<QString> MediaLibraryFacts::sharedItemIDs(const QList<MediaItem> &items)
{
    return MediaPhotoGroups::sharedLibraryItemIDs(items, assetMatches(), m_libraryAssets);
}

// ---- the page's names ----

QVariant MediaLibraryFacts::albumsValue() const
{
    return QVariant::fromValue(m_albums);
}

QVariant MediaLibraryFacts::assetMatchesValue()
{
    return QVariant::fromValue(MediaAssetMatches { assetMatches() });
}

QVariant MediaLibraryFacts::librarySyncsValue() const
{
    return m_librarySyncsWithICloud ? QVariant(*m_librarySyncsWithICloud) : QVariant();
}

int MediaLibraryFacts::librarySummaryValue()
{
    return librarySummary().value_or(0);
}

QStringList MediaLibraryFacts::sharedItemIDs(const QVariant &items)
{
    return MediaPageValues::sortedList(sharedItemIDs(MediaPageValues::listOf<MediaItem>(items)));
}

} // namespace Qivo

#include "moc_MediaLibraryFacts.cpp"
