// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaRowLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qivo::MediaRowLayout;

namespace {

// NaN compares false with every number, so a check such as width <= 0 does not catch it; the table
// has separate cases for it as width, height and ratio.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Expected
{
    // A row is the half-open range from lower to upper: { 4, 8 } holds items 4 to 7, so widths
    // must have upper - lower entries.
    int lower;
    int upper;
    double height;
    QList<double> widths;
};

struct Case
{
    const char *name;
    QList<double> ratios;
    double width;
    double height;
    double spacing;
    QList<Expected> rows;
};

} // namespace

// For ten squares, four in a row stand (1000 - 3 * 8) / 4 = 244 high, 24 above the target; five
// would stand (1000 - 4 * 8) / 5 = 193.6, which is 26.4 below, so the row ends at four. The two
// left over could stand 496 high but are held to 220.
TEST(MediaRowLayout, LaysOutRowsAsTheTargetHeightAsks)
{
    // Parentheses give ten values of 1.0; braces would make a list of the two values 10 and 1.
    const QList<double> tenSquares(10, 1.0);
    const Case cases[] = {
        { "zero width", { 1.0 }, 0, 220, 8, {} },
        { "negative width", { 1.0 }, -5, 220, 8, {} },
        { "infinite width", { 1.0 }, inf, 220, 8, {} },
        { "width not a number", { 1.0 }, notANumber, 220, 8, {} },
        { "zero height", { 1.0 }, 1000, 0, 8, {} },
        { "negative height", { 1.0 }, 1000, -1, 8, {} },
        { "height not a number", { 1.0 }, 1000, notANumber, 8, {} },
        { "no items", {}, 1000, 220, 8, {} },
        { "one wide item is clamped to the target", { 1.5 }, 1000, 220, 8, { { 0, 1, 220, { 330 } } } },
        { "ten squares", tenSquares, 1000, 220, 8,
            { { 0, 4, 244, { 244, 244, 244, 244 } }, { 4, 8, 244, { 244, 244, 244, 244 } },
                { 8, 10, 220, { 220, 220 } } } },
        { "a very wide item stands alone", { 10, 1, 1 }, 1000, 220, 8,
            { { 0, 1, 100, { 1000 } }, { 1, 3, 220, { 220, 220 } } } },
        { "bad ratios are squares", { 0, -2, inf, notANumber, -0.0 }, 1000, 220, 8,
            { { 0, 4, 244, { 244, 244, 244, 244 } }, { 4, 5, 220, { 220 } } } },
        // Gaps leave no width for a second item: the row ends though it is taller.
        { "spacing leaves no width", { 1, 1 }, 100, 20, 100, { { 0, 1, 100, { 100 } }, { 1, 2, 20, { 20 } } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Row> rows = justifiedRows(c.ratios, c.width, c.height, c.spacing);
        // This must stop the test on a mismatch, because the loop below reads both lists with the
        // same index.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].lower, c.rows[i].lower);
            EXPECT_EQ(rows[i].upper, c.rows[i].upper);
            EXPECT_DOUBLE_EQ(rows[i].height, c.rows[i].height);
            ASSERT_EQ(rows[i].widths.size(), c.rows[i].widths.size());
            for (int k = 0; k < rows[i].widths.size(); ++k)
                EXPECT_DOUBLE_EQ(rows[i].widths[k], c.rows[i].widths[k]);
        }
    }
}

TEST(MediaRowLayout, EqualDistanceTakesTheItem)
{
    // With W = 1000, S = 0: one item of ratio 2 stands 500 high, two (2 + a)
    // stand 1000 / (2 + a). Target 400: 500 - 400 = 100 = 400 - 300 when the
    // second item makes the row 300 high, that is a = 4/3.
    const QList<Row> rows = justifiedRows({ 2.0, 4.0 / 3.0 }, 1000, 400, 0);
    // A single row shows that the tie went to the second item; had it been refused, the first row
    // would end at upper 1 and a second would follow.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].upper, 2);
    EXPECT_NEAR(rows[0].height, 300, 1e-9);
}

TEST(MediaRowLayout, RowsButTheLastFillTheWidth)
{
    // The ratios run from 0.5 to 2.7 in a fixed, scattered order, so a failure repeats: i = 1
    // gives 37 % 23 = 14, hence 1.9.
    QList<double> ratios;
    for (int i = 0; i < 500; ++i)
        ratios.append(0.5 + (i * 37 % 23) / 10.0);
    const QList<Row> rows = justifiedRows(ratios, 1317, 220, 8);
    ASSERT_GT(rows.size(), 2);
    // Carries one row's upper to the next row's lower; with the final check for 500, it proves
    // that no item is skipped or laid out twice.
    int next = 0;
    for (int r = 0; r < rows.size(); ++r) {
        const Row &row = rows[r];
        EXPECT_EQ(row.lower, next);
        EXPECT_GT(row.upper, row.lower);
        next = row.upper;
        for (int k = 0; k < row.count(); ++k)
            EXPECT_NEAR(row.widths[k], row.height * ratios[row.lower + k], 1e-9);
        // The last row is left out because its height is held to the target, so it may end short
        // of the full width.
        if (r + 1 < rows.size()) {
            double sum = 8.0 * (row.count() - 1);
            for (double w : row.widths)
                sum += w;
            EXPECT_NEAR(sum, 1317, 1e-6);
        }
    }
    EXPECT_EQ(next, 500);
}
