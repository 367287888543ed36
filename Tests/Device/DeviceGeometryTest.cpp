// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceGeometry.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qivo;
using Geometry = DeviceGeometry;

namespace {

// Pins the geometry catalogue and the lookups that lead into it. One test walks every row for
// rules that must hold throughout, another compares chosen rows with exact numbers, and the rest
// check how a product type or board name finds its row. The expected values are written out by
// hand, so a deliberate change to a catalogue row covered here has to be repeated in this file.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(DeviceGeometry, CatalogHoldsEveryModelOnce)
{
    const auto &catalog = Geometry::catalog();
    // An exact count, so adding or removing a model means changing this number as well.
    EXPECT_EQ(catalog.size(), 49);
    for (auto it = catalog.constBegin(); it != catalog.constEnd(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Each key must parse into its two numbers, or a search by nearest number could not place
        // the row.
        EXPECT_TRUE(Geometry::productTypeNumbers(it.key()).has_value());
        EXPECT_FALSE(it->name.isEmpty());
        EXPECT_GT(it->screenSize.width(), 0);
        // Only the foldable has a hinge; only flat-screen phones have a home button.
        EXPECT_EQ(it->hinge.has_value(), it.key() == s("iPhone19,4"));
        // Holds in both directions: a home button without NoCutout fails, and so does NoCutout
        // without a home button. Only the main catalogue is walked; the alternate layout of
        // iPhone19,4 has NoCutout too.
        EXPECT_EQ(it->homeButton.has_value(), std::holds_alternative<Geometry::NoCutout>(it->cutout));
    }
    // The last letter is the small capital R, U+0280. s() decodes UTF-8, so the compiler has to
    // store the literal in that encoding.
    EXPECT_EQ(catalog.value(s("iPhone11,8")).name, s("iPhone X\u0280"));
}

TEST(DeviceGeometry, RowsCarryTheirNumbers)
{
    const Geometry pro = Geometry::catalog().value(s("iPhone17,1"));
    EXPECT_EQ(pro.name, s("iPhone 16 Pro"));
    EXPECT_EQ(pro.screenSize, QSizeF(402, 874));
    EXPECT_EQ(pro.screenCornerRadii, (Geometry::Corners { 62, 62, 62, 62 }));
    EXPECT_EQ(pro.bezel, (Geometry::Bezel { 18, 18, 18, 18 }));
    // Wrapped in the variant type, so the comparison covers which kind of cutout it is as well as
    // its width.
    EXPECT_EQ(pro.cutout, Geometry::Cutout(Geometry::DynamicIsland { 126 }));
    // ASSERT leaves the test on a wrong count, because last() must not be called on an empty list.
    ASSERT_EQ(pro.buttons.size(), 5);
    EXPECT_EQ(pro.buttons.last(),
        (Geometry::Button { Geometry::Button::Side::Right, 545.23, 104.01, Geometry::Button::Kind::CameraControl }));

    const Geometry eight = Geometry::catalog().value(s("iPhone10,1"));
    EXPECT_EQ(eight.bezel, (Geometry::Bezel { 111, 28, 111, 28 }));
    EXPECT_EQ(eight.homeButton, (Geometry::HomeButton { 67, 56.5 }));
    EXPECT_EQ(eight.buttons.first(),
        (Geometry::Button { Geometry::Button::Side::Left, 115, 34, Geometry::Button::Kind::Key }));

    const Geometry x = Geometry::catalog().value(s("iPhone10,3"));
    EXPECT_EQ(x.cutout, Geometry::Cutout(Geometry::Notch { 219.5, 30 }));

    const Geometry duo = Geometry::catalog().value(s("iPhone19,4"));
    EXPECT_EQ(duo.screenCornerRadii, (Geometry::Corners { 8, 59, 8, 59 }));
    EXPECT_EQ(duo.bezel, (Geometry::Bezel { 14, 26, 14, 22 }));
    // Stored values, not screen radius plus bezel: 8 + 14 would be 22, not 19.53.
    EXPECT_EQ(duo.outerCornerRadii, (Geometry::Corners { 19.53, 73.68, 16.87, 73.68 }));
    EXPECT_EQ(duo.hinge, Geometry::Hinge(Geometry::Spine { 11 }));
    EXPECT_EQ(duo.buttons.first().side, Geometry::Button::Side::Top);

    const Geometry open = Geometry::alternateCatalog().value(s("iPhone19,4"));
    EXPECT_EQ(Geometry::alternateCatalog().size(), 1);
    // Wider than high, unlike the other screens compared here; code that takes height for the long
    // side would go wrong.
    EXPECT_EQ(open.screenSize, QSizeF(951, 669));
    EXPECT_EQ(open.hinge, Geometry::Hinge(Geometry::Crease {}));
    EXPECT_EQ(open.cutout, Geometry::Cutout(Geometry::NoCutout {}));

    EXPECT_EQ(Geometry::fallback().name, s("iPhone"));
    EXPECT_TRUE(Geometry::fallback().buttons.isEmpty());
}

TEST(DeviceGeometry, ForProductTypeFindsTheNearestModel)
{
    struct Case
    {
        const char *productType;
        const char *row;
    };
    // An exact match wins, then a row with the same first number, as iPhone17,9 finds iPhone17,5.
    // Later generations, other product families and empty text end at iPhone19,7. So does
    // iPhone19,1, although iPhone19,4 is only 3 away and iPhone19,7 is 6: the foldable is expected
    // for its own product type alone.
    const Case cases[] = {
        { "iPhone15,2", "iPhone15,2" },
        { "iPhone17,9", "iPhone17,5" },
        { "iPhone8,1", "iPhone8,4" },
        { "iPhone9,1", "iPhone9,4" },
        { "iPhone25,1", "iPhone19,7" },
        { "iPad8,1", "iPhone19,7" },
        { "", "iPhone19,7" },
        { "iPhone19,4", "iPhone19,4" },
        { "iPhone19,1", "iPhone19,7" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.productType);
        EXPECT_EQ(Geometry::forProductType(s(c.productType)), Geometry::catalog().value(s(c.row)));
    }
}

TEST(DeviceGeometry, ProductTypeNumbersAndBoards)
{
    using Numbers = std::optional<std::pair<int, int>>;
    EXPECT_EQ(Geometry::productTypeNumbers(s("iPhone10,3")), Numbers({ 10, 3 }));
    EXPECT_EQ(Geometry::productTypeNumbers(s("iPhone10")), std::nullopt);
    EXPECT_EQ(Geometry::productTypeNumbers(s("iPhone10,3,1")), std::nullopt);
    // Empty pieces between commas are dropped before counting, so this still holds two numbers,
    // while the third number in the line above is refused.
    EXPECT_EQ(Geometry::productTypeNumbers(s("iPhone,,10,,3")), Numbers({ 10, 3 }));
    EXPECT_EQ(Geometry::productTypeNumbers(s("iphone10,3")), std::nullopt);
    EXPECT_EQ(Geometry::productTypeNumbers(s("iPhone18,x")), std::nullopt);

    // Board names are matched without regard to case, hence the mixed spelling here and in the
    // next line.
    EXPECT_EQ(Geometry::productTypeForBoard(s("d331pap")), s("iPhone11,6"));
    EXPECT_EQ(Geometry::productTypeForBoard(s("V64sAP")), s("iPhone19,7"));
    EXPECT_EQ(Geometry::productTypeForBoard(s("N61AP")), std::nullopt);
    // Every board leads to a catalogued model.
    for (const char *board : { "D20AP", "D52gAP", "V159AP", "D23AP", "V68AP" })
        EXPECT_TRUE(Geometry::catalog().contains(*Geometry::productTypeForBoard(s(board)))) << board;
}
