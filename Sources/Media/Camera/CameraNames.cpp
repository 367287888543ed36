#include "Media/Camera/CameraNames.h"

#include <QRegularExpression>

namespace Qivo::Camera::Names {

namespace {

QString extension(const QString &name)
{
    const auto dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const QRegularExpression &numbered()
{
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

std::optional<QString> utiOf(const QString &fileName)
{
    static const QHash<QString, QString> utis {
        { QStringLiteral("jpg"), QStringLiteral("public.jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("public.jpeg") },
        { QStringLiteral("heic"), QStringLiteral("public.heic") },
        { QStringLiteral("heif"), QStringLiteral("public.heif") },
        { QStringLiteral("png"), QStringLiteral("public.png") },
        { QStringLiteral("gif"), QStringLiteral("com.compuserve.gif") },
        { QStringLiteral("tif"), QStringLiteral("public.tiff") },
        { QStringLiteral("tiff"), QStringLiteral("public.tiff") },
        { QStringLiteral("dng"), QStringLiteral("com.adobe.raw-image") },
        { QStringLiteral("webp"), QStringLiteral("org.webmproject.webp") },
        { QStringLiteral("mov"), QStringLiteral("com.apple.quicktime-movie") },
        { QStringLiteral("mp4"), QStringLiteral("public.mpeg-4") },
        { QStringLiteral("m4v"), QStringLiteral("com.apple.m4v-video") },
        { QStringLiteral("aae"), QStringLiteral("com.apple.photos.apple-adjustment-envelope") },
    };
    const auto it = utis.constFind(extension(fileName));
    if (it == utis.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> numberOf(const QString &fileName)
{
    const auto match = numbered().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2);
}

bool isEdit(const QString &fileName)
{
    const auto match = numbered().match(fileName);
    return match.hasMatch() && match.captured(1).compare(QLatin1String("E"), Qt::CaseInsensitive) == 0;
}

} // namespace Qivo::Camera::Names
