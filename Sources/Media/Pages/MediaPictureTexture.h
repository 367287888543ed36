// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QQuickTextureFactory>
#include <QSize>

#include <functional>
#include <mutex>

namespace Qivo {

// A picture of the media grid on its way to the scene graph: a cell's
// thumbnail, or a symbol or outline the cells share. It holds the picture
// only until its texture is made, and makes a plain texture of its own,
// never one in the scene graph's shared atlas.
//
// A texture is a copy of its own (in the graphics memory, which with no
// graphics processor is the process's own heap), so a picture kept beside it
// held every picture on screen twice. The atlas is allocated whole the first
// time a picture enters it (2048 × 1024 pixels, 8 MiB, beside a window of
// the default size) and never shrinks, where a screen of thumbnails is less
// than half that.
//
// A texture asked for again (the scene graph built anew, the item shown in
// another window) is made again from what `remake` gives, on whichever
// thread asks; a remake that gives a null picture gives no texture.
// Whatever `remake` reads must outlive the factory. image() gives the
// picture only while it is held: Qt Quick asks for it again and again, and
// keeps what it is given, so a picture remade there was a second copy again.
class MediaPictureTexture : public QQuickTextureFactory
{
public:
    using Remake = std::function<QImage()>;

    MediaPictureTexture(QImage picture, Remake remake);

    QSGTexture *createTexture(QQuickWindow *window) const override;
    QSize textureSize() const override { return m_size; }
    int textureByteCount() const override { return m_size.width() * m_size.height() * 4; }
    QImage image() const override;

    // False once a texture was made from the picture; image() is then null.
    bool holdsPicture() const;

private:
    mutable std::mutex m_lock;
    mutable QImage m_picture;
    QSize m_size;
    Remake m_remake;
};

} // namespace Qivo
