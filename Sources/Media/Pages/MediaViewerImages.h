// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <mutex>

namespace Qivo {

// Serves "image://viewerphoto/<token>": the image a viewer shows, already
// decoded, handed over by token. Nothing is decoded here, so the GUI thread
// only copies a shared bitmap.
class MediaViewerImages : public QQuickImageProvider
{
public:
    static constexpr const char *providerID = "viewerphoto";

    MediaViewerImages();
    static MediaViewerImages &registry();

    // Keeps the image under a new token and returns its source URL.
    QString publish(const QImage &image);
    void withdraw(const QString &source);
    int count() const;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    mutable std::mutex m_lock;
    QHash<QString, QImage> m_images;
    quint64 m_next = 0;
};

} // namespace Qivo
