// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/LightPreviewRules.h"

#include "Previews/FileKinds.h"

#include <QSet>

#include <algorithm>

namespace Qivo::LightPreviewRules {

namespace {

// Built once, on first use. The lookup is case-sensitive, so it relies on extensionOf giving lower
// case.
const QSet<QString> &plainWheelExtensions()
{
    static const QSet<QString> set = [] {
        QSet<QString> names;
        for (const char *name : { "heic", "heif", "jpg", "jpeg", "png", "gif", "tif", "tiff", "dng", "raw" })
            names.insert(QString::fromLatin1(name));
        return names;
    }();
    return set;
}

} // namespace

bool isZoomable(const QString &path)
{
    const QString extension = FileKinds::extensionOf(path);
    return extension == u"pdf" || plainWheelExtensions().contains(extension);
}

bool usesPlainWheelZoom(const QString &path)
{
    return plainWheelExtensions().contains(FileKinds::extensionOf(path));
}

// A 1000 × 800 container allows 500 × 400. A ratio of 1.5 is bound by the width and gives 500 ×
// 333; a ratio of 0.25 is bound by the height, gives 100 × 400 and is widened to 260 × 400.
QSizeF baseSize(QSizeF container, std::optional<double> aspectRatio)
{
    const double w0 = std::clamp(container.width() - 160, 320.0, 500.0);
    const double h0 = std::clamp(container.height() - 160, 280.0, 400.0);
    // Written as a negated comparison so that NaN is caught along with zero and negative ratios.
    if (!aspectRatio || !(*aspectRatio > 0))
        return { std::min(w0, 460.0), std::min(h0, 320.0) };
    const double a = *aspectRatio;
    const QSizeF fitted = h0 < w0 / a ? QSizeF(h0 * a, h0) : QSizeF(w0, w0 / a);
    return { std::min(w0, std::max(fitted.width(), std::min(w0, 260.0))),
        std::min(h0, std::max(fitted.height(), std::min(h0, 220.0))) };
}

QSizeF availableBox(QSizeF container)
{
    return { std::clamp(container.width() - 96, 320.0, 980.0), std::clamp(container.height() - 96, 280.0, 720.0) };
}

// For a 1000 × 800 container the box is 904 × 704; a 500 × 333 base could grow 1.81 times in width
// and 2.11 in height, so the limit is 1.81.
double fitLimit(QSizeF container, QSizeF base, double maximum)
{
    const QSizeF box = availableBox(container);
    return std::min({ maximum, box.width() / base.width(), box.height() / base.height() });
}

QSizeF cardSize(QSizeF container, std::optional<double> aspectRatio, double zoomScale)
{
    const QSizeF base = baseSize(container, aspectRatio);
    return base * std::min(zoomScale, fitLimit(container, base));
}

// The minimum wins over a limit that lies below it.
double boundedZoom(double requested, double limit, double minimum)
{
    return std::min(std::max(minimum, limit), std::max(requested, minimum));
}

// Bounded so that one event cannot make the card jump: a delta of 0.5 gives 1.38, not 1.5.
double magnifyFactor(double delta)
{
    return std::clamp(1 + delta, 0.72, 1.38);
}

// The factor stays between 0.78 and 1.22; 42 points give 1.1.
double scrollZoomFactor(double delta)
{
    const double q = delta / 420;
    return q <= -0.22 ? 0.78 : 1 + std::min(q, 0.22);
}

// A pixel delta wins whenever there is one; otherwise an angle of 240 counts as 84 points.
double wheelPoints(double pixelDeltaY, double angleDeltaY)
{
    if (pixelDeltaY != 0)
        return pixelDeltaY;
    return angleDeltaY / 120 * 42;
}

} // namespace Qivo::LightPreviewRules
