// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

namespace Qivo::MediaRowLayout {

// One justified row: the items lower..upper-1 of the caller's list, each as
// wide as the row's height times its aspect ratio.
struct Row
{
    int lower = 0; // inclusive
    int upper = 0; // exclusive, never equal to lower
    QList<double> widths; // one per item, in order
    double height = 0;

    int count() const { return upper - lower; }
    bool operator==(const Row &) const = default;
};

// Lays out items of the given aspect ratios (width / height) into rows of
// one height each that fill `width` exactly, but for the last row, which is
// never taller than `targetHeight`. A row takes items while its height stays
// above the target; the item that brings it to or below the target joins
// when that height lies at least as close to the target. Ratios that are not
// finite and positive count as 1 (a square). No rows for a width that is not
// positive and finite, a target height that is not positive, or no items.
QList<Row> justifiedRows(const QList<double> &aspectRatios, double width, double targetHeight, double spacing);

} // namespace Qivo::MediaRowLayout
