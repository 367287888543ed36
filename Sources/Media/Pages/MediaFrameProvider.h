// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace Qivo {

// Serves "image://mediaframe/<colour>/<radius>/<width>": the outline of a
// rounded rectangle (corner radius and line width in points, the colour as
// QML writes it without its "#") as a nine-patch whose corners are `radius`
// square and whose sides and middle are `tile` long, for a BorderImage that
// repeats them. The grid's cells draw their outline through it: one small
// texture for every cell, whose pieces the renderer copies as they stand,
// where a rectangle's outline was blended line by line in each cell. A
// malformed id gives an empty picture.
class MediaFrameProvider : public QQuickImageProvider
{
public:
    static constexpr const char *providerID = "mediaframe";
    static constexpr int tile = 64;

    MediaFrameProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QImage draw(const QColor &color, int radius, double width);
};

} // namespace Qivo
