// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace Qivo {

// Serves "image://mediasymbol/<name>/<colour>/<size>": an own symbol (a
// "qivo." name) drawn once as a picture in that colour at the nominal size,
// as QivoSymbol draws it (a square of 88/65 × size, a 1.7-point stroke); the
// colour is QML's "#rrggbb" or "#aarrggbb" without its "#". The
// grid's placeholders show their symbol through it: every cell of a kind
// shares one texture, drawn beside the others, where a shape of its own
// would render its own multisampled layer in each cell. The requested size
// (device pixels) is the picture's size; an unknown name gives an empty
// picture.
class MediaSymbolProvider : public QQuickImageProvider
{
public:
    static constexpr const char *providerID = "mediasymbol";

    MediaSymbolProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    // The same picture as a texture of its own (MediaPictureTexture): one in
    // the scene graph's atlas would have it allocate the whole atlas.
    QQuickTextureFactory *requestTexture(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The symbol in that colour, `pixels` across, for a nominal size.
    static QImage draw(const QString &name, const QColor &color, double nominalSize, int pixels);
};

} // namespace Qivo
