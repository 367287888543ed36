// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupBreakdownLayout.h"

#include "Backup/Page/BackupTexts.h"
#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/Localized.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Qivo::BackupBreakdownLayout {

namespace {

using DesignSystem::DesignTokens;

// Turns a backup's bytes per category into bar tiles with widths and labels. The breakdown becomes
// segments with an id, title and tint; layoutTiles then measures their texts through the Measure
// it is handed and forms shares and two lists of minimum widths. tileWidths tries those lists in
// order, using two fits that share one pinning loop, and the final widths decide each label.
// Nothing is kept between calls. The lists run parallel by index, so a segment's position ties its
// share, minimums, width and tile together.
Segment categorySegment(BackupCategory category, qint64 bytes)
{
    switch (category) {
    case BackupCategory::Photos:
        return { QStringLiteral("photos"), localized(u"backup.category.photosVideos"), DesignTokens::storagePhotos(),
            bytes };
    case BackupCategory::Apps:
        return { QStringLiteral("apps"), localized(u"backup.category.appData"), DesignTokens::storageApps(), bytes };
    case BackupCategory::Messages:
        return { QStringLiteral("messages"), localized(u"backup.category.messages"), DesignTokens::apricot(), bytes };
    case BackupCategory::Files:
        return { QStringLiteral("files"), localized(u"backup.category.files"), DesignTokens::stone(), bytes };
    case BackupCategory::Other:
        return { QStringLiteral("other"), localized(u"backup.category.other"), DesignTokens::storageOther(), bytes };
    }
    // Reached only by a value outside the enumerators above, which is then drawn as "other".
    return { QStringLiteral("other"), localized(u"backup.category.other"), DesignTokens::storageOther(), bytes };
}

double sum(const QList<double> &values)
{
    double total = 0;
    for (double value : values)
        total += value;
    return total;
}

// The pinning loop both fits share: tiles whose proportional part of what is
// left falls below their minimum are pinned at it until none is newly
// squeezed.
QList<double> pinSqueezed(
    const QList<double> &shares, double width, const std::function<double(qsizetype)> &minimum, bool evenWhenAllPinned)
{
    const qsizetype n = shares.size();
    QList<bool> pinned(n, false);
    double restShares = 0;
    double rest = width;
    // Pinning one tile narrows the rest, which can squeeze another, so the sums are taken afresh
    // each pass. Shares 0.6, 0.25, 0.15 in 100 with minimum 24: the third is pinned, the second
    // drops from 25 to 22.4 and is pinned too, giving 52, 24, 24. Each further pass pins at least
    // one more tile, so the loop ends.
    for (;;) {
        restShares = 0;
        rest = width;
        qsizetype pinnedCount = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (pinned[i]) {
                rest -= minimum(i);
                ++pinnedCount;
            } else {
                restShares += shares[i];
            }
        }
        QList<qsizetype> squeezed;
        for (qsizetype i = 0; i < n; ++i) {
            if (!pinned[i] && (restShares <= 0 || rest * shares[i] / restShares < minimum(i)))
                squeezed.append(i);
        }
        // Must come before the break, since nothing is squeezed once all are pinned. Two zero
        // shares in 100 with minimum 20 become 50 and 50, not 20 and 20.
        if (evenWhenAllPinned && pinnedCount == n)
            return QList<double>(n, width / double(n));
        if (squeezed.isEmpty())
            break;
        for (qsizetype i : squeezed)
            pinned[i] = true;
    }
    // restShares is 0 when every tile is pinned; the floor keeps the divisor positive.
    const double divisor = std::max(restShares, std::numeric_limits<double>::min());
    QList<double> widths;
    for (qsizetype i = 0; i < n; ++i)
        widths.append(pinned[i] ? minimum(i) : rest * shares[i] / divisor);
    return widths;
}

// Both lists must be equally long. Half a point is forgiven: for a minimum of 40, 39.5 passes and
// 39.4 does not.
bool holdsMinimums(const QList<double> &widths, const QList<double> &minimums)
{
    for (qsizetype i = 0; i < widths.size(); ++i) {
        if (widths[i] < minimums[i] - 0.5)
            return false;
    }
    return true;
}

// Per-tile minimums can make a small share with a long title wider than a larger share; this
// detects it. Equal shares are not compared.
bool keepsShareOrder(const QList<double> &widths, const QList<double> &shares)
{
    for (qsizetype a = 0; a < shares.size(); ++a) {
        for (qsizetype b = 0; b < shares.size(); ++b) {
            if (shares[a] > shares[b] && widths[a] < widths[b] - 0.5)
                return false;
        }
    }
    return true;
}

} // namespace

