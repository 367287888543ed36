// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/MovieDuration.h"

#include <cmath>

namespace Qivo::Imaging {

// Filters a claimed duration against a limit that grows with file size: 1000 bytes allow up to
// 1000 seconds, that value included.
std::optional<double> plausibleDuration(double seconds, qint64 fileBytes)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    if (fileBytes > 0 && seconds > double(fileBytes) * 8.0 / lowestBitsPerSecond)
        return std::nullopt;
    return seconds;
}

} // namespace Qivo::Imaging
