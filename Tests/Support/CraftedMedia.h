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

// A real JPEG of any size that costs little to make: one grey component,
// every 8x8 block of one flat value (two bits of entropy data a block, with
// Huffman tables of one code each), so a picture of 100 megapixels takes a
// few hundred kilobytes and decodes to mid grey. `frame` is the SOF marker
// (0xC0 baseline, 0xC2 progressive); `components` above 1 makes a frame of
// that many components whose first (and only) scan carries one, as a
// picture of several scans begins.
inline QByteArray flatJpeg(QSize size, quint8 frame = 0xC0, int components = 1)
{
    QByteArray out("\xFF\xD8", 2);
    const auto segment = [&out](quint8 marker, const QByteArray &body) {
        out += char(0xFF);
        out += char(marker);
        char length[2];
        qToBigEndian<quint16>(quint16(body.size() + 2), length);
        out += QByteArray(length, 2) + body;
    };
    segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray sof(1, char(8));
    char side[2];
    qToBigEndian<quint16>(quint16(size.height()), side);
    sof += QByteArray(side, 2);
    qToBigEndian<quint16>(quint16(size.width()), side);
    sof += QByteArray(side, 2);
    sof += char(components);
    for (int c = 0; c < components; ++c)
        sof += QByteArray() + char(c + 1) + char(0x11) + char(0);
    segment(frame, sof);
    QByteArray oneCode(16, '\0');
    oneCode[0] = 1;
    segment(0xC4, QByteArray(1, char(0x00)) + oneCode + QByteArray(1, '\0'));
    segment(0xC4, QByteArray(1, char(0x10)) + oneCode + QByteArray(1, '\0'));
    segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);
    QByteArray data((blocks * 2 + 7) / 8, '\0');
    if (const int used = int(blocks * 2 % 8))
        data[data.size() - 1] = char(0xFF >> used); // the last byte padded with ones
    return out + data + QByteArray("\xFF\xD9", 2);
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
