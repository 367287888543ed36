// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/ImageSource.h"

#include <QImage>
#include <QSize>

#include <chrono>
#include <memory>

namespace Qivo::Imaging {

struct VideoInfo
{
    std::chrono::milliseconds duration { 0 };
    int rotation = 0; // clockwise degrees the frames are turned when shown: 0, 90, 180 or 270
    QSize size; // a frame as shown, rotation applied
};

// One movie (QuickTime, MP4) opened for its facts and frames, read through
// the source's ranged reads (FFmpeg over our own I/O: an AFC file is never
// copied first). Frames come one at a time, scaled and upright. One thread
// at a time; separate decoders run independently.
class VideoDecoder
{
public:
    // Null when the data is no movie with a video track the decoders know;
    // `why` then says what failed.
    static std::unique_ptr<VideoDecoder> open(const ImageSource &source, QString *why = nullptr);
    ~VideoDecoder();

    const VideoInfo &info() const;
    // The first frame shown at or after `position` (the last one when it lies
    // past the end), at most maxPixelSize on its longest side (0: full
    // size). Null when no frame decodes.
    QImage frameAt(std::chrono::milliseconds position, int maxPixelSize);
    // The frame after the one given last (the first one at the start). Null
    // at the end or when it does not decode.
    QImage nextFrame(int maxPixelSize);

    struct Impl;

private:
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace Qivo::Imaging
