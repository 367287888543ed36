// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerThumbnailStream.h"

#include "Media/Library/ResumeOnce.h"
#include "Media/Library/ScannerBridge.h"

#include <QPointer>

namespace Qivo {

namespace {

// The feeding work of one stream, on the main thread.
struct StreamRun : std::enable_shared_from_this<StreamRun>
{
    QPointer<ScannerThumbnailStream> scanner;
    ScannerThumbnailStream::Continuation continuation;
    QStringList ids;
    qsizetype next = 0;
    int concurrency = 1;
    int running = 0;
    QUuid generation;
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    bool stopped = false; // no more results are written
    bool finished = false;
    bool pumping = false;

    // Starts fetches up to the limit. A fetch can end inside its own start
    // (its camera or its file gone, the generation moved on): the loop that
    // is already running starts the next one, so the ids are walked in turn
    // and never past their end, however many end at once.
    void pump()
    {
        if (pumping)
            return;
        pumping = true;
        while (scanner && !stopped && running < concurrency && next < ids.size() && !cancellation->isCancelled())
            start();
        pumping = false;
        finishWhenIdle();
    }

    void start()
    {
        auto self = shared_from_this();
        const QString id = ids[next++];
        ++running;
        scanner->fetch(id, generation, cancellation,
            [self, id](const std::optional<QByteArray> &data) { self->childEnded(id, data); });
    }

    void childEnded(const QString &id, const std::optional<QByteArray> &data)
    {
        --running;
        if (!stopped && (!scanner || scanner->generation() != generation || cancellation->isCancelled()))
            stopped = true;
        if (!stopped)
            continuation.yield({ id, data });
        pump();
    }

    void finishWhenIdle()
    {
        if (running == 0 && !finished) {
            finished = true;
            continuation.finish();
        }
    }
};

} // namespace

ScannerThumbnailStream::ScannerThumbnailStream(Clock &clock, const AdoptedCamera &adopted,
    const ScannerCatalog &catalog, std::weak_ptr<ScannerBridge> bridge, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_adopted(adopted)
    , m_catalog(catalog)
    , m_bridge(std::move(bridge))
{
}

std::shared_ptr<Cancellation> ScannerThumbnailStream::start(
    Continuation continuation, const QStringList &ids, int concurrency, const QUuid &generation)
{
    auto run = std::make_shared<StreamRun>();
    run->scanner = this;
    run->continuation = std::move(continuation);
    run->ids = ids;
    run->generation = generation;
    run->concurrency = std::max(concurrency, 1);
    // Started from the event loop, as a task is: the caller holds the token
    // before the first element arrives.
    QMetaObject::invokeMethod(
        this, [run] { run->pump(); }, Qt::QueuedConnection);
    return run->cancellation;
}

void ScannerThumbnailStream::fetch(const QString &id, const QUuid &generation,
    std::shared_ptr<Cancellation> cancellation, std::function<void(const std::optional<QByteArray> &)> done)
{
    if (generation != m_adopted.generation || Cancellation::raised(cancellation)) {
        done(std::nullopt);
        return;
    }
    if (m_adopted.isAccessRestricted) {
        // A wait that a cancel ends at once: whichever comes first answers.
        struct Retry
        {
            bool answered = false;
            Clock::WaitId wait = 0;
            Cancellation::HandlerId handler = 0;
        };
        auto retry = std::make_shared<Retry>();
        QPointer<ScannerThumbnailStream> self = this;
        const auto end = [self, retry, id, generation, cancellation, done](bool cancelled) {
            if (retry->answered || !self)
                return;
            retry->answered = true;
            if (cancellation)
                cancellation->removeHandler(retry->handler);
            if (cancelled) {
                self->m_clock.cancel(retry->wait);
                done(std::nullopt);
            } else {
                self->fetch(id, generation, cancellation, done);
            }
        };
        retry->wait = m_clock.wait(restrictedRetryMs, this, [end] { end(false); });
        if (cancellation)
            // Raised on any thread: the answer still runs on ours.
            retry->handler = cancellation->onCancel([self, end] {
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(), [end] { end(true); }, Qt::QueuedConnection);
            });
        return;
    }
    const Camera::CameraFilePtr file = m_catalog.cameraFileWithID(id);
    if (!file) {
        done(std::nullopt);
        return;
    }
    // The layer keeps no thumbnails of its own: every one is asked of the phone.
    requestData(file, streamRequestTimeoutMs,
        [self = QPointer<ScannerThumbnailStream>(this), id, generation, cancellation, done](
            const std::optional<QByteArray> &data) {
            if (data || !self || !self->m_adopted.isAccessRestricted) {
                done(data);
                return;
            }
            // Locked while the request ran: wait for access and ask again.
            self->fetch(id, generation, cancellation, done);
        });
}

void ScannerThumbnailStream::requestData(
    const Camera::CameraFilePtr &file, qint64 timeoutMs, std::function<void(const std::optional<QByteArray> &)> done)
{
    auto once = std::make_shared<ResumeOnce>();
    once->install(std::move(done));
    if (!m_adopted.device) {
        once->resume(std::nullopt);
        return;
    }
    // The answer ends the timeout's wait: each wait holds a timer (a file
    // descriptor) until it is due, and a scan of a few thousand pictures
    // that left them running ran the process out of descriptors.
    const Clock::WaitId timeout = m_clock.wait(timeoutMs, this, [once] { once->resume(std::nullopt); });
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    m_adopted.device->requestThumbnailData(file, 0,
        [bridge, once, self = QPointer<ScannerThumbnailStream>(this), timeout](
            const std::optional<QByteArray> &data, const std::optional<DeviceError> &error) {
            const std::optional<QByteArray> result = error ? std::nullopt : data;
            // The caller lives on the main thread: the answer goes there.
            if (const auto target = bridge.lock()) {
                target->post([once, result, self, timeout] {
                    if (self)
                        self->m_clock.cancel(timeout);
                    once->resume(result);
                });
            }
        });
}

} // namespace Qivo

#include "moc_ScannerThumbnailStream.cpp"
