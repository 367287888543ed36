// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaFrameProvider.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace Qivo {

namespace {

// Beyond these the outline is no cell's.
constexpr int largestRadius = 64;
constexpr double widestLine = 16;

} // namespace

MediaFrameProvider::MediaFrameProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Image)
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

QImage MediaFrameProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 3) {
        bool radiusRead = false;
        bool widthRead = false;
        const int radius = parts[1].toInt(&radiusRead);
        const double width = parts[2].toDouble(&widthRead);
        if (radiusRead && widthRead)
            image = draw(QColor(QLatin1Char('#') + parts[0]), radius, width);
        // Only a line wider than its corner (no cell's) stays whole.
        if (const QImage small = compact(image, radius); !small.isNull())
            image = small;
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace Qivo
