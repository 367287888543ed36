// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>

#include <optional>

namespace VirtualPhone {

// Real encoded media for the camera roll, made with the libraries' own
// encoders (libheif with its HEVC encoder, libavcodec and libavformat), so a
// decoder on the computer can draw them.

// An HEIC picture: the image item, a thumbnail item of at most
// `thumbnailSize` on its longest side (none for 0), and an Exif item holding
// `exifTiff` (a TIFF block). Empty when the encoder is missing.
QByteArray heicPicture(const QImage &image, const QByteArray &exifTiff, int thumbnailSize);

enum class MovieCodec { H264, Hevc };

struct MovieOptions
{
    QSize size { 64, 48 };
    int frames = 6;
    int framesPerSecond = 2;
    MovieCodec codec = MovieCodec::H264;
    int rotation = 0; // clockwise degrees a player turns the frames: 0, 90, 180, 270
    QDateTime creation; // the movie header's creation time
    quint32 argb = 0xff3060a0; // the frames' colour; each frame carries a bar further right
    QImage picture; // when set, every frame is it (scaled to `size`), in place of the colour and bar
};

// A QuickTime movie (.MOV) with one video track. Empty when the encoder is missing.
QByteArray encodedMovie(const MovieOptions &options);

} // namespace VirtualPhone
