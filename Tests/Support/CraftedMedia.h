// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSize>
#include <QtEndian>

// Real media files changed to claim what a damaged or hostile one may: the
// decoders size themselves by these headers before they read the data.

namespace QivoTest {

// A QuickTime or MP4 movie whose every header (the movie's, each track's
// and each track's media) claims `seconds` at a time scale of one: what a
// damaged or hostile container may say. The frames stay as they are.
inline QByteArray claimingDuration(QByteArray movie, quint32 seconds)
{
    const auto put = [](char *at, bool wide, quint32 value) {
        if (wide)
            qToBigEndian<quint64>(value, at);
        else
            qToBigEndian<quint32>(value, at);
    };
    // Version and flags, then the creation and change times (8 or 16 bytes).
    for (const char *box : { "mvhd", "mdhd" }) {
        for (qsizetype at = movie.indexOf(box); at >= 0; at = movie.indexOf(box, at + 4)) {
            char *fields = movie.data() + at + 4;
            const bool wide = fields[0] == 1;
            char *scale = fields + 4 + (wide ? 16 : 8);
            qToBigEndian<quint32>(1, scale);
            put(scale + 4, wide, seconds);
        }
    }
    // The track's duration follows its id and four reserved bytes.
    for (qsizetype at = movie.indexOf("tkhd"); at >= 0; at = movie.indexOf("tkhd", at + 4)) {
        char *fields = movie.data() + at + 4;
        const bool wide = fields[0] == 1;
        put(fields + 4 + (wide ? 16 : 8) + 8, wide, seconds);
    }
    return movie;
}

// A JPEG whose frame header (the last SOF0: the main picture's, after any
// EXIF thumbnail's own) claims `size`; empty when it has none.
inline QByteArray jpegClaimingSize(QByteArray jpeg, QSize size)
{
    const qsizetype frame = jpeg.lastIndexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    qToBigEndian<quint16>(quint16(size.height()), jpeg.data() + frame + 5);
    qToBigEndian<quint16>(quint16(size.width()), jpeg.data() + frame + 7);
    return jpeg;
}

// A HEIF file whose image extents ("ispe") of `width` pixels claim `size`:
// the primary image's, when its thumbnail item is of another width.
inline QByteArray heifClaimingSize(QByteArray heif, quint32 width, QSize size)
{
    for (qsizetype at = heif.indexOf("ispe"); at >= 0; at = heif.indexOf("ispe", at + 4)) {
        if (qFromBigEndian<quint32>(heif.constData() + at + 8) != width)
            continue;
        qToBigEndian<quint32>(quint32(size.width()), heif.data() + at + 8);
        qToBigEndian<quint32>(quint32(size.height()), heif.data() + at + 12);
    }
    return heif;
}

} // namespace QivoTest
