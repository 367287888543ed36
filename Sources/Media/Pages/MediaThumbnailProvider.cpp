// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaThumbnailProvider.h"

#include "Media/Pages/MediaFrameProvider.h"
#include "Media/Pages/MediaPictureTexture.h"

#include "Media/PhotoLibrary/MediaThumbnailImages.h"

#include <QUrl>

#include <algorithm>

namespace Qivo {

MediaThumbnailBytes &MediaThumbnailBytes::shared()
{
    static MediaThumbnailBytes bytes;
    return bytes;
}

void MediaThumbnailBytes::set(const QString &key, const QByteArray &bytes)
{
    std::lock_guard lock(m_lock);
    m_bytes.insert(key, bytes);
}

void MediaThumbnailBytes::remove(const QString &key)
{
    std::lock_guard lock(m_lock);
    m_bytes.remove(key);
}

std::optional<QByteArray> MediaThumbnailBytes::bytes(const QString &key) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_bytes.constFind(key);
    if (it == m_bytes.cend())
        return std::nullopt;
    return *it;
}

int MediaThumbnailBytes::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_bytes.size());
}

QSize MediaThumbnailProvider::fittedSize(const QSize &image, const QSize &requested)
{
    if (image.isEmpty() || (requested.width() <= 0 && requested.height() <= 0))
        return image;
    const int most = maxFittedPixelSize;
    const QSize bound(requested.width() > 0 ? std::min(requested.width(), most) : most,
        requested.height() > 0 ? std::min(requested.height(), most) : most);
    return image.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

namespace {

// The picture at the size asked (device pixels, the aspect kept within it),
// so the renderer copies it as it stands in every frame instead of
// filtering it down or up again each time.
std::optional<QImage> fitted(std::optional<QImage> image, const QSize &requested, const QString &outline)
{
    if (!image || image->isNull())
        return image;
    const QSize size = MediaThumbnailProvider::fittedSize(image->size(), requested);
    if (size != image->size())
        image = image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!outline.isEmpty())
        image = MediaFrameProvider::outlined(std::move(*image), outline);
    return image;
}

class ThumbnailResponse : public QQuickImageResponse
{
public:
    explicit ThumbnailResponse(MediaPictureTexture::Remake remake)
        : m_remake(std::move(remake))
    {
    }

    void finish(std::optional<QImage> image)
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_cancelled)
                m_image = std::move(image);
        }
        // Queued to the loader thread that made the response, so the engine
        // has connected to finished() even when the image was at hand at once.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    }

    // The bitmap goes to the factory; the response keeps none of it, so a
    // response the engine holds on to costs no image memory, and the
    // factory lets it go once the texture is made.
    QQuickTextureFactory *textureFactory() const override
    {
        std::lock_guard lock(m_lock);
        if (!m_image)
            return nullptr;
        QQuickTextureFactory *factory = new MediaPictureTexture(std::move(*m_image), m_remake);
        m_image.reset();
        m_delivered = true;
        return factory;
    }

    // A cell that left the screen: the response drops the bitmap, and a
    // decode that has not begun is not done unless another cell waits for it.
    void cancel() override
    {
        QFuture<std::optional<QImage>> decode;
        {
            std::lock_guard lock(m_lock);
            m_cancelled = true;
            m_image.reset();
            decode = m_decode;
        }
        decode.cancel();
    }

    // The response holds its continuations' futures as long as the
    // decode's: cancelling a future walks the state of each continuation
    // chained to it, and that state is freed once the continuation has run
    // and no future holds it, so a cancel that came after the decode ended
    // (a cell asking again at a new size) wrote into freed memory.
    void follow(QFuture<std::optional<QImage>> decode, QFuture<void> onDecoded, QFuture<void> onCancelled)
    {
        std::lock_guard lock(m_lock);
        m_decode = std::move(decode);
        m_onDecoded = std::move(onDecoded);
        m_onCancelled = std::move(onCancelled);
    }

    QString errorString() const override
    {
        std::lock_guard lock(m_lock);
        return m_image || m_delivered ? QString() : QStringLiteral("no thumbnail");
    }

private:
    const MediaPictureTexture::Remake m_remake;
    mutable std::mutex m_lock;
    mutable std::optional<QImage> m_image;
    mutable bool m_delivered = false;
    bool m_cancelled = false;
    QFuture<std::optional<QImage>> m_decode;
    QFuture<void> m_onDecoded;
    QFuture<void> m_onCancelled;
};

} // namespace

MediaThumbnailProvider::MediaThumbnailProvider(MediaThumbnailImages &images, MediaThumbnailBytes &bytes)
    : MediaThumbnailProvider(images, [&bytes](const QString &key) { return bytes.bytes(key); })
{
}

MediaThumbnailProvider::MediaThumbnailProvider(MediaThumbnailImages &images, BytesLookup lookup)
    : m_images(images)
    , m_bytes(std::move(lookup))
{
}

QString MediaThumbnailProvider::source(const QString &key)
{
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(providerID), QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

QString MediaThumbnailProvider::outlinedSource(const QString &key, const QString &outline)
{
    return source(key) + u'/' + outline;
}

QQuickImageResponse *MediaThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The key is percent-encoded, so the first slash ends it.
    const qsizetype slash = id.indexOf(u'/');
    const QString key = QUrl::fromPercentEncoding(id.left(slash).toLatin1());
    const QString outline = slash < 0 ? QString() : id.mid(slash + 1);
    // A texture made again long after the picture was let go: from the
    // shared image while it is kept, else from the bytes, at once.
    auto *response = new ThumbnailResponse([&images = m_images, lookup = m_bytes, key, requestedSize, outline] {
        std::optional<QImage> image = images.peek(key);
        if (!image)
            if (const std::optional<QByteArray> bytes = lookup(key))
                image = images.decodeThumbnailImage(*bytes, key);
        return fitted(std::move(image), requestedSize, outline).value_or(QImage());
    });
    // The shared images stay at their decoded size for every view; the
    // copy at the size asked is the texture's alone.
    if (auto image = m_images.peek(key)) {
        response->finish(fitted(std::move(image), requestedSize, outline));
        return response;
    }
    const std::optional<QByteArray> bytes = m_bytes(key);
    if (!bytes) {
        response->finish(std::nullopt);
        return response;
    }
    // The continuation runs where the decode ends, never on the GUI thread;
    // finished() may be emitted from any thread.
    // A cancelled decode still finishes the response: the engine deletes a
    // response only once it has finished.
    QFuture<std::optional<QImage>> decode = m_images.thumbnailImage(key, *bytes);
    QFuture<void> onDecoded
        = decode.then(QtFuture::Launch::Sync, [response, requestedSize, outline](std::optional<QImage> image) {
              response->finish(fitted(std::move(image), requestedSize, outline));
          });
    QFuture<void> onCancelled = onDecoded.onCanceled([response] { response->finish(std::nullopt); });
    response->follow(std::move(decode), std::move(onDecoded), std::move(onCancelled));
    return response;
}

} // namespace Qivo
