#include "Platform/Time/Clock.h"

#include <QTimer>

#include <time.h>

namespace Qivo {

namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    std::chrono::nanoseconds sinceBoot() const override
    {
        timespec value {};
        clock_gettime(CLOCK_BOOTTIME, &value);
        return std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec);
    }

    void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> work) override
    {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(work));
    }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace Qivo
