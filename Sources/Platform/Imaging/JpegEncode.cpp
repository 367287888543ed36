// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/JpegEncode.h"

#include "Platform/Imaging/PictureReader.h"

namespace Qivo {

// Fixes the quality here and leaves null images and encoder failures to jpegData.
std::optional<QByteArray> jpegThumbnailData(const QImage &image)
{
    return Imaging::jpegData(image, 96);
}

} // namespace Qivo
