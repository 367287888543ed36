// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drawn phone: body in the phone's colour, side buttons, glass, screen
// with its corner radii, cutout, crease and home button, and on the screen
// the phone's picture, a drawn home screen or a drawn lock screen. Every
// measure comes from the model's DeviceGeometry. One painter routine draws
// it, into a view item or into an image. Main thread (or any one thread per
// painter; nothing is shared but the decoded wallpaper, which is immutable).

#include "Device/BatteryInfo.h"
#include "Device/DeviceGeometry.h"
#include "Device/DeviceInfo.h"
#include "DeviceServices/HomeScreen.h"

#include <QDateTime>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QPainter;

namespace Qivo {

struct PhoneFrameInputs
{
    DeviceInfo info;
    std::optional<BatteryInfo> battery; // none hides the battery glyph
    QImage screenshot; // null: none; when present it fills the screen
    std::optional<HomeScreen> homeScreen; // drawn when there is no screenshot
    bool drawsCrease = true;
    QDateTime now; // the clocks' time; invalid: the current time
};

// Measures of the body for one geometry fitted into an offered size.
struct FrameMetrics
{
    double scale = 0;
    QSizeF body; // W x H
    QPointF origin; // top-left of the body, centred in the offered size
    double rim = 0;
    double spine = 0;
    GeometryCorners outerRadii;
    GeometryCorners glassRadii;
    GeometryCorners screenRadii;
    QRectF screen; // relative to the body's top-left
    bool operator==(const FrameMetrics &) const = default;
};
FrameMetrics frameMetrics(const DeviceGeometry &geometry, const QSizeF &offered);

// A side button's box relative to the body's top-left, and its thickness.
struct ButtonBox
{
    QRectF rect;
    double thickness = 0;
    bool operator==(const ButtonBox &) const = default;
};
ButtonBox buttonBox(const GeometryButton &button, double scale, const QSizeF &body);

// The home screen's grid in unscaled points.
struct HomeScreenMetrics
{
    double icon = 0;
    double label = 0;
    double bottomMargin = 0;
    double topInset = 0;
    double dockHeight = 0;
    double dockTop = 0;
    double columnGap = 0;
    double rowPitch = 0;
    bool operator==(const HomeScreenMetrics &) const = default;
};
HomeScreenMetrics homeScreenMetrics(const QSizeF &screenPoints, int columns, int rows, const DeviceGeometry &geometry);
// The column a dock item stands in: centred under the page's columns when
// there are fewer items than columns.
int dockSlot(int index, int dockCount, int columns);

// Where the status bar's clock and battery sit, in screen view points.
struct StatusBarLayout
{
    double clockX = 0;
    double batteryX = 0;
    double centerY = 0;
    double clockFontSize = 0;
    bool operator==(const StatusBarLayout &) const = default;
};
StatusBarLayout statusBarLayout(const DeviceGeometry &geometry, double screenWidth, double scale);

// The battery glyph's sizes at a scale, with their minimums.
struct BatteryGlyphMetrics
{
    double bodyWidth = 0;
    double bodyHeight = 0;
    double gap = 0;
    double inset = 0;
    double radius = 0;
    double outline = 0;
    double nubWidth = 0;
    double nubHeight = 0;
    bool operator==(const BatteryGlyphMetrics &) const = default;
};
BatteryGlyphMetrics batteryGlyphMetrics(double scale);
// Green while charging, white above 20 %, red at 20 % or less.
QColor batteryGlyphFill(double level, bool charging);
// The level bar's width: at least 1 point, the level clamped to 0...1.
double batteryGlyphBarWidth(double level, const BatteryGlyphMetrics &metrics);

// The notch outline: a full-width top edge with small flares at both top
// corners, straight sides and wide rounded corners into the bottom edge.
QPainterPath notchPath(const QRectF &rect);

// The shipped wallpaper, decoded once; an empty image when it is missing.
const QImage &wallpaperImage();

// The drawn phone in two layers. The battery layer is what a battery reading
// changes: the status bar's glyph and, on the drawn lock screen, the charge
// line shown in place of the date while charging or charged. The base is the
// rest. Drawn apart, the battery layer lies over the base (it overlaps none
// of the cutout, crease or rim drawn after it in one pass).
enum class PhoneFrameLayers { Base = 1, Battery = 2, All = 3 };
bool hasLayer(PhoneFrameLayers layers, PhoneFrameLayers layer);

// Draws the phone fitted and centred into `offered` (painter units).
void paintPhoneFrame(QPainter &painter, const QSizeF &offered, const PhoneFrameInputs &inputs,
    PhoneFrameLayers layers = PhoneFrameLayers::All);
// The part of `offered` the battery layer covers; empty when a picture of
// the phone's screen is shown, which hides the status bar.
QRectF batteryLayerRect(const PhoneFrameInputs &inputs, const QSizeF &offered);

// The base layer kept as an image at the painter's resolution, so that a
// battery change repaints only the battery layer over it. The base is drawn
// again when anything it shows changes: the phone, its screen, the crease,
// whether the charge line replaces the date, the clock's minute, the size.
class PhoneFrameCache
{
public:
    void paint(QPainter &painter, const QSizeF &size, const PhoneFrameInputs &inputs);

private:
    struct Key
    {
        DeviceInfo info;
        qint64 screenshot = 0;
        std::optional<HomeScreen> homeScreen;
        bool drawsCrease = true;
        bool chargeLine = false;
        QDateTime minute;
        QSizeF size;
        qreal scale = 0;
        bool operator==(const Key &) const = default;
    };
    std::optional<Key> m_key;
    QImage m_base;
};
// The phone drawn into an image of `size` points at `devicePixelRatio`;
// transparent around the body.
QImage renderPhoneFrame(const PhoneFrameInputs &inputs, const QSizeF &size, qreal devicePixelRatio = 2);

} // namespace Qivo
