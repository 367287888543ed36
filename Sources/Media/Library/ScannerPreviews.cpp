// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerPreviews.h"

#include "Media/PhotoLibrary/CatalogHelpers.h"

#include "DeviceServices/FileConduit.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaLog.h"
#include "Media/Library/ScannerBridge.h"
#include "Media/Library/ScannerDownloads.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/Library/ScannerThumbnails.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <sys/stat.h>

namespace Qivo {

namespace {

// Runs `then` on `owner`'s thread when the future ends, with its value or
// none (a future cancelled or ended without a value still answers), and
// with none when `owner` went first.
template <typename T, typename Then> void onEnd(const QFuture<T> &future, QObject *owner, Then then)
{
    // The watcher is a child of `owner` and goes with it, and the connection also has `owner` as
    // its context, so the handler runs on that object's thread.
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then] {
        // The watcher is still emitting its own signal here, so it is left to the event loop to
        // delete.
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        // The optional added here is a second layer when `T` is itself optional: the outer none
        // means that the future held no result, the inner none is the job's own answer.
        then(done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt);
    });
    // The future is set only after the connection is made, so one that has already ended is still
    // reported.
    watcher->setFuture(future);
}

// Makes each missing folder from `root` (which exists) down to `folder`,
// private to this user; failures are left to the later steps.
void makePrivateFolders(const QString &root, const QString &folder)
{
    if (!folder.startsWith(root + u'/'))
        return;
    // With root "/c/p" and folder "/c/p/a/b" this makes "/c/p/a", then "/c/p/a/b". A folder that
    // already exists makes `mkdir` fail, and the walk simply goes on to the next piece.
    QString path = root;
    for (const QString &piece : folder.mid(root.size() + 1).split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + piece;
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
}

} // namespace

// The state of one `prepare` call. Each pending callback holds it by shared pointer, so it lives
// as long as a step can still answer, even after the previews object is gone.
struct ScannerPreviews::Run
{
    MediaItem item;
    Camera::CameraDevicePtr camera;
    QUuid generation;
    // Taken when `prepare` is called, while `generation` is taken only at the file lookup.
    quint64 epoch = 0;
    Camera::CameraFilePtr file;
    QString path;
    std::shared_ptr<PreviewCache> cache;
    std::shared_ptr<PreviewCache::Lease> lease;
    std::shared_ptr<QPromise<std::optional<MediaPreviewResource>>> promise;
    bool finished = false;

    // The one answer; dropping the run afterwards drops the lease of a
    // preview that failed, which gives its file back to the cache.
    void finish(std::optional<MediaPreviewResource> resource)
    {
        // A promise takes one result here: a later call changes neither the answer nor the lease.
        if (finished)
            return;
        finished = true;
        // The lease goes before the answer is published, so a caller that sees none finds the file
        // already given back.
        if (!resource)
            lease.reset();
        promise->addResult(std::move(resource));
        promise->finish();
    }

    MediaPreviewResource resource() const
    {
        // The resource shares the run's lease, which therefore outlasts the run for as long as the
        // caller keeps the resource.
        return MediaPreviewResource { item.id, item.name, item.path(), path, item.size, item.type, lease };
    }
};

ScannerPreviews::ScannerPreviews(const AdoptedCamera &adopted, ScannerDownloads &downloads,
    ScannerThumbnails &thumbnails, std::weak_ptr<ScannerBridge> bridge, Waits waits, FileThumbnailer thumbnailer,
    QObject *parent)
    : QObject(parent)
    , m_adopted(adopted)
    , m_scannerDownloads(downloads)
    , m_thumbnails(thumbnails)
    , m_bridge(std::move(bridge))
    , m_waits(std::move(waits))
    , m_thumbnailer(std::move(thumbnailer))
{
}

ScannerPreviews::~ScannerPreviews() = default;

const std::shared_ptr<PreviewCache> &ScannerPreviews::cache() const
{
    // Looked up at each call, so `setCache` affects the previews that reach `proceed` afterwards;
    // a run already past it keeps the cache it stored.
    return m_cache ? m_cache : PreviewCache::mediaPreviews();
}

