// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceAppearance.h"

#include "Device/ModelNames.h"
#include "Platform/Text/Localized.h"

#include <QHash>
#include <QList>

#include <cmath>

namespace Qivo {

namespace {

using ResolvedColor = DeviceAppearance::ResolvedColor;
using ColorField = DeviceAppearance::ColorField;

// Turns the colour text and product type in a DeviceInfo into a named RGB, a shell palette and a
// geometry. colorSource picks one text from four fields. resolvedColor reads it as hex first, then
// as a code through the tables, and ends at a fallback. resolve builds the palette from that
// result, and localizedColorName maps the same name to a string key, so the table names double as
// lookup keys and must match them exactly. The tables are function-local statics, built at first
// use and only read afterwards, which is why references to them can be handed out.
ResolvedColor named(const char *name, int r, int g, int b)
{
    // The divisor must stay a double: with integer division every channel below 255 would become
    // 0. Here 186 gives about 0.729.
    return { QString::fromUtf8(name), RGB { r / 255.0, g / 255.0, b / 255.0 } };
}

using ColorTable = QHash<QString, ResolvedColor>;

// Codes stay text and are matched as whole strings, so "1" is found but "01" is not.
ColorTable table(std::initializer_list<std::pair<const char *, ResolvedColor>> entries)
{
    ColorTable colors;
    // QHash::insert replaces an existing entry, so if a code is listed twice the later colour
    // wins.
    for (const auto &[code, color] : entries)
        colors.insert(QString::fromLatin1(code), color);
    return colors;
}

// The string-table key of every colour name the tables below resolve to.
const QHash<QString, QStringView> &colorNameKeys()
{
    // The left side must match a table name letter for letter. A colour added to the tables
    // without a row here still resolves, but localizedColorName then shows its English name in
    // every language. The values are views that own no characters, so the text behind them has to
    // outlive the map, as string literals do.
    static const QHash<QString, QStringView> keys {
        { QStringLiteral("(PRODUCT)RED"), textKey(u"deviceColor.productRed") },
        { QStringLiteral("Alpine Green"), textKey(u"deviceColor.alpineGreen") },
        { QStringLiteral("Black Titanium"), textKey(u"deviceColor.blackTitanium") },
        { QStringLiteral("Black"), textKey(u"deviceColor.black") },
        { QStringLiteral("Blue Titanium"), textKey(u"deviceColor.blueTitanium") },
        { QStringLiteral("Blue"), textKey(u"deviceColor.blue") },
        { QStringLiteral("Burgundy"), textKey(u"deviceColor.burgundy") },
        { QStringLiteral("Cloud White"), textKey(u"deviceColor.cloudWhite") },
        { QStringLiteral("Coral"), textKey(u"deviceColor.coral") },
        { QStringLiteral("Cosmic Orange"), textKey(u"deviceColor.cosmicOrange") },
        { QStringLiteral("Deep Blue"), textKey(u"deviceColor.deepBlue") },
        { QStringLiteral("Deep Purple"), textKey(u"deviceColor.deepPurple") },
        { QStringLiteral("Desert Titanium"), textKey(u"deviceColor.desertTitanium") },
        { QStringLiteral("Glacier"), textKey(u"deviceColor.glacier") },
        { QStringLiteral("Gold"), textKey(u"deviceColor.gold") },
        { QStringLiteral("Graphite"), textKey(u"deviceColor.graphite") },
        { QStringLiteral("Green"), textKey(u"deviceColor.green") },
        { QStringLiteral("Light Gold"), textKey(u"deviceColor.lightGold") },
        { QStringLiteral("Midnight Green"), textKey(u"deviceColor.midnightGreen") },
        { QStringLiteral("Midnight"), textKey(u"deviceColor.midnight") },
        { QStringLiteral("Natural Titanium"), textKey(u"deviceColor.naturalTitanium") },
        { QStringLiteral("Night Sky"), textKey(u"deviceColor.nightSky") },
        { QStringLiteral("Pacific Blue"), textKey(u"deviceColor.pacificBlue") },
        { QStringLiteral("Pink"), textKey(u"deviceColor.pink") },
        { QStringLiteral("Purple"), textKey(u"deviceColor.purple") },
        { QStringLiteral("Rose Gold"), textKey(u"deviceColor.roseGold") },
        { QStringLiteral("Sierra Blue"), textKey(u"deviceColor.sierraBlue") },
        { QStringLiteral("Silver"), textKey(u"deviceColor.silver") },
        { QStringLiteral("Sky Blue"), textKey(u"deviceColor.skyBlue") },
        { QStringLiteral("Soft Pink"), textKey(u"deviceColor.softPink") },
        { QStringLiteral("Space Black"), textKey(u"deviceColor.spaceBlack") },
        { QStringLiteral("Space Gray"), textKey(u"deviceColor.spaceGray") },
        { QStringLiteral("Star White"), textKey(u"deviceColor.starWhite") },
        { QStringLiteral("Starlight"), textKey(u"deviceColor.starlight") },
        { QStringLiteral("Teal"), textKey(u"deviceColor.teal") },
        { QStringLiteral("Ultramarine"), textKey(u"deviceColor.ultramarine") },
        { QStringLiteral("White Titanium"), textKey(u"deviceColor.whiteTitanium") },
        { QStringLiteral("White"), textKey(u"deviceColor.white") },
        { QStringLiteral("Yellow"), textKey(u"deviceColor.yellow") },
    };
    return keys;
}

const QList<ResolvedColor> &referenceColors()
{
    // Used only to name hex colours, never to look up codes. These RGB values are points to
    // measure from and may differ from a product's own: Natural Titanium is 227, 204, 180 here but
    // 194, 188, 178 for iPhone17,1. On an exact tie in distance the earlier row wins, so the order
    // matters.
    static const QList<ResolvedColor> colors {
        named("Black Titanium", 39, 39, 42),
        named("Space Gray", 61, 61, 61),
        named("Natural Titanium", 227, 204, 180),
        named("White Titanium", 231, 227, 221),
        named("Desert Titanium", 227, 211, 194),
        named("Sky Blue", 182, 227, 244),
        named("Silver", 216, 218, 220),
        named("Gold", 230, 209, 168),
        named("White", 242, 241, 236),
        named("Black", 32, 33, 36),
    };
    return colors;
}

const ColorTable &deviceColorCodes()
{
    // In effect this table decides only for the DeviceColor field. Its five codes also stand in
    // the enclosure table, which the other fields try first.
    static const ColorTable colors = table({
        { "1", named("White", 242, 241, 236) },
        { "2", named("Black", 32, 33, 36) },
        { "3", named("Gold", 230, 209, 168) },
        { "4", named("Silver", 216, 218, 220) },
        { "5", named("Rose Gold", 230, 199, 189) },
    });
    return colors;
}

// Codes 1 and 2 are swapped with respect to the device-colour codes.
const ColorTable &enclosureColorCodes()
{
    // The general table for codes that a product's own table lacks. Code "1" is Black here, while
    // the same "1" from the DeviceColor field is White, so the field has to travel with the text.
    static const ColorTable colors = table({
        { "1", named("Black", 32, 33, 36) },
        { "2", named("White", 242, 241, 236) },
        { "3", named("Gold", 230, 209, 168) },
        { "4", named("Silver", 216, 218, 220) },
        { "5", named("Rose Gold", 230, 199, 189) },
        { "8", named("Blue", 157, 183, 206) },
        { "9", named("Sky Blue", 182, 227, 244) },
        { "12", named("Teal", 159, 200, 190) },
        { "18", named("Ultramarine", 124, 143, 216) },
    });
    return colors;
}

// Maps a product type to its own code table, because one code means different colours on different
// phones: "4" is Gold on iPhone11,2, Pink on iPhone14,4 and Desert Titanium on iPhone17,1. A code
// missing from a product's table is not an error; colorForCode goes on to the general table, so
// "1" on iPhone18,3 still gives Black.
const QHash<QString, ColorTable> &productColors()
{
    // The lambda is called on the spot, so the map is filled once, during the initialisation of
    // the static, and can be const afterwards.
    static const QHash<QString, ColorTable> products = [] {
        QHash<QString, ColorTable> map;
        // Several product types can share one table. QHash shares its data implicitly, so each
        // insert copies a reference and not the entries.
        const auto add = [&map](std::initializer_list<const char *> types, const ColorTable &colors) {
            for (const char *type : types)
                map.insert(QString::fromLatin1(type), colors);
        };
        // These six are for colours whose RGB is the same across several products. Where a product
        // has another shade under the same name, its row spells it out, as the Black of iPhone15,4
        // does with 53, 57, 59.
        const ResolvedColor red = named("(PRODUCT)RED", 186, 12, 46);
        const ResolvedColor black = named("Black", 32, 33, 36);
        const ResolvedColor white = named("White", 242, 241, 236);
        const ResolvedColor silver = named("Silver", 216, 218, 220);
        const ResolvedColor midnight = named("Midnight", 35, 42, 49);
        const ResolvedColor starlight = named("Starlight", 240, 235, 227);
        add({ "iPhone11,2", "iPhone11,4", "iPhone11,6" },
            table(
                { { "1", named("Space Gray", 61, 61, 61) }, { "2", silver }, { "4", named("Gold", 243, 223, 199) } }));
        add({ "iPhone11,8" },
            table({ { "1", black }, { "2", white }, { "6", red }, { "7", named("Yellow", 245, 213, 107) },
                { "8", named("Coral", 242, 130, 111) }, { "9", named("Blue", 79, 163, 217) } }));
        add({ "iPhone12,1" },
            table({ { "1", black }, { "2", white }, { "6", red }, { "7", named("Yellow", 246, 229, 141) },
                { "11", named("Purple", 209, 198, 225) }, { "12", named("Green", 174, 225, 205) } }));
        add({ "iPhone12,3", "iPhone12,5" },
            table({ { "1", named("Space Gray", 61, 61, 61) }, { "2", silver }, { "4", named("Gold", 243, 223, 199) },
                { "12", named("Midnight Green", 78, 88, 81) } }));
        add({ "iPhone12,8" }, table({ { "1", black }, { "2", white }, { "6", red } }));
        add({ "iPhone13,1", "iPhone13,2" },
            table({ { "1", black }, { "2", white }, { "6", red }, { "9", named("Blue", 31, 78, 121) },
                { "11", named("Purple", 183, 175, 230) }, { "18", named("Green", 216, 239, 213) } }));
        add({ "iPhone13,3", "iPhone13,4" },
            table({ { "1", named("Graphite", 84, 82, 79) }, { "2", silver }, { "3", named("Gold", 246, 230, 201) },
                { "9", named("Pacific Blue", 46, 74, 93) } }));
        add({ "iPhone14,2", "iPhone14,3" },
            table({ { "1", named("Graphite", 84, 82, 79) }, { "2", silver }, { "3", named("Gold", 246, 230, 201) },
                { "9", named("Sierra Blue", 167, 193, 217) }, { "18", named("Alpine Green", 87, 104, 86) } }));
        add({ "iPhone14,4", "iPhone14,5" },
            table({ { "1", midnight }, { "2", starlight }, { "4", named("Pink", 249, 224, 220) }, { "6", red },
                { "9", named("Blue", 39, 103, 135) }, { "18", named("Green", 57, 76, 56) } }));
        add({ "iPhone14,6" }, table({ { "1", midnight }, { "2", starlight }, { "6", red } }));
        add({ "iPhone14,7", "iPhone14,8" },
            table({ { "1", midnight }, { "2", starlight }, { "6", red }, { "7", named("Yellow", 249, 228, 121) },
                { "9", named("Blue", 160, 180, 199) }, { "17", named("Purple", 229, 221, 234) } }));
        add({ "iPhone15,2", "iPhone15,3" },
            table({ { "1", named("Space Black", 46, 44, 46) }, { "2", silver }, { "3", named("Gold", 244, 232, 206) },
                { "17", named("Deep Purple", 89, 79, 99) } }));
        add({ "iPhone15,4", "iPhone15,5" },
            table({ { "1", named("Black", 53, 57, 59) }, { "4", named("Pink", 227, 200, 202) },
                { "7", named("Yellow", 230, 224, 193) }, { "9", named("Blue", 206, 213, 217) },
                { "18", named("Green", 202, 212, 197) } }));
        add({ "iPhone16,1", "iPhone16,2" },
            table({ { "1", named("Black Titanium", 60, 60, 61) }, { "2", named("White Titanium", 231, 227, 221) },
                { "5", named("Natural Titanium", 186, 180, 169) }, { "9", named("Blue Titanium", 63, 71, 90) } }));
        add({ "iPhone17,1", "iPhone17,2" },
            table({ { "1", named("Black Titanium", 39, 39, 42) }, { "2", named("White Titanium", 231, 227, 221) },
                { "4", named("Desert Titanium", 191, 164, 143) }, { "5", named("Natural Titanium", 194, 188, 178) } }));
        // Both "12" and "18" lead to Teal. Without the "18" row that code would fall through to
        // the general table and come out as Ultramarine, which is "9" on these phones.
        add({ "iPhone17,3", "iPhone17,4" },
            table({ { "1", named("Black", 60, 60, 61) }, { "2", white }, { "4", named("Pink", 242, 173, 218) },
                { "9", named("Ultramarine", 154, 173, 246) }, { "12", named("Teal", 176, 212, 210) },
                { "18", named("Teal", 176, 212, 210) } }));
        add({ "iPhone17,5" }, table({ { "1", black }, { "2", white } }));
        // The "8" row has to be here: the general table would turn that code into Blue.
        add({ "iPhone18,1", "iPhone18,2" },
            table({ { "2", silver }, { "8", named("Cosmic Orange", 215, 119, 66) },
                { "9", named("Deep Blue", 40, 49, 67) } }));
        add({ "iPhone18,3" }, table({ { "2", white } }));
        add({ "iPhone18,4" },
            table({ { "1", named("Space Black", 35, 35, 41) }, { "2", named("Cloud White", 240, 238, 232) },
                { "3", named("Light Gold", 232, 212, 170) }, { "9", named("Sky Blue", 182, 227, 244) } }));
        add({ "iPhone18,5" }, table({ { "1", black }, { "2", white }, { "6", named("Soft Pink", 233, 211, 214) } }));
        add({ "iPhone19,2", "iPhone19,3", "iPhone19,7" },
            table({ { "1", named("Black", 43, 43, 45) }, { "2", silver }, { "6", named("Burgundy", 94, 42, 51) },
                { "9", named("Glacier", 185, 196, 214) } }));
        add({ "iPhone19,4" },
            table({ { "2", named("Star White", 237, 234, 227) }, { "9", named("Night Sky", 44, 56, 80) } }));
        return map;
    }();
    return products;
}

// Moves from a to b in a straight line per channel: t = 0 gives a and t = 1 gives b. With t and
// both colours within 0 to 1 the result stays in that range, so no clamping is needed.
RGB mix(const RGB &a, const RGB &b, double t)
{
    return { (1 - t) * a.r + t * b.r, (1 - t) * a.g + t * b.g, (1 - t) * a.b + t * b.b };
}

QColor toColor(const RGB &rgb)
{
    // The alpha argument is left at its default of 1, which keeps the shell colours opaque.
    return QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b));
}

} // namespace

