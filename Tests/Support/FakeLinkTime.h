// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A clock for the virtual phone's link that only the pacer's waits move, so
// a test reads what the link charged without waiting for it.
#include "VirtualPhone/Link.h"

#include <mutex>

namespace QivoTest {

struct FakeLinkTime
{
    std::mutex mutex;
    VirtualPhone::LinkPacer::Clock::time_point now {};

    VirtualPhone::LinkPacer::Timing timing()
    {
        return { [this] {
                    std::lock_guard lock(mutex);
                    return now;
                },
            [this](VirtualPhone::LinkPacer::Clock::time_point until) {
                std::lock_guard lock(mutex);
                now = std::max(now, until);
            } };
    }
    std::chrono::nanoseconds since(VirtualPhone::LinkPacer::Clock::time_point start)
    {
        std::lock_guard lock(mutex);
        return now - start;
    }
};

} // namespace QivoTest
