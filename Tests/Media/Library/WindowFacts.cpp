// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFacts.h"

#include <QTimeZone>
#include <QtEndian>

namespace QivoTest {

using namespace Qivo::Camera;

namespace {

// Caps the prefix fetched for every format. JPEG, PNG and HEIF facts come from these 131072 bytes
// alone, so metadata lying beyond them goes unseen; movies are walked through further reads.
constexpr qint64 headerWindow = 128 * 1024;
// Seconds from the QuickTime epoch, 1904-01-01, to the Unix epoch, 1970-01-01, both UTC.
constexpr qint64 quickTimeEpochOffset = 2082844800;
constexpr int deepestAtom = 4;

// Does no bounds check: the caller must have made sure that `at + 4` bytes exist.
quint32 beU32(const QByteArray &bytes, qint64 at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

quint16 beU16(const QByteArray &bytes, qint64 at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// Steps from marker to marker after the two-byte start marker, until a frame header, the scan
// data, a malformed segment or the end of `head`. Facts gathered before stopping are kept.
MediaFacts jpegFacts(const QByteArray &head, const QTimeZone &zone)
{
    MediaFacts facts;
    qint64 at = 2;
    while (at + 4 <= head.size()) {
        if (uchar(head[at]) != 0xFF)
            break;
        const uchar marker = uchar(head[at + 1]);
        // A marker may be preceded by extra 0xFF fill bytes, so move one byte and look again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers carry no length field; reading one would take the following bytes for a
        // size.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
        // The length counts its own two bytes, so less than 2 is malformed. With `at` = 2 and
        // length 16, the body starts at 6, holds 14 bytes, and the next marker is at 20.
        const qint64 length = beU16(head, at + 2);
        if (length < 2)
            break;
        const qint64 body = at + 4;
        const qint64 bodyLength = length - 2;
        if (marker == 0xE1 && body + 6 <= head.size() && head.mid(body, 6) == QByteArray("Exif\0\0", 6)) {
            const MediaFacts exif = parseExif(head.mid(body + 6, bodyLength - 6), zone);
            facts.captureDate = exif.captureDate;
            facts.orientation = exif.orientation;
        }
        // C4, C8 and CC lie within the frame header range but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && body + 5 <= head.size()) {
            // A precision byte comes first in the body, then height before width.
            facts.height = beU16(head, body + 1);
            facts.width = beU16(head, body + 3);
            break;
        }
        at = body + bodyLength;
    }
    return facts;
}

MediaFacts pngFacts(const QByteArray &head)
{
    MediaFacts facts;
    // The 8-byte signature and 4-byte chunk length put the type at 12, width at 16 and height at
    // 20.
    if (head.size() >= 24 && head.mid(12, 4) == "IHDR") {
        facts.width = int(std::min<quint32>(beU32(head, 16), INT32_MAX));
        facts.height = int(std::min<quint32>(beU32(head, 20), INT32_MAX));
    }
    return facts;
}

MediaFacts heifFacts(const QByteArray &head, const QTimeZone &zone)
{
    MediaFacts facts;
    // The largest image extent is the primary image; thumbnails are smaller.
    for (qint64 at = head.indexOf("ispe"); at >= 0; at = head.indexOf("ispe", at + 4)) {
        if (at + 16 > head.size())
            break;
        // Four bytes of version and flags sit between the type and the width.
        const quint32 w = beU32(head, at + 8);
        const quint32 h = beU32(head, at + 12);
        if (qint64(w) * h > qint64(facts.width) * facts.height && w <= INT32_MAX && h <= INT32_MAX) {
            facts.width = int(w);
            facts.height = int(h);
        }
    }
    // The Exif item's data starts with "Exif\0\0" and a TIFF header; the
    // item's type in the item list is spelled the same, so the first match
    // whose TIFF header reads wins.
    const QByteArray marker("Exif\0\0", 6);
    for (qint64 at = head.indexOf(marker); at >= 0; at = head.indexOf(marker, at + 1)) {
        const QByteArray tiff = head.mid(at + 6);
        if (!tiff.startsWith("MM\0*") && !tiff.startsWith(QByteArray("II*\0", 4)))
            continue;
        const MediaFacts exif = parseExif(tiff, zone);
        facts.captureDate = exif.captureDate;
        facts.orientation = exif.orientation;
        break;
    }
    return facts;
}

// Walks the atoms from `start` to `end` for the movie header, reading only
// atom headers on the way, and returns its creation time.
std::optional<QDateTime> movieCreation(const RangedRead &read, qint64 start, qint64 end, int depth)
{
    qint64 at = start;
    while (at + 8 <= end) {
        const QByteArray header = read(at, 16);
        if (header.size() < 8)
            return std::nullopt;
        // A size of 1 means the real size is a 64-bit value after the type; 0 means the atom runs
        // to the end of the enclosing range.
        qint64 size = beU32(header, 0);
        const QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        if (size == 1) {
            if (header.size() < 16)
                return std::nullopt;
            size = qint64(qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(header.constData() + 8)));
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // Requiring at least the header's size keeps `at` advancing, and also rejects 64-bit sizes
        // that turned negative. Comparing with `end - at` avoids overflowing `at + size`.
        if (size < headerSize || size > end - at)
            return std::nullopt;
        // The first movie atom decides the result: its siblings are not tried if it has no usable
        // date.
        if (type == "moov" && depth < deepestAtom)
            return movieCreation(read, at + headerSize, at + size, depth + 1);
        if (type == "mvhd") {
            // Four bytes of version and flags, then the creation time: 64 bits wide in version 1,
            // otherwise 32.
            const QByteArray body = read(at + headerSize, 12);
            if (body.size() < 8)
                return std::nullopt;
            qint64 seconds = 0;
            if (body[0] == 1 && body.size() >= 12)
                seconds = qint64(qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(body.constData() + 4)));
            else
                seconds = beU32(body, 4);
            // An unset time of 0, like anything up to 1970, counts as no date. A stored 2082844801
            // gives 1970-01-01 00:00:01 UTC.
            if (seconds <= quickTimeEpochOffset)
                return std::nullopt;
            return QDateTime::fromSecsSinceEpoch(seconds - quickTimeEpochOffset, Qt::UTC);
        }
        at += size;
    }
    return std::nullopt;
}

} // namespace

// Picks a parser from the leading bytes, not from a file name. Unrecognised content yields default
// facts, and movies get only a capture date.
MediaFacts windowFacts(const RangedRead &read, qint64 fileSize, const QTimeZone &localZone)
{
    const QByteArray head = read(0, std::min(fileSize, headerWindow));
    if (head.startsWith("\xFF\xD8"))
        return jpegFacts(head, localZone);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return pngFacts(head);
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        // Only the major brand is checked; any brand not listed here is walked as a movie.
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "heim" || brand == "avif")
            return heifFacts(head, localZone);
        MediaFacts facts;
        // The range is the whole file, not the window, because the movie header may follow the
        // media data.
        facts.captureDate = movieCreation(read, 0, fileSize, 0);
        return facts;
    }
    // Older QuickTime files can lack `ftyp` and open directly with one of these atoms.
    if (head.size() >= 8 && (head.mid(4, 4) == "moov" || head.mid(4, 4) == "mdat" || head.mid(4, 4) == "wide")) {
        MediaFacts facts;
        facts.captureDate = movieCreation(read, 0, fileSize, 0);
        return facts;
    }
    return {};
}

} // namespace QivoTest