void ScannerPreviews::cancelDownloads()
{
    // Raised before the downloads are cancelled, so a waiter answered during the cancel already
    // sees a newer epoch and gives none, even if its file had just arrived.
    ++m_epoch;
    m_scannerDownloads.cancelPreviews();
}

QFuture<std::optional<MediaPreviewResource>> ScannerPreviews::prepare(const MediaItem &item)
{
    auto run = std::make_shared<Run>();
    run->item = item;
    run->epoch = m_epoch;
    run->promise = std::make_shared<QPromise<std::optional<MediaPreviewResource>>>();
    run->promise->start();
    QFuture<std::optional<MediaPreviewResource>> future = run->promise->future();

    // The waits can outlast this object. Their callbacks check `self` first and still finish the
    // run, so the future does not stay open.
    QPointer<ScannerPreviews> self(this);
    m_waits.camera(previewCameraWaitMs, [self, run](bool found) {
        if (!self || !found || !self->m_adopted.device)
            return run->finish(std::nullopt);
        // This camera serves every later step, even if another is adopted meanwhile.
        run->camera = self->m_adopted.device;
        // With a session already open, both the session request and the catalogue wait are
        // skipped: the lookup sees what the camera has listed by now.
        if (run->camera->hasOpenSession())
            return self->proceed(run);
        std::weak_ptr<ScannerBridge> bridge = self->m_bridge;
        auto afterSession = [self, run] {
            if (!self)
                return run->finish(std::nullopt);
            self->m_waits.catalog(run->camera, previewCatalogWaitMs, [self, run] {
                if (!self)
                    return run->finish(std::nullopt);
                self->proceed(run);
            });
        };
        // A refused session is no failure by itself: the lookup decides.
        run->camera->requestOpenSession([bridge, run, afterSession](const std::optional<DeviceError> &error) {
            if (error)
                qCInfo(lcMedia) << "preview session:" << describe(*error);
            // The next step must run where the bridge posts it. Without a bridge nothing can carry
            // it there, so the run ends here.
            if (const auto target = bridge.lock())
                target->post(afterSession);
            else
                run->finish(std::nullopt);
        });
    });
    return future;
}

void ScannerPreviews::proceed(const std::shared_ptr<Run> &run)
{
    const auto files = ScannerSupport::cameraFilesByItemID(ScannerSupport::cameraItemsOf(run->camera));
    run->file = ScannerSupport::matchingCameraFile(run->item, files);
    if (!run->file)
        return run->finish(std::nullopt);
    // A generation change from here on turns the result of a download into none.
    run->generation = m_adopted.generation;
    run->cache = cache();
    if (!run->cache->ensurePrivateDirectory()) {
        qCWarning(lcMedia) << "preview: no private preview folder";
        return run->finish(std::nullopt);
    }
    const QString root = run->cache->directory();
    const QString folder = root + u'/' + stringSHA256Hex(m_adopted.expectedUDID.value_or(QString())) + u'/'
        + run->item.sourceFingerprint();
    makePrivateFolders(root, folder);
    // The path must be relative to be placed under `folder`: "/DCIM/a.jpg" becomes "DCIM/a.jpg". A
    // path of slashes alone leaves nothing, and the item's name stands in.
    QString relative = ScannerSupport::trimmedSlashes(run->item.path());
    if (relative.isEmpty())
        relative = run->item.name;
    const auto path = MediaExportStore::safeFileURL(relative, folder);
    if (!path)
        return run->finish(std::nullopt);
    run->path = *path;
    leaseFile(run);
}