const DeviceAppearance::ResolvedColor &DeviceAppearance::fallbackColor()
{
    // Has the same name as the Graphite of iPhone13,3 but a darker RGB, 52, 49, 58 against 84, 82,
    // 79. The name has a string key, so the fallback is translated like a table colour.
    static const ResolvedColor graphite = named("Graphite", 52, 49, 58);
    return graphite;
}

std::optional<DeviceAppearance::ColorSource> DeviceAppearance::colorSource(const DeviceInfo &info)
{
    // The order of this array is the order of preference. It holds pointers so that no optional
    // string is copied just to be looked at.
    const std::pair<const std::optional<QString> *, ColorField> fields[] = {
        { &info.deviceEnclosureColor, ColorField::DeviceEnclosureColor },
        { &info.artworkDeviceSubColor, ColorField::ArtworkDeviceSubColor },
        { &info.artworkDeviceColor, ColorField::ArtworkDeviceColor },
        { &info.deviceColor, ColorField::DeviceColor },
    };
    for (const auto &[value, field] : fields) {
        if (!*value)
            continue;
        // A blank value counts as absent and the search goes on. With an enclosure colour of
        // spaces, no sub colour and an artwork colour of " 2 ", the result is "2" with
        // ArtworkDeviceColor. The first text that is not blank is final: if it later matches no
        // table, the remaining fields are not tried and the fallback colour is used.
        const QString trimmed = (*value)->trimmed();
        if (!trimmed.isEmpty())
            return ColorSource { trimmed, field };
    }
    return std::nullopt;
}

