// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceAppearance.h"
#include "Device/ModelNames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qivo;
using Appearance = DeviceAppearance;

namespace {

// Feeds hand-made device records to the name, colour, palette and geometry lookups and compares
// the results with fixed values. A record starts from a product type and optional colour texts;
// colour lookups turn it into a name and RGB value, and the palette rules turn those into shell
// shades. Expected names are the catalogue's own English ones, except in the localized test, which
// needs German as the interface language.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

RGB rgb255(int r, int g, int b)
{
    return { r / 255.0, g / 255.0, b / 255.0 };
}

// An empty optional stands for a colour the device did not report, which differs from a reported
// but blank text. The model field simply repeats the product type.
DeviceInfo phone(const char *productType, std::optional<QString> enclosure = {}, std::optional<QString> device = {})
{
    DeviceInfo info;
    info.productType = s(productType);
    info.model = info.productType;
    info.deviceEnclosureColor = enclosure;
    info.deviceColor = device;
    return info;
}

void expectColor(const QColor &color, double r, double g, double b)
{
    // The tolerance is a tenth of one 8-bit step, because the expected shades are worked by hand
    // to one decimal and QColor rounds its channels to 16 bits.
    EXPECT_NEAR(color.redF() * 255, r, 0.1);
    EXPECT_NEAR(color.greenF() * 255, g, 0.1);
    EXPECT_NEAR(color.blueF() * 255, b, 0.1);
    EXPECT_EQ(color.alpha(), 255);
}

} // namespace

TEST(ModelNames, NameChipAndNumbers)
{
    EXPECT_EQ(modelName(phone("iPhone16,1")), s("iPhone 15 Pro"));
    EXPECT_EQ(modelName(phone("iPhone17,9")), s("iPhone17,9")) << "names never use the nearest model";
    EXPECT_EQ(chipName(phone("iPhone16,1")), s("A17 Pro"));
    EXPECT_EQ(chipName(phone("iPhone14,6")), s("A15 Bionic"));
    EXPECT_EQ(chipName(phone("iPhone17,5")), s("A18"));
    EXPECT_EQ(chipName(phone("iPhone7,2")), std::nullopt);
    EXPECT_EQ(chipName(phone("")), std::nullopt);

    using Numbers = std::optional<std::pair<int, int>>;
    // Both numbers must be present and numeric after the iPhone prefix; anything else gives no
    // value instead of a partial pair.
    EXPECT_EQ(productTypeNumbers(phone("iPhone15,4")), Numbers({ 15, 4 }));
    EXPECT_EQ(productTypeNumbers(phone("iPhone14,5")), Numbers({ 14, 5 }));
    EXPECT_EQ(productTypeNumbers(phone("iPad13,1")), std::nullopt);
    EXPECT_EQ(productTypeNumbers(phone("iPhone")), std::nullopt);
    EXPECT_EQ(productTypeNumbers(phone("iPhone18,x")), std::nullopt);
}

