// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/Tile.h"

#include "Platform/Text/ByteCountText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Qivo::DesignSystem {

namespace {

QString formatQuotient(double quotient, double threshold)
{
    char buffer[64];
    // printf without a locale: the C locale's full stop, no grouping.
    std::snprintf(buffer, sizeof buffer, quotient >= threshold ? "%.0f" : "%.1f", quotient);
    return QString::fromLatin1(buffer);
}

} // namespace

QString formatGigabytes(std::int64_t bytes)
{
    return formatQuotient(double(bytes) / 1'000'000'000.0, 100);
}

QString formatThousandths(std::int64_t thousandths)
{
    return formatQuotient(double(thousandths) / 1000.0, 10);
}

// 999,999,999 still goes to byteCountText; 1,000,000,000 gives "1.0 GB".
QString sizeText(std::int64_t bytes)
{
    if (bytes < 1'000'000'000)
        return Qivo::byteCountText(bytes);
    return formatGigabytes(bytes) + QStringLiteral(" GB");
}

// Values 30, 0, 10 without a total, in a bar 102 wide and 8 high: parts 0 and 2 are drawn, the gap
// takes 2 of the width, and the remaining 100 splits by 30/40 and 10/40 into 75 and 25.
SegmentLayout segmentLayout(
    const QList<SegmentPart> &parts, std::optional<double> total, double height, double barWidth)
{
    SegmentLayout layout;
    double sum = 0;
    for (int i = 0; i < parts.size(); ++i) {
        const double value = parts[i].value;
        if (std::isnan(value) || !(value > 0))
            continue;
        layout.drawn.append(i);
        sum += value;
    }
    double scale = total.value_or(sum);
    // Avoids a division by zero and, being a negated test, also turns a NaN total into 1. A lone
    // value of 0.5 without a total therefore fills half the bar.
    if (!(scale > 1))
        scale = 1;
    const int count = int(layout.drawn.size());
    const double gaps = count > 1 ? 2.0 * (count - 1) : 0.0;
    const double room = std::max(barWidth - gaps, 0.0);
    double widths = 0;
    for (int n = 0; n < count; ++n) {
        const double share = parts[layout.drawn[n]].value / scale;
        const double least = n == count - 1 ? height : 3.0;
        // A raised minimum is not taken from the other parts, so the content can outgrow the bar:
        // values 1 and 99 of 100, bar 102 wide, give 3 + 99 + 2 = 104.
        const double width = std::max(room * share, least);
        layout.widths.append(width);
        widths += width;
    }
    layout.contentWidth = gaps + widths;
    return layout;
}

namespace {

QString point(double x, double y)
{
    return QString::number(x, 'f', 3) + QLatin1Char(' ') + QString::number(y, 'f', 3);
}

} // namespace

// Walks the outline clockwise from the top left. A slice 20 to 40 of a capsule 100 by 8 touches
// neither cap and becomes a plain rectangle: M 20 0, L 40 0, L 40 8, L 20 8, Z.
QString capsuleSlicePath(double from, double to, double length, double height)
{
    const double a = std::max(from, 0.0);
    const double b = std::min(to, length);
    if (!(b > a) || !(height > 0))
        return {};
    // In a capsule shorter than it is high the radius is half the length, and halfAt adds the rest
    // of the height as a straight side.
    const double r = std::min(height / 2, length / 2);
    // Distance of the capsule's edge from its centre line at x.
    auto halfAt = [&](double x) {
        // Centre of the cap arc that x falls under, or x itself on the straight part, where the
        // distance is then the full half height.
        const double cx = x < r ? r : (x > length - r ? length - r : x);
        const double dx = x - cx;
        // Rounding can push the difference just below zero, which would make the root NaN.
        return std::sqrt(std::max(r * r - dx * dx, 0.0)) + (height / 2 - r);
    };
    const double mid = height / 2;
    // Sweep flag 1 suits all four arcs because the outline keeps one direction; the end point is
    // appended at each use.
    const QString arc = QStringLiteral(" A%1 %1 0 0 1 ").arg(QString::number(r, 'f', 3));
    QString path = QStringLiteral("M") + point(a, mid - halfAt(a));
    // Top edge, left to right: arcs over the caps, a line between them.
    const double leftCapEnd = std::min(b, r);
    // Equals the slice's own start when that already lies inside the right cap.
    const double rightCapStart = std::max(a, length - r);
    if (a < r)
        path += arc + point(leftCapEnd, mid - halfAt(leftCapEnd));
    if (std::min(b, length - r) > std::max(a, r))
        path += QStringLiteral(" L") + point(std::min(b, length - r), 0);
    if (b > length - r)
        path += QStringLiteral(" L") + point(rightCapStart, mid - halfAt(rightCapStart)) + arc
            + point(b, mid - halfAt(b));
    path += QStringLiteral(" L") + point(b, mid + halfAt(b));
    // Bottom edge, right to left.
    if (b > length - r)
        path += arc + point(rightCapStart, mid + halfAt(rightCapStart));
    if (std::min(b, length - r) > std::max(a, r))
        path += QStringLiteral(" L") + point(std::max(a, r), height);
    if (a < r)
        path += QStringLiteral(" L") + point(leftCapEnd, mid + halfAt(leftCapEnd)) + arc + point(a, mid + halfAt(a));
    return path + QStringLiteral(" Z");
}

// The step of 2 must match the gap in segmentLayout. The capsule ends at the content or at the
// bar, whichever is shorter; a segment wholly beyond that yields an empty path, which keeps the
// list aligned with the drawn parts.
QStringList SegmentBarLayout::paths() const
{
    QStringList result;
    const double length = std::min(m_width, m_layout.contentWidth);
    double x = 0;
    for (double width : m_layout.widths) {
        result.append(capsuleSlicePath(x, x + width, length, m_height));
        x += width + 2;
    }
    return result;
}

void SegmentBarLayout::setValues(const QList<qreal> &values)
{
    if (m_values == values)
        return;
    m_values = values;
    relayout();
}

void SegmentBarLayout::setTotal(qreal total)
{
    if (m_total == total)
        return;
    m_total = total;
    relayout();
}

void SegmentBarLayout::setBarHeight(qreal height)
{
    if (m_height == height)
        return;
    m_height = height;
    relayout();
}

void SegmentBarLayout::setBarWidth(qreal width)
{
    if (m_width == width)
        return;
    m_width = width;
    relayout();
}

void SegmentBarLayout::relayout()
{
    QList<SegmentPart> parts;
    for (qreal value : m_values)
        parts.append({ QString(), value });
    // A total of 0 is still a total and is raised to 1; a negative one lets the sum of the drawn
    // values set the scale.
    m_layout = segmentLayout(parts, m_total < 0 ? std::nullopt : std::optional<double>(m_total), m_height, m_width);
    // Sent after the new layout is in place, so bindings read widths and paths that belong
    // together.
    Q_EMIT changed();
}

} // namespace Qivo::DesignSystem

#include "moc_Tile.cpp"
