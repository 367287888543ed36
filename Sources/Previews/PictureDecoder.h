#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Qivo::PictureDecoder {

// The one door through which the previews decode a picture file: its
// orientation applied, scaled down (never up) so that its longer side is at
// most `maxLongSide` pixels (0: full size), decoded at once. A null image
// when the file is no picture this system can read. Blocking; any thread.
QImage decode(const QString &path, int maxLongSide);

// The picture's pixel size as stored (before orientation), from its header
// alone; none when the file is no picture or its header has no size.
std::optional<QSize> storedSize(const QString &path);

// The picture's size as shown: width and height swapped for the EXIF
// orientations that turn it a quarter (5–8).
std::optional<QSize> shownSize(const QString &path);

} // namespace Qivo::PictureDecoder
