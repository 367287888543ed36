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

} // namespace Qivo
