// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

namespace Qivo {

// The model keeps one asset record for every asset of the library.
static_assert(sizeof(LibraryAsset) <= 80, "a library asset grows past 80 bytes");

// The list is written out by hand, so a new kind must be added here too, at its place in the enum;
// the compiler does not notice an omission.
QList<PhotoAlbum::Kind> allPhotoAlbumKinds()
{
    using K = PhotoAlbum::Kind;
    return { K::Favorites, K::Selfies, K::LivePhotos, K::Portrait, K::Panoramas, K::TimeLapse, K::SlowMotion, K::Bursts,
        K::Screenshots, K::ScreenRecordings, K::Hidden, K::User, K::Source };
}

// These names become part of album ids, so changing one changes the id of that smart album. The
// switch has no default, which lets compilers that check enum switches warn about a kind without a
// name.
QString photoAlbumKindName(PhotoAlbum::Kind kind)
{
    switch (kind) {
    case PhotoAlbum::Kind::Favorites:
        return QStringLiteral("favorites");
    case PhotoAlbum::Kind::Selfies:
        return QStringLiteral("selfies");
    case PhotoAlbum::Kind::LivePhotos:
        return QStringLiteral("livePhotos");
    case PhotoAlbum::Kind::Portrait:
        return QStringLiteral("portrait");
    case PhotoAlbum::Kind::Panoramas:
        return QStringLiteral("panoramas");
    case PhotoAlbum::Kind::TimeLapse:
        return QStringLiteral("timeLapse");
    case PhotoAlbum::Kind::SlowMotion:
        return QStringLiteral("slowMotion");
    case PhotoAlbum::Kind::Bursts:
        return QStringLiteral("bursts");
    case PhotoAlbum::Kind::Screenshots:
        return QStringLiteral("screenshots");
    case PhotoAlbum::Kind::ScreenRecordings:
        return QStringLiteral("screenRecordings");
    case PhotoAlbum::Kind::Hidden:
        return QStringLiteral("hidden");
    case PhotoAlbum::Kind::User:
        return QStringLiteral("user");
    case PhotoAlbum::Kind::Source:
        return QStringLiteral("source");
    }
    // Reached only by a value outside the enum, such as one cast from an integer; it gets a null
    // string.
    return {};
}

} // namespace Qivo
