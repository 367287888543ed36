// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QPointer>

#include <functional>

namespace Qivo {

// Wall time, continuous time and one-shot waits, injected wherever code waits
// or measures ages, so tests advance time instead of sleeping.
//
// The continuous clock keeps counting while the computer sleeps (Linux
// CLOCK_BOOTTIME): a wait of 60 s started before a suspend of an hour ends at
// resume, not 60 s after it. QTimer runs on CLOCK_MONOTONIC, which stops.
//
// Main thread only: waits fire on the thread that owns `context`, which must be
// the caller's thread.
class Clock
{
public:
    using WaitId = quint64;

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    // Milliseconds on the continuous clock from an arbitrary origin.
    virtual qint64 continuousMs() const = 0;

    // Runs `work` once `milliseconds` of continuous time have passed, unless
    // cancel() was called first or `context` was destroyed. Never runs `work`
    // before returning, even for 0 ms. Returns an id unique for this clock.
    virtual WaitId wait(qint64 milliseconds, QObject *context, std::function<void()> work) = 0;
    // Drops a wait that has not fired; an unknown or fired id does nothing.
    virtual void cancel(WaitId id) = 0;

    // The computer's clocks. Lives until the process ends.
    static Clock &system();
};

} // namespace Qivo
