// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/CameraNames.h"

#include <QRegularExpression>

namespace Qivo::Camera::Names {

namespace {

// Judges phone files by their names alone, without opening them. The lower-cased extension gives
// the kind and the type identifier, while one shared pattern finds the number and the edit letter.
// Types are looked up as places in one list, and CameraFile stores such places too, so the order
// of that list matters to both.
QString extension(const QString &name)
{
    const auto dot = name.lastIndexOf(u'.');
    // A name without a dot, or ending in one, gives an empty extension, which ends as Kind::Other
    // and no type.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const QRegularExpression &numbered()
{
    // Group 1 is the optional letter and group 2 the digits; the functions below rely on that
    // numbering. CameraFile::assetText scans for the same digits by hand, so the two must change
    // together.
    static const QRegularExpression pattern(
        QStringLiteral("^IMG_([EO]?)(\\d{1,9})\\.[A-Za-z0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

Kind kindOf(const QString &fileName)
{
    static const QStringList photos { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"),
        QStringLiteral("raw"), QStringLiteral("dng"), QStringLiteral("cr2"), QStringLiteral("nef"),
        QStringLiteral("arw"), QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("avif"),
        QStringLiteral("bmp") };
    static const QStringList videos { QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
        QStringLiteral("avi") };
    const QString ext = extension(fileName);
    if (photos.contains(ext))
        return Kind::Photo;
    if (videos.contains(ext))
        return Kind::Video;
    if (ext == QLatin1String("aae"))
        return Kind::Sidecar;
    return Kind::Other;
}

const QStringList &utiTable()
{
    // Moving an entry breaks the places in utiOf, and CameraFile can only index the first 126.
    static const QStringList table { QStringLiteral("public.jpeg"), QStringLiteral("public.heic"),
        QStringLiteral("public.heif"), QStringLiteral("public.png"), QStringLiteral("com.compuserve.gif"),
        QStringLiteral("public.tiff"), QStringLiteral("com.adobe.raw-image"), QStringLiteral("org.webmproject.webp"),
        QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("public.mpeg-4"),
        QStringLiteral("com.apple.m4v-video"), QStringLiteral("com.apple.photos.apple-adjustment-envelope") };
    return table;
}

std::optional<QString> utiOf(const QString &fileName)
{
    // Some photo extensions have no entry: "cr2" is a photo to kindOf but gets no type here.
    static const QHash<QString, qsizetype> utis {
        { QStringLiteral("jpg"), 0 },
        { QStringLiteral("jpeg"), 0 },
        { QStringLiteral("heic"), 1 },
        { QStringLiteral("heif"), 2 },
        { QStringLiteral("png"), 3 },
        { QStringLiteral("gif"), 4 },
        { QStringLiteral("tif"), 5 },
        { QStringLiteral("tiff"), 5 },
        { QStringLiteral("dng"), 6 },
        { QStringLiteral("webp"), 7 },
        { QStringLiteral("mov"), 8 },
        { QStringLiteral("mp4"), 9 },
        { QStringLiteral("m4v"), 10 },
        { QStringLiteral("aae"), 11 },
    };
    const auto it = utis.constFind(extension(fileName));
    if (it == utis.constEnd())
        return std::nullopt;
    return utiTable().at(*it);
}

std::optional<QString> numberOf(const QString &fileName)
{
    const auto match = numbered().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    // Kept as text so that leading zeros survive: "IMG_E0042.JPG" gives "0042".
    return match.captured(2);
}

bool isEdit(const QString &fileName)
{
    const auto match = numbered().match(fileName);
    // The pattern also accepts lower case, so "img_e0001.heic" must count as an edit too.
    return match.hasMatch() && match.captured(1).compare(QLatin1String("E"), Qt::CaseInsensitive) == 0;
}

} // namespace Qivo::Camera::Names
