// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/ScreenCapture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

using namespace Qivo;
using namespace Qivo::ScreenCapture;

namespace {

// Phones on the cable over a clock that only the pauses move.
struct FakeCable
{
    QList<ListedPhone> phones;
    int discoveries = 0;
    qint64 now = 0;

    // The functions capture this object by pointer, so it must outlive the Search. Since phones is
    // read at each listing, it can be filled before or after this call.
    Search search()
    {
        return Search { [this] {
                           ++discoveries;
                           return phones;
                       },
            [this] { return now; }, [this](int ms) { now += ms; } };
    }
};

} // namespace

TEST(ScreenCapture, FindsTheOnePhoneWithThatExactName)
{
    FakeCable cable;
    // The first and third entries share a UDID and are therefore one phone. Counting entries
    // instead of distinct UDIDs would make the name look ambiguous.
    cable.phones = { { QStringLiteral("udid-1"), QStringLiteral("Anna's iPhone") },
        { QStringLiteral("udid-2"), QStringLiteral("Work") },
        { QStringLiteral("udid-1"), QStringLiteral("Anna's iPhone") } }; // listed twice
    const auto found = findPhone(QStringLiteral("Anna's iPhone"), cable.search());
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, QStringLiteral("udid-1"));
    EXPECT_EQ(cable.discoveries, 1);
}

TEST(ScreenCapture, TwoPhonesOfOneNameFailAtOnce)
{
    FakeCable cable;
    cable.phones = { { QStringLiteral("udid-1"), QStringLiteral("iPhone") },
        { QStringLiteral("udid-2"), QStringLiteral("iPhone") } };
    const auto found = findPhone(QStringLiteral("iPhone"), cable.search());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, DeviceError::Kind::NotFound);
    EXPECT_EQ(cable.discoveries, 1);
    // The clock stands still unless the search pauses, so zero shows that it gave up without
    // waiting.
    EXPECT_EQ(cable.now, 0);
}

TEST(ScreenCapture, AMissingNameIsRetriedEveryQuarterSecondForEightSeconds)
{
    FakeCable cable;
    cable.phones = { { QStringLiteral("udid-1"), QStringLiteral("iphone") } }; // differs only in case
    const auto missing = findPhone(QStringLiteral("iPhone"), cable.search());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DeviceError::Kind::NotFound);
    // With a pause of 250 ms after each listing, listings fall at 0, 250 and so on up to 7750,
    // which makes 32. The last pause ends at 8000, and no further listing follows.
    EXPECT_EQ(cable.discoveries, 32);
    EXPECT_EQ(cable.now, 8000);

    // A phone that appears during the search is found.
    FakeCable late;
    // Just the listing function is replaced below; the clock and the pause still work on late.now,
    // which the new listing reads.
    auto search = late.search();
    search.listPhones = [&late] {
        ++late.discoveries;
        if (late.now >= 1000)
            return QList<ListedPhone> { { QStringLiteral("udid-9"), QStringLiteral("iPhone") } };
        return QList<ListedPhone> {};
    };
    const auto late9 = findPhone(QStringLiteral("iPhone"), search);
    ASSERT_TRUE(late9);
    EXPECT_EQ(*late9, QStringLiteral("udid-9"));
    // The listings at 0, 250, 500 and 750 ms find nothing, and the fifth, at 1000 ms, finds the
    // phone and ends the search.
    EXPECT_EQ(late.discoveries, 5);
}

TEST(ScreenCapture, DecodesOnlyRealPictures)
{
    // Width and height differ, so a decoder that swapped them would fail the size check.
    QImage picture(4, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const auto image = imageFromScreenshot(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(4, 8));
    // Empty input and bytes that do not decode must give the same error, not a null image reported
    // as success.
    for (const QByteArray &bytes : { QByteArray(), QByteArray("not a picture") }) {
        SCOPED_TRACE(bytes.constData());
        const auto decoded = imageFromScreenshot(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, DeviceError::Kind::InvalidReply);
    }
}
