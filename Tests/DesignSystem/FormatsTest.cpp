// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/OperationPhase.h"
#include "DesignSystem/Tile.h"
#include "Platform/Text/ByteCountText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qivo::DesignSystem;
using Qivo::byteCountText;

namespace {
// Pins the text formats for sizes and thousandths, the segment widths of a bar, and the equality
// of operation phases. The format and bar tests run tables of cases through free functions, with
// SCOPED_TRACE naming the case that fails. The helper here pairs a Latin-1 id with a value so that
// a row of parts fits on a line. The tests share no state, so their order does not matter.
SegmentPart P(const char *id, double value)
{
    return { QString::fromLatin1(id), value };
}
} // namespace

TEST(SizeFormats, GigabytesAndThousandthsFollowTheirThresholds)
{
    struct Case
    {
        const char *name;
        std::int64_t value;
        const char *gigabytes;
        const char *thousandths;
    };
    // The format follows the raw value, not the rounded one. 99'960'000'000 lies under the
    // threshold of 100'000'000'000, so it keeps one decimal and 99.96 becomes "100.0", while the
    // threshold itself gives "100". Likewise 9'960 is 9.96 thousandths and reads "10.0", but
    // 20'000 reads "20". A small negative value keeps its sign even when it rounds to "-0.0".
    const Case cases[] = {
        { "one gigabyte", 1'000'000'000, "1.0", "1000000" },
        { "rounded down", 1'234'567'890, "1.2", "1234568" },
        { "rounds up to 100.0 below the threshold", 99'960'000'000, "100.0", "99960000" },
        { "threshold itself", 100'000'000'000, "100", "100000000" },
        { "large", 1'500'000'000'000, "1500", "1500000000" },
        { "watts", 4'500, "0.0", "4.5" },
        { "watts below ten round up", 9'960, "0.0", "10.0" },
        { "watts ten and up", 20'000, "0.0", "20" },
        { "zero", 0, "0.0", "0.0" },
        { "negative", -500, "-0.0", "-0.5" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatGigabytes(c.value), QString::fromLatin1(c.gigabytes));
        EXPECT_EQ(formatThousandths(c.value), QString::fromLatin1(c.thousandths));
    }
}

TEST(SizeFormats, SizeTextSwitchesToGigabytesAtOneBillionBytes)
{
    EXPECT_EQ(sizeText(999'999'999), byteCountText(999'999'999));
    // One byte short of a billion would round to 1.0, so this rules out "1.0 GB" appearing before
    // the switch.
    EXPECT_FALSE(
        sizeText(999'999'999).endsWith(QLatin1String(" GB")) && sizeText(999'999'999).startsWith(QLatin1String("1.0")));
    EXPECT_EQ(sizeText(1'000'000'000), QStringLiteral("1.0 GB"));
    EXPECT_EQ(sizeText(150'000'000'000), QStringLiteral("150 GB"));
    // A negative size lies below the gigabyte threshold, so it is written in bytes, with the
    // plural.
    EXPECT_EQ(sizeText(-5), QStringLiteral("-5 bytes"));
    EXPECT_EQ(byteCountText(1), QStringLiteral("1 byte"));
    // Units are decimal: 12'400 bytes is 12.4 KB and loses its fraction, whereas megabytes keep
    // one decimal.
    EXPECT_EQ(byteCountText(12'400), QStringLiteral("12 KB"));
    EXPECT_EQ(byteCountText(4'500'000), QStringLiteral("4.5 MB"));
}

TEST(SegmentBar, WidthsFollowScaleGapsAndLeastWidths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        QList<SegmentPart> parts;
        // Without a total, the sum of the drawable parts is the scale, so a single part of 40
        // fills all 200 points.
        std::optional<double> total;
        double height;
        double width;
        // Indices into parts, not positions on the bar: with an empty part in the middle the
        // result is 0 and 2.
        QList<int> drawn;
        QList<double> widths;
    };
    // Gaps come off the width before it is shared: 202 less one gap of 2 leaves 200, or 100 for
    // each half. Least widths are not taken back from the other segments, so the sliver row adds
    // up to 200 + 3 + 200 + 4 = 407 in a bar of 404. A total of 0 is scaled as 1, which lets a
    // value of 2 reach twice the bar's width.
    const Case cases[] = {
        { "no parts", {}, std::nullopt, 8, 200, {}, {} },
        { "only empty parts", { P("a", 0), P("b", -3), P("c", nan) }, std::nullopt, 8, 200, {}, {} },
        { "one part fills the bar", { P("a", 40) }, std::nullopt, 8, 200, { 0 }, { 200 } },
        { "total twice the value fills half", { P("a", 40) }, 80.0, 8, 200, { 0 }, { 100 } },
        { "half never below the height", { P("a", 1) }, 1000.0, 8, 200, { 0 }, { 8 } },
        { "gaps between drawn parts only", { P("a", 50), P("z", 0), P("b", 50) }, std::nullopt, 8, 202, { 0, 2 },
            { 100, 100 } },
        { "a sliver keeps 3 points", { P("a", 1000), P("tiny", 0.001), P("b", 1000) }, std::nullopt, 8, 404,
            { 0, 1, 2 }, { 200, 3, 200 } },
        { "total up to 1 scales by 1", { P("a", 2) }, 0.0, 8, 100, { 0 }, { 200 } },
        { "no room left", { P("a", 1), P("b", 1) }, std::nullopt, 6, 1, { 0, 1 }, { 3, 6 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentLayout layout = segmentLayout(c.parts, c.total, c.height, c.width);
        EXPECT_EQ(layout.drawn, c.drawn);
        // Stops the case here on a mismatch, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(layout.widths.size(), c.widths.size());
        double sum = 0;
        for (int i = 0; i < c.widths.size(); ++i) {
            EXPECT_NEAR(layout.widths[i], c.widths[i], 0.01) << "segment " << i;
            sum += layout.widths[i];
        }
        // Two points lie between neighbouring segments. The condition matters for an empty bar,
        // where the formula alone would give -2.
        const double gaps = c.drawn.size() > 1 ? 2.0 * (c.drawn.size() - 1) : 0;
        EXPECT_NEAR(layout.contentWidth, sum + gaps, 0.01);
    }
}

TEST(OperationPhase, EqualityComparesCaseAndPayload)
{
    const auto done = OperationPhase::succeeded({ QStringLiteral("Done"), QStringLiteral("3 files") });
    EXPECT_EQ(done, OperationPhase::succeeded({ QStringLiteral("Done"), QStringLiteral("3 files") }));
    EXPECT_NE(done, OperationPhase::succeeded({ QStringLiteral("Done"), QStringLiteral("4 files") }));
    EXPECT_EQ(OperationPhase::failed(QStringLiteral("x")), OperationPhase::failed(QStringLiteral("x")));
    EXPECT_NE(OperationPhase::failed(QStringLiteral("x")), OperationPhase::failed(QStringLiteral("y")));
    EXPECT_NE(OperationPhase::idle(), OperationPhase::running());
    // A failure with no message still differs from idle, so comparing the texts alone would not be
    // enough.
    EXPECT_NE(OperationPhase::idle(), OperationPhase::failed(QString()));
    EXPECT_NE(OperationPhase::running(), OperationPhase::succeeded({}));
    EXPECT_EQ(OperationPhase(), OperationPhase::idle());
    // Composed and decomposed accents are the same text.
    EXPECT_EQ(
        OperationPhase::failed(QStringLiteral("caf\u00e9")), OperationPhase::failed(QStringLiteral("cafe\u0301")));
    EXPECT_EQ(done.kind(), OperationPhase::Kind::Succeeded);
    EXPECT_EQ(done.detail(), QStringLiteral("3 files"));
    EXPECT_TRUE(OperationPhase::running().isRunning());
}
