// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace Qivo {

// The main window's preferred size, and the frame assumed when no screen is known.
inline constexpr QSizeF preferredWindowSize { 1280, 820 };
inline constexpr QRectF fallbackVisibleFrame { 0, 0, 1440, 900 };
inline constexpr QSizeF minimumWindowSize { 1080, 720 };

// The first frame of the main window inside a screen's available area
// (Qt's coordinates: origin top-left, y downwards).
//
// Never smaller than 1080 × 720 unless the screen is; 80 points narrower and
// 48 lower than the screen at most; centred horizontally and a little above
// the vertical centre (0.55 of the spare height below the window, 0.45 above),
// keeping 24 points at top and bottom when there is room. The left edge and
// the distance of the lower edge from the screen's bottom are whole points,
// halves rounded away from zero.
QRectF fittedWindowFrame(QSizeF preferred, QRectF visibleFrame);

// How much of a window must stay on the screens, summed over all of them.
inline constexpr double minimumVisibleArea = 40000;

// Where a window goes that was dragged (or restored) almost off every screen:
// none while at least 40000 square points of `frame` lie on the screens'
// available areas; otherwise the window centred on `target` (the screen under
// the pointer), keeping its size but at least `minimum` and at most the
// target's area. None as well when there is no target.
std::optional<QRectF> reFittedWindowFrame(
    QRectF frame, const QList<QRectF> &visibleFrames, std::optional<QRectF> target, QSizeF minimum = minimumWindowSize);

// The main window's frame as it is kept in the settings between runs:
// "x y width height" in whole points. Decoding gives none for anything else,
// or for a frame without area.
QString encodedWindowFrame(QRect frame);
std::optional<QRect> decodedWindowFrame(const QString &text);

} // namespace Qivo
