// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;

namespace {

// Tests waits on two clocks. A ManualClock moves only through advance, which runs the due waits
// before it returns, so those tests can check exact times without an event loop. The system clock
// delivers its waits through Qt events, so its test has to drain them, in several rounds because
// handling one event may post another.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(ManualClock, WaitsFireAtTheirDueTimesInOrder)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    QObject context;
    QStringList fired;
    // Records the clock's time at the moment of firing, which shows that each wait sees its own
    // due time and not the end of the advance.
    const auto note = [&](const char *name) {
        return [&fired, &clock, start, name] {
            fired << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(start.msecsTo(clock.now()));
        };
    };
    // Set first but due last, so the order must come from the due times; a and b tie at 100 and
    // keep the order they were set in.
    clock.wait(300, &context, note("c"));
    clock.wait(100, &context, note("a"));
    clock.wait(100, &context, note("b"));
    const Clock::WaitId dropped = clock.wait(200, &context, note("dropped"));
    clock.cancel(dropped);
    // A wait set by a firing wait runs within the same advance when due.
    clock.wait(150, &context, [&] { clock.wait(50, &context, note("chained")); });

    // One millisecond short of the earliest wait.
    clock.advance(99);
    EXPECT_TRUE(fired.isEmpty());
    clock.advance(1000);
    // The chained wait is set at 150 and due 50 later, at 200, ahead of c.
    EXPECT_EQ(fired,
        (QStringList { QStringLiteral("a@100"), QStringLiteral("b@100"), QStringLiteral("chained@200"),
            QStringLiteral("c@300") }));
    EXPECT_EQ(clock.continuousMs(), 1099);
    EXPECT_EQ(start.msecsTo(clock.now()), 1099);
    EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST(ManualClock, AWaitDiesWithItsContext)
{
    ManualClock clock;
    int fired = 0;
    auto context = std::make_unique<QObject>();
    clock.wait(10, context.get(), [&fired] { ++fired; });
    // Without a context nothing can end this wait early.
    clock.wait(10, nullptr, [&fired] { fired += 10; });
    context.reset();
    clock.advance(10);
    // The amounts tell the waits apart: 11 would mean that the dead context's wait ran too.
    EXPECT_EQ(fired, 10);
}

TEST(SystemClock, AWaitNeverFiresBeforeReturningAndCanBeCancelled)
{
    Clock &clock = Clock::system();
    QObject context;
    int fired = 0;
    const qint64 before = clock.continuousMs();
    clock.wait(0, &context, [&fired] { ++fired; });
    const Clock::WaitId cancelled = clock.wait(0, &context, [&fired] { fired += 10; });
    clock.cancel(cancelled);
    // No events have been handled yet, so even a zero wait must still be pending.
    EXPECT_EQ(fired, 0);
    // A zero wait is due at once: draining the events runs it, never the
    // cancelled one.
    for (int i = 0; i < 100 && fired == 0; ++i)
        drain();
    EXPECT_EQ(fired, 1);
    EXPECT_GE(clock.continuousMs(), before);
}
