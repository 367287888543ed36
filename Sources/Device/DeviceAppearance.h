// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceGeometry.h"
#include "Device/DeviceInfo.h"

#include <QColor>
#include <QImage>

#include <optional>

namespace Qivo {

// A colour in 0...1 per channel.
struct RGB
{
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const RGB &) const = default;
};

// The colours of the drawn phone shell; opaque sRGB.
struct DeviceShellPalette
{
    Q_GADGET
    Q_PROPERTY(QString colorName MEMBER colorName)
    Q_PROPERTY(QColor mid MEMBER mid)
    Q_PROPERTY(QColor dark MEMBER dark)
    Q_PROPERTY(QColor rim MEMBER rim)
public:
    QString colorName;
    QColor mid;
    QColor dark;
    QColor rim;
    bool operator==(const DeviceShellPalette &) const = default;
};

// Everything needed to draw and name a phone, computed from its DeviceInfo
// alone.
struct DeviceAppearance
{
    Q_GADGET
    Q_PROPERTY(QString modelName MEMBER modelName)
    Q_PROPERTY(QString colorName MEMBER colorName)
    Q_PROPERTY(Qivo::DeviceGeometry geometry MEMBER geometry)
    Q_PROPERTY(Qivo::DeviceShellPalette shellPalette MEMBER shellPalette)
public:
    QString modelName;
    QString colorName; // a maker's colour name, the phone's own hex text, or "Graphite"
    DeviceGeometry geometry;
    DeviceShellPalette shellPalette;

    bool operator==(const DeviceAppearance &) const = default;

    // Which of the phone's four colour values describes it.
    enum class ColorField { DeviceEnclosureColor, ArtworkDeviceSubColor, ArtworkDeviceColor, DeviceColor };
    struct ColorSource
    {
        QString text; // trimmed
        ColorField field;
        bool operator==(const ColorSource &) const = default;
    };
    struct ResolvedColor
    {
        QString name;
        RGB rgb;
        bool operator==(const ResolvedColor &) const = default;
    };

    static DeviceAppearance resolve(const DeviceInfo &info);

    static std::optional<ColorSource> colorSource(const DeviceInfo &info);
    // "#rrggbb" or "rrggbb" (any number of "#" around it), or none.
    static std::optional<RGB> parseHexColor(const QString &text);
    // The nearest reference colour's name when it is close enough, else the
    // source text itself.
    static QString nearestColorName(const QString &sourceText, const RGB &rgb);
    static std::optional<ResolvedColor> colorForCode(const QString &code, ColorField field, const QString &productType);
    // Never absent: the fallback "Graphite" when nothing matches.
    static ResolvedColor resolvedColor(const DeviceInfo &info);
    // The colour name in the interface language (each name has its own
    // "deviceColor." key), the name itself for a colour that has no name of
    // the tables (the phone's hex text), and "--" without a colour source or
    // when only the device colour is known.
    static QString localizedColorName(const DeviceInfo &info);
    static DeviceShellPalette paletteFor(const QString &colorName, const RGB &rgb);

    static const ResolvedColor &fallbackColor();
};

// The geometry to draw: the usual one, or the model's second screen state
// when a picture of the phone's screen matches that one better.
DeviceGeometry resolveGeometry(const DeviceInfo &info, const QImage &screenPicture = {});

} // namespace Qivo
