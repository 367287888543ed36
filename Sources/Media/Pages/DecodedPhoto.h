// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/CostCache.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// A photo decoded for the viewer: the bitmap upright, the whole picture's
// pixel size as displayed (sides swapped for a picture on its side) and
// whether the bitmap holds the full resolution.
struct DecodedPhoto
{
    QString path; // the preview file; the cache key
    QImage image;
    QSize pixelSize;
    bool isFullSize = false;

    static constexpr int screenLongSide = 4096;
    static constexpr qint64 cacheCostLimit = 209715200; // 200 MiB

    // Bytes per row times height: what the bitmap takes in memory.
    static qint64 cost(const QImage &image) { return qint64(image.bytesPerLine()) * image.height(); }

    // Reads and decodes the file through the shared decoder (JPEG, PNG,
    // HEIF), always from the full picture (never an embedded thumbnail), with
    // its orientation applied; the long side capped at 4096 unless
    // `fullSize`. None for a file that cannot be read or decoded, or whose
    // pixel size is unknown. Blocking: worker threads.
    static std::optional<DecodedPhoto> decode(const QString &path, bool fullSize);

    bool operator==(const DecodedPhoto &) const = default;
};

// The decoded photos of the viewer and of the neighbours decoded ahead, in
// one cost-bounded cache for the process, and the decodes that fill it. The
// decodes run on two threads of their own: a decode asked for by the viewer
// is skipped when, by the time a thread takes it, the viewer has asked for
// another one (stepping fast through large photos must not pile decodes up),
// and a neighbour's decode is skipped when its photo is cached by then.
class DecodedPhotoCache : public QObject
{
    Q_OBJECT

public:
    using Decoder = std::function<std::optional<DecodedPhoto>(const QString &path, bool fullSize)>;

    static constexpr int decodeThreads = 2;

    explicit DecodedPhotoCache(Decoder decoder = DecodedPhoto::decode, QObject *parent = nullptr);
    ~DecodedPhotoCache() override;

    static DecodedPhotoCache &shared();

    std::optional<DecodedPhoto> cached(const QString &path) { return m_cache.object(path); }
    bool contains(const QString &path) const { return m_cache.contains(path); }
    void insert(const DecodedPhoto &photo) { m_cache.insert(photo.path, photo, DecodedPhoto::cost(photo.image)); }
    // The viewer's caches are cleared; decodes in flight still store theirs.
    void clear() { m_cache.removeAll(); }
    qint64 totalCost() const { return m_cache.totalCost(); }

    // Decodes a neighbour's photo ahead (main thread; photos only, one decode
    // per path at a time, nothing when the path is cached). Reports nothing.
    void prefetch(const QString &path, bool isPhoto);
    bool isPending(const QString &path) const { return m_pending.contains(path); }

    // The viewer's decode of `path`, on a decode thread: `done` runs on the
    // main thread (in `context`) with the photo, or none when it failed or was
    // skipped because a later request of the same `ticket` owner came first.
    // Returns the request's ticket.
    quint64 requestDecode(
        const QString &path, bool fullSize, QObject *context, std::function<void(std::optional<DecodedPhoto>)> done);
    // Decodes run, skipped as stale, and run on the GUI thread (never, by design).
    int decodesRun() const { return m_decodesRun.load(); }
    int decodesSkipped() const { return m_decodesSkipped.load(); }
    int guiThreadDecodes() const { return m_guiDecodes.load(); }
    // Waits for every queued decode; for tests and benchmarks.
    void waitForDecodes() { m_pool.waitForDone(); }

private:
    std::optional<DecodedPhoto> runDecode(const QString &path, bool fullSize);

    Decoder m_decoder;
    CostCache<QString, DecodedPhoto> m_cache { DecodedPhoto::cacheCostLimit };
    QSet<QString> m_pending; // main thread only
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<quint64>> m_latestTicket = std::make_shared<std::atomic<quint64>>(0);
    std::atomic<int> m_decodesRun { 0 };
    std::atomic<int> m_decodesSkipped { 0 };
    std::atomic<int> m_guiDecodes { 0 };
};

} // namespace Qivo
