// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailQueue.h"

#include <gtest/gtest.h>

using Qivo::MediaThumbnailQueue;

namespace {

// Exercises the queue that decides which thumbnail is fetched next. Ids wait in a pending list
// sorted by order, smallest first, with their orders kept beside it, while a separate set holds
// the ids being fetched. The tests fill that set directly, then enqueue, trim or remove, and check
// that the list and the orders still agree. The helper here builds the expected lists.
QStringList ids(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

// Orders above this are look-ahead, which trimming may drop; a small order such as 2 is kept.
constexpr qint64 ahead = MediaThumbnailQueue::aheadOrders;

} // namespace

TEST(MediaThumbnailQueue, OrdersRequestsAndOnlyMovesThemForward)
{
    struct Step
    {
        const char *id;
        qint64 order;
    };
    struct Case
    {
        const char *name;
        QList<Step> steps;
        QStringList active;
        QStringList pending;
    };
    // In the first case b (1) and d (3) go ahead of a and c, which share 5 and stay as they came.
    // In the second, c moves from 3 to 0 and so to the front.
    const Case cases[] = {
        { "by order, equal orders in arrival order", { { "a", 5 }, { "b", 1 }, { "c", 5 }, { "d", 3 } }, {},
            ids({ "b", "d", "a", "c" }) },
        { "a smaller order moves an id forward", { { "a", 1 }, { "b", 2 }, { "c", 3 }, { "c", 0 } }, {},
            ids({ "c", "a", "b" }) },
        { "an equal or larger order changes nothing", { { "a", 1 }, { "b", 2 }, { "a", 1 }, { "a", 9 } }, {},
            ids({ "a", "b" }) },
        { "an active id is left alone", { { "a", 1 }, { "busy", 0 } }, ids({ "busy" }), ids({ "a" }) },
        { "the largest order goes to the end", { { "a", MediaThumbnailQueue::noOrder }, { "b", ahead }, { "c", 7 } },
            {}, ids({ "c", "b", "a" }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaThumbnailQueue queue;
        // Filled before the steps run: "busy" asks with order 0, which would put it first if being
        // active did not keep it out.
        for (const QString &id : c.active)
            queue.active.insert(id);
        for (const Step &step : c.steps)
            queue.enqueueThumbnail(QLatin1String(step.id), step.order);
        EXPECT_EQ(queue.pending, c.pending);
        // No order may stay behind for an id that is not pending, nor be missing for one that is.
        EXPECT_EQ(queue.orders.size(), queue.pending.size());
    }
}

TEST(MediaThumbnailQueue, TrimmingDropsUnwantedLookAheadOnly)
{
    MediaThumbnailQueue queue;
    queue.enqueueThumbnail(QStringLiteral("shown"), 2);
    queue.enqueueThumbnail(QStringLiteral("near"), ahead + 1);
    queue.enqueueThumbnail(QStringLiteral("far"), ahead + 2);
    queue.enqueueThumbnail(QStringLiteral("unordered"), MediaThumbnailQueue::noOrder);
    queue.active.insert(QStringLiteral("running"));

    // A copy, so that both trims start from the same four entries.
    MediaThumbnailQueue wanted = queue;
    wanted.trimAheadThumbnails({ QStringLiteral("far") });
    // "far" stays because it is listed as wanted, "shown" because its order is small. The one
    // without an order counts as look-ahead and goes.
    EXPECT_EQ(wanted.pending, ids({ "shown", "far" }));
    EXPECT_FALSE(wanted.orders.contains(QStringLiteral("near")));

    // With nothing wanted "far" goes as well, but the running fetch is not touched.
    queue.trimAheadThumbnails({});
    EXPECT_EQ(queue.pending, ids({ "shown" }));
    EXPECT_EQ(queue.active, QSet<QString> { QStringLiteral("running") });
}

TEST(MediaThumbnailQueue, RemovingLeavesARunningFetchAlone)
{
    MediaThumbnailQueue queue;
    queue.enqueueThumbnail(QStringLiteral("a"), 1);
    queue.enqueueThumbnail(QStringLiteral("b"), 2);
    queue.active.insert(QStringLiteral("c"));
    queue.removeQueuedThumbnail(QStringLiteral("a"));
    // Only active, never pending, so this must change nothing.
    queue.removeQueuedThumbnail(QStringLiteral("c"));
    EXPECT_EQ(queue.pending, ids({ "b" }));
    // The order has to go together with the id, or the two would no longer match.
    EXPECT_FALSE(queue.orders.contains(QStringLiteral("a")));
    EXPECT_TRUE(queue.active.contains(QStringLiteral("c")));
}
