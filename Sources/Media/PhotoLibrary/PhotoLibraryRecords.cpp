#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

namespace Qivo {

QList<PhotoAlbum::Kind> allPhotoAlbumKinds()
{
    using K = PhotoAlbum::Kind;
    return { K::favorites, K::selfies, K::livePhotos, K::portrait, K::panoramas, K::timeLapse, K::slowMotion, K::bursts,
        K::screenshots, K::screenRecordings, K::hidden, K::user, K::source };
}

QString photoAlbumKindName(PhotoAlbum::Kind kind)
{
    switch (kind) {
    case PhotoAlbum::Kind::favorites:
        return QStringLiteral("favorites");
    case PhotoAlbum::Kind::selfies:
        return QStringLiteral("selfies");
    case PhotoAlbum::Kind::livePhotos:
        return QStringLiteral("livePhotos");
    case PhotoAlbum::Kind::portrait:
        return QStringLiteral("portrait");
    case PhotoAlbum::Kind::panoramas:
        return QStringLiteral("panoramas");
    case PhotoAlbum::Kind::timeLapse:
        return QStringLiteral("timeLapse");
    case PhotoAlbum::Kind::slowMotion:
        return QStringLiteral("slowMotion");
    case PhotoAlbum::Kind::bursts:
        return QStringLiteral("bursts");
    case PhotoAlbum::Kind::screenshots:
        return QStringLiteral("screenshots");
    case PhotoAlbum::Kind::screenRecordings:
        return QStringLiteral("screenRecordings");
    case PhotoAlbum::Kind::hidden:
        return QStringLiteral("hidden");
    case PhotoAlbum::Kind::user:
        return QStringLiteral("user");
    case PhotoAlbum::Kind::source:
        return QStringLiteral("source");
    }
    return {};
}

} // namespace Qivo
