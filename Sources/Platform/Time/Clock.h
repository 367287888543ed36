#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>

namespace Qivo {

// The time sources of code that measures or waits. The system clock is the
// default; tests hand in a clock they advance by hand, so nothing sleeps.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall time, UTC; may jump when the user or the network sets the time.
    virtual QDateTime now() const = 0;
    // Time since boot on CLOCK_BOOTTIME: never jumps and keeps counting while
    // the computer sleeps, so a wait measured on it includes the sleep.
    virtual std::chrono::nanoseconds sinceBoot() const = 0;
    // Calls `work` once on `context`'s thread after `delay`; never when
    // `context` is destroyed first. Cancelling is the caller's: a generation
    // number that the work checks.
    virtual void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> work) = 0;

    // The process's real clock; lives for the whole process.
    static Clock &system();
};

} // namespace Qivo
