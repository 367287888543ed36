#pragma once

#include <QHash>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace Qivo {

// The outline of one phone model in points: screen, corner radii, bezel,
// camera cutout, hinge, home button and side buttons. The phone mock-up draws
// from it, and `name` is the marketing name of the model wherever one is shown.
struct DeviceGeometry
{
    struct Corners
    {
        double topLeading = 0;
        double topTrailing = 0;
        double bottomLeading = 0;
        double bottomTrailing = 0;
        bool operator==(const Corners &) const = default;
    };
    struct Bezel
    {
        double top = 0;
        double leading = 0;
        double bottom = 0;
        double trailing = 0;
        bool operator==(const Bezel &) const = default;
    };
    struct Notch
    {
        double width = 0;
        double height = 0;
        bool operator==(const Notch &) const = default;
    };
    struct DynamicIsland
    {
        double width = 0;
        bool operator==(const DynamicIsland &) const = default;
    };
    struct NoCutout
    {
        bool operator==(const NoCutout &) const = default;
    };
    using Cutout = std::variant<Notch, DynamicIsland, NoCutout>;
    struct Spine
    {
        double width = 0;
        bool operator==(const Spine &) const = default;
    };
    struct Crease
    {
        bool operator==(const Crease &) const = default;
    };
    using Hinge = std::variant<Spine, Crease>;
    struct HomeButton
    {
        double diameter = 0;
        double centerFromBottom = 0;
        bool operator==(const HomeButton &) const = default;
    };
    struct Button
    {
        enum class Side { Left, Right, Top };
        enum class Kind { Key, CameraControl };
        Side side = Side::Left;
        double offset = 0; // where the button starts; grows downwards on the left and right sides
        double length = 0;
        Kind kind = Kind::Key;
        bool operator==(const Button &) const = default;
    };

    QString name;
    QSizeF screenSize; // portrait
    Corners screenCornerRadii;
    Bezel bezel;
    Corners outerCornerRadii;
    Cutout cutout = NoCutout{};
    std::optional<Hinge> hinge;
    std::optional<HomeButton> homeButton;
    QList<Button> buttons;

    bool operator==(const DeviceGeometry &) const = default;

    // Every catalogued model by product type ("iPhone15,2"); 49 rows.
    static const QHash<QString, DeviceGeometry> &catalog();
    // The other screen state of the foldable model.
    static const QHash<QString, DeviceGeometry> &alternateCatalog();
    static const DeviceGeometry &fallback();

    // The row of the product type, else the newest catalogued model of the
    // same major number, else the newest overall; never the alternate row.
    static DeviceGeometry forProductType(const QString &productType);
    // (major, minor) of "iPhone<major>,<minor>", or none.
    static std::optional<std::pair<int, int>> productTypeNumbers(const QString &productType);
    // The product type of a board identifier ("D20AP"), compared upper-cased.
    static std::optional<QString> productTypeForBoard(const QString &board);
};

} // namespace Qivo
