// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"

#include <gtest/gtest.h>

using Qivo::MediaThumbnailMemory;

namespace {

QString id(const char *text)
{
    return QLatin1String(text);
}

QStringList ids(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

} // namespace

TEST(MediaThumbnailMemory, EvictsTheLeastRecentlyUsedDownToNineTenths)
{
    MediaThumbnailMemory memory(100);
    EXPECT_TRUE(memory.recordThumbnail(id("a"), 40).isEmpty());
    EXPECT_TRUE(memory.recordThumbnail(id("b"), 30).isEmpty());
    // Exactly at the budget: nothing goes.
    EXPECT_TRUE(memory.recordThumbnail(id("c"), 30).isEmpty());
    EXPECT_EQ(memory.bytes, 100);
    memory.touchThumbnail(id("a")); // a is now the most recent, and pinned
    EXPECT_EQ(memory.releaseThumbnail(id("a")), QStringList());
    // 110 > 100: the target is 90; b (oldest) goes and 80 is enough.
    EXPECT_EQ(memory.recordThumbnail(id("d"), 10), ids({ "b" }));
    EXPECT_EQ(memory.bytes, 80);
    EXPECT_FALSE(memory.entries.contains(id("b")));
}

// Whichever bound is passed, the entries go oldest first, down to nine
// tenths of that bound; pinned ones stay whatever the count.
TEST(MediaThumbnailMemory, AnEntryLimitBoundsTheCountAsTheBudgetBoundsTheBytes)
{
    const struct
    {
        const char *name;
        qint64 budget;
        qsizetype limit;
        int recorded; // entries of 10 bytes each, "0", "1", … in order
        qsizetype kept;
    } cases[] = {
        { "count alone passed", 1'000'000, 20, 21, 18 },
        { "count at its limit", 1'000'000, 20, 20, 20 },
        { "bytes alone passed", 200, 1000, 21, 18 },
        { "both passed, bytes further", 100, 20, 21, 9 },
        { "no count limit", 1'000'000, 0, 500, 500 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MediaThumbnailMemory memory(c.budget, c.limit);
        memory.touchThumbnail(QStringLiteral("0")); // on screen: never evicted
        QStringList evicted;
        for (int i = 0; i < c.recorded; ++i)
            evicted += memory.recordThumbnail(QString::number(i), 10);
        EXPECT_EQ(memory.entries.size(), c.kept);
        EXPECT_EQ(memory.bytes, 10 * c.kept);
        EXPECT_TRUE(memory.entries.contains(QStringLiteral("0")));
        EXPECT_EQ(evicted.size(), c.recorded - c.kept);
        // The oldest unpinned ones went, in order.
        for (qsizetype i = 0; i < evicted.size(); ++i)
            EXPECT_EQ(evicted[i], QString::number(i + 1));
    }
}

TEST(MediaThumbnailMemory, PinsHoldUntilEveryTouchIsReleased)
{
    MediaThumbnailMemory memory(100);
    memory.recordThumbnail(id("a"), 60);
    memory.touchThumbnail(id("a"));
    memory.touchThumbnail(id("a"));
    // Recording does not pin: the newest entry itself goes when it is the
    // only one that may.
    EXPECT_EQ(memory.recordThumbnail(id("b"), 60), ids({ "b" }));
    memory.recordThumbnail(id("c"), 20);
    EXPECT_EQ(memory.recordThumbnail(id("d"), 25), ids({ "c" }));
    EXPECT_EQ(memory.bytes, 85);
    EXPECT_TRUE(memory.releaseThumbnail(id("a")).isEmpty()); // one pin left
    EXPECT_EQ(memory.recordThumbnail(id("e"), 20), ids({ "d" }));
    EXPECT_TRUE(memory.releaseThumbnail(id("a")).isEmpty()); // unpinned, within the budget
    EXPECT_EQ(memory.recordThumbnail(id("f"), 30), ids({ "a" }));
    EXPECT_EQ(memory.bytes, 50);
}

TEST(MediaThumbnailMemory, EveryEntryPinnedEvictsNothing)
{
    MediaThumbnailMemory memory(10);
    memory.touchThumbnail(id("a"));
    memory.touchThumbnail(id("b"));
    memory.recordThumbnail(id("a"), 8);
    EXPECT_TRUE(memory.recordThumbnail(id("b"), 8).isEmpty());
    EXPECT_EQ(memory.bytes, 16);
    // Releasing an id that was never touched removes no pin but still evicts.
    EXPECT_TRUE(memory.releaseThumbnail(id("never")).isEmpty());
    EXPECT_EQ(memory.visible.value(id("a")), 1);
}

TEST(MediaThumbnailMemory, RecordingAgainCountsTheDifferenceAndRefreshesUse)
{
    MediaThumbnailMemory memory(1000);
    memory.recordThumbnail(id("a"), 100);
    memory.recordThumbnail(id("b"), 100);
    memory.recordThumbnail(id("a"), 150);
    EXPECT_EQ(memory.bytes, 250);
    EXPECT_GT(memory.entries.value(id("a")).use, memory.entries.value(id("b")).use);
    EXPECT_FALSE(memory.visible.contains(id("a"))); // recording does not pin
}

TEST(MediaThumbnailMemory, AdoptedEntriesGoFirst)
{
    MediaThumbnailMemory memory(100);
    memory.recordThumbnail(id("kept"), 40);
    memory.touchThumbnail(id("shown"));
    memory.touchThumbnail(id("gone"));
    // The owner's list changed: "gone" left it, "new" arrived with data,
    // "kept" keeps its use, "old" is no longer holding data.
    memory.recordThumbnail(id("old"), 5);
    const QStringList evicted = memory.setVisibleThumbnails(
        { { id("kept"), 40 }, { id("new"), 70 } }, { id("kept"), id("new"), id("shown") });
    EXPECT_EQ(evicted, ids({ "new" })); // use 0, older than any recorded entry
    EXPECT_EQ(memory.bytes, 40);
    EXPECT_FALSE(memory.visible.contains(id("gone")));
    EXPECT_TRUE(memory.visible.contains(id("shown")));
    EXPECT_FALSE(memory.entries.contains(id("old")));
}
