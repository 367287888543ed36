#include "Link.h"

#include <sys/prctl.h>
#include <thread>

namespace VirtualPhone {

LinkPacer::Timing LinkPacer::realTiming()
{
    return {
        [] { return Clock::now(); },
        [](Clock::time_point until) {
            // The default 50 µs timer slack would add a fifth to every
            // quarter-millisecond round trip.
            thread_local const bool tight = ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
            Q_UNUSED(tight);
            std::this_thread::sleep_until(until);
        },
    };
}

void LinkPacer::setLink(const Link &link)
{
    std::lock_guard lock(m_mutex);
    m_link = link;
}

Link LinkPacer::link() const
{
    std::lock_guard lock(m_mutex);
    return m_link;
}

void LinkPacer::setTiming(Timing timing)
{
    std::lock_guard lock(m_mutex);
    m_timing = std::move(timing);
    m_busyUntil = {};
}

void LinkPacer::turnAround()
{
    Timing timing;
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        if (m_link.roundTrip.count() <= 0)
            return;
        timing = m_timing;
        until = timing.now() + m_link.roundTrip;
    }
    timing.waitUntil(until);
}

void LinkPacer::carry(qint64 bytes)
{
    Timing timing;
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        if (m_link.bytesPerSecond <= 0 || bytes <= 0)
            return;
        timing = m_timing;
        // Absolute deadlines: a wait that overshoots shortens the next one
        // instead of adding up.
        const auto duration = std::chrono::nanoseconds(qint64(double(bytes) * 1e9 / double(m_link.bytesPerSecond)));
        m_busyUntil = std::max(m_busyUntil, timing.now()) + duration;
        until = m_busyUntil;
    }
    timing.waitUntil(until);
}

} // namespace VirtualPhone
