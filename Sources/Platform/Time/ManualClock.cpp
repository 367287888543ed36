// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Time/ManualClock.h"

#include <algorithm>

namespace Qivo {

// Derives both clocks from one elapsed counter and files each wait under its absolute due time on
// that counter. advance() steps the counter from due time to due time and runs the work on the
// caller's own stack.
ManualClock::ManualClock(QDateTime start)
    : m_start(std::move(start))
{
}

Clock::WaitId ManualClock::wait(qint64 milliseconds, QObject *context, std::function<void()> work)
{
    const WaitId id = ++m_lastId;
    m_waits.append({ id, m_elapsed + qMax<qint64>(milliseconds, 0), context, context != nullptr, std::move(work) });
    return id;
}

void ManualClock::cancel(WaitId id)
{
    m_waits.removeIf([id](const Wait &wait) { return wait.id == id; });
}

void ManualClock::advance(qint64 milliseconds)
{
    const qint64 target = m_elapsed + qMax<qint64>(milliseconds, 0);
    for (;;) {
        const auto next = std::min_element(m_waits.cbegin(), m_waits.cend(),
            [](const Wait &a, const Wait &b) { return a.due != b.due ? a.due < b.due : a.id < b.id; });
        if (next == m_waits.cend() || next->due > target)
            break;
        // Copied out and erased before it runs, because the work may call wait() or cancel() and
        // change m_waits under the iterator.
        Wait wait = *next;
        m_waits.erase(next);
        m_elapsed = qMax(m_elapsed, wait.due);
        if (!wait.hasContext || wait.context)
            wait.work();
    }
    m_elapsed = target;
}

void ManualClock::setNow(const QDateTime &now)
{
    // now() adds m_elapsed back, so only the wall time shifts and pending waits keep their due
    // times.
    m_start = now.addMSecs(-m_elapsed);
}

} // namespace Qivo
