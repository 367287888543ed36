#pragma once

#include <QByteArray>
#include <QtEndian>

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

} // namespace QivoTest
