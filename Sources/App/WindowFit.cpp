// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/WindowFit.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Qivo {

// Computes window frames by plain geometry and converts them to text and back. One function places
// a window of a preferred size on a screen; another moves a restored frame to a target when too
// little of it is visible. No window or screen is touched here: callers pass the rectangles in and
// apply the result.
QRectF fittedWindowFrame(QSizeF preferred, QRectF visible)
{
    // The screen has the last word over the minimum. On a screen 1200 wide, a preferred 1300
    // becomes 1120 if the minimum is smaller; a screen narrower than the minimum is filled.
    const double width = std::min(
        visible.width(), std::max(minimumWindowSize.width(), std::min(visible.width() - 80, preferred.width())));
    const double height = std::min(
        visible.height(), std::max(minimumWindowSize.height(), std::min(visible.height() - 48, preferred.height())));
    const double x = std::round(visible.center().x() - width / 2);

    // The gap below the window, measured from the screen's bottom edge.
    const double spare = visible.height() - height;
    double below = 0;
    if (spare < 48) {
        below = spare * 0.5;
    } else {
        // A spare height of 200 puts 110 below and 90 above. At 48, 26.4 is capped to 24, so both
        // gaps are 24.
        below = std::max(spare * 0.55, 24.0);
        below = std::min(below, visible.height() - 24 - height);
    }
    below = std::round(below);
    const double top = visible.bottom() - below - height;
    return QRectF(x, top, width, height);
}

std::optional<QRectF> reFittedWindowFrame(
    QRectF frame, const QList<QRectF> &visibleFrames, std::optional<QRectF> target, QSizeF minimum)
{
    double visibleArea = 0;
    for (const QRectF &screen : visibleFrames) {
        const QRectF part = frame.intersected(screen);
        visibleArea += std::max(part.width(), 0.0) * std::max(part.height(), 0.0);
    }
    // No value means the frame stays as it is.
    if ((!visibleFrames.isEmpty() && visibleArea >= minimumVisibleArea) || !target)
        return std::nullopt;
    // The target's size is applied last, so it wins over the minimum.
    const double width = std::min(std::max(frame.width(), minimum.width()), target->width());
    const double height = std::min(std::max(frame.height(), minimum.height()), target->height());
    return QRectF(target->center().x() - width / 2, target->center().y() - height / 2, width, height);
}

QString encodedWindowFrame(QRect frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> decodedWindowFrame(const QString &text)
{
    // Empty parts are kept, so a doubled space gives a fifth field and the text is refused.
    const QStringList fields = text.split(QLatin1Char(' '));
    if (fields.size() != 4)
        return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = fields[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size must be positive; a screen left of or above the origin has negative
    // coordinates.
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

} // namespace Qivo