TEST(DeviceColors, ResolvedColor)
{
    struct Case
    {
        const char *name;
        DeviceInfo info;
        QString colorName;
        RGB rgb;
    };
    // The enclosure text is present but only whitespace, so the lookup has to pass over it and
    // reach the artwork colour.
    DeviceInfo artworkOnly = phone("iPhone13,3", s("   \n"));
    artworkOnly.artworkDeviceColor = s("#3b3b3c");
    // Two different colours are named Graphite here, so the RGB value tells which path was taken:
    // (84, 82, 79) comes from the product's own entry for code 1, while (52, 49, 58) is the
    // default for an unknown code or no colour at all. A text counts as hex only with exactly six
    // hex digits, so 3b3b3 and 3b3b3cc end at the default.
    const Case cases[] = {
        { "product colour", phone("iPhone13,3", s("1")), s("Graphite"), rgb255(84, 82, 79) },
        { "enclosure code without product entry", phone("iPhone9,1", s("1")), s("Black"), rgb255(32, 33, 36) },
        { "device colour code", phone("iPhone13,3", {}, s("1")), s("White"), rgb255(242, 241, 236) },
        { "hex named by its nearest reference", phone("iPhone13,3", s("#3b3b3c")), s("Space Gray"),
            rgb255(59, 59, 60) },
        { "hex too far from every reference", phone("iPhone13,3", s("#ff0000")), s("#ff0000"), rgb255(255, 0, 0) },
        { "five hex digits is a code", phone("iPhone13,3", s("3b3b3")), s("Graphite"), rgb255(52, 49, 58) },
        { "seven hex digits is a code", phone("iPhone13,3", s("3b3b3cc")), s("Graphite"), rgb255(52, 49, 58) },
        { "non-hex letter", phone("iPhone13,3", s("3b3b3g")), s("Graphite"), rgb255(52, 49, 58) },
        { "codes match as exact texts", phone("iPhone13,3", s("01")), s("Graphite"), rgb255(52, 49, 58) },
        { "blank enclosure skipped", artworkOnly, s("Space Gray"), rgb255(59, 59, 60) },
        { "nothing known", phone("iPhone13,3"), s("Graphite"), rgb255(52, 49, 58) },
        { "code 18 of a product", phone("iPhone17,3", s("18")), s("Teal"), rgb255(176, 212, 210) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Appearance::ResolvedColor color = Appearance::resolvedColor(c.info);
        EXPECT_EQ(color.name, c.colorName);
        EXPECT_NEAR(color.rgb.r, c.rgb.r, 1e-9);
        EXPECT_NEAR(color.rgb.g, c.rgb.g, 1e-9);
        EXPECT_NEAR(color.rgb.b, c.rgb.b, 1e-9);
    }
}

TEST(DeviceColors, ColourSourceHexAndLookupRules)
{
    // Both fields are filled to show that the enclosure colour wins over the device colour, and
    // the spaces around the 3 to show that the code is trimmed.
    DeviceInfo info = phone("iPhone15,2", s(" 3 "));
    info.deviceColor = s("1");
    EXPECT_EQ(Appearance::colorSource(info),
        (Appearance::ColorSource { s("3"), Appearance::ColorField::DeviceEnclosureColor }));
    EXPECT_EQ(Appearance::colorSource(phone("iPhone15,2")), std::nullopt);

    EXPECT_EQ(Appearance::parseHexColor(s("##A0b1C2#")), rgb255(0xA0, 0xB1, 0xC2));
    // Six characters long, but a plus sign is no hex digit; a plain number conversion could accept
    // it as a sign.
    EXPECT_EQ(Appearance::parseHexColor(s("+12345")), std::nullopt);
    EXPECT_EQ(Appearance::parseHexColor(s("")), std::nullopt);

    // A device-colour source looks only in the device-colour codes.
    EXPECT_EQ(
        Appearance::colorForCode(s("5"), Appearance::ColorField::DeviceColor, s("iPhone16,1"))->name, s("Rose Gold"));
    // The same code and model as above, but an artwork source does reach the model's own entries,
    // so 5 changes from Rose Gold to Natural Titanium.
    EXPECT_EQ(Appearance::colorForCode(s("5"), Appearance::ColorField::ArtworkDeviceColor, s("iPhone16,1"))->name,
        s("Natural Titanium"));
    EXPECT_EQ(Appearance::colorForCode(s("12"), Appearance::ColorField::DeviceColor, s("iPhone9,1")), std::nullopt);
    // The first of equally close references wins; far colours keep their text.
    EXPECT_EQ(Appearance::nearestColorName(s("x"), rgb255(39, 39, 42)), s("Black Titanium"));
    EXPECT_EQ(Appearance::nearestColorName(s("#00ff00"), rgb255(0, 255, 0)), s("#00ff00"));
}

TEST(DeviceColors, LocalizedColorName)
{
    // The tests run with German as the interface language.
    EXPECT_EQ(Appearance::localizedColorName(phone("iPhone16,1", s("9"))), s("Titan Blau"));
    // Code 9 was Titan Blau for the model above and is Himmelblau here, so the product type takes
    // part in the lookup.
    EXPECT_EQ(Appearance::localizedColorName(phone("iPhone9,1", s("9"))), s("Himmelblau"));
    // A colour far from every named one has no text of its own.
    EXPECT_EQ(Appearance::localizedColorName(phone("iPhone9,1", s("#00ff00"))), s("#00ff00"));
    // Stricter than resolvedColor, which does accept a device colour code and turns it into White
    // for iPhone13,3.
    EXPECT_EQ(Appearance::localizedColorName(phone("iPhone9,1", {}, s("1"))), s("--"))
        << "only the device colour is known";
    EXPECT_EQ(Appearance::localizedColorName(phone("iPhone9,1")), s("--"));
}

TEST(DeviceAppearance, ShellPalette)
{
    // Graphite: a dark shell, with the worked values.
    const Appearance graphite = Appearance::resolve(phone("iPhone13,3"));
    EXPECT_EQ(graphite.colorName, s("Graphite"));
    EXPECT_EQ(graphite.shellPalette.colorName, s("Graphite"));
    // Traced for red: 52 × 0.92 = 47.84 is the base. Moving it 14 % towards white gives 76.8 for
    // mid, multiplying it by 0.62 gives 29.7 for dark, and moving it 30 % towards white gives
    // 110.0 for rim.
    expectColor(graphite.shellPalette.mid, 76.8, 74.5, 81.6);
    expectColor(graphite.shellPalette.dark, 29.7, 27.9, 33.1);
    expectColor(graphite.shellPalette.rim, 110.0, 108.1, 113.9);

    // White: a light shell; base (194.5, 193.2, 191.5) lifted by 4.5 %.
    const DeviceShellPalette white = Appearance::paletteFor(s("White"), rgb255(242, 241, 236));
    // For red, 194.5 × 0.955 + 255 × 0.045 = 197.2.
    expectColor(white.mid, 197.2, 196.0, 194.4);

    // Luminance exactly 0.62 still counts as dark: 0.92 of the colour, then 14 % to white.
    const DeviceShellPalette edge = Appearance::paletteFor(s("edge"), RGB { 0.62, 0.62, 0.62 });
    // That is 0.62 × 0.92 = 0.5704, then 0.86 × 0.5704 + 0.14 = 0.6305. Changing the threshold
    // comparison from inclusive to exclusive would send this grey down the light path.
    EXPECT_NEAR(edge.mid.redF(), 0.86 * 0.62 * 0.92 + 0.14, 1e-4);
    const DeviceShellPalette spaceGray = Appearance::paletteFor(s("Space Gray"), rgb255(61, 61, 61));
    EXPECT_NEAR(spaceGray.dark.redF(), 61 / 255.0 * 0.92 * 0.62, 1e-4);
}

TEST(DeviceAppearance, ResolveNamesAndGeometry)
{
    const Appearance known = Appearance::resolve(phone("iPhone17,1", s("1")));
    EXPECT_EQ(known.modelName, s("iPhone 16 Pro"));
    EXPECT_EQ(known.colorName, s("Black Titanium"));
    EXPECT_EQ(known.geometry, DeviceGeometry::catalog().value(s("iPhone17,1")));

    // The two lookups treat an uncatalogued model differently: its name stays the raw product
    // type, while its geometry is borrowed from iPhone17,5.
    const Appearance unknown = Appearance::resolve(phone("iPhone17,9"));
    EXPECT_EQ(unknown.modelName, s("iPhone17,9"));
    EXPECT_EQ(unknown.geometry, DeviceGeometry::catalog().value(s("iPhone17,5")));
}

TEST(DeviceAppearance, GeometryFromAScreenPicture)
{
    const DeviceInfo duo = phone("iPhone19,4");
    const DeviceGeometry narrow = DeviceGeometry::catalog().value(s("iPhone19,4"));
    const DeviceGeometry wide = DeviceGeometry::alternateCatalog().value(s("iPhone19,4"));
    struct Case
    {
        const char *name;
        QSize pixels;
        // A reference, so narrow and wide have to outlive the table.
        const DeviceGeometry &expected;
    };
    // The expected choices fit a comparison of the picture's longer side at three pixels per point
    // with 678 and 951 points. For the near tie, 2443 / 3 = 814.33 lies 136.33 from 678 and 136.67
    // from 951. By height alone the sideways picture, 2007 / 3 = 669, would wrongly count as
    // narrow.
    const Case cases[] = {
        { "no picture", QSize(), narrow },
        { "2868 pixels high is nearer the wide screen", QSize(2007, 2868), wide },
        { "2034 pixels is the narrow screen", QSize(1398, 2034), narrow },
        // 2443.5 would tie; 2443 is one third of a point nearer the narrow side.
        { "almost a tie", QSize(100, 2443), narrow },
        { "the wide screen seen sideways", QSize(2853, 2007), wide },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture;
        // A default QSize is invalid, so the first case passes a null image. The others leave
        // their pixels unfilled, as only the size matters.
        if (c.pixels.isValid())
            picture = QImage(c.pixels, QImage::Format_RGB32);
        EXPECT_EQ(resolveGeometry(duo, picture), c.expected);
    }
    // A model without a second geometry ignores the picture.
    EXPECT_EQ(resolveGeometry(phone("iPhone15,2"), QImage(QSize(2853, 2007), QImage::Format_RGB32)),
        DeviceGeometry::catalog().value(s("iPhone15,2")));
}
