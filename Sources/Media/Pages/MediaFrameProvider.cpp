// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaFrameProvider.h"

#include <QPainter>

#include <algorithm>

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
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace Qivo
