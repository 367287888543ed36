// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the reader must find in the virtual phone's default photo library
// (VirtualPhone/PhotoLibrary.cpp), shared by the local and the phone tests.
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace QivoTest {

inline QSet<qint64> range(qint64 from, qint64 to)
{
    QSet<qint64> keys;
    for (qint64 k = from; k <= to; ++k)
        keys.insert(k);
    return keys;
}

inline const Qivo::PhotoAlbum *findAlbum(const Qivo::PhotoLibrary &library, const QString &id)
{
    for (const Qivo::PhotoAlbum &album : library.albums) {
        if (album.id == id)
            return &album;
    }
    return nullptr;
}

inline const Qivo::LibraryAsset *findAsset(const Qivo::PhotoLibrary &library, qint64 id)
{
    for (const Qivo::LibraryAsset &asset : library.assets) {
        if (asset.id == id)
            return &asset;
    }
    return nullptr;
}

inline QStringList albumIds(const Qivo::PhotoLibrary &library)
{
    QStringList ids;
    for (const Qivo::PhotoAlbum &album : library.albums)
        ids.append(album.id);
    return ids;
}

// The default library, read whole: every album in its order with its
// members, the assets' facts, the iCloud flag and the trash.
inline void expectDefaultLibrary(const Qivo::PhotoLibrary &library)
{
    using Qivo::PhotoAlbum;
    using K = PhotoAlbum::Kind;
    struct Album
    {
        const char *id;
        const char *title;
        K kind;
        QSet<qint64> members;
    };
    const Album albums[] = {
        { "smart.favorites", "", K::Favorites, { 1, 29, 70 } }, // the shared-stream copy counts here
        { "smart.selfies", "", K::Selfies, { 5 } },
        { "smart.livePhotos", "", K::LivePhotos, { 5 } },
        { "smart.portrait", "", K::Portrait, { 6 } },
        { "smart.panoramas", "", K::Panoramas, { 7 } },
        { "smart.timeLapse", "", K::TimeLapse, { 8 } },
        { "smart.slowMotion", "", K::SlowMotion, { 9 } },
        { "smart.bursts", "", K::Bursts, range(12, 20) },
        { "smart.screenshots", "", K::Screenshots, { 3 } },
        { "smart.screenRecordings", "", K::ScreenRecordings, { 10 } },
        { "smart.hidden", "", K::Hidden, { 11 } },
        { "album.101", "Album 2", K::User, { 3 } },
        { "album.100", "Album 10", K::User, { 1, 2 } },
        { "album.902", "Looks Alike", K::User, { 1 } },
        { "album.106", "New in log", K::User, { 71 } },
        { "album.102", "trip", K::User, { 5, 6 } },
        { "source.com.example.chat", "Chat", K::Source, range(31, 40) },
        { "source.com.apple.sharingd", "", K::Source, range(41, 50) },
    };
    QStringList expectedIds;
    for (const Album &album : albums)
        expectedIds.append(QLatin1String(album.id));
    EXPECT_EQ(albumIds(library), expectedIds);
    for (const Album &expected : albums) {
        SCOPED_TRACE(expected.id);
        const PhotoAlbum *album = findAlbum(library, QLatin1String(expected.id));
        ASSERT_TRUE(album);
        EXPECT_EQ(album->title, QString::fromUtf8(expected.title));
        EXPECT_EQ(album->kind, expected.kind);
        EXPECT_EQ(album->memberAssets, expected.members);
    }

    // Every asset but the trashed (27, 28), the shared-stream copy (29) and
    // the one without a file name (30), in row order; the log's two included.
    QList<qint64> ids;
    for (const Qivo::LibraryAsset &asset : library.assets)
        ids.append(asset.id);
    QList<qint64> expectedAssets;
    for (qint64 id = 1; id <= 71; ++id) {
        if (id < 27 || id > 30)
            expectedAssets.append(id);
    }
    EXPECT_EQ(ids, expectedAssets);

    const QDateTime base(QDate(2026, 6, 21), QTime(9, 0), Qt::UTC);
    const auto asset = [&](qint64 id) {
        const Qivo::LibraryAsset *found = findAsset(library, id);
        return found ? *found : Qivo::LibraryAsset {};
    };
    EXPECT_EQ(asset(1).originalFileName, QStringLiteral("IMG_0001.JPG"));
    EXPECT_EQ(asset(1).date, base);
    EXPECT_EQ(asset(1).aesthetics, 0.8f);
    EXPECT_EQ(asset(2).date, base.addSecs(60 + 3 * 3600));
    EXPECT_EQ(asset(2).aesthetics, 1.0f);
    EXPECT_TRUE(asset(3).isScreenshot);
    EXPECT_FALSE(asset(3).aesthetics); // 1.5 is no score
    EXPECT_EQ(asset(4).duration, 3.5);
    EXPECT_FALSE(asset(7).size); // no attributes row: its own name, no size
    EXPECT_EQ(asset(7).originalFileName, QStringLiteral("IMG_0007.JPG"));
    EXPECT_FALSE(asset(9).duration); // 0 is no length
    EXPECT_EQ(asset(10).duration, 30.25);
    EXPECT_FALSE(asset(11).duration); // a photo
    EXPECT_EQ(asset(14).burstCover, 13);
    EXPECT_EQ(asset(15).burstCover, 13);
    EXPECT_FALSE(asset(13).burstCover); // the cover itself
    EXPECT_FALSE(asset(12).burstCover);
    EXPECT_FALSE(asset(16).burstCover); // a burst of hidden shots only
    EXPECT_EQ(asset(20).burstCover, 18); // equal picks: the smaller id
    EXPECT_EQ(asset(21).duplicateAlbum, 900);
    EXPECT_EQ(asset(23).duplicateAlbum, 901);
    EXPECT_FALSE(asset(24).duplicateAlbum); // a user album is no duplicates album
    EXPECT_TRUE(asset(25).isShared);
    EXPECT_FALSE(asset(26).isShared);
    EXPECT_EQ(asset(31).originalFileName, QStringLiteral("received-31.jpg"));
    EXPECT_EQ(asset(31).size, 100000);
    EXPECT_EQ(asset(71).duration, 7.0);

    EXPECT_EQ(library.syncsWithICloud, true);
    ASSERT_TRUE(library.recentlyDeleted);
    EXPECT_EQ(library.recentlyDeleted->count, 2);
    EXPECT_EQ(library.recentlyDeleted->bytes, 3000);
}

} // namespace QivoTest
