// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaPictureTexture.h"

#include <QQuickWindow>
#include <QSGTexture>

namespace Qivo {

// Turns a held or remade picture into a texture, then lets the picture go. The lock guards the
// picture alone, while the size, noted at construction, outlasts it.
MediaPictureTexture::MediaPictureTexture(QImage picture, Remake remake)
    : m_picture(std::move(picture))
    , m_size(m_picture.size())
    , m_remake(std::move(remake))
{
}

QSGTexture *MediaPictureTexture::createTexture(QQuickWindow *window) const
{
    QImage picture;
    {
        std::lock_guard lock(m_lock);
        picture = m_picture;
    }
    // Called with the lock released, so a slow remake doesn't hold up image().
    if (picture.isNull() && m_remake)
        picture = m_remake();
    if (picture.isNull())
        return nullptr;
    QSGTexture *texture = window->createTextureFromImage(picture);
    // Dropped only on success; after a failure the held picture remains for another try.
    if (texture) {
        std::lock_guard lock(m_lock);
        m_picture = QImage();
    }
    return texture;
}

QImage MediaPictureTexture::image() const
{
    std::lock_guard lock(m_lock);
    return m_picture;
}

bool MediaPictureTexture::holdsPicture() const
{
    std::lock_guard lock(m_lock);
    return !m_picture.isNull();
}

} // namespace Qivo
