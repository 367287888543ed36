// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceGeometry.h"

#include <QStringList>

namespace Qivo {

namespace {

using Geometry = DeviceGeometry;
using Button = DeviceGeometry::Button;
using Side = DeviceGeometry::Button::Side;
using Kind = DeviceGeometry::Button::Kind;

// One radius for all four corners, as the full-screen phones use. The overload below takes them
// separately for a body whose leading and trailing sides differ.
Geometry::Corners corners(double all)
{
    return { all, all, all, all };
}

// The order is by row, top pair and then bottom pair, not clockwise. corners(8, 59, 8, 59)
// therefore gives both leading corners 8 and both trailing corners 59.
Geometry::Corners corners(double topLeading, double topTrailing, double bottomLeading, double bottomTrailing)
{
    return { topLeading, topTrailing, bottomLeading, bottomTrailing };
}

Geometry::Bezel bezel(double all)
{
    return { all, all, all, all };
}

// The order here is top, leading, bottom, trailing, unlike the row order of corners(). All are
// plain doubles, so a swapped pair still compiles and only shows in the drawing.
Geometry::Bezel bezel(double top, double leading, double bottom, double trailing)
{
    return { top, leading, bottom, trailing };
}

// The side helpers take the offset first and the length second, and the position counts on
// whichever edge the helper names.
Button left(double offset, double length)
{
    return { Side::Left, offset, length, Kind::Key };
}

Button right(double offset, double length)
{
    return { Side::Right, offset, length, Kind::Key };
}

// Sits on the right edge like right(); only the kind tells it from an ordinary key.
Button cameraControl(double offset, double length)
{
    return { Side::Right, offset, length, Kind::CameraControl };
}

Button top(double offset, double length)
{
    return { Side::Top, offset, length, Kind::Key };
}

// The side-button sets that several models share.
struct ButtonSets
{
    // The sets are shared by number, so a changed offset moves the button on every model whose
    // catalog row names that set. b1, for example, serves all the home-button phones.
    QList<Button> b1 { left(115, 34), left(189, 66), left(270, 66), right(189, 66) };
    QList<Button> b2 { left(148, 33), left(218, 67), left(307, 67), right(241, 111) };
    QList<Button> b3 { left(132, 33), left(195, 62), left(276, 62), right(217, 103) };
    QList<Button> b4 { left(139, 30), left(207, 70), left(298, 70), right(230, 115) };
    QList<Button> b5 { left(144, 30), left(208, 70), left(292, 70), right(231, 115) };
    QList<Button> b6 { left(187, 30), left(250, 64), left(334, 64), right(273, 103) };
    QList<Button> b7 { left(175, 33), left(240, 66), left(325, 66), right(285, 106) };
    QList<Button> b8 { left(174, 33), left(238, 67), left(323, 67), right(283, 107) };
    QList<Button> b9 { left(161, 32), left(222, 62), left(301, 62), right(263, 99) };
    QList<Button> b10 { left(176, 32), left(256, 62), left(346, 62), right(271, 99) };
    // Same four keys as b9, plus the camera control. b13, b16 and b18 repeat those keys too and
    // differ from this set only in the camera control's numbers, so a change to the keys has to be
    // made in each of them.
    QList<Button> b11 { left(161, 32), left(222, 62), left(301, 62), right(263, 99), cameraControl(545.23, 104.01) };
    QList<Button> b12 { left(181, 32), left(269, 62), left(355, 62), right(294, 99), cameraControl(627.16, 104.05) };
    QList<Button> b13 { left(161, 32), left(222, 62), left(301, 62), right(263, 99), cameraControl(527.36, 102.85) };
    QList<Button> b14 { left(176, 32), left(256, 62), left(346, 62), right(271, 99), cameraControl(607.25, 102.88) };
    QList<Button> b15 { left(161, 30), left(222, 70), left(301, 70), right(263, 115) };
    QList<Button> b16 { left(161, 32), left(222, 62), left(301, 62), right(263, 99), cameraControl(545.05, 103.73) };
    QList<Button> b17 { left(181, 32), left(269, 62), left(355, 62), right(294, 99), cameraControl(626.84, 103.79) };
    QList<Button> b18 { left(161, 32), left(222, 62), left(301, 62), right(263, 99), cameraControl(545.29, 104.01) };
    QList<Button> b19 { left(173.56, 30.68), left(257.95, 59.45), left(340.41, 59.45), right(281.92, 94.93),
        cameraControl(583.14, 103.63) };
    // The only set with keys on the top edge, for the foldable model. The two top keys are listed
    // from the larger offset to the smaller, as they are in the alternate catalog.
    QList<Button> b20 { top(317, 64), top(237, 64), right(194, 111) };
};

// The common body styles: a home-button phone, and notched or island phones
// that differ only in their numbers.
Geometry homeButtonPhone(const QString &name, double width, double height, const QList<Button> &buttons)
{
    // The screen has square corners and a bezel of 111 above and below but only 28 at the sides,
    // which leaves room for the home button. These numbers are the same for every such model; only
    // name, screen size and buttons vary.
    return { name, QSizeF(width, height), corners(0), bezel(111, 28, 111, 28), corners(61), Geometry::NoCutout {},
        std::nullopt, Geometry::HomeButton { 67, 56.5 }, buttons };
}

// A full-screen phone: equal corners and bezel all round, a camera cutout.
Geometry framedPhone(const QString &name, double width, double height, double screenRadius, double bezelWidth,
    double outerRadius, const Geometry::Cutout &cutout, const QList<Button> &buttons)
{
    // The two empty optionals are the hinge and the home button, in that order: a phone built here
    // has neither.
    return { name, QSizeF(width, height), corners(screenRadius), bezel(bezelWidth), corners(outerRadius), cutout,
        std::nullopt, std::nullopt, buttons };
}

// After the size come screen radius, bezel, outer radius, notch width and notch height. The iPhone
// X row reads as radius 39, bezel 29, outer radius 67 and a notch of 219.5 by 30.
Geometry notchPhone(const QString &name, double width, double height, double screenRadius, double bezelWidth,
    double outerRadius, double notchWidth, double notchHeight, const QList<Button> &buttons)
{
    return framedPhone(name, width, height, screenRadius, bezelWidth, outerRadius,
        Geometry::Notch { notchWidth, notchHeight }, buttons);
}

// Takes a width only, since the island type is given no height. cutoutSize() reports its height as
// 0 for the same reason.
Geometry islandPhone(const QString &name, double width, double height, double screenRadius, double bezelWidth,
    double outerRadius, double islandWidth, const QList<Button> &buttons)
{
    return framedPhone(
        name, width, height, screenRadius, bezelWidth, outerRadius, Geometry::DynamicIsland { islandWidth }, buttons);
}

// Builds the main table, one row per product type. Models that look alike still need a row each,
// because forProductType() finds its exact match by key. Inserting a key twice would silently keep
// the later row.
QHash<QString, Geometry> buildCatalog()
{
    // Lives only while the table is built. Each row keeps its own QList, which shares the data
    // with the set it was copied from until one of them is modified.
    const ButtonSets b;
    // Decodes as UTF-8 because one name holds a letter outside ASCII, which takes two bytes;
    // reading it as Latin-1 would turn it into two wrong characters.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    QHash<QString, Geometry> rows;
    // Matches the number of rows below and only spares the hash from growing; a further row would
    // still be stored.
    rows.reserve(49);
    rows.insert(s("iPhone8,2"), homeButtonPhone(s("iPhone 6s Plus"), 360, 640, b.b1));
    rows.insert(s("iPhone8,4"), homeButtonPhone(s("iPhone SE (1st generation)"), 320, 568, b.b1));
    rows.insert(s("iPhone9,2"), homeButtonPhone(s("iPhone 7 Plus"), 360, 640, b.b1));
    rows.insert(s("iPhone9,4"), homeButtonPhone(s("iPhone 7 Plus"), 360, 640, b.b1));
    rows.insert(s("iPhone10,1"), homeButtonPhone(s("iPhone 8"), 375, 667, b.b1));
    rows.insert(s("iPhone10,2"), homeButtonPhone(s("iPhone 8 Plus"), 360, 640, b.b1));
    rows.insert(s("iPhone10,3"), notchPhone(s("iPhone X"), 375, 812, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone10,4"), homeButtonPhone(s("iPhone 8"), 375, 667, b.b1));
    rows.insert(s("iPhone10,5"), homeButtonPhone(s("iPhone 8 Plus"), 360, 640, b.b1));
    rows.insert(s("iPhone10,6"), notchPhone(s("iPhone X"), 375, 812, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone11,2"), notchPhone(s("iPhone Xs"), 375, 812, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone11,4"), notchPhone(s("iPhone Xs Max"), 414, 896, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone11,6"), notchPhone(s("iPhone Xs Max"), 414, 896, 39, 29, 67, 219.5, 30, b.b2));
    // The name ends in U+0280 LATIN LETTER SMALL CAPITAL R, not a plain R.
    rows.insert(s("iPhone11,8"), notchPhone(s("iPhone X\u0280"), 414, 896, 41.5, 29, 70, 240.75, 33, b.b3));
    rows.insert(s("iPhone12,1"), notchPhone(s("iPhone 11"), 414, 896, 41.5, 29, 70, 240.75, 33, b.b3));
    rows.insert(s("iPhone12,3"), notchPhone(s("iPhone 11 Pro"), 375, 812, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone12,5"), notchPhone(s("iPhone 11 Pro Max"), 414, 896, 39, 29, 67, 219.5, 30, b.b2));
    rows.insert(s("iPhone12,8"), homeButtonPhone(s("iPhone SE (2nd generation)"), 375, 667, b.b1));
    rows.insert(s("iPhone13,1"), notchPhone(s("iPhone 12 mini"), 360, 780, 44, 22, 65, 237.5, 34, b.b4));
    rows.insert(s("iPhone13,2"), notchPhone(s("iPhone 12"), 390, 844, 47, 22, 68, 218.25, 32, b.b5));
    rows.insert(s("iPhone13,3"), notchPhone(s("iPhone 12 Pro"), 390, 844, 47, 22, 68, 218.25, 32, b.b5));
    rows.insert(s("iPhone13,4"), notchPhone(s("iPhone 12 Pro Max"), 428, 926, 53, 22, 75, 217.75, 32, b.b6));
    rows.insert(s("iPhone14,2"), notchPhone(s("iPhone 13 Pro"), 390, 844, 47.33, 22, 68, 171.5, 34, b.b5));
    rows.insert(s("iPhone14,3"), notchPhone(s("iPhone 13 Pro Max"), 428, 926, 53.33, 22, 75, 171.5, 34, b.b6));
    rows.insert(s("iPhone14,4"), notchPhone(s("iPhone 13 mini"), 360, 780, 44, 22, 65, 185, 38, b.b4));
    rows.insert(s("iPhone14,5"), notchPhone(s("iPhone 13"), 390, 844, 47.33, 22, 68, 171.5, 34, b.b5));
    rows.insert(s("iPhone14,6"), homeButtonPhone(s("iPhone SE (3rd generation)"), 375, 667, b.b1));
    rows.insert(s("iPhone14,7"), notchPhone(s("iPhone 14"), 390, 844, 47.33, 22, 68, 171.5, 34, b.b5));
    rows.insert(s("iPhone14,8"), notchPhone(s("iPhone 14 Plus"), 428, 926, 53.33, 22, 75, 171.5, 34, b.b6));
    rows.insert(s("iPhone15,2"), islandPhone(s("iPhone 14 Pro"), 393, 852, 55, 21, 75, 126, b.b7));
    rows.insert(s("iPhone15,3"), islandPhone(s("iPhone 14 Pro Max"), 430, 932, 55, 20, 74, 126, b.b8));
    rows.insert(s("iPhone15,4"), islandPhone(s("iPhone 15"), 393, 852, 55, 21, 75, 126, b.b7));
    rows.insert(s("iPhone15,5"), islandPhone(s("iPhone 15 Plus"), 430, 932, 55, 20, 74, 126, b.b8));
    rows.insert(s("iPhone16,1"), islandPhone(s("iPhone 15 Pro"), 393, 852, 55, 18, 75, 126, b.b9));
    rows.insert(s("iPhone16,2"), islandPhone(s("iPhone 15 Pro Max"), 430, 932, 55, 18, 74, 126, b.b10));
    rows.insert(s("iPhone17,1"), islandPhone(s("iPhone 16 Pro"), 402, 874, 62, 18, 80, 126, b.b11));
    rows.insert(s("iPhone17,2"), islandPhone(s("iPhone 16 Pro Max"), 440, 956, 62, 18, 80, 126, b.b12));
    rows.insert(s("iPhone17,3"), islandPhone(s("iPhone 16"), 393, 852, 55, 18, 75, 126, b.b13));
    rows.insert(s("iPhone17,4"), islandPhone(s("iPhone 16 Plus"), 430, 932, 55, 18, 74, 126, b.b14));
    // A notch phone among island phones of the same major number. The product type says nothing
    // about the cutout, so the body style has to be chosen row by row.
    rows.insert(s("iPhone17,5"), notchPhone(s("iPhone 16e"), 390, 844, 47.33, 22, 68, 171.5, 34, b.b15));
    rows.insert(s("iPhone18,1"), islandPhone(s("iPhone 17 Pro"), 402, 874, 62, 18, 80, 126, b.b16));
    rows.insert(s("iPhone18,2"), islandPhone(s("iPhone 17 Pro Max"), 440, 956, 62, 18, 80, 126, b.b17));
    rows.insert(s("iPhone18,3"), islandPhone(s("iPhone 17"), 402, 874, 62, 18, 80, 126, b.b18));
    rows.insert(s("iPhone18,4"), islandPhone(s("iPhone Air"), 420, 912, 62, 17.26, 77.46, 126, b.b19));
    rows.insert(s("iPhone18,5"), notchPhone(s("iPhone 17e"), 390, 844, 47.33, 22, 68, 171.5, 34, b.b15));
    rows.insert(s("iPhone19,2"), islandPhone(s("iPhone 18 Pro"), 402, 874, 62, 18, 80, 95.05, b.b16));
    rows.insert(s("iPhone19,3"), islandPhone(s("iPhone 18 Pro Max"), 440, 956, 62, 18, 80, 95.17, b.b17));
    // Written out in full because no helper fits: leading and trailing corners and bezels differ,
    // and it has a hinge, here a spine 11 wide. The same key is in the alternate catalog with the
    // other posture, and being there also keeps this row from standing in for unknown models.
    rows.insert(s("iPhone19,4"),
        Geometry { s("iPhone Duo"), QSizeF(466, 678), corners(8, 59, 8, 59), bezel(14, 26, 14, 22),
            corners(19.53, 73.68, 16.87, 73.68), Geometry::DynamicIsland { 126 },
            Geometry::Hinge { Geometry::Spine { 11 } }, std::nullopt, b.b20 });
    // Repeats the numbers of iPhone19,3 under a second product type. As the highest pair in the
    // table that can stand in for others, it is also what an unknown newer model is drawn as.
    rows.insert(s("iPhone19,7"), islandPhone(s("iPhone 18 Pro Max"), 440, 956, 62, 18, 80, 95.17, b.b17));
    return rows;
}

// Holds a second geometry under the same product type as the main catalog. forProductType()
// doesn't return these rows; it uses the keys to recognise models that have two postures.
QHash<QString, Geometry> buildAlternateCatalog()
{
    // The foldable model opened: the wide screen with a crease.
    return { { QStringLiteral("iPhone19,4"),
        Geometry { QStringLiteral("iPhone Duo"), QSizeF(951, 669), corners(55), bezel(18.17), corners(74),
            Geometry::NoCutout {}, Geometry::Hinge { Geometry::Crease {} }, std::nullopt,
            QList<Button> { top(811, 65.19), top(731.92, 65.19), right(209.46, 112.21) } } } };
}

// Maps board names to product types that have a catalog row. The catalog's iPhone8 and iPhone9
// models have no board listed here, so for them the lookup gives none.
QHash<QString, QString> buildBoardTable()
{
    static const char *const pairs[][2] = {
        { "D20AP", "iPhone10,1" },
        { "D21AP", "iPhone10,2" },
        { "D22AP", "iPhone10,3" },
        { "D201AP", "iPhone10,4" },
        { "D211AP", "iPhone10,5" },
        { "D221AP", "iPhone10,6" },
        { "D321AP", "iPhone11,2" },
        { "D331AP", "iPhone11,4" },
        { "D331pAP", "iPhone11,6" },
        { "N841AP", "iPhone11,8" },
        { "N104AP", "iPhone12,1" },
        { "D421AP", "iPhone12,3" },
        { "D431AP", "iPhone12,5" },
        { "D79AP", "iPhone12,8" },
        { "D52gAP", "iPhone13,1" },
        { "D53gAP", "iPhone13,2" },
        { "D53pAP", "iPhone13,3" },
        { "D54pAP", "iPhone13,4" },
        { "D63AP", "iPhone14,2" },
        { "D64AP", "iPhone14,3" },
        { "D16AP", "iPhone14,4" },
        { "D17AP", "iPhone14,5" },
        { "D49AP", "iPhone14,6" },
        { "D27AP", "iPhone14,7" },
        { "D28AP", "iPhone14,8" },
        { "D73AP", "iPhone15,2" },
        { "D74AP", "iPhone15,3" },
        { "D37AP", "iPhone15,4" },
        { "D38AP", "iPhone15,5" },
        { "D83AP", "iPhone16,1" },
        { "D84AP", "iPhone16,2" },
        { "D93AP", "iPhone17,1" },
        { "D94AP", "iPhone17,2" },
        { "D47AP", "iPhone17,3" },
        { "D48AP", "iPhone17,4" },
        { "V59AP", "iPhone17,5" },
        { "V53AP", "iPhone18,1" },
        { "V54AP", "iPhone18,2" },
        { "V57AP", "iPhone18,3" },
        { "D23AP", "iPhone18,4" },
        { "V159AP", "iPhone18,5" },
        { "V63AP", "iPhone19,2" },
        { "V64AP", "iPhone19,3" },
        { "V68AP", "iPhone19,4" },
        { "V64sAP", "iPhone19,7" },
    };
    QHash<QString, QString> table;
    table.reserve(std::size(pairs));
    // Keys are stored in upper case and productTypeForBoard() raises its argument the same way, so
    // "D331pAP" is kept as "D331PAP" and found in any spelling of case. Dropping the conversion on
    // one side would lose the boards with a small letter.
    for (const auto &pair : pairs)
        table.insert(QString::fromLatin1(pair[0]).toUpper(), QString::fromLatin1(pair[1]));
    return table;
}

} // namespace

const QHash<QString, DeviceGeometry> &DeviceGeometry::catalog()
{
    // Built at the first call and kept until the program ends, so references to the table and its
    // rows stay valid. The language makes this first build safe when threads race for it.
    static const QHash<QString, DeviceGeometry> rows = buildCatalog();
    return rows;
}

const QHash<QString, DeviceGeometry> &DeviceGeometry::alternateCatalog()
{
    static const QHash<QString, DeviceGeometry> rows = buildAlternateCatalog();
    return rows;
}

// A plain island phone without buttons, used when the catalog offers no row to choose from.
const DeviceGeometry &DeviceGeometry::fallback()
{
    // Inside a member function the class scope is searched before the namespace, so the qualified
    // name makes sure the helper of this file is called.
    static const DeviceGeometry geometry { QStringLiteral("iPhone"), QSizeF(402, 874), corners(62), Qivo::bezel(18),
        corners(80), DynamicIsland { 126 }, std::nullopt, std::nullopt, {} };
    return geometry;
}

// An alternative that is neither notch nor island counts as None, so a new cutout type needs its
// own test here and in cutoutSize().
DeviceGeometry::CutoutKind DeviceGeometry::cutoutKind() const
{
    if (std::holds_alternative<Notch>(cutout))
        return CutoutKind::Notch;
    if (std::holds_alternative<DynamicIsland>(cutout))
        return CutoutKind::DynamicIsland;
    return CutoutKind::None;
}

QSizeF DeviceGeometry::cutoutSize() const
{
    if (const auto *notch = std::get_if<Notch>(&cutout))
        return { notch->width, notch->height };
    // The height of 0 means that none is stored, not that there is no island. QSizeF::isEmpty() is
    // true for this size, so cutoutKind() is the way to ask whether a cutout exists.
    if (const auto *island = std::get_if<DynamicIsland>(&cutout))
        return { island->width, 0 };
    // A default QSizeF is invalid, with -1 for width and height, not 0 by 0.
    return {};
}

DeviceGeometry::HingeKind DeviceGeometry::hingeKind() const
{
    // Has to come first, since the variant inside an empty optional must not be read. After it,
    // whatever is not a spine is reported as a crease.
    if (!hinge)
        return HingeKind::None;
    return std::holds_alternative<Spine>(*hinge) ? HingeKind::Spine : HingeKind::Crease;
}

// Gives 0 both for a phone without a hinge and for a crease, which has no width; hingeKind() tells
// the two apart. The closed iPhone Duo gives 11.
double DeviceGeometry::hingeWidth() const
{
    const Spine *spine = hinge ? std::get_if<Spine>(&*hinge) : nullptr;
    return spine ? spine->width : 0;
}

// An invalid QVariant stands for a phone without a home button.
QVariant DeviceGeometry::homeButtonValue() const
{
    return homeButton ? QVariant::fromValue(*homeButton) : QVariant();
}

// Wraps a copy of each button, in the order of the set, so changing a returned value leaves the
// geometry as it was.
QVariantList DeviceGeometry::buttonValues() const
{
    QVariantList values;
    values.reserve(buttons.size());
    for (const Button &button : buttons)
        values.append(QVariant::fromValue(button));
    return values;
}

// Splits "iPhone18,4" into 18 and 4 so that models compare as numbers; as text, "iPhone8,4" would
// sort after "iPhone18,4". A name with another prefix, such as "iPad13,1", gives none.
std::optional<std::pair<int, int>> DeviceGeometry::productTypeNumbers(const QString &productType)
{
    const QString prefix = QStringLiteral("iPhone");
    if (!productType.startsWith(prefix))
        return std::nullopt;
    QList<int> numbers;
    const QStringList pieces = productType.mid(prefix.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        bool ok = false;
        const int number = piece.toInt(&ok);
        // Pieces that are empty or not a number are passed over instead of failing the whole name,
        // so "iPhone15,,2" still reads as 15 and 2.
        if (ok)
            numbers.append(number);
    }
    // "iPhone15" alone leaves one number and is refused, as is a name with three.
    if (numbers.size() != 2)
        return std::nullopt;
    return std::pair { numbers[0], numbers[1] };
}

// Tries the exact row, then the highest listed model with the same major number, then the highest
// of all. "iPhone17,9" gets the row of iPhone17,5, and "iPhone20,1" that of iPhone19,7. A name
// that can't be parsed also ends at the highest of all, so the caller gets a drawable phone for
// any text.
DeviceGeometry DeviceGeometry::forProductType(const QString &productType)
{
    const auto &rows = catalog();
    // Also answers for the foldable model, with its closed geometry; the opened one has to be
    // taken from alternateCatalog().
    if (const auto row = rows.constFind(productType); row != rows.constEnd())
        return *row;

    const auto own = productTypeNumbers(productType);
    std::optional<std::pair<std::pair<int, int>, QString>> best;
    std::optional<std::pair<std::pair<int, int>, QString>> bestOfMajor;
    // A QHash has no fixed order, so the whole table is scanned for the maximum. The number pairs
    // are all different, which makes the result the same on every run.
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        // A model with two postures is a poor guess for an unknown phone. "iPhone19,5" therefore
        // gets iPhone19,7 and can't get iPhone19,4.
        if (alternateCatalog().contains(it.key()))
            continue;
        const auto numbers = productTypeNumbers(it.key());
        if (!numbers)
            continue;
        // Pairs compare by the first number and then by the second, so 19,2 beats 18,5.
        if (!best || *numbers > best->first)
            best = std::pair { *numbers, it.key() };
        // Takes the highest minor number, not the nearest one. Without a parsed product type there
        // is no major number to match and this candidate stays empty.
        if (own && numbers->first == own->first && (!bestOfMajor || *numbers > bestOfMajor->first))
            bestOfMajor = std::pair { *numbers, it.key() };
    }
    // The same major number goes before the overall highest, so an unlisted older model isn't
    // drawn as the newest phone.
    if (bestOfMajor)
        return rows.value(bestOfMajor->second);
    if (best)
        return rows.value(best->second);
    return fallback();
}

// The whole board name must match apart from case; "d331pap" gives iPhone11,6. An unknown board
// gives none instead of a guess, so the caller decides what to do, unlike with forProductType().
std::optional<QString> DeviceGeometry::productTypeForBoard(const QString &board)
{
    static const QHash<QString, QString> table = buildBoardTable();
    const auto row = table.constFind(board.toUpper());
    if (row == table.constEnd())
        return std::nullopt;
    return *row;
}

} // namespace Qivo

#include "moc_DeviceGeometry.cpp"
