#pragma once

// A clock the test moves by hand: timers fire in due order while it advances,
// and nothing sleeps.
#include "Platform/Time/Clock.h"

#include <QPointer>
#include <QTimeZone>

#include <algorithm>
#include <vector>

namespace QivoTest {

class ManualClock final : public Qivo::Clock
{
public:
    QDateTime now() const override { return m_wallStart.addMSecs(qint64(m_boot.count() / 1'000'000)); }
    std::chrono::nanoseconds sinceBoot() const override { return m_boot; }
    void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> work) override
    {
        m_pending.push_back({ m_boot + delay, m_sequence++, QPointer<QObject>(context), std::move(work) });
    }

    // Moves time on by `step`, running every timer that falls due on the way
    // at its own moment.
    void advance(std::chrono::nanoseconds step)
    {
        const std::chrono::nanoseconds target = m_boot + step;
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const Timer &a, const Timer &b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == m_pending.end() || next->due > target)
                break;
            Timer timer = std::move(*next);
            m_pending.erase(next);
            m_boot = timer.due;
            if (timer.context)
                timer.work();
        }
        m_boot = target;
    }

    size_t pendingTimers() const { return m_pending.size(); }

private:
    struct Timer
    {
        std::chrono::nanoseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    QDateTime m_wallStart = QDateTime(QDate(2026, 12, 17), QTime(5, 0), QTimeZone::utc());
    std::chrono::nanoseconds m_boot { std::chrono::hours(1) };
    quint64 m_sequence = 0;
    std::vector<Timer> m_pending;
};

} // namespace QivoTest
