// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace Qivo::DesignSystem {

// Decimal gigabytes without unit: "%.0f" from 100 up, else "%.1f"; no
// locale, so always a full stop. The threshold is tested before rounding.
QString formatGigabytes(std::int64_t bytes);
// Thousandths (milliwatts) as units without unit: "%.0f" from 10 up, else "%.1f".
QString formatThousandths(std::int64_t thousandths);
// The one size rule: below 1,000,000,000 bytes the byte-count text of
// Qivo::byteCountText (decimal units, localized), else formatGigabytes
// followed by " GB".
QString sizeText(std::int64_t bytes);

struct SegmentPart
{
    QString id;
    double value = 0;
    bool operator==(const SegmentPart &) const = default;
};

struct SegmentLayout
{
    QList<int> drawn; // indices into the parts that get a segment
    QList<double> widths; // one per drawn part
    double contentWidth = 0;
};

// Proportional segment widths of a bar `barWidth` wide: parts with a value
// not above zero (or NaN) are skipped; the scale is `total` (or the sum of
// the drawn parts), at least 1; 2 pt gaps; each width at least 3 pt, the
// last at least `height`.
SegmentLayout segmentLayout(
    const QList<SegmentPart> &parts, std::optional<double> total, double height, double barWidth);

// SVG path data of the part [from, to] of a capsule `length` long and
// `height` high: the segment as the capsule clips it, so the bar's two ends
// are rounded like its track. Empty when nothing of it lies in the capsule.
QString capsuleSlicePath(double from, double to, double length, double height);

// The bar arithmetic for QML.
class SegmentBarLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<qreal> values READ values WRITE setValues NOTIFY changed)
    Q_PROPERTY(qreal total READ total WRITE setTotal NOTIFY changed) // negative: none
    Q_PROPERTY(qreal barHeight READ barHeight WRITE setBarHeight NOTIFY changed)
    Q_PROPERTY(qreal barWidth READ barWidth WRITE setBarWidth NOTIFY changed)
    Q_PROPERTY(QList<int> drawn READ drawn NOTIFY changed)
    Q_PROPERTY(QList<qreal> widths READ widths NOTIFY changed)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY changed)
    Q_PROPERTY(QStringList paths READ paths NOTIFY changed) // one per drawn part

public:
    using QObject::QObject;

    QList<qreal> values() const { return m_values; }
    void setValues(const QList<qreal> &values);
    qreal total() const { return m_total; }
    void setTotal(qreal total);
    qreal barHeight() const { return m_height; }
    void setBarHeight(qreal height);
    qreal barWidth() const { return m_width; }
    void setBarWidth(qreal width);
    QList<int> drawn() const { return m_layout.drawn; }
    QList<qreal> widths() const { return m_layout.widths; }
    qreal contentWidth() const { return m_layout.contentWidth; }
    QStringList paths() const;

Q_SIGNALS:
    void changed();

private:
    void relayout();

    QList<qreal> m_values;
    qreal m_total = -1;
    qreal m_height = 8;
    qreal m_width = 0;
    SegmentLayout m_layout;
};

} // namespace Qivo::DesignSystem
