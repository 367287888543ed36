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
// square and whose sides and middle are one pixel long, for a BorderImage
// that stretches them. It is drawn with sides and middle `tile` long, whose
// pixels are alike all along, and cut down to one of each: stretched, that
// is the drawn outline with its sides repeated. The grid's cells draw their
// outline through it: one small texture for every cell, whose pieces the
// renderer copies as they stand, where a rectangle's outline was blended
// line by line in each cell. A malformed id gives an empty picture.
class MediaFrameProvider : public QQuickImageProvider
{
public:
    static constexpr const char *providerID = "mediaframe";
    static constexpr int tile = 64;

    MediaFrameProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    // The same picture as a texture of its own (MediaPictureTexture): one in
    // the scene graph's atlas would have it allocate the whole atlas.
    QQuickTextureFactory *requestTexture(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QImage draw(const QColor &color, int radius, double width);
    // The drawn nine-patch with its sides and middle one pixel long, for a
    // BorderImage that stretches them: the same pixels in every cell, in
    // nine pieces where the repeated sides and middle took about thirty
    // (each a copy of its own for the software renderer, and most of the
    // cell's drawing). Null for a picture that is no drawn outline of that
    // corner, or whose sides are not alike all along (a line wider than
    // its corner).
    static QImage compact(const QImage &drawn, int radius);
    // The outline an id names ("<colour>/<radius>/<width>"), as served;
    // null for a malformed id. Safe from any thread.
    static QImage outline(QStringView id);
    // `picture` with the outline an id names laid over it, as the renderer
    // lays a BorderImage of it over a picture of that size (the corners as
    // they stand, the one-pixel sides stretched): a cell whose picture
    // fills it draws that picture alone, one node where it drew two. The
    // picture is first cut to the outline's corners (rounded()), filled
    // with what lies behind when the id ends in that colour
    // ("<colour>/<radius>/<width>/<behind>"). The picture as it was for a
    // malformed id.
    static QImage outlined(QImage picture, QStringView id);
    // `picture` cut to a rounded rectangle of `radius` pixels with the
    // antialiased edge RoundedPicture's painter gives it: the corners clear
    // (premultiplied), or filled with `behind` when that is an opaque
    // colour (an opaque picture then stays opaque); as it was for a radius
    // of 0 or a picture too small.
    static QImage rounded(QImage picture, int radius, const QColor &behind = {});

private:
    static QImage outlineDrawn(QStringView id);
    static QImage cornerMask(int radius);
};

} // namespace Qivo
