// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs the event loop until a condition holds, for tests and benches whose
// work ends on other threads and comes back as queued events. Bounded, so a
// broken run fails instead of hanging: a safety net, never a measure, and
// stretched in a slower build.
#include "Slowness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace QivoTest {

inline bool eventually(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(boundMs(ms));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace QivoTest
