// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Qivo::PictureDecoder {

struct Picture
{
    QImage image; // upright; null when the file is no picture this system reads
    QSize fullSize; // the picture's own size, upright; empty when unknown
    int orientation = 1; // the EXIF orientation that was applied

    // The size as stored, before the orientation turned it.
    QSize storedSize() const { return orientation >= 5 && orientation <= 8 ? fullSize.transposed() : fullSize; }
};

// The one door through which the previews decode a picture file: JPEG, PNG
// and HEIF through the shared decoder, DNG through LibRaw, the other formats
// (GIF, WebP, BMP, TIFF) through Qt's readers. Upright, scaled down (never
// up) to at most `maxLongSide` pixels on the longer side (0: full size).
// `allowEmbedded` lets a large enough embedded thumbnail stand in for the
// picture. Blocking; any thread.
Picture decode(const QString &path, int maxLongSide, bool allowEmbedded = true);

// The picture's size as shown (upright), cheaply: from the header where the
// format allows, else from a small decode. None when it is no picture.
std::optional<QSize> shownSize(const QString &path);

} // namespace Qivo::PictureDecoder
