// SPDX-License-Identifier: GPL-3.0-or-later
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
    m_lastEnd = {};
    m_onTheWire.clear();
}

static std::chrono::nanoseconds onTheWire(qint64 bytes, qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 0 || bytes <= 0)
        return {};
    return std::chrono::nanoseconds(qint64(double(bytes) * 1e9 / double(bytesPerSecond)));
}

LinkPacer::Clock::time_point LinkPacer::reserve(
    Clock::time_point ready, std::chrono::nanoseconds wire, Clock::time_point now)
{
    while (!m_onTheWire.empty() && m_onTheWire.front().second <= now)
        m_onTheWire.pop_front();
    if (wire.count() <= 0)
        return ready;
    // The first gap from `ready` on that holds the bytes.
    Clock::time_point start = ready;
    auto at = m_onTheWire.begin();
    for (; at != m_onTheWire.end(); ++at) {
        if (at->second <= start)
            continue;
        if (at->first >= start + wire)
            break;
        start = at->second;
    }
    m_onTheWire.insert(at, { start, start + wire });
    return start;
}

void LinkPacer::hostSent(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_link.bytesPerSecond > 0 && bytes > 0) {
        const Clock::time_point now = m_timing.now();
        const auto wire = onTheWire(bytes, m_link.bytesPerSecond);
        m_lastEnd = reserve(now, wire, now) + wire;
    }
}

LinkPacer::Clock::time_point LinkPacer::now() const
{
    std::lock_guard lock(m_mutex);
    return m_timing.now ? m_timing.now() : Clock::now();
}

void LinkPacer::phoneSends(
    qint64 bytes, bool answering, std::optional<Clock::time_point> heardAt, bool continuing, bool follows)
{
    Timing timing;
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        if (m_link.isOff())
            return;
        timing = m_timing;
        // Absolute deadlines: a wait that overshoots shortens the next one
        // instead of adding up, and a reply's round trip overlaps the bytes
        // still on the link.
        const Clock::time_point now = timing.now();
        const bool started = m_lastEnd != Clock::time_point();
        const bool followsClosely = follows && started && now - m_lastEnd <= followWindow;
        Clock::time_point ready = (continuing && started) || followsClosely ? m_lastEnd : now;
        if (answering)
            ready = heardAt ? std::max(now, *heardAt + m_link.roundTrip) : now + m_link.roundTrip;
        const auto wire = onTheWire(bytes, m_link.bytesPerSecond);
        m_lastEnd = reserve(ready, wire, now) + wire;
        until = m_lastEnd;
    }
    timing.waitUntil(until);
}

} // namespace VirtualPhone
