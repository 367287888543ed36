// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaTask.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Qivo {

class MediaScanner;
class MediaSession;

// Gives each asset whose file name an item of the catalogue has that item's
// text of it (the same characters, so nothing reads differently): the model
// keeps an asset for every asset of the library, and a name of its own cost
// an asset about 48 bytes where the camera's path already holds the text.
// Of two items of one name, the first lends it. Assets without such an item
// keep their own text.
void shareAssetNames(QList<LibraryAsset> &assets, const QList<MediaItem> &items);

// The phone's photo library as the media model knows it (albums, assets,
// the iCloud setting, Recently Deleted), read once per phone, and what the
// scanner's catalogue becomes against it: the library matches and the photo
// groups, cached under the scanner's `catalogRevision` and `libraryRevision`;
// and the queries the clean, dashboard and duplicates pages make of them
// (album items, sizes). Owned by the model, over its session and scanner.
// Main thread.
class MediaLibraryFacts : public Qivo::MediaLibrarySource
{
    Q_OBJECT

public:
    // The groups as positions in the scanner's list as it is at this
    // signature, and each position's group.
    struct PhotoCache
    {
        QStringList signature;
        MediaPhotoGroups::PhotoGroups photos;
        QList<int> photoOf;
    };

    MediaLibraryFacts(MediaSession &session, MediaScanner &scanner, QObject *parent = nullptr);

    // ---- matches and photo groups ----
    QHash<QString, qint64> assetMatches();
    const PhotoCache &photoCache();
    const MediaPhotoGroups::PhotoGroups &photos() { return photoCache().photos; }
    QList<MediaItem> primaryItems();
    // Each item with the rest of its photo group, every group once.
    QList<MediaItem> expandToPhotoGroups(const MediaItemView &items);

    // ---- the library ----
    const QList<PhotoAlbum> &albums() const { return m_albums; }
    std::optional<PhotoAlbum> albumOfKind(PhotoAlbum::Kind kind) const;
    const DesignSystem::OperationPhase &albumsPhase() const override { return m_albumsPhase; }
    const std::optional<bool> &librarySyncsWithICloud() const { return m_librarySyncsWithICloud; }
    const std::optional<PhotoLibrary::RecentlyDeleted> &recentlyDeleted() const { return m_recentlyDeleted; }
    const QList<LibraryAsset> &libraryAssets() const { return m_libraryAssets; }
    void setLibraryAssets(const QList<LibraryAsset> &assets); // always bumps libraryRevision
    int libraryRevision() const { return m_libraryRevision; }
    const MediaTaskHandle &albumTask() const { return m_albumTask; }

    // Reads the phone's library once; a failed read shows
    // "media.albumsUnavailable" and is retried for this phone only when
    // the phone's camera went since the read began (the daemon restarted),
    // once the camera is back.
    void loadAlbums(const QString &udid);
    int albumItemCount(const QSet<qint64> &memberAssets);
    std::optional<int> librarySummary();
    static std::optional<int> iCloudOnlyCount(const QList<LibraryAsset> &assets,
        const QList<std::optional<qint64>> &groupAssets, const QSet<qint64> &matched, std::optional<bool> iCloud);

    // ---- what the other pages ask ----
    // The primary items in the album of that kind.
    QList<MediaItem> albumItems(PhotoAlbum::Kind kind);
    // Each item's bytes; a photo group's first member counts its whole group.
    QHash<QString, qint64> itemSizes();
    // The items in the shared library, by id.
    QSet<QString> sharedItemIDs(const QList<MediaItem> &items);

    // ---- the page's names ----
    QVariant albumsValue() const override;
    QVariant assetMatchesValue() override;
    QVariant librarySyncsValue() const override;
    int librarySummaryValue() override;
    QStringList sharedItemIDs(const QVariant &items) override;
    QHash<QString, double> videoDurations() override;

    // A change of phone: the read stops, the facts go.
    void cancel();
    void clear();

Q_SIGNALS:
    void libraryAssetsChanged();
    void libraryRevisionChanged();
    void recentlyDeletedChanged();

private:
    struct AssetMatchCache
    {
        QStringList signature;
        QHash<QString, qint64> map;
    };

    QStringList signature() const;
    void readLibrary(const QString &udid); // while albumsPhase is running
    void rereadAfterReconnect();
    void setAlbums(const QList<PhotoAlbum> &albums);
    void setAlbumsPhase(const DesignSystem::OperationPhase &phase);
    void setLibrarySyncsWithICloud(std::optional<bool> syncs);
    void setRecentlyDeleted(const std::optional<PhotoLibrary::RecentlyDeleted> &deleted);

    MediaSession &m_session;
    MediaScanner &m_scanner;
    QList<PhotoAlbum> m_albums;
    DesignSystem::OperationPhase m_albumsPhase;
    std::optional<bool> m_librarySyncsWithICloud;
    std::optional<PhotoLibrary::RecentlyDeleted> m_recentlyDeleted;
    QList<LibraryAsset> m_libraryAssets;
    int m_libraryRevision = 0;
    AssetMatchCache m_assetMatchCache;
    struct DurationCache
    {
        QStringList signature;
        QHash<QString, double> map;
    };
    DurationCache m_durationCache;
    PhotoCache m_photoCache;
    MediaTaskHandle m_albumTask;
    bool m_cameraWent = false; // the phone's camera went since the read began
};

} // namespace Qivo
