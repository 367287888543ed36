#include "App/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace Qivo {

QRectF fittedWindowFrame(QSizeF preferred, QRectF visible)
{
    const double width = std::min(visible.width(),
                                  std::max(minimumWindowSize.width(), std::min(visible.width() - 80, preferred.width())));
    const double height = std::min(
        visible.height(), std::max(minimumWindowSize.height(), std::min(visible.height() - 48, preferred.height())));
    const double x = std::round(visible.center().x() - width / 2);

    // The gap below the window, measured from the screen's bottom edge.
    const double spare = visible.height() - height;
    double below = 0;
    if (spare < 48) {
        below = spare * 0.5;
    } else {
        below = std::max(spare * 0.55, 24.0);
        below = std::min(below, visible.height() - 24 - height);
    }
    below = std::round(below);
    const double top = visible.bottom() - below - height;
    return QRectF(x, top, width, height);
}

std::optional<QRectF> reFittedWindowFrame(QRectF frame, const QList<QRectF> &visibleFrames,
                                          std::optional<QRectF> target, QSizeF minimum)
{
    double visibleArea = 0;
    for (const QRectF &screen : visibleFrames) {
        const QRectF part = frame.intersected(screen);
        visibleArea += std::max(part.width(), 0.0) * std::max(part.height(), 0.0);
    }
    if ((!visibleFrames.isEmpty() && visibleArea >= minimumVisibleArea) || !target)
        return std::nullopt;
    const double width = std::min(std::max(frame.width(), minimum.width()), target->width());
    const double height = std::min(std::max(frame.height(), minimum.height()), target->height());
    return QRectF(target->center().x() - width / 2, target->center().y() - height / 2, width, height);
}

} // namespace Qivo
