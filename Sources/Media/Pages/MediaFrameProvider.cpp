// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaFrameProvider.h"

#include "Media/Pages/MediaPictureTexture.h"

#include <QPainter>

#include <QHash>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Qivo {

namespace {

// Beyond these the outline is no cell's.
constexpr int largestRadius = 64;
constexpr double widestLine = 16;

} // namespace

MediaFrameProvider::MediaFrameProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Texture)
{
}

QImage MediaFrameProvider::draw(const QColor &color, int radius, double width)
{
    if (!color.isValid() || radius < 0 || radius > largestRadius || !(width > 0) || width > widestLine)
        return {};
    const int edge = 2 * radius + tile;
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    // The line lies inside the square, as a rectangle's border does.
    const double inset = width / 2;
    const double corner = std::max(0.0, radius - inset);
    painter.drawRoundedRect(QRectF(inset, inset, edge - width, edge - width), corner, corner);
    return image;
}

QImage MediaFrameProvider::compact(const QImage &drawn, int radius)
{
    if (drawn.isNull() || radius < 0 || drawn.width() != 2 * radius + tile || drawn.height() != drawn.width())
        return {};
    // The corners as drawn, and of each side and the middle the one line
    // next to the corners: where the sides are alike all along (a line no
    // wider than the corner), that line stretched is the side repeated.
    const int far = drawn.width() - radius;
    for (int y = radius + 1; y < far; ++y)
        if (std::memcmp(drawn.constScanLine(y), drawn.constScanLine(radius), size_t(drawn.bytesPerLine())) != 0)
            return {};
    for (int y = 0; y < drawn.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(drawn.constScanLine(y));
        if (!std::all_of(line + radius + 1, line + far, [&](QRgb pixel) { return pixel == line[radius]; }))
            return {};
    }
    const int edge = 2 * radius + 1;
    QImage image(edge, edge, drawn.format());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const auto copy = [&](int x, int y, int fromX, int fromY, int width, int height) {
        painter.drawImage(QPoint(x, y), drawn, QRect(fromX, fromY, width, height));
    };
    copy(0, 0, 0, 0, radius + 1, radius + 1);
    copy(radius + 1, 0, far, 0, radius, radius + 1);
    copy(0, radius + 1, 0, far, radius + 1, radius);
    copy(radius + 1, radius + 1, far, far, radius, radius);
    return image;
}

QImage MediaFrameProvider::outline(QStringView id)
{
    // Every picture of the grid is handed with one of a few outlines (the
    // plain one of each theme): each is drawn once, not once a picture.
    static std::mutex lock;
    static QHash<QString, QImage> drawn;
    const QString key = id.toString();
    {
        std::lock_guard guard(lock);
        if (const auto found = drawn.constFind(key); found != drawn.cend())
            return *found;
    }
    QImage image = outlineDrawn(id);
    std::lock_guard guard(lock);
    // Only ever a few; a stray id does not keep a picture for good.
    if (drawn.size() >= 16)
        drawn.clear();
    drawn.insert(key, image);
    return image;
}

QImage MediaFrameProvider::outlineDrawn(QStringView id)
{
    const QList<QStringView> parts = id.split(u'/');
    if (parts.size() != 3)
        return {};
    bool radiusRead = false;
    bool widthRead = false;
    const int radius = parts[1].toInt(&radiusRead);
    const double width = parts[2].toDouble(&widthRead);
    if (!radiusRead || !widthRead)
        return {};
    const QImage image = draw(QColor(QLatin1Char('#') + parts[0].toString()), radius, width);
    // Only a line wider than its corner (no cell's) stays whole.
    if (QImage small = compact(image, radius); !small.isNull())
        return small;
    return image;
}

QImage MediaFrameProvider::cornerMask(int radius)
{
    // One corner of the rounded rectangle RoundedPicture clips to, filled
    // with antialiasing as its painter fills it: opaque inside the arc.
    static std::mutex lock;
    static QHash<int, QImage> masks;
    std::lock_guard guard(lock);
    if (const auto found = masks.constFind(radius); found != masks.cend())
        return *found;
    const int edge = 2 * radius + 2;
    QImage whole(edge, edge, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    {
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(0, 0, edge, edge), radius, radius);
    }
    const QImage corner = whole.copy(0, 0, radius, radius);
    if (masks.size() >= 16)
        masks.clear();
    masks.insert(radius, corner);
    return corner;
}

