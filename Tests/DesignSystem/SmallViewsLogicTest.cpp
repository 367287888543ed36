// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/OverlayCard.h"
#include "DesignSystem/ScrollEdge.h"
#include "DesignSystem/Tile.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo::DesignSystem;

// Checks small C++ helpers behind views: which layer a window overlay slot holds, how a publisher
// claims and frees a slot, when the scroll reporter announces a change, and the path text for one
// slice of a capsule bar. The tests of the slot and the reporter count emissions with QSignalSpy,
// so an extra or missing notification fails just like a wrong value. The reporter test runs the
// event loop before it reads an answer.
TEST(WindowOverlaySlot, FirstPublishedLayerWinsUntilItWithdraws)
{
    WindowOverlaySlot slot;
    QSignalSpy changed(&slot, &WindowOverlaySlot::currentChanged);
    QObject media;
    QObject transfer;
    slot.publish(&media);
    slot.publish(&transfer);
    EXPECT_EQ(slot.current(), &media);
    EXPECT_EQ(changed.count(), 1);
    slot.withdraw(&transfer); // not shown: nothing changes
    EXPECT_EQ(changed.count(), 1);
    // Published again because it was withdrawn above; it now waits behind media and must take over
    // as soon as media withdraws.
    slot.publish(&transfer);
    slot.withdraw(&media);
    EXPECT_EQ(slot.current(), &transfer);
    {
        QObject gone;
        // With transfer out, gone is the sole layer. Leaving the block destroys it with no
        // withdraw call, and the slot must not keep the dangling pointer.
        slot.withdraw(&transfer);
        slot.publish(&gone);
        EXPECT_EQ(slot.current(), &gone);
    }
    EXPECT_EQ(slot.current(), nullptr); // a destroyed layer withdraws itself
}

TEST(WindowOverlayPublisher, HoldsTheSlotOnlyWhileActiveAndLetsGoWhenItGoes)
{
    WindowOverlaySlot slot;
    WindowOverlaySlot other;
    QObject layer;
    QObject second;
    auto publisher = std::make_unique<WindowOverlayPublisher>();
    publisher->setLayer(&layer);
    publisher->setActive(true);
    EXPECT_EQ(slot.current(), nullptr) << "no slot yet";
    publisher->setTarget(&slot);
    EXPECT_EQ(slot.current(), &layer);
    publisher->setActive(false);
    EXPECT_EQ(slot.current(), nullptr);
    publisher->setActive(true);
    publisher->setLayer(&second); // the old layer leaves, the new one shows
    EXPECT_EQ(slot.current(), &second);
    // Changing the target has to empty the old slot as well as fill the new one, or the layer
    // would show in both.
    publisher->setTarget(&other);
    EXPECT_EQ(slot.current(), nullptr);
    EXPECT_EQ(other.current(), &second);
    publisher.reset(); // the page goes
    EXPECT_EQ(other.current(), nullptr);
}

TEST(ScrollBottomReporter, ReportsLaterAndNeverTheSameAnswerTwice)
{
    ScrollBottomReporter reporter;
    QSignalSpy changed(&reporter, &ScrollBottomReporter::belowChanged);
    struct Step
    {
        const char *name;
        double distance;
        bool below;
        // Running total of signals after the step, not the number for that step: 120 leaves it at
        // 1 because the answer is still true, and 1.0 raises it to 2.
        int reports;
    };
    const Step steps[] = {
        { "content taller than the view", 300, true, 1 },
        { "scrolling while more stays below", 120, true, 1 },
        { "within 1 pt of the end", 1.0, false, 2 },
        { "scrolled back up", 40, true, 3 },
        { "a row appended while still", 80, true, 3 },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        reporter.measure(step.distance);
        const int before = int(changed.count());
        EXPECT_LE(before, step.reports) << "the report waits for the event loop";
        QCoreApplication::processEvents();
        EXPECT_EQ(reporter.below(), step.below);
        EXPECT_EQ(changed.count(), step.reports);
    }

    ScrollBottomReporter alone;
    QSignalSpy once(&alone, &ScrollBottomReporter::belowChanged);
    alone.measureWithoutScrollView();
    // Two measurements before the event loop runs must end in a single signal.
    alone.measureWithoutScrollView();
    QCoreApplication::processEvents();
    EXPECT_TRUE(alone.hasReported());
    EXPECT_FALSE(alone.below());
    EXPECT_EQ(once.count(), 1);
}

TEST(SegmentBar, SlicesFollowTheCapsule)
{
    // A middle slice is a plain rectangle; nothing outside the capsule.
    EXPECT_EQ(
        capsuleSlicePath(20, 30, 100, 8), QStringLiteral("M20.000 0.000 L30.000 0.000 L30.000 8.000 L20.000 8.000 Z"));
    // 120 to 130 lies past the capsule's width of 100, and 10 to 10 has no width.
    EXPECT_TRUE(capsuleSlicePath(120, 130, 100, 8).isEmpty());
    EXPECT_TRUE(capsuleSlicePath(10, 10, 100, 8).isEmpty());
    // The first slice starts on the rounded end, at the capsule's middle.
    EXPECT_TRUE(capsuleSlicePath(0, 30, 100, 8).startsWith(QLatin1String("M0.000 4.000 A4.000")));
    // The last slice ends on the other rounded end, at x = 100 and half the height of 8.
    EXPECT_TRUE(capsuleSlicePath(90, 100, 100, 8).contains(QLatin1String("100.000 4.000")));
}
