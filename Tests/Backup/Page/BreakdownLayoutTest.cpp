// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupBreakdownLayout.h"
#include "Backup/Page/BackupPageModel.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupBreakdownLayout;

namespace {

// Every character 7 pt wide.
double sevenEach(const QString &text)
{
    // Widths depend on the number of characters alone, so the results are the same whatever fonts
    // are installed.
    return 7.0 * double(text.size());
}

// The id doubles as the title, so a test can work out a label's width from the id it passes.
Segment segment(const char *id, qint64 bytes)
{
    return { QString::fromLatin1(id), QString::fromLatin1(id), Qt::gray, bytes };
}

double total(const QList<double> &widths)
{
    double sum = 0;
    for (double width : widths)
        sum += width;
    return sum;
}

} // namespace

TEST(BackupBreakdownLayout, TileWidthsFollowSharesUntilALabelNeedsRoom)
{
    struct Case
    {
        const char *name;
        QList<double> shares;
        QList<QList<double>> candidates;
        double width;
        QList<double> expected;
    };
    // The candidates are minimum label widths, tried in order from roomy to compact. At 90/10 of
    // 1000 the small tile gets 100, below its full label's 150, so it is raised and the other tile
    // drops to 850. At 400, full labels need 600 and are passed over; compact ones need 180, and
    // the shares 200, 120 and 80 already clear 60 each.
    const Case cases[] = {
        { "90/10, every label fits", { 0.9, 0.1 }, { { 100, 50 }, { 60, 40 } }, 1000, { 900, 100 } },
        { "90/10, the small tile is raised to its full label", { 0.9, 0.1 }, { { 100, 150 }, { 60, 40 } }, 1000,
            { 850, 150 } },
        { "one segment spans the width", { 1.0 }, { { 2000 }, { 1500 } }, 1000, { 1000 } },
        { "one small segment spans the width", { 1.0 }, { { 120 }, { 60 } }, 1000, { 1000 } },
        { "too narrow for every compact label: proportional, at least 6", { 0.98, 0.02 },
            { { 300, 300 }, { 200, 200 } }, 300, { 294, 6 } },
        { "full labels do not fit, compact ones do", { 0.5, 0.3, 0.2 }, { { 200, 200, 200 }, { 60, 60, 60 } }, 400,
            { 200, 120, 80 } },
        { "a candidate list of the wrong length is skipped", { 0.5, 0.5 }, { { 10 }, { 300, 300 } }, 400,
            { 200, 200 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<double> widths = tileWidths(c.shares, c.candidates, c.width);
        // A shorter result must stop the test here, because the loop indexes both lists.
        ASSERT_EQ(widths.size(), c.expected.size());
        for (qsizetype i = 0; i < widths.size(); ++i)
            EXPECT_NEAR(widths[i], c.expected[i], 1e-9) << i;
    }
}

TEST(BackupBreakdownLayout, FitsRefuseMinimumsThatDoNotFit)
{
    // Two tiles of at least 51 need 102 of the 100 available; in the next call 60 + 41 = 101 is
    // over by one as well. Both give no result rather than an overfull bar.
    EXPECT_EQ(fitUniformMinimum({ 0.5, 0.5 }, 100, 51), std::nullopt);
    EXPECT_EQ(fitPerTileMinimums({ 0.5, 0.5 }, { 60, 41 }, 100), std::nullopt);
    // Every tile squeezed: the width is shared evenly.
    const auto even = fitUniformMinimum({ 0.0, 0.0, 0.0 }, 90, 10);
    ASSERT_TRUE(even);
    EXPECT_EQ(*even, (QList<double> { 30, 30, 30 }));
    // The plain shares of 200 are 190, 8 and 2. The last two are raised to their minimums of 30
    // and 20, and the first gives up the difference, ending at 150, so the sum stays 200.
    const auto own = fitPerTileMinimums({ 0.95, 0.04, 0.01 }, { 10, 30, 20 }, 200);
    ASSERT_TRUE(own);
    EXPECT_NEAR(total(*own), 200, 1e-9);
    EXPECT_NEAR((*own)[1], 30, 1e-9);
    EXPECT_NEAR((*own)[2], 20, 1e-9);
}

TEST(BackupBreakdownLayout, SegmentsOfABreakdownPutOtherLastAndDropEmptyCategories)
{
    BackupBreakdown breakdown;
    // Other comes first here and is by far the largest, so neither input order nor size alone
    // could put it last.
    breakdown.bytes = { { BackupCategory::Other, 9000 }, { BackupCategory::Photos, 100 }, { BackupCategory::Apps, 0 },
        { BackupCategory::Messages, 500 } };
    const QList<Segment> tiles = segments(breakdown);
    QStringList ids;
    for (const Segment &tile : tiles)
        ids.append(tile.id);
    EXPECT_EQ(ids, (QStringList { QStringLiteral("messages"), QStringLiteral("photos"), QStringLiteral("other") }));
    EXPECT_EQ(tiles.first().title, localized(u"backup.category.messages"));
    EXPECT_TRUE(segments(std::nullopt).isEmpty());
    BackupBreakdown empty;
    empty.bytes = { { BackupCategory::Photos, 0 } };
    EXPECT_TRUE(segments(empty).isEmpty());
    // A negative count is dropped just like zero, so neither one gets a tile.
    EXPECT_EQ(
        positiveSegments({ segment("a", 0), segment("b", 3), segment("c", -1) }), (QList<Segment> { segment("b", 3) }));
}

TEST(BackupBreakdownLayout, TilesShowTheLabelThatFits)
{
    // Widths: "apps" 28, sizes like "900 bytes" 63; full 28+6+63+32 = 129, compact 95.
    const QList<Segment> bar { segment("apps", 900), segment("mail", 100) };
    // Even the smaller tile's tenth of 2000, less its part of the gap, is well above the 129 a
    // full label needs.
    const QList<Tile> wide = layoutTiles(bar, 2000, sevenEach);
    ASSERT_EQ(wide.size(), 2);
    EXPECT_EQ(wide[0].label, Label::Full);
    EXPECT_EQ(wide[1].label, Label::Full);
    EXPECT_NEAR(wide[0].width + wide[1].width + tileSpacing, 2000, 1e-9);
    EXPECT_EQ(wide[1].toolTip, QStringLiteral("mail ") + wide[1].sizeText);

    // Two compact labels need 190, far more than 40, so both tiles lose their text. The small
    // one's tenth would be at most 4, which the minimum of 6 overrides.
    const QList<Tile> narrow = layoutTiles(bar, 40, sevenEach);
    EXPECT_EQ(narrow[0].label, Label::None);
    EXPECT_EQ(narrow[1].label, Label::None);
    EXPECT_GE(narrow[1].width, 6);

    BackupBreakdownBar view;
    view.measure = sevenEach;
    view.setWidth(600);
    EXPECT_TRUE(view.isEmpty());
    // A segment without bytes counts as nothing to show, the same as setting no segments at all.
    view.setSegments({ segment("zero", 0) });
    EXPECT_TRUE(view.isEmpty());
    // The small tile's share of 600 is at most 60, so it is raised to the 129 of its full label;
    // the larger tile still has ample room for its title.
    view.setSegments(bar);
    ASSERT_EQ(view.tiles().size(), 2);
    EXPECT_TRUE(view.tiles()[0].showsTitle);
}
