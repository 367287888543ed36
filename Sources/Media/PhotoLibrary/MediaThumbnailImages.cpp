// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailImages.h"

#include "Platform/Imaging/PictureReader.h"

#include <QBuffer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Qivo {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 referenceEpochSeconds = 978307200;

} // namespace

// Turns thumbnail bytes into images of bounded size and shares them between threads. A request
// tries the cache, then joins the decode under way for its key or queues a new one on the pool.
// The worker decodes, caches, takes its entry out of the table and then answers its waiters. Where
// both locks are held, the table's comes first, and promises are finished with neither held. Each
// decode has a ticket, by which a worker knows its own table entry from a later one.
QString referenceSecondsText(double seconds)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr;
    QString out = QString::fromLatin1(text, end - text);
    // to_chars writes a whole number without a point: 700000000 becomes "700000000.0", while
    // 700000000.5 stays as it is. Infinity and NaN get no suffix.
    if (!out.contains(QLatin1Char('.')) && std::isfinite(seconds))
        out += QStringLiteral(".0");
    return out;
}

QString thumbnailCacheKey(qint64 size, const std::optional<QDateTime> &date, const QString &id)
{
    // 1678307200000 ms less 978307200000 is 700000000000, or 700000000.0 seconds. The subtraction
    // is done in whole milliseconds, so only the division can round.
    const double seconds
        = date && date->isValid() ? double(date->toMSecsSinceEpoch() - referenceEpochSeconds * 1000) / 1000.0 : 0.0;
    return QString::number(size) + QLatin1Char('|') + referenceSecondsText(seconds) + QLatin1Char('|') + id;
}

// The pool is borrowed, not owned. Queued decodes hold this object's address, so it must outlive
// them.
MediaThumbnailImages::MediaThumbnailImages(Decoder decoder, QThreadPool *pool)
    : m_decoder(std::move(decoder))
    , m_pool(pool ? pool : QThreadPool::globalInstance())
{
}

MediaThumbnailImages &MediaThumbnailImages::shared()
{
    static MediaThumbnailImages images;
    return images;
}

std::optional<QImage> MediaThumbnailImages::decodeThumbnailBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Imaging::PictureReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // 4000 × 3000 is read at 640 × 480; a smaller picture is not enlarged.
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixelSize)
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A reader that cannot scale while decoding still meets the bound.
    if (std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> MediaThumbnailImages::decodeThumbnailImage(const QByteArray &bytes, const QString &key)
{
    std::optional<QImage> image = m_decoder(bytes);
    if (!image || image->isNull())
        return std::nullopt;
    // At 4 bytes a pixel, 640 × 480 costs 2560 × 480 = 1228800 bytes; 128 of those stay below the
    // cost limit, so the count limit is reached first.
    m_cache.insert(key, *image, qint64(image->bytesPerLine()) * image->height());
    return image;
}

QFuture<std::optional<QImage>> MediaThumbnailImages::thumbnailImage(const QString &key, const QByteArray &bytes)
{
    if (std::optional<QImage> cached = m_cache.object(key))
        return QtFuture::makeReadyFuture(std::move(cached));
    std::shared_ptr<Waiters> waiters;
    {
        // Lookup and insertion share one lock, so two requests cannot both start a decode for the
        // same key.
        std::lock_guard lock(m_lock);
        const auto it = m_decoding.constFind(key);
        if (it != m_decoding.cend()) {
            waiters = it->waiters;
        } else {
            waiters = std::make_shared<Waiters>();
            const quint64 ticket = ++m_nextTicket;
            m_decoding.insert(key, { ticket, waiters });
            m_pool->start([this, bytes, key, ticket, waiters] {
                if (abandonUnwanted(key, ticket, *waiters))
                    return;
                // The image is cached before the table entry goes, so a request that starts after
                // that finds it there, unless it was evicted or cleared.
                std::optional<QImage> image = decodeThumbnailImage(bytes, key);
                {
                    // Only its own entry: after clear() a newer decode of
                    // the key may stand there.
                    std::lock_guard guard(m_lock);
                    const auto entry = m_decoding.constFind(key);
                    if (entry != m_decoding.cend() && entry->ticket == ticket)
                        m_decoding.erase(entry);
                }
                std::vector<std::shared_ptr<QPromise<std::optional<QImage>>>> promises;
                {
                    std::lock_guard guard(waiters->lock);
                    // The flag is set and the list taken in one step: a request holding these
                    // waiters is either in the list or sees done.
                    waiters->done = true;
                    waiters->image = image;
                    promises.swap(waiters->promises);
                }
                // Finishing a promise can run a continuation that asks for a thumbnail again,
                // which would deadlock if a lock were still held here.
                for (const auto &promise : promises) {
                    promise->addResult(image);
                    promise->finish();
                }
            });
        }
    }
    std::unique_lock lock(waiters->lock);
    if (waiters->abandoned) {
        // Its waiters had all let go before it began: this request decodes
        // anew, the abandoned decode having left the table already.
        lock.unlock();
        return thumbnailImage(key, bytes);
    }
    if (waiters->done)
        return QtFuture::makeReadyFuture(waiters->image);
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    promise->start();
    // The lock has been held since the test of done, so the worker cannot have taken the list in
    // between and left this promise unanswered.
    waiters->promises.push_back(promise);
    return promise->future();
}

bool MediaThumbnailImages::abandonUnwanted(const QString &key, quint64 ticket, Waiters &waiters)
{
    std::vector<std::shared_ptr<QPromise<std::optional<QImage>>>> promises;
    {
        // The table's lock first, as every caller takes them (never the
        // other way round): once the entry is gone no caller can join.
        std::lock_guard guard(m_lock);
        std::lock_guard waiting(waiters.lock);
        // An empty list is not unwanted: the worker may start before the request that queued it
        // has added its promise, and all_of is true for an empty range.
        const bool unwanted = !waiters.promises.empty()
            && std::all_of(waiters.promises.cbegin(), waiters.promises.cend(),
                [](const auto &promise) { return promise->isCanceled(); });
        if (!unwanted)
            return false;
        waiters.abandoned = true;
        promises.swap(waiters.promises);
        const auto entry = m_decoding.constFind(key);
        if (entry != m_decoding.cend() && entry->ticket == ticket)
            m_decoding.erase(entry);
    }
    // These futures finish without a result; each was cancelled already.
    for (const auto &promise : promises)
        promise->finish();
    return true;
}

void MediaThumbnailImages::clear()
{
    m_cache.removeAll();
    std::lock_guard lock(m_lock);
    // Workers hold their waiters themselves, so futures already given out are still answered; only
    // new requests no longer join those decodes.
    m_decoding.clear();
}

int MediaThumbnailImages::decodesInFlight() const
{
    std::lock_guard lock(m_lock);
    // Counts queued decodes too, but not those that clear() took out of the table while they still
    // run.
    return int(m_decoding.size());
}

} // namespace Qivo
