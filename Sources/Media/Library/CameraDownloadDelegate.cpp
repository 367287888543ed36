// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/CameraDownloadDelegate.h"

#include "Media/Library/Cancellation.h"

#include <cmath>

namespace Qivo {

namespace {

// The activity record keeps time in seconds, so 1500 ms becomes 1.5; the watchdog multiplies by
// 1000 to get back.
double seconds(qint64 milliseconds)
{
    return double(milliseconds) / 1000.0;
}

} // namespace

CameraDownloadDelegate::CameraDownloadDelegate(
    Clock &clock, Poster toMain, bool isPreview, std::function<void()> onDownloadEnd)
    : m_clock(clock)
    , m_toMain(std::move(toMain))
    , m_isPreview(isPreview)
    , m_onDownloadEnd(std::move(onDownloadEnd))
{
    // Idle time counts from construction, so a download that never reports a byte can still time
    // out.
    m_activity.lastActivity = seconds(clock.continuousMs());
}

void CameraDownloadDelegate::didReceiveDownloadProgress(const Camera::CameraFilePtr &, qint64 downloadedBytes, qint64)
{
    // The clock belongs to the main thread: the byte count is noted there.
    std::weak_ptr<CameraDownloadDelegate> weak = weak_from_this();
    // The posted job holds only a weak pointer, so progress still queued neither keeps the
    // delegate alive nor touches one that is gone.
    m_toMain([weak, downloadedBytes] {
        if (const auto self = weak.lock())
            self->noteProgress(downloadedBytes);
    });
}

void CameraDownloadDelegate::noteProgress(qint64 downloadedBytes)
{
    m_activity.recordProgress(downloadedBytes, seconds(m_clock.continuousMs()));
}

void CameraDownloadDelegate::didDownloadFile(
    const Camera::CameraFilePtr &, const std::optional<DeviceError> &error, const Camera::DownloadOptions &)
{
    {
        // Set even when a cancellation or timeout has already decided the outcome, and before
        // finish(), so a continuation that asks cameraEnded() sees true.
        std::lock_guard lock(m_lock);
        m_cameraEnded = true;
    }
    finish(error);
    if (m_onDownloadEnd)
        m_onDownloadEnd();
}

void CameraDownloadDelegate::finish(const Outcome &outcome)
{
    Continuation continuation;
    {
        std::lock_guard lock(m_lock);
        // The optional is nested: success is an engaged m_completedResult holding an empty
        // Outcome. This therefore tests whether the download has ended, not whether it failed.
        if (m_completedResult)
            return;
        m_completedResult = outcome;
        continuation = std::move(m_continuation);
        m_continuation = nullptr;
    }
    // Called with the lock released, because a continuation may call completedResult() or
    // cameraEnded(), which take the same non-recursive mutex.
    if (continuation)
        continuation(outcome);
}

void CameraDownloadDelegate::cancel()
{
    finish(deviceError(DeviceError::Kind::Cancelled, QStringLiteral("download")));
}

bool CameraDownloadDelegate::cameraEnded() const
{
    std::lock_guard lock(m_lock);
    return m_cameraEnded;
}

std::optional<CameraDownloadDelegate::Outcome> CameraDownloadDelegate::completedResult() const
{
    std::lock_guard lock(m_lock);
    return m_completedResult;
}

// The check and the store share one lock, so an outcome arriving at the same moment is either
// found here or finds the continuation in finish(); it cannot fall between them.
void CameraDownloadDelegate::registerContinuation(Continuation continuation)
{
    std::optional<Outcome> result;
    {
        std::lock_guard lock(m_lock);
        result = m_completedResult;
        if (!result)
            m_continuation = std::move(continuation);
    }
    if (result)
        continuation(*result);
}

void CameraDownloadDelegate::waitForCompletion(
    QObject *context, const std::shared_ptr<Cancellation> &cancellation, Continuation done)
{
    scheduleWatchdog(context);
    std::weak_ptr<CameraDownloadDelegate> weak = weak_from_this();
    // Shared because resume is built before onCancel() returns the id; 0 means no handler to
    // remove.
    auto handler = std::make_shared<Cancellation::HandlerId>(0);
    // Resumed once, always on the main thread, after the lock is released.
    auto resume = [weak, cancellation, handler, done = std::move(done)](const Outcome &outcome) {
        if (cancellation && *handler)
            cancellation->removeHandler(*handler);
        if (const auto self = weak.lock(); self && self->m_watchdog) {
            self->m_clock.cancel(*self->m_watchdog);
            self->m_watchdog.reset();
        }
        done(outcome);
    };
    Poster toMain = m_toMain;
    registerContinuation([toMain, resume](const Outcome &outcome) { toMain([resume, outcome] { resume(outcome); }); });
    if (cancellation)
        *handler = cancellation->onCancel([weak] {
            if (const auto self = weak.lock())
                self->cancel();
        });
}

void CameraDownloadDelegate::scheduleWatchdog(QObject *context)
{
    std::weak_ptr<CameraDownloadDelegate> weak = weak_from_this();
    m_watchdog = m_clock.wait(watchdogIntervalMs, context, [weak, context] {
        const auto self = weak.lock();
        if (!self)
            return;
        // This wait has fired, so its id is dropped before resume could try to cancel it.
        self->m_watchdog.reset();
        double lastActivity = 0;
        {
            std::lock_guard lock(self->m_activity.lock);
            lastActivity = self->m_activity.lastActivity;
        }
        // If bytes last grew at 10 s, the check at 120 s sees 110 s idle and waits again; the one
        // at 150 s sees 140 s and ends the download.
        bool stalled = false;
        {
            std::lock_guard lock(self->m_lock);
            // Compared in the clock's milliseconds, which the seconds hold exactly.
            stalled = !self->m_completedResult
                && self->m_clock.continuousMs() - std::llround(lastActivity * 1000.0) >= idleLimitMs;
        }
        if (stalled)
            return self->finish(deviceError(
                DeviceError::Kind::Timeout, QStringLiteral("download"), QStringLiteral("no new bytes for 120 s")));
        // Each wait fires once, so it is armed again here. If an outcome is already in, the posted
        // resume cancels this new wait.
        self->scheduleWatchdog(context);
    });
}

} // namespace Qivo
