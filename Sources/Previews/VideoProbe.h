// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace Qivo::VideoProbe {

// What a movie or sound file's container says about it.
struct Facts
{
    bool hasVideo = false;
    bool hasAudio = false;
    QSize naturalSize; // of the first video track, as stored
    int rotation = 0; // quarter turns of its display matrix, in degrees 0, 90, 180, 270
    std::optional<double> duration; // seconds; none when the container does not say

    // The natural size turned as the track is shown.
    QSize shownSize() const { return rotation % 180 != 0 ? naturalSize.transposed() : naturalSize; }
};

// None when the file cannot be opened as a media container. Blocking.
std::optional<Facts> probe(const QString &path);

// The first video track's frame at `seconds` (the last frame before it when
// the movie ends sooner), turned as shown and scaled down to fit `bound`.
// Null when no frame can be decoded. Blocking.
QImage frameAt(const QString &path, double seconds, QSize bound);

} // namespace Qivo::VideoProbe
