// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupCategory.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The arithmetic of the size bar: one tile per category, each as wide as its
// share allows once every tile has room for its label.
namespace Qivo::BackupBreakdownLayout {

// One tile of the bar.
struct Segment
{
    QString id; // unique within one bar
    QString title; // localized
    QColor tint;
    qint64 bytes = 0;
    bool operator==(const Segment &) const = default;
};

// The tiles of a stored backup: its categories above 0 bytes, largest
// first, "other" last; none without a breakdown.
QList<Segment> segments(const std::optional<BackupBreakdown> &breakdown);
// Ready-made tiles with only those above 0 bytes kept, in their order.
QList<Segment> positiveSegments(const QList<Segment> &segments);

// Every tile the same minimum `minimum` where its share would be narrower;
// none when n tiles of that minimum do not fit in `width`.
std::optional<QList<double>> fitUniformMinimum(const QList<double> &shares, double width, double minimum);
// Each squeezed tile its own minimum; none when the minimums do not fit.
std::optional<QList<double>> fitPerTileMinimums(
    const QList<double> &shares, const QList<double> &minimums, double width);
// The widths from the shares and candidate minimum lists (tried in order:
// labels with titles, then size only); without a fit the proportional
// widths of at least 6 pt, which may add up to more than `width`.
QList<double> tileWidths(const QList<double> &shares, const QList<QList<double>> &candidates, double width);

// Which label a tile of a given width shows.
enum class Label { Full, Compact, None };

struct Tile
{
    Segment segment;
    QString sizeText;
    double width = 0;
    Label label = Label::None;
    QString toolTip; // title, a space, size
};

// The text width of a label part in the tile font, before rounding up.
using Measure = std::function<double(const QString &text)>;
// The 13-pt medium font of the kit, measured with QFontMetricsF.
Measure fontMeasure();

// The tiles of a bar `offeredWidth` wide, 3 pt apart.
QList<Tile> layoutTiles(const QList<Segment> &segments, double offeredWidth, const Measure &measure);

inline constexpr double tileSpacing = 3;
inline constexpr double tileHeight = 40;

} // namespace Qivo::BackupBreakdownLayout
