// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <optional>

namespace Qivo::Camera {

// What a media file's own header says about it.
struct MediaFacts
{
    std::optional<QDateTime> captureDate;
    int width = 0;
    int height = 0;
    int orientation = 0; // EXIF orientation 1–8, 0 when unknown

    bool operator==(const MediaFacts &) const = default;
};

// Reads `length` bytes at `offset` of the file; fewer (or none) near its end
// or on failure.
using RangedRead = std::function<QByteArray(qint64 offset, qint64 length)>;

// What reading a file's facts cost.
struct FactsReading
{
    int reads = 0; // ranged reads, the first among them
    qint64 bytes = 0; // bytes asked for
    qint64 needed = 0; // the bytes the parse looked at: what a reader that knew where they lie would read
};

// Facts from the first bytes of a file, by its kind: JPEG (EXIF date with its
// offset, orientation, frame size), PNG (size), HEIC (image size; EXIF when
// it lies near the start), QuickTime and MP4 (the movie's creation time).
// Every length and offset in the file is checked against what was read: a
// damaged or hostile file yields fewer facts, never a read out of bounds.
// The file is read by ranges: a small first read, then only the bytes the
// header points to beyond it (the segments after a JPEG's thumbnail, an
// HEIC's Exif item, a movie atom after its media data), a few reads and
// 256 KiB at most, so a file whose lengths point far costs bounded reads.
// `localZone` is used for an EXIF date without its offset.
MediaFacts readMediaFacts(
    const RangedRead &read, qint64 fileSize, const QTimeZone &localZone, FactsReading *reading = nullptr);

// The EXIF (TIFF) block's date, offset and orientation.
MediaFacts parseExif(const QByteArray &tiff, const QTimeZone &localZone);

} // namespace Qivo::Camera
