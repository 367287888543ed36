// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/DecodedPhoto.h"

#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace Qivo {

// Decodes photos for the viewer on a small thread pool and keeps them in one cache. A neighbour
// goes through prefetch, which stores its photo in the cache and tells nobody; the photo on screen
// goes through requestDecode, which hands its result to a callback and stores nothing itself. Both
// reach the decoder through runDecode, and both end with a queued call back to the cache's own
// thread, so that thread needs a running event loop.
std::optional<DecodedPhoto> DecodedPhoto::decode(const QString &path, bool fullSize)
{
    Imaging::DecodeRequest request;
    // Always the full picture: an embedded thumbnail is never sharp enough.
    request.allowEmbeddedThumbnail = false;
    request.maxPixelSize = fullSize ? 0 : screenLongSide;
    const Imaging::DecodedImage decoded = Imaging::decodeImage(Imaging::ImageSource::fromFile(path), request);
    if (!decoded.ok() || decoded.fullSize.isEmpty())
        return std::nullopt;
    DecodedPhoto photo;
    photo.path = path;
    photo.image = decoded.image;
    photo.pixelSize = decoded.fullSize;
    // A capped decode of a picture that already fits is the full resolution too: with fullSize
    // false, 3000 x 2000 gives true and 6000 x 4000 gives false.
    photo.isFullSize = fullSize || std::max(decoded.fullSize.width(), decoded.fullSize.height()) <= screenLongSide;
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
    // Queued jobs use the members through this, so they must end before any member goes.
    m_pool.waitForDone();
}

DecodedPhotoCache &DecodedPhotoCache::shared()
{
    // The thread that calls first becomes the object's thread, where the queued calls land, so the
    // first call belongs on the main thread.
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
    // Marked before the job starts, so a second call for the path returns early. The job removes
    // the mark after its insert, which leaves no gap for a duplicate decode.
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
    // All callers share this counter. With requests 1, 2 and 3 waiting, only 3 still matches when
    // a thread takes it; a decode already running is not stopped and still delivers.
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

#include "moc_DecodedPhoto.cpp"
