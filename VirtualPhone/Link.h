// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace VirtualPhone {

// The cable or network between the host and a phone: a bandwidth cap that
// every connection of the phone shares, and a round trip that each reply to
// a request waits. Off (unlimited and instant) unless a bench or a profile
// sets it, so that tests never wait for it.
struct Link
{
    qint64 bytesPerSecond = 0; // 0: no cap
    std::chrono::nanoseconds roundTrip { 0 };

    bool isOff() const { return bytesPerSecond <= 0 && roundTrip.count() <= 0; }
    bool operator==(const Link &) const = default;

    // A phone on USB 2: about 40 MB/s through usbmuxd, 0.25 ms a round trip.
    static Link usb2() { return { 40'000'000, std::chrono::microseconds(250) }; }
    // USB 3 raises the bandwidth; the round trip is the phone's and the
    // host's software more than the bus, so it stays.
    static Link usb3() { return { 300'000'000, std::chrono::microseconds(250) }; }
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

    // Bytes the host sent have crossed the link: the phone does not wait for
    // them, the next bytes it sends queue behind them.
    void hostSent(qint64 bytes);
    // The phone sends bytes, after one round trip when they answer what the
    // host sent; they queue behind the bytes of every other connection of the
    // phone. One wait, until the last of them would have arrived. Given when
    // the request was heard, the round trip counts from then: the phone's own
    // work on it is part of the round trip, as on a real phone, not added to it.
    // Bytes that continue the phone's last ones (the next slice of one reply)
    // follow them on the link directly: a late wake-up of the sender is not
    // added to the link's time. So do bytes the phone sends on its own right
    // after its last ones (`follows`: the next message of a stream, nothing
    // heard in between) when they come within followWindow of those ending;
    // a longer gap is time the phone had nothing to send.
    void phoneSends(qint64 bytes, bool answering, std::optional<Clock::time_point> heardAt = std::nullopt,
        bool continuing = false, bool follows = false);
    static constexpr std::chrono::milliseconds followWindow { 2 };
    Clock::time_point now() const;

private:
    // The earliest time from `ready` on when the link is free for `wire`,
    // now taken; the times before `now` are dropped.
    Clock::time_point reserve(Clock::time_point ready, std::chrono::nanoseconds wire, Clock::time_point now);

    mutable std::mutex m_mutex;
    Link m_link;
    Timing m_timing;
    Clock::time_point m_lastEnd {}; // where the last bytes given to the link end
    // The link's time taken from now on, in order: a reply whose round trip
    // ended goes out in a gap before bytes that wait a later one. Taken in
    // the order the calls come, one reply that waits its round trip would
    // hold back every reply of a request heard earlier (a pipelining host's,
    // another connection's) until its own time.
    std::deque<std::pair<Clock::time_point, Clock::time_point>> m_onTheWire;
};

} // namespace VirtualPhone
