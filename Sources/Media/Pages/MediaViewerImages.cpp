// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaViewerImages.h"

namespace Qivo {

MediaViewerImages::MediaViewerImages()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

MediaViewerImages &MediaViewerImages::registry()
{
    // The engine owns the providers it is given; the registry the viewers
    // publish to lives for the process and is handed out as a forwarder.
    static MediaViewerImages images;
    return images;
}

QString MediaViewerImages::publish(const QImage &image)
{
    std::lock_guard lock(m_lock);
    const QString token = QString::number(++m_next);
    m_images.insert(token, image);
    return QStringLiteral("image://%1/%2").arg(QLatin1String(providerID), token);
}

void MediaViewerImages::withdraw(const QString &source)
{
    std::lock_guard lock(m_lock);
    m_images.remove(source.section(u'/', -1));
}

int MediaViewerImages::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_images.size());
}

QImage MediaViewerImages::requestImage(const QString &id, QSize *size, const QSize &)
{
    QImage image;
    if (this != &registry()) {
        image = registry().requestImage(id, size, {});
        return image;
    }
    {
        std::lock_guard lock(m_lock);
        image = m_images.value(id);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace Qivo
