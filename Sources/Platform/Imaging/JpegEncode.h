// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace Qivo {

// The one encoding of the phone's thumbnails, whoever makes them (the camera
// layer from the phone's files, the scanner's catalogue helpers): JPEG at
// quality 96, so that a thumbnail looks the same whichever path made it.
// None for a null image or when the encoder fails.
std::optional<QByteArray> jpegThumbnailData(const QImage &image);

} // namespace Qivo