void ScannerPreviews::leaseFile(const std::shared_ptr<Run> &run)
{
    QPointer<ScannerPreviews> self(this);
    // The lease is taken before the file is measured or written, so the sweep cannot take it
    // between that check and the answer.
    onEnd(run->cache->leasePreview(run->path), this,
        [self, run](const std::optional<std::shared_ptr<PreviewCache::Lease>> &lease) {
            if (!self || !lease || !*lease)
                return run->finish(std::nullopt);
            run->lease = *lease;
            // The earlier call stopped at the fingerprint folder. This one adds the folders of the
            // item's own path, and remakes any above them that have gone since.
            makePrivateFolders(run->cache->directory(), QFileInfo(run->path).path());
            self->placeFile(run);
        });
}

void ScannerPreviews::placeFile(const std::shared_ptr<Run> &run)
{
    QPointer<ScannerPreviews> self(this);
    // The file's own thumbnail replaces the item's before the preview is handed back.
    auto answer = [self, run] {
        if (!self)
            return run->finish(std::nullopt);
        self->applyFileThumbnail(run->item, run->path, [run] { run->finish(run->resource()); });
    };
    auto downloaded = [self, run, answer](bool outcome) {
        // Checked before the size: a complete file is still no answer for a run that was cancelled
        // or whose camera generation has passed.
        if (!self || self->m_adopted.generation != run->generation || self->m_epoch != run->epoch)
            return run->finish(std::nullopt);
        // The size is the test of an intact copy: a file of 4,000 bytes for an item listed with
        // 5,000 counts as a failed download.
        if (outcome && exportedFileSize(run->path) == run->item.size)
            return answer();
        run->finish(std::nullopt);
    };
    // A second preview of a file on its way waits for that download.
    if (const auto waiting = m_downloads.find(run->path); waiting != m_downloads.end()) {
        // Joining comes before the size check and the removal below, which would delete the file
        // that the running download is writing.
        waiting->second.append(downloaded);
        return;
    }
    // An intact copy needs no download, so it is handed back even after `cancelDownloads`; the
    // epoch is checked only once a download would have to start.
    if (exportedFileSize(run->path) == run->item.size)
        return answer();
    if (m_epoch != run->epoch)
        return run->finish(std::nullopt);
    // A leftover of another size has to go first, because the download expects a free name.
    FileConduit::removeItemQuietly(run->path);
    // The waiter is listed before the download starts, so an answer given inside that call still
    // finds it.
    m_downloads[run->path].append(downloaded);
    const QString path = run->path;
    m_scannerDownloads.download(
        run->file, run->camera, path, true, {}, [self, path](const std::optional<DeviceError> &error) {
            if (error && error->kind != DeviceError::Kind::Cancelled)
                qCWarning(lcMedia).noquote() << "preview download failed:" << describe(*error);
            if (self)
                self->finishDownload(path, !error);
        });
}

void ScannerPreviews::finishDownload(const QString &path, bool outcome)
{
    // The waiters are taken out of the map before they run, so one that asks for the same file
    // again starts a new entry and does not disturb this loop.
    const auto node = m_downloads.extract(path);
    if (node.empty())
        return;
    for (const auto &waiter : node.mapped())
        waiter(outcome);
}

void ScannerPreviews::applyFileThumbnail(const MediaItem &item, const QString &path, std::function<void()> done)
{
    if (!m_thumbnailer.canMake || !m_thumbnailer.make || !m_thumbnailer.canMake(item.name))
        return done();
    // Item ids are only compared within one generation: a thumbnail finished after a change is not
    // applied.
    const QUuid generation = m_adopted.generation;
    const QString id = item.id;
    QPointer<ScannerPreviews> self(this);
    onEnd(m_thumbnailer.make(QUrl::fromLocalFile(path), id), this,
        [self, generation, id, done](const std::optional<std::optional<FileContentPreview>> &preview) {
            // No result from the future, no preview from the maker and a preview without thumbnail
            // data all leave the item's thumbnail as it was.
            if (self && self->m_adopted.generation == generation && preview && *preview && (*preview)->thumbnailData)
                self->m_thumbnails.apply(*(*preview)->thumbnailData, id);
            // Runs in every case, since the preview waits for this call and does not depend on the
            // thumbnail.
            done();
        });
}

} // namespace Qivo
