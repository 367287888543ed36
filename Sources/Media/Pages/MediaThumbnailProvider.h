// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace Qivo {

class MediaThumbnailImages;

// The thumbnail bytes of the items the grid shows, by thumbnail key, for the
// image provider to decode. Written on the main thread, read on the image
// loader's threads.
class MediaThumbnailBytes
{
public:
    static MediaThumbnailBytes &shared();

    void set(const QString &key, const QByteArray &bytes);
    void remove(const QString &key);
    std::optional<QByteArray> bytes(const QString &key) const;
    int count() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QByteArray> m_bytes;
};

// Serves "image://mediathumbnail/<key>": the image already decoded under the
// key at once, else the bytes registered for the key decoded through the
// shared thumbnail images off the GUI thread (one decode per key however many
// cells ask). A request with a size (an Image's sourceSize, in device
// pixels) gets the picture scaled to fit it, at most maxFittedPixelSize a
// side; the shared image keeps its decoded size. An unknown key or bytes
// that are no image give an error, and the cell keeps its placeholder. Other views serve their thumbnails through
// it too, from bytes of their own (`lookup` is called on loader threads, and
// on the render thread when a texture is made again). Each picture reaches
// the scene graph as a MediaPictureTexture, which lets it go once its texture
// is made and makes it again from the shared images or the bytes: both must
// outlive every picture the provider hands out.
// "image://mediathumbnail/<key>/<outline>" gives the picture with the
// outline "image://mediaframe/<outline>" names laid over it (see
// MediaFrameProvider::outlined).
class MediaThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    using BytesLookup = std::function<std::optional<QByteArray>(const QString &key)>;
    static constexpr const char *providerID = "mediathumbnail";

    explicit MediaThumbnailProvider(MediaThumbnailImages &images, MediaThumbnailBytes &bytes);
    MediaThumbnailProvider(MediaThumbnailImages &images, BytesLookup lookup);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    static QString source(const QString &key);
    static QString outlinedSource(const QString &key, const QString &outline);

    // The size a picture of `image` pixels is handed at for a request of
    // `requested` (a side of 0 or less is free): within it and the bound,
    // the aspect kept, never empty; `image` itself when nothing is asked.
    static QSize fittedSize(const QSize &image, const QSize &requested);
    static constexpr int maxFittedPixelSize = 2048;

private:
    MediaThumbnailImages &m_images;
    BytesLookup m_bytes;
};

} // namespace Qivo
