// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The screen contents of the drawn phone, painted in screen coordinates
// (top-left of the screen at 0, 0). Used by PhoneFrame.cpp only.

#include "Dashboard/PhoneFrame.h"

class QPainter;

namespace Qivo {

struct ScreenContext
{
    const DeviceGeometry &geometry;
    QSizeF size; // w x h in view points
    double scale;
    const PhoneFrameInputs &inputs;
    PhoneFrameLayers layers = PhoneFrameLayers::All;
};

// The drawn lock screen shows the charge line instead of the date.
bool showsChargeLine(const PhoneFrameInputs &inputs);

// A rectangle whose four corners have their own radii.
QPainterPath roundedRectPath(const QRectF &rect, const GeometryCorners &corners);

void paintScreenshot(QPainter &painter, const ScreenContext &screen);
void paintHomeScreen(QPainter &painter, const ScreenContext &screen, const HomeScreen &home);
void paintLockScreen(QPainter &painter, const ScreenContext &screen);
void paintBatteryGlyph(QPainter &painter, const QPointF &center, double level, bool charging, double scale);

} // namespace Qivo
