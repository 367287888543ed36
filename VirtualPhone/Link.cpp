// SPDX-License-Identifier: GPL-3.0-or-later
#include "Link.h"

#include <sys/prctl.h>
#include <thread>

namespace VirtualPhone {

// Paces a link by working out when each transfer would end and making the sender wait until then.
// phoneSends books a worker for the request through serve, then the link for the bytes through
// reserve, and sleeps to the booked end; hostSent books the link without waiting. Both bookings
// are busy spans on one clock, shared by the connections under one mutex, and spans that have
// ended are dropped as later calls come in.
LinkPacer::Timing LinkPacer::realTiming()
{
    return {
        [] { return Clock::now(); },
        [](Clock::time_point until) {
            // The default 50 µs timer slack would add a fifth to every
            // quarter-millisecond round trip.
            thread_local const bool tight = ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
            // Timer slack belongs to a thread, so the thread_local initialiser sets it once for
            // each thread that waits here.
            Q_UNUSED(tight);
            std::this_thread::sleep_until(until);
        },
    };
}

void LinkPacer::setLink(const Link &link)
{
    std::lock_guard lock(m_mutex);
    m_link = link;
    // An empty list makes serve build the workers anew for this link's count, with no booked time.
    m_workers.clear();
    m_served = 0;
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
    ++m_timingCount;
    m_lastEnd = {};
    m_onTheWire = {};
    // Keeps the number of workers but empties their spans and floors, which were times of the
    // previous clock.
    m_workers.assign(m_workers.size(), {});
}

static std::chrono::nanoseconds onTheWire(qint64 bytes, qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 0 || bytes <= 0)
        return {};
    // 4,000 bytes at 40,000,000 a second give 100,000 ns. The product is taken as a double because
    // bytes times 1e9 would overflow 64 bits from about 9.2 GB on.
    return std::chrono::nanoseconds(qint64(double(bytes) * 1e9 / double(bytesPerSecond)));
}

void LinkPacer::Spans::drop(Clock::time_point now)
{
    while (!taken.empty() && taken.front().second <= now) {
        floor = std::max(floor, taken.front().second);
        taken.pop_front();
    }
}

LinkPacer::Clock::time_point LinkPacer::Spans::fit(Clock::time_point ready, std::chrono::nanoseconds length) const
{
    Clock::time_point start = ready;
    for (const auto &[from, to] : taken) {
        if (to <= start)
            continue;
        if (from >= start + length)
            break;
        // With 0–10 and 15–20 taken and ready at 5, a length of 5 starts at 10, while a length of
        // 6 does not fit the gap and starts at 20.
        start = to;
    }
    return start;
}

void LinkPacer::Spans::take(Clock::time_point start, std::chrono::nanoseconds length)
{
    auto at = taken.begin();
    while (at != taken.end() && at->first < start)
        ++at;
    taken.insert(at, { start, start + length });
}

LinkPacer::Clock::time_point LinkPacer::reserve(
    Clock::time_point ready, std::chrono::nanoseconds wire, Clock::time_point now)
{
    m_onTheWire.drop(now);
    // No bandwidth cap or no bytes: nothing is booked.
    if (wire.count() <= 0)
        return ready;
    const Clock::time_point start = m_onTheWire.fit(ready, wire);
    m_onTheWire.take(start, wire);
    return start;
}

LinkPacer::Clock::time_point LinkPacer::serve(Clock::time_point ready, Clock::time_point now)
{
    const std::chrono::nanoseconds service = m_link.service;
    if (service.count() <= 0)
        return ready;
    if (m_workers.size() != size_t(std::max(1, m_link.workers)))
        m_workers.assign(size_t(std::max(1, m_link.workers)), {});
    Spans *chosen = nullptr;
    Clock::time_point start {};
    for (Spans &worker : m_workers) {
        worker.drop(now);
        const Clock::time_point free = worker.fit(std::max(ready, worker.floor), service);
        // The strict comparison keeps the first worker on a tie.
        if (!chosen || free < start) {
            chosen = &worker;
            start = free;
        }
    }
    chosen->take(start, service);
    return start + service;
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

qint64 LinkPacer::requestsServed() const
{
    std::lock_guard lock(m_mutex);
    return m_served;
}

LinkPacer::Clock::time_point LinkPacer::now() const
{
    std::lock_guard lock(m_mutex);
    return m_timing.now ? m_timing.now() : Clock::now();
}

void LinkPacer::phoneSends(qint64 bytes, bool answering, std::optional<Clock::time_point> heardAt, bool continuing,
    bool follows, Connection *connection)
{
    Timing timing;
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        if (m_link.isOff())
            return;
        timing = m_timing;
        // Absolute deadlines: a wait that overshoots shortens the next one
        // instead of adding up, and a reply's wait overlaps the bytes still
        // on the link.
        const Clock::time_point now = timing.now();
        const bool started = m_lastEnd != Clock::time_point();
        // The last end may still lie ahead; the difference is then negative and counts as close.
        const bool followsClosely = follows && started && now - m_lastEnd <= followWindow;
        Clock::time_point ready = (continuing && started) || followsClosely ? m_lastEnd : now;
        if (answering) {
            // Half the latency carries the request to the phone, the other
            // half its reply back.
            const auto out = m_link.latency / 2;
            Clock::time_point arrived = (heardAt ? *heardAt : now) + out;
            // A time noted under an earlier timing is ignored.
            if (connection && connection->timing == m_timingCount)
                arrived = std::max(arrived, connection->servedUntil);
            const Clock::time_point served = serve(arrived, now);
            ++m_served;
            if (connection)
                *connection = { served, m_timingCount };
            // With usb2 figures and an idle phone, a request heard at 0 arrives at 62.5 µs, is
            // served by 187.5 µs and its reply starts at 250 µs.
            ready = std::max(now, served + (m_link.latency - out));
        }
        const auto wire = onTheWire(bytes, m_link.bytesPerSecond);
        m_lastEnd = reserve(ready, wire, now) + wire;
        until = m_lastEnd;
    }
    // Waits on a copy of the timing with the mutex released, so other connections can book
    // meanwhile.
    timing.waitUntil(until);
}

} // namespace VirtualPhone
