// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace VirtualPhone {

// The cable or network between the host and a phone, and the phone's own
// software behind it. A reply to a request costs three things: the bus's
// latency out and back, which requests in flight wait side by side; the
// phone's service time, which it spends on each request, one request after
// another on a connection and on at most `workers` requests at a time over
// all its connections; and its bytes, which queue behind every other
// connection's on the one link's bandwidth. Off (unlimited and instant)
// unless a bench or a profile sets it, so that tests never wait for it.
struct Link
{
    qint64 bytesPerSecond = 0; // 0: no cap
    std::chrono::nanoseconds latency { 0 };
    std::chrono::nanoseconds service { 0 };
    int workers = 2;

    // What one request on an idle phone waits before its reply's bytes.
    std::chrono::nanoseconds roundTrip() const { return latency + service; }
    bool isOff() const { return bytesPerSecond <= 0 && latency.count() <= 0 && service.count() <= 0; }
    bool operator==(const Link &) const = default;

    // A phone on USB 2 (docs/virtual-phone.md says where the figures
    // come from): about 40 MB/s through usbmuxd, 0.125 ms of bus latency a
    // request and its reply, 0.125 ms of the phone's service a request, two
    // requests served at a time.
    static Link usb2() { return { 40'000'000, std::chrono::microseconds(125), std::chrono::microseconds(125), 2 }; }
    // USB 3 raises the bandwidth. A small transfer's latency is the host's
    // USB stack and usbmuxd's more than the bus's schedule, and the phone's
    // software is the same phone's, so both stay.
    static Link usb3() { return { 300'000'000, std::chrono::microseconds(125), std::chrono::microseconds(125), 2 }; }
};

// Holds the connections of one phone to its link. Thread-safe; the clock
// and the wait are injectable so that the pacing itself can be tested
// without waiting.
class LinkPacer
{
public:
    using Clock = std::chrono::steady_clock;
    struct Timing
    {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> waitUntil;
    };
    static Timing realTiming();

    explicit LinkPacer(Timing timing = realTiming())
        : m_timing(std::move(timing))
    {
    }

    void setLink(const Link &link);
    Link link() const;
    void setTiming(Timing timing);

    // One connection's place in the phone's work: when its last request was
    // served, on the clock of the timing then set (a time of another clock
    // says nothing).
    struct Connection
    {
        Clock::time_point servedUntil {};
        quint64 timing = 0;
    };

    // Bytes the host sent have crossed the link: the phone does not wait for
    // them, the next bytes it sends queue behind them.
    void hostSent(qint64 bytes);
    // The phone sends bytes. When they answer what the host sent they wait
    // for the request's latency and its service: the service starts once the
    // request reached the phone (half the latency after it was heard, when
    // given; now otherwise), the connection's earlier requests were served
    // (`connection`'s, moved on to this one's end; none: a connection of its
    // own) and one of the phone's workers is free. The
    // phone's own work on the request (reading a file, building the packet)
    // is part of that service, not added to it. The bytes queue behind the
    // bytes of every other connection of the phone: one wait, until the last
    // of them would have arrived.
    // Bytes that continue the phone's last ones (the next slice of one reply)
    // follow them on the link directly: a late wake-up of the sender is not
    // added to the link's time. So do bytes the phone sends on its own right
    // after its last ones (`follows`: the next message of a stream, nothing
    // heard in between) when they come within followWindow of those ending;
    // a longer gap is time the phone had nothing to send.
    void phoneSends(qint64 bytes, bool answering, std::optional<Clock::time_point> heardAt = std::nullopt,
        bool continuing = false, bool follows = false, Connection *connection = nullptr);
    static constexpr std::chrono::milliseconds followWindow { 2 };
    Clock::time_point now() const;
    // The answers that waited for a request's latency and service since the
    // link was last set.
    qint64 requestsServed() const;

private:
    // Busy spans, in order, that a new one is fitted in the first gap of.
    struct Spans
    {
        std::deque<std::pair<Clock::time_point, Clock::time_point>> taken;
        // Where the last span dropped ended.
        Clock::time_point floor = Clock::time_point::min();

        // Drops the spans that ended by `now`.
        void drop(Clock::time_point now);
        // The earliest start from `ready` on of a gap that holds `length`.
        Clock::time_point fit(Clock::time_point ready, std::chrono::nanoseconds length) const;
        void take(Clock::time_point start, std::chrono::nanoseconds length);
    };

    // The earliest time from `ready` on when the link is free for `wire`,
    // now taken.
    Clock::time_point reserve(Clock::time_point ready, std::chrono::nanoseconds wire, Clock::time_point now);
    // When a request whose service may start at `ready` has been served, a
    // worker's time taken for it.
    Clock::time_point serve(Clock::time_point ready, Clock::time_point now);

    mutable std::mutex m_mutex;
    Link m_link;
    Timing m_timing;
    quint64 m_timingCount = 1; // which timing is set: Connection::timing
    Clock::time_point m_lastEnd {}; // where the last bytes given to the link end
    qint64 m_served = 0;
    // The link's time taken from now on: a reply whose wait ended goes out in
    // a gap before bytes that wait a later one. Taken in the order the calls
    // come, one reply that waits its round trip would hold back every reply
    // of a request heard earlier (a pipelining host's, another connection's)
    // until its own time.
    Spans m_onTheWire;
    // Each worker's service time taken. A serving thread that comes late to
    // a request heard long ago finds the spans it would have overlapped
    // dropped, and their end as the floor: it is served late, never in time
    // another request had.
    std::vector<Spans> m_workers;
};

} // namespace VirtualPhone