QImage MediaFrameProvider::rounded(QImage picture, int radius, const QColor &behind)
{
    if (picture.isNull() || radius <= 0 || radius > largestRadius || picture.width() < 2 * radius
        || picture.height() < 2 * radius)
        return picture;
    const bool filled = behind.isValid() && behind.alpha() == 255;
    QImage corner = cornerMask(radius);
    if (filled) {
        // What lies behind, where the mask leaves the picture out: laid
        // over the corners, it keeps an opaque picture opaque.
        QImage over(corner.size(), QImage::Format_ARGB32_Premultiplied);
        over.fill(behind);
        QPainter painter(&over);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.drawImage(0, 0, corner);
        painter.end();
        corner = over;
    }
    // A format the painter draws into as it stands (a grey or packed
    // picture would be drawn on through a copy each time); an opaque one
    // stays opaque when the corners are filled.
    if (!filled || picture.hasAlphaChannel())
        picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    else if (picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    QPainter painter(&picture);
    // Only the four corners are touched: the rest of the picture keeps its
    // pixels.
    painter.setCompositionMode(filled ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_DestinationIn);
    const int right = picture.width() - radius;
    const int bottom = picture.height() - radius;
    painter.drawImage(0, 0, corner);
    painter.drawImage(right, 0, corner.mirrored(true, false));
    painter.drawImage(0, bottom, corner.mirrored(false, true));
    painter.drawImage(right, bottom, corner.mirrored(true, true));
    return picture;
}

QImage MediaFrameProvider::outlined(QImage picture, QStringView id)
{
    // "<colour>/<radius>/<width>", and what lies behind after one more slash.
    const QList<QStringView> parts = id.split(u'/');
    QColor behind;
    if (parts.size() == 4) {
        behind = QColor(QLatin1Char('#') + parts[3].toString());
        id = id.first(id.size() - parts[3].size() - 1);
    }
    const QImage frame = outline(id);
    if (picture.isNull() || frame.isNull())
        return picture;
    const int radius = parts.at(1).toInt();
    const int far = frame.width() - radius;
    if (picture.width() < 2 * radius || picture.height() < 2 * radius)
        return picture;
    // Cut to the outline's corners, as the tiles' rounded pictures are: a
    // square corner would stick out past the outline (and past a selected
    // cell's accent frame), where what lies behind the cell should show.
    // Filled with that colour, an opaque picture stays opaque: the software
    // renderer copies it as it stands, where a clear corner had it blend
    // every pixel of every cell (a third more of a frame's drawing).
    picture = rounded(std::move(picture), radius, behind);
    QPainter painter(&picture);
    // Each of the nine pieces where a border image of the picture's size
    // puts it: the corners `radius` square, the sides and middle what lies
    // between them, stretched without filtering as the cells draw it.
    const int columns[] = { 0, radius, picture.width() - radius, picture.width() };
    const int rows[] = { 0, radius, picture.height() - radius, picture.height() };
    const int fromColumns[] = { 0, radius, far, frame.width() };
    const int fromRows[] = { 0, radius, far, frame.height() };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRect to(QPoint(columns[column], rows[row]), QPoint(columns[column + 1] - 1, rows[row + 1] - 1));
            const QRect from(
                QPoint(fromColumns[column], fromRows[row]), QPoint(fromColumns[column + 1] - 1, fromRows[row + 1] - 1));
            if (!to.isEmpty() && !from.isEmpty())
                painter.drawImage(to, frame, from);
        }
    return picture;
}

QImage MediaFrameProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const QImage image = outline(id);
    if (size)
        *size = image.size();
    return image;
}

QQuickTextureFactory *MediaFrameProvider::requestTexture(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image = requestImage(id, size, requestedSize);
    if (image.isNull())
        return nullptr;
    return new MediaPictureTexture(std::move(image),
        [id, requestedSize] { return MediaFrameProvider().requestImage(id, nullptr, requestedSize); });
}

} // namespace Qivo
