// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaRowLayout.h"

#include <algorithm>
#include <cmath>

namespace Qivo::MediaRowLayout {

namespace {

double normalized(double ratio)
{
    return std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
}

} // namespace

QList<Row> justifiedRows(const QList<double> &aspectRatios, double width, double targetHeight, double spacing)
{
    // Written so that a NaN fails each test, as it fails every comparison.
    if (!(width > 0) || std::isinf(width) || !(targetHeight > 0) || aspectRatios.isEmpty())
        return {};

    QList<double> ratios;
    ratios.reserve(aspectRatios.size());
    for (double ratio : aspectRatios)
        ratios.append(normalized(ratio));

    const int n = int(ratios.size());
    QList<Row> rows;
    int start = 0;
    while (start < n) {
        double sum = ratios[start];
        int count = 1;
        bool last = start == n - 1;
        while (!last) {
            const int next = start + count;
            const double current = (width - spacing * (count - 1)) / sum;
            const double withNext = (width - spacing * count) / (sum + ratios[next]);
            if (!(withNext > 0) || current <= targetHeight
                || (withNext < targetHeight && std::abs(current - targetHeight) < std::abs(withNext - targetHeight)))
                break;
            sum += ratios[next];
            ++count;
            if (next == n - 1)
                last = true;
        }
        double height = (width - spacing * (count - 1)) / sum;
        if (last)
            height = std::min(height, targetHeight);
        Row row;
        row.lower = start;
        row.upper = start + count;
        row.height = height;
        row.widths.reserve(count);
        for (int i = start; i < start + count; ++i)
            row.widths.append(height * ratios[i]);
        rows.append(std::move(row));
        start += count;
    }
    // At its size: the rows are held for as long as the list is shown, and
    // a list grown by appends keeps up to as much again spare.
    rows.squeeze();
    return rows;
}

} // namespace Qivo::MediaRowLayout
