// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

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

// How much a file's reads ask for: the first read, and the least a later
// read of bytes the header points to asks (each later one asks twice the
// last). A read costs the phone as much as a few kilobytes cost the link, so
// each is sized to hold what the format's usual layout puts there.
struct ReadPlan
{
    qint64 first = 1024;
    qint64 followUp = 1024;

    bool operator==(const ReadPlan &) const = default;
};

// The plan for a file of this name, by its extension (the default plan for
// a name of no known kind).
ReadPlan readPlanFor(QStringView name);

// What reading a file's facts cost.
struct FactsReading
{
    int reads = 0; // ranged reads, the first among them
    qint64 bytes = 0; // bytes asked for
    qint64 needed = 0; // the bytes the parse looked at: what a reader that knew where they lie would read
    // Where they lie: each stretch's offset and length, in order, stretches
    // that touch as one.
    std::vector<std::pair<qint64, qint64>> neededAt;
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
// `plan` sizes the reads; whatever it says, no read asks past `fileSize` or
// the bounds above, and a file whose header does not follow its usual layout
// gives the same facts in more reads.
// `localZone` is used for an EXIF date without its offset.
MediaFacts readMediaFacts(const RangedRead &read, qint64 fileSize, const QTimeZone &localZone,
    FactsReading *reading = nullptr, ReadPlan plan = {});

// The EXIF (TIFF) block's date, offset and orientation.
MediaFacts parseExif(const QByteArray &tiff, const QTimeZone &localZone);

} // namespace Qivo::Camera
