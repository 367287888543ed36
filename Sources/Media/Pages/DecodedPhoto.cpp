#include "Media/Pages/DecodedPhoto.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThread>

namespace Qivo {

std::optional<DecodedPhoto> DecodedPhoto::decode(const QString &path, bool fullSize)
{
    QImageReader reader(path);
    // The orientation is applied by the reader, after scaling: the scaled
    // size is given in the file's own (stored) orientation.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    const bool onSide = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const int longSide = std::max(stored.width(), stored.height());
    const int cap = fullSize ? longSide : std::min(longSide, screenLongSide);
    if (cap < longSide)
        reader.setScaledSize(stored.scaled(cap, cap, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    DecodedPhoto photo;
    photo.path = path;
    photo.image = std::move(image);
    photo.pixelSize = onSide ? stored.transposed() : stored;
    photo.isFullSize = fullSize || longSide <= screenLongSide;
    return photo;
}

DecodedPhotoCache::DecodedPhotoCache(Decoder decoder, QObject *parent)
    : QObject(parent)
    , m_decoder(std::move(decoder))
{
    m_pool.setMaxThreadCount(decodeThreads);
}

DecodedPhotoCache::~DecodedPhotoCache()
{
    m_pool.waitForDone();
}

DecodedPhotoCache &DecodedPhotoCache::shared()
{
    static DecodedPhotoCache cache;
    return cache;
}

std::optional<DecodedPhoto> DecodedPhotoCache::runDecode(const QString &path, bool fullSize)
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        ++m_guiDecodes;
    ++m_decodesRun;
    return m_decoder(path, fullSize);
}

void DecodedPhotoCache::prefetch(const QString &path, bool isPhoto)
{
    if (!isPhoto || m_cache.contains(path) || m_pending.contains(path))
        return;
    m_pending.insert(path);
    QPointer<DecodedPhotoCache> self(this);
    m_pool.start(
        [this, self, path] {
            // A neighbour the viewer decoded meanwhile needs no second decode.
            if (!m_cache.contains(path)) {
                if (auto photo = runDecode(path, false))
                    insert(*photo);
            } else {
                ++m_decodesSkipped;
            }
            QMetaObject::invokeMethod(
                this, [this, path] { m_pending.remove(path); }, Qt::QueuedConnection);
        },
        0);
}

quint64 DecodedPhotoCache::requestDecode(
    const QString &path, bool fullSize, QObject *context, std::function<void(std::optional<DecodedPhoto>)> done)
{
    const quint64 ticket = ++*m_latestTicket;
    auto latest = m_latestTicket;
    QPointer<QObject> receiver(context);
    // Ahead of the neighbours' decodes: the photo on screen comes first.
    m_pool.start(
        [this, latest, ticket, path, fullSize, receiver, done = std::move(done)] {
            std::optional<DecodedPhoto> photo;
            if (latest->load() == ticket)
                photo = runDecode(path, fullSize);
            else
                ++m_decodesSkipped;
            // The receiver is checked on the main thread, where it lives.
            QMetaObject::invokeMethod(
                this,
                [receiver, done, photo = std::move(photo)] {
                    if (receiver)
                        done(photo);
                },
                Qt::QueuedConnection);
        },
        1);
    return ticket;
}

} // namespace Qivo
