// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/ImageSource.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/MediaEncoders.h"

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <memory>

namespace Qivo::Imaging::Samples {

inline constexpr quint32 blue = 0xff2050c0;

// A picture with detail, so it does not compress to almost nothing, and a
// white stripe on its top rows to tell its orientation.
inline QImage texturedPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28);
            image.setPixel(x, y, y < height / 8 ? 0xffffffff : qRgb(0x20 + noise, 0x50 + noise, 0xc0 + noise));
        }
    return image;
}

inline QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A source over bytes that counts what was read.
struct CountingSource
{
    std::shared_ptr<std::atomic<qint64>> bytesRead = std::make_shared<std::atomic<qint64>>(0);
    ImageSource source;

    explicit CountingSource(const QByteArray &bytes)
    {
        auto counter = bytesRead;
        source = ImageSource::fromReader(
            [bytes, counter](qint64 offset, qint64 length) {
                const QByteArray part = bytes.mid(offset, length);
                *counter += part.size();
                return part;
            },
            bytes.size());
    }
};

} // namespace Qivo::Imaging::Samples
