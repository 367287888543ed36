// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <optional>

namespace Qivo::Imaging {

// The lowest bit rate a movie or sound file is believed to have: a byte a
// second. A still held for minutes in a movie of a few kilobytes is still a
// movie, but no file holds a second for nothing.
inline constexpr double lowestBitsPerSecond = 8.0;

// A duration a container claims, when it is plausible: finite, not negative,
// and no longer than the file's bytes would last at the lowest bit rate
// (a header that says 4294967295 seconds, 136 years, for a file of less than
// 4 GB is no movie's length). None otherwise: the duration is then unknown. A file
// whose size is unknown (0 or less) keeps any finite duration.
std::optional<double> plausibleDuration(double seconds, qint64 fileBytes);

} // namespace Qivo::Imaging
