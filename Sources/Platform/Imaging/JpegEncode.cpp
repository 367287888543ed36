// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/JpegEncode.h"

#include <QBuffer>
#include <QImageWriter>

namespace Qivo {

std::optional<QByteArray> jpegThumbnailData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(96);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

} // namespace Qivo
