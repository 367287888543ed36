// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/PackedNumber.h"
#include "Media/PhotoLibrary/PackedOptional.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace Qivo {

// The phone's own photo library as the reader finds it in Photos.sqlite:
// plain values, filled once per read and never refreshed in place.

// One asset row. `id` is its Z_PK, the key albums and matches use. The
// model keeps one for every asset of the library while the phone is there:
// the small fields last, in one word, so no field leaves padding after it,
// and the optional numbers each in the room of the number alone (no size,
// album or id is the smallest integer, no duration or score a NaN).
struct LibraryAsset
{
    qint64 id = 0;
    QString originalFileName; // the import's original name, else the asset's own file name
    PackedNumber<qint64> size; // bytes of the original file, when the library knows them
    PackedDate date; // creation date (UTC)
    PackedNumber<qint64> duplicateAlbum; // Z_PK of the library's duplicates album holding it
    PackedNumber<double> duration; // seconds, videos only, above 0
    PackedNumber<qint64> burstCover; // hidden burst members: the id of the burst's cover
    PackedNumber<float> aesthetics; // only within (0, 1]
    bool isScreenshot = false;
    bool isShared = false; // takes part in the shared library

    bool operator==(const LibraryAsset &) const = default;
};

struct PhotoAlbum
{
    // In the order smart albums are listed; user and source come last.
    enum class Kind {
        Favorites,
        Selfies,
        LivePhotos,
        Portrait,
        Panoramas,
        TimeLapse,
        SlowMotion,
        Bursts,
        Screenshots,
        ScreenRecordings,
        Hidden,
        User,
        Source,
    };

    // "smart.<kind>", "album.<Z_PK>" or "source.<bundle identifier>".
    QString id;
    QString title; // empty for smart albums and for AirDrop
    Kind kind = Kind::User;
    QSet<qint64> memberAssets;

    bool operator==(const PhotoAlbum &) const = default;
};

// Every kind, in declaration order.
QList<PhotoAlbum::Kind> allPhotoAlbumKinds();
// The case name that smart album ids carry: "favorites", "livePhotos", …
QString photoAlbumKindName(PhotoAlbum::Kind kind);

struct PhotoLibrary
{
    struct RecentlyDeleted
    {
        qint64 count = 0; // assets in the trash
        qint64 bytes = 0; // bytes of their resources still on the phone

        bool operator==(const RecentlyDeleted &) const = default;
    };

    QList<PhotoAlbum> albums; // smart (kind order), user (title order), source (byte order)
    QList<LibraryAsset> assets; // in the database's row order
    std::optional<bool> syncsWithICloud; // none when the schema cannot tell
    std::optional<RecentlyDeleted> recentlyDeleted; // none when the schema has no trash

    bool operator==(const PhotoLibrary &) const = default;
};

enum class PhotoLibraryReadError {
    ConnectFailed, // no session with the phone's file service
    OpenFailed, // the database could not be opened in place
    UnsupportedSchema, // no asset table, no album table, or assets without file names
    ReadFailed, // a statement failed, the read was cancelled, or the database changed meanwhile
};

// What a read gives: the library, or why there is none.
using PhotoLibraryResult = std::variant<PhotoLibrary, PhotoLibraryReadError>;

} // namespace Qivo