std::optional<RGB> DeviceAppearance::parseHexColor(const QString &text)
{
    QString hex = text.trimmed();
    while (hex.startsWith(QLatin1Char('#')))
        hex.remove(0, 1);
    while (hex.endsWith(QLatin1Char('#')))
        hex.chop(1);
    // Only the six-digit form counts. "#fff" is turned away here, and so are the one- and
    // two-digit colour codes, which lets resolvedColor try hex before the tables without mistaking
    // one for the other.
    if (hex.size() != 6)
        return std::nullopt;
    // Each character is checked by hand because toUInt is more lenient: in base 16 it would also
    // take a six-character text such as "0x12ab" or "+12345".
    for (QChar c : hex) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hexDigit)
            return std::nullopt;
    }
    // After the checks above the value is at most 0xFFFFFF, which fits a uint, so the conversion
    // is not expected to fail.
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // The top byte is red, the middle one green and the lowest blue: "#ba0c2e" gives 186, 12 and
    // 46, each divided by 255.
    return RGB { ((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0 };
}

QString DeviceAppearance::nearestColorName(const QString &sourceText, const RGB &rgb)
{
    const ResolvedColor *best = nullptr;
    double bestDistance = 0;
    // Compares squared distances in RGB, which order the colours just as real distances would and
    // save the square root.
    for (const ResolvedColor &reference : referenceColors()) {
        const double dr = reference.rgb.r - rgb.r;
        const double dg = reference.rgb.g - rgb.g;
        const double db = reference.rgb.b - rgb.b;
        const double distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier reference when two are equally near.
        if (!best || distance < bestDistance) {
            best = &reference;
            bestDistance = distance;
        }
    }
    // The limit is squared too: 0.16 means a distance of 0.4. "#1f2024" is 31, 32, 36, one step
    // from Black in two channels, and gets that name. "#ba0c2e" is nearest to Space Gray at about
    // 0.28 squared, which is too far, so the text itself comes back.
    return best && bestDistance < 0.16 ? best->name : sourceText;
}

std::optional<DeviceAppearance::ResolvedColor> DeviceAppearance::colorForCode(
    const QString &code, ColorField field, const QString &productType)
{
    // DeviceColor numbers its colours differently, so it must skip both the product and the
    // enclosure tables; its "1" would otherwise turn from White into Black.
    if (field != ColorField::DeviceColor) {
        // The product's own table comes before the general one. On iPhone17,3 code "9" is
        // Ultramarine; on iPhone17,5, whose table has only "1" and "2", the same code goes on to
        // the general table and gives Sky Blue.
        const auto product = productColors().constFind(productType);
        if (product != productColors().constEnd()) {
            if (const auto color = product->constFind(code); color != product->constEnd())
                return *color;
        }
        if (const auto color = enclosureColorCodes().constFind(code); color != enclosureColorCodes().constEnd())
            return *color;
    }
    if (const auto color = deviceColorCodes().constFind(code); color != deviceColorCodes().constEnd())
        return *color;
    return std::nullopt;
}

DeviceAppearance::ResolvedColor DeviceAppearance::resolvedColor(const DeviceInfo &info)
{
    const std::optional<ColorSource> source = colorSource(info);
    if (!source)
        return fallbackColor();
    // For hex text only the name is approximated. The RGB stays exactly what the phone gave, so
    // the shell is drawn in that shade even when it is called Black.
    if (const std::optional<RGB> rgb = parseHexColor(source->text))
        return { nearestColorName(source->text, *rgb), *rgb };
    if (auto color = colorForCode(source->text, source->field, info.productType))
        return *color;
    return fallbackColor();
}

QString DeviceAppearance::localizedColorName(const DeviceInfo &info)
{
    const std::optional<ColorSource> source = colorSource(info);
    // Only the shown name is withheld for DeviceColor. resolvedColor still uses that code, so the
    // shell is drawn in its colour.
    if (!source || source->field == ColorField::DeviceColor)
        return missingValueText();
    const QString name = resolvedColor(info).name;
    const auto key = colorNameKeys().constFind(name);
    // A colour away from every named one keeps the text the phone gave.
    return key == colorNameKeys().constEnd() ? name : localized(*key);
}

DeviceShellPalette DeviceAppearance::paletteFor(const QString &colorName, const RGB &c)
{
    const RGB white { 1, 1, 1 };
    const RGB black { 0, 0, 0 };
    // The Rec. 709 weights add up to 1, so luminance stays within 0 to 1, with green counting
    // most.
    const double luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    const bool light = luminance > 0.62;
    // Light colours are pulled a quarter of the way to a dark grey, which leaves room for a
    // brighter rim; dark ones are only dimmed by 8 percent. White with red 242 has luminance 0.94
    // and gets a base red of 194.5, while Black with red 32 gets 29.4.
    const RGB base = light ? mix(c, RGB { 52 / 255.0, 50 / 255.0, 58 / 255.0 }, 0.25) : mix(c, black, 0.08);
    // The values follow the member order mid, dark, rim. Since the white share of rim is larger
    // than that of mid, each channel rises from dark through mid to rim. The red of White becomes
    // about 197, 165 and 204 in member order, and that of Black about 61, 18 and 97.
    return { colorName, toColor(mix(base, white, light ? 0.045 : 0.14)), toColor(mix(base, black, light ? 0.15 : 0.38)),
        toColor(mix(base, white, light ? 0.16 : 0.3)) };
}

DeviceAppearance DeviceAppearance::resolve(const DeviceInfo &info)
{
    // Resolved once, so that the colour name and the palette come from the same result.
    const ResolvedColor color = resolvedColor(info);
    // The qualified call is needed because inside the struct a plain modelName would find the data
    // member and not the function.
    return { Qivo::modelName(info), color.name, DeviceGeometry::forProductType(info.productType),
        paletteFor(color.name, color.rgb) };
}

DeviceGeometry resolveGeometry(const DeviceInfo &info, const QImage &screenPicture)
{
    DeviceGeometry usual = DeviceAppearance::resolve(info).geometry;
    const auto &alternates = DeviceGeometry::alternateCatalog();
    // Only product types in the alternate catalogue have a second screen state. For the others, or
    // without a usable picture, the usual geometry stands.
    const auto alternate = alternates.constFind(info.productType);
    if (alternate == alternates.constEnd() || screenPicture.isNull() || screenPicture.width() < 1
        || screenPicture.height() < 1)
        return usual;
    // The screen's points at three pixels per point.
    const double points = std::max(screenPicture.width(), screenPicture.height()) / 3.0;
    // The longer side is compared on both the picture and the geometry, so turning the phone
    // sideways changes nothing.
    const auto longerSide
        = [](const DeviceGeometry &g) { return std::max(g.screenSize.width(), g.screenSize.height()); };
    const double usualDistance = std::abs(points - longerSide(usual));
    const double alternateDistance = std::abs(points - longerSide(*alternate));
    // A tie keeps the usual geometry. A picture of 1179 by 2556 pixels has a longer side of 852
    // points, and the alternate is taken only if its longer side is strictly nearer to 852.
    return alternateDistance < usualDistance ? *alternate : usual;
}

} // namespace Qivo

#include "moc_DeviceAppearance.cpp"
