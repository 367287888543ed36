// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

namespace Qivo::LightPreviewRules {

// The zoom limits every light preview card uses.
inline constexpr double minimumZoomScale = 1.0;
inline constexpr double maximumZoomScale = 1.9;
inline constexpr double zoomStep = 0.35;

// Files whose card zooms: pictures and PDF documents; the plain wheel zooms
// pictures only, so a PDF scrolls with it and zooms with Ctrl held.
bool isZoomable(const QString &path);
bool usesPlainWheelZoom(const QString &path);

// The card at zoom 1 in a container: a file without a picture ratio gets a
// fixed card, a picture one fitted to it but never narrower than 260 or
// lower than 220 points.
QSizeF baseSize(QSizeF container, std::optional<double> aspectRatio);
// The room the card may grow into.
QSizeF availableBox(QSizeF container);
// How far the card may grow: never past the box, never past the maximum
// zoom; never below 1, since the box always holds the base card.
double fitLimit(QSizeF container, QSizeF base, double maximum = maximumZoomScale);
QSizeF cardSize(QSizeF container, std::optional<double> aspectRatio, double zoomScale);
// A requested zoom, bounded: at least the minimum, at most the fit limit.
double boundedZoom(double requested, double limit, double minimum = minimumZoomScale);

// Factors of the gestures: a pinch's magnification delta, and a zoom turn
// of the wheel in points.
double magnifyFactor(double delta);
double scrollZoomFactor(double delta);

// A turn of a plain mouse wheel has no pixel delta: one notch (120 eighths
// of a degree) counts as 42 points, a tenth more zoom.
double wheelPoints(double pixelDeltaY, double angleDeltaY);

} // namespace Qivo::LightPreviewRules
