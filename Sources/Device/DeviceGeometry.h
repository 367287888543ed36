// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>
#include <variant>

namespace Qivo {

// Parts of a DeviceGeometry, readable from QML.
struct GeometryCorners
{
    Q_GADGET
    Q_PROPERTY(double topLeading MEMBER topLeading)
    Q_PROPERTY(double topTrailing MEMBER topTrailing)
    Q_PROPERTY(double bottomLeading MEMBER bottomLeading)
    Q_PROPERTY(double bottomTrailing MEMBER bottomTrailing)
public:
    double topLeading = 0;
    double topTrailing = 0;
    double bottomLeading = 0;
    double bottomTrailing = 0;
    bool operator==(const GeometryCorners &) const = default;
};

struct GeometryBezel
{
    Q_GADGET
    Q_PROPERTY(double top MEMBER top)
    Q_PROPERTY(double leading MEMBER leading)
    Q_PROPERTY(double bottom MEMBER bottom)
    Q_PROPERTY(double trailing MEMBER trailing)
public:
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    bool operator==(const GeometryBezel &) const = default;
};

struct GeometryHomeButton
{
    Q_GADGET
    Q_PROPERTY(double diameter MEMBER diameter)
    Q_PROPERTY(double centerFromBottom MEMBER centerFromBottom)
public:
    double diameter = 0;
    double centerFromBottom = 0;
    bool operator==(const GeometryHomeButton &) const = default;
};

struct GeometryButton
{
    Q_GADGET
    Q_PROPERTY(Side side MEMBER side)
    Q_PROPERTY(double offset MEMBER offset)
    Q_PROPERTY(double length MEMBER length)
    Q_PROPERTY(Kind kind MEMBER kind)
public:
    enum class Side { Left, Right, Top };
    Q_ENUM(Side)
    enum class Kind { Key, CameraControl };
    Q_ENUM(Kind)
    Side side = Side::Left;
    double offset = 0; // where the button starts; grows downwards on the left and right sides
    double length = 0;
    Kind kind = Kind::Key;
    bool operator==(const GeometryButton &) const = default;
};

// The outline of one phone model in points: screen, corner radii, bezel,
// camera cutout, hinge, home button and side buttons. The phone mock-up draws
// from it, and `name` is the marketing name of the model wherever one is shown.
struct DeviceGeometry
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QSizeF screenSize MEMBER screenSize)
    Q_PROPERTY(Qivo::GeometryCorners screenCornerRadii MEMBER screenCornerRadii)
    Q_PROPERTY(Qivo::GeometryBezel bezel MEMBER bezel)
    Q_PROPERTY(Qivo::GeometryCorners outerCornerRadii MEMBER outerCornerRadii)
    Q_PROPERTY(CutoutKind cutoutKind READ cutoutKind)
    Q_PROPERTY(QSizeF cutoutSize READ cutoutSize)
    Q_PROPERTY(HingeKind hingeKind READ hingeKind)
    Q_PROPERTY(double hingeWidth READ hingeWidth)
    Q_PROPERTY(QVariant homeButton READ homeButtonValue)
    Q_PROPERTY(QVariantList buttons READ buttonValues)
public:
    // The cutout and hinge cases as a view draws them.
    enum class CutoutKind { Notch, DynamicIsland, None };
    Q_ENUM(CutoutKind)
    enum class HingeKind { None, Spine, Crease };
    Q_ENUM(HingeKind)

    using Corners = GeometryCorners;
    using Bezel = GeometryBezel;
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
    using HomeButton = GeometryHomeButton;
    using Button = GeometryButton;

    QString name;
    QSizeF screenSize; // portrait
    Corners screenCornerRadii;
    Bezel bezel;
    Corners outerCornerRadii;
    Cutout cutout = NoCutout {};
    std::optional<Hinge> hinge;
    std::optional<HomeButton> homeButton;
    QList<Button> buttons;

    bool operator==(const DeviceGeometry &) const = default;

    CutoutKind cutoutKind() const;
    // Notch: width and height; island: width and 0; none: empty.
    QSizeF cutoutSize() const;
    HingeKind hingeKind() const;
    double hingeWidth() const; // a spine's width, else 0
    QVariant homeButtonValue() const;
    QVariantList buttonValues() const;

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
