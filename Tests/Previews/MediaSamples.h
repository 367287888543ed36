// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

// Small media files made on the spot for the preview tests: pictures with an
// EXIF orientation, movies and sounds encoded with the FFmpeg libraries the
// application reads them with, and a PDF document.
namespace QivoTest::MediaSamples {

// A JPEG whose left half is red and right half blue, carrying an EXIF
// orientation (1–8) when one is given.
bool writeJpeg(const QString &path, QSize size, int orientation = 0);

struct Movie
{
    QSize size { 64, 48 };
    int framesPerSecond = 30;
    int frames = 30;
    int rotation = 0; // degrees the player turns it clockwise
    bool withVideo = true;
    double audioSeconds = 0; // 0: no sound track
    const char *format = nullptr; // the container, by default from the name
};

// Frames whose top half is red and bottom half blue; sound as 8 kHz PCM.
bool writeMovie(const QString &path, const Movie &movie);

// A minimal uncompressed DNG: a 16-bit RGGB mosaic whose left half is red
// and right half blue. With `claimed`, its header says that size while its
// pixels stay those of `size`: a sensor's size a reader must not trust.
bool writeDng(const QString &path, QSize size, QSize claimed = {});

// A PDF document of the given number of A4 pages.
bool writePdf(const QString &path, int pages);

} // namespace QivoTest::MediaSamples
