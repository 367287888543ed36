// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"
#include "Media/PhotoLibrary/CatalogHelpers.h"
#include "Platform/Time/Clock.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>

namespace Qivo {

class Cancellation;

// Turns one camera download's progress and completion callbacks into
// exactly one outcome: none when the file arrived, else the DeviceError that
// ended it. The first of these decides: the camera's completion (with its
// error), the watchdog (Timeout after 120 s without new bytes, checked every
// 30 s), the waiting caller's cancellation or the scanner's cancellations
// (Cancelled). Later outcomes are ignored.
class CameraDownloadDelegate final : public Camera::DownloadDelegate,
                                     public std::enable_shared_from_this<CameraDownloadDelegate>
{
public:
    static constexpr qint64 watchdogIntervalMs = 30000;
    static constexpr qint64 idleLimitMs = 120000;

    using Poster = std::function<void(std::function<void()>)>;
    using Outcome = std::optional<DeviceError>;
    using Continuation = std::function<void(const Outcome &)>;

    // `toMain` runs a job on the scanner's thread; `onDownloadEnd` is called
    // (on the layer's thread) after every completion callback of the camera.
    CameraDownloadDelegate(Clock &clock, Poster toMain, bool isPreview, std::function<void()> onDownloadEnd);

    void didReceiveDownloadProgress(
        const Camera::CameraFilePtr &file, qint64 downloadedBytes, qint64 maxBytes) override;
    void didDownloadFile(const Camera::CameraFilePtr &file, const std::optional<DeviceError> &error,
        const Camera::DownloadOptions &options) override;

    // Ends the download with this outcome unless it has ended; any thread.
    void finish(const Outcome &outcome);
    // Ends it as cancelled.
    void cancel();
    // Main thread: `done` runs once, on the main thread, with the outcome;
    // `context` bounds the watchdog. A cancelled token finishes with false.
    void waitForCompletion(QObject *context, const std::shared_ptr<Cancellation> &cancellation, Continuation done);

    bool isPreview() const { return m_isPreview; }
    std::optional<Outcome> completedResult() const;
    // True once the camera has told this download's end: it holds nothing of
    // it any more, and its worker may already be on another download.
    bool cameraEnded() const;

private:
    void registerContinuation(Continuation continuation);
    void noteProgress(qint64 downloadedBytes);
    void scheduleWatchdog(QObject *context);

    Clock &m_clock;
    Poster m_toMain;
    const bool m_isPreview;
    std::function<void()> m_onDownloadEnd;

    mutable std::mutex m_lock;
    Continuation m_continuation;
    std::optional<Outcome> m_completedResult;
    bool m_cameraEnded = false;
    // The largest byte count so far and when it grew, in seconds of the
    // clock's continuous time.
    DownloadActivity m_activity;
    std::optional<Clock::WaitId> m_watchdog; // main thread only
};

} // namespace Qivo
