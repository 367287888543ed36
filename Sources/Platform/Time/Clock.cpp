// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Time/Clock.h"

#include "Platform/Logging/PlatformLog.h"

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace Qivo {
namespace {

// One timerfd per wait on CLOCK_BOOTTIME, watched by a socket notifier that
// lives as a child of the caller's context, so the wait dies with it.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    // Milliseconds since boot, time in suspend included. Changing the system date does not move
    // it, so use differences of it for durations and now() for dates.
    qint64 continuousMs() const override
    {
        timespec ts {};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // Work runs later from the event loop, even for 0 ms, and not inside this call. Ids start at
    // 1.
    WaitId wait(qint64 milliseconds, QObject *context, std::function<void()> work) override
    {
        const WaitId id = ++m_lastId;
        const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) {
            // Without a timerfd the wait still ends, though not across a suspend.
            qCWarning(lcPlatform) << "continuous timer unavailable, using a monotonic one: errno" << errno;
            auto *timer = new QTimer(context);
            timer->setSingleShot(true);
            m_fallbacks.insert(id, timer);
            QObject::connect(timer, &QTimer::timeout, context, [this, id, timer, work = std::move(work)] {
                m_fallbacks.remove(id);
                timer->deleteLater();
                work();
            });
            timer->start(int(qMax<qint64>(milliseconds, 0)));
            return id;
        }
        itimerspec spec {};
        // A zero it_value disarms a timerfd, so 0 ms becomes 1 ns.
        const qint64 ns = qMax<qint64>(milliseconds, 0) * 1000000 + (milliseconds <= 0 ? 1 : 0);
        // Splits the time because tv_nsec must stay below one second: 1500 ms gives 1 s and
        // 500000000 ns.
        spec.it_value.tv_sec = time_t(ns / 1000000000);
        spec.it_value.tv_nsec = long(ns % 1000000000);
        timerfd_settime(fd, 0, &spec, nullptr);
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context);
        m_waits.insert(id, notifier);
        // Tying the descriptor to the notifier's destruction covers a fired wait, a cancelled one
        // and a destroyed context alike. The signal comes after the notifier has stopped watching
        // it.
        QObject::connect(notifier, &QObject::destroyed, [fd] { close(fd); });
        QObject::connect(notifier, &QSocketNotifier::activated, context, [this, id, notifier, work = std::move(work)] {
            // The timerfd is not read and so stays readable; a notifier left enabled could fire
            // again before its deferred deletion.
            notifier->setEnabled(false);
            // Forgotten before the work runs, so cancelling this id from within it does nothing.
            m_waits.remove(id);
            notifier->deleteLater();
            work();
        });
        return id;
    }

    void cancel(WaitId id) override
    {
        // An id that is unknown or already fired yields a null pointer, as does one whose context
        // is gone, so cancelling it has no effect.
        if (QPointer<QSocketNotifier> notifier = m_waits.take(id)) {
            // Disabled at once, as deleteLater leaves the notifier alive until the event loop
            // runs.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        if (QPointer<QTimer> timer = m_fallbacks.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    WaitId m_lastId = 0;
    // The context owns the notifiers and may delete them at any time; QPointer then turns null
    // instead of dangling.
    QHash<WaitId, QPointer<QSocketNotifier>> m_waits;
    QHash<WaitId, QPointer<QTimer>> m_fallbacks;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace Qivo
