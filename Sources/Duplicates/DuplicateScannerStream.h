// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateThumbnailStream.h"

namespace Qivo {

class MediaScanner;

// The duplicate scan's thumbnails from the media scanner: its thumbnail
// stream (each phone request bounded, a locked phone asked again, nothing
// stored) as a DuplicateThumbnailStream. A cancelled stream delivers nothing
// more, not even its end, although the scanner still lets the requests under
// way run out. The scanner must outlive the streams it opens; a scanner that
// is gone ends a new stream at once, answering nothing.
DuplicateThumbnailStream scannerThumbnailStream(MediaScanner &scanner);

} // namespace Qivo