QList<Segment> segments(const std::optional<BackupBreakdown> &breakdown)
{
    QList<Segment> result;
    if (!breakdown)
        return result;
    for (const auto &[category, bytes] : breakdown->segments())
        result.append(categorySegment(category, bytes));
    return result;
}

QList<Segment> positiveSegments(const QList<Segment> &segments)
{
    QList<Segment> kept;
    for (const Segment &segment : segments) {
        if (segment.bytes > 0)
            kept.append(segment);
    }
    return kept;
}

std::optional<QList<double>> fitUniformMinimum(const QList<double> &shares, double width, double minimum)
{
    // An exact fit counts: three tiles of 40 fit in 120.
    if (minimum * double(shares.size()) > width)
        return std::nullopt;
    // One minimum for all keeps larger shares at least as wide as smaller ones, so the caller
    // checks no order here.
    return pinSqueezed(
        shares, width, [minimum](qsizetype) { return minimum; }, true);
}

std::optional<QList<double>> fitPerTileMinimums(
    const QList<double> &shares, const QList<double> &minimums, double width)
{
    if (sum(minimums) > width)
        return std::nullopt;
    return pinSqueezed(
        shares, width, [&minimums](qsizetype i) { return minimums[i]; }, false);
}

QList<double> tileWidths(const QList<double> &shares, const QList<QList<double>> &candidates, double width)
{
    QList<double> fallback;
    for (double share : shares)
        fallback.append(std::max(width * share, 6.0));
    for (const QList<double> &minimums : candidates) {
        if (minimums.size() != shares.size())
            continue;
        // The largest minimum among the tiles whose proportional width is too narrow; it stays
        // empty when all labels of this list fit as they are.
        std::optional<double> neediest;
        double largest = 0;
        for (qsizetype i = 0; i < shares.size(); ++i) {
            largest = std::max(largest, minimums[i]);
            if (width * shares[i] < minimums[i])
                neediest = std::max(neediest.value_or(minimums[i]), minimums[i]);
        }
        if (!neediest)
            return fallback;
        // The smaller pin is tried first as it distorts the proportions least, but it can push
        // another tile below its own minimum. Shares 0.5, 0.4, 0.1 in 200 with minimums 60, 78,
        // 40: pinning at 40 leaves the second 71.1, and 78 for all needs 234. The per-tile fit
        // below then gives 82, 78, 40.
        for (double uniform : { *neediest, largest }) {
            if (const auto widths = fitUniformMinimum(shares, width, uniform);
                widths && holdsMinimums(*widths, minimums))
                return *widths;
        }
        if (const auto widths = fitPerTileMinimums(shares, minimums, width); widths && keepsShareOrder(*widths, shares))
            return *widths;
    }
    return fallback;
}

Measure fontMeasure()
{
    return [metrics = QFontMetricsF(DesignTokens::bodyMediumFont())](
               const QString &text) { return metrics.horizontalAdvance(text); };
}

QList<Tile> layoutTiles(const QList<Segment> &segments, double offeredWidth, const Measure &measure)
{
    QList<Tile> tiles;
    if (segments.isEmpty())
        return tiles;
    // Only the gaps between tiles are taken off: three tiles in 306 share 300.
    const double width = offeredWidth - tileSpacing * double(segments.size() - 1);
    qint64 total = 0;
    for (const Segment &segment : segments)
        total += segment.bytes;
    // Keeps the division below defined when all sizes are 0.
    total = std::max<qint64>(total, 1);
    QList<double> shares;
    QList<double> full;
    QList<double> compact;
    for (const Segment &segment : segments) {
        Tile tile;
        tile.segment = segment;
        tile.sizeText = BackupTexts::sizeText(segment.bytes);
        tile.toolTip = segment.title + QLatin1Char(' ') + tile.sizeText;
        const double sizeWidth = std::ceil(measure(tile.sizeText));
        // With a title 50 wide and a size 40 wide, full is 128 and compact 72; the label checks
        // below then switch at 120 and 64.
        full.append(std::ceil(measure(segment.title)) + 6 + sizeWidth + 24 + 8);
        compact.append(sizeWidth + 24 + 8);
        shares.append(double(segment.bytes) / double(total));
        tiles.append(tile);
    }
    const QList<double> widths = tileWidths(shares, { full, compact }, width);
    // Each tile is judged by its own final width, so one bar can mix full and compact labels
    // whichever list gave the fit.
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        tiles[i].width = widths[i];
        // The label fits without the 8 pt of slack the widths were given.
        if (widths[i] >= full[i] - 8)
            tiles[i].label = Label::Full;
        else if (widths[i] >= compact[i] - 8)
            tiles[i].label = Label::Compact;
    }
    return tiles;
}

} // namespace Qivo::BackupBreakdownLayout
