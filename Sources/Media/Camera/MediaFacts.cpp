// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/MediaFacts.h"

#include <QTimeZone>
#include <QtEndian>

namespace Qivo::Camera {

namespace {

constexpr qint64 headerWindow = 128 * 1024;
// Seconds from 1904-01-01 (QuickTime's epoch) to 1970-01-01.
constexpr qint64 quickTimeEpochOffset = 2082844800;
constexpr int deepestAtom = 4;

struct Tiff
{
    const QByteArray &bytes;
    bool bigEndian = false;

    bool has(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= bytes.size(); }
    quint16 u16(qint64 at) const
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 u32(qint64 at) const
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
};

struct IfdEntry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    qint64 valueAt = 0; // where the value lies (inline or at its offset)
};

QList<IfdEntry> readIfd(const Tiff &tiff, qint64 at)
{
    QList<IfdEntry> entries;
    if (!tiff.has(at, 2))
        return entries;
    const int count = tiff.u16(at);
    for (int i = 0; i < count; ++i) {
        const qint64 entry = at + 2 + qint64(i) * 12;
        if (!tiff.has(entry, 12))
            break;
        IfdEntry e { tiff.u16(entry), tiff.u16(entry + 2), tiff.u32(entry + 4), entry + 8 };
        static const int sizes[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 };
        const qint64 unit = e.type < std::size(sizes) ? sizes[e.type] : 0;
        if (unit * qint64(e.count) > 4)
            e.valueAt = tiff.u32(entry + 8);
        entries.append(e);
    }
    return entries;
}

std::optional<QString> asciiValue(const Tiff &tiff, const IfdEntry &entry)
{
    if (entry.type != 2 || entry.count == 0 || entry.count > 64 || !tiff.has(entry.valueAt, entry.count))
        return std::nullopt;
    QByteArray text = tiff.bytes.mid(entry.valueAt, entry.count);
    if (const auto nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    return QString::fromLatin1(text);
}

std::optional<QDateTime> exifDate(const QString &text, const std::optional<QString> &offset, const QTimeZone &zone)
{
    const QDateTime local = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!local.isValid())
        return std::nullopt;
    if (offset && offset->size() == 6 && (offset->at(0) == u'+' || offset->at(0) == u'-') && offset->at(3) == u':') {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = offset->mid(1, 2).toInt(&hoursOk);
        const int minutes = offset->mid(4, 2).toInt(&minutesOk);
        if (hoursOk && minutesOk && hours <= 14 && minutes < 60) {
            const int seconds = (hours * 3600 + minutes * 60) * (offset->at(0) == u'-' ? -1 : 1);
            return QDateTime(local.date(), local.time(), QTimeZone(seconds)).toUTC();
        }
    }
    return QDateTime(local.date(), local.time(), zone).toUTC();
}

quint32 beU32(const QByteArray &bytes, qint64 at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

quint16 beU16(const QByteArray &bytes, qint64 at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

MediaFacts jpegFacts(const QByteArray &head, const QTimeZone &zone)
{
    MediaFacts facts;
    qint64 at = 2;
    while (at + 4 <= head.size()) {
        if (uchar(head[at]) != 0xFF)
            break;
        const uchar marker = uchar(head[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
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
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && body + 5 <= head.size()) {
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
        if (size < headerSize || size > end - at)
            return std::nullopt;
        if (type == "moov" && depth < deepestAtom)
            return movieCreation(read, at + headerSize, at + size, depth + 1);
        if (type == "mvhd") {
            const QByteArray body = read(at + headerSize, 12);
            if (body.size() < 8)
                return std::nullopt;
            qint64 seconds = 0;
            if (body[0] == 1 && body.size() >= 12)
                seconds = qint64(qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(body.constData() + 4)));
            else
                seconds = beU32(body, 4);
            if (seconds <= quickTimeEpochOffset)
                return std::nullopt;
            return QDateTime::fromSecsSinceEpoch(seconds - quickTimeEpochOffset, Qt::UTC);
        }
        at += size;
    }
    return std::nullopt;
}

} // namespace

MediaFacts parseExif(const QByteArray &bytes, const QTimeZone &localZone)
{
    MediaFacts facts;
    Tiff tiff { bytes };
    if (!tiff.has(0, 8))
        return facts;
    if (bytes.startsWith("MM\0*"))
        tiff.bigEndian = true;
    else if (!bytes.startsWith(QByteArray("II*\0", 4)))
        return facts;
    const QList<IfdEntry> first = readIfd(tiff, tiff.u32(4));
    std::optional<QString> date;
    std::optional<QString> offset;
    std::optional<QString> plainDate;
    for (const IfdEntry &entry : first) {
        if (entry.tag == 0x0112 && entry.type == 3 && tiff.has(entry.valueAt, 2)) {
            const int value = tiff.u16(entry.valueAt);
            facts.orientation = value >= 1 && value <= 8 ? value : 0;
        } else if (entry.tag == 0x0132) {
            plainDate = asciiValue(tiff, entry);
        } else if (entry.tag == 0x8769 && entry.type == 4 && tiff.has(entry.valueAt, 4)) {
            for (const IfdEntry &exif : readIfd(tiff, tiff.u32(entry.valueAt))) {
                if (exif.tag == 0x9003)
                    date = asciiValue(tiff, exif);
                else if (exif.tag == 0x9011)
                    offset = asciiValue(tiff, exif);
            }
        }
    }
    if (date)
        facts.captureDate = exifDate(*date, offset, localZone);
    else if (plainDate)
        facts.captureDate = exifDate(*plainDate, std::nullopt, localZone);
    return facts;
}

MediaFacts readMediaFacts(const RangedRead &read, qint64 fileSize, const QTimeZone &localZone)
{
    const QByteArray head = read(0, std::min(fileSize, headerWindow));
    if (head.startsWith("\xFF\xD8"))
        return jpegFacts(head, localZone);
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return pngFacts(head);
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "heim" || brand == "avif")
            return heifFacts(head, localZone);
        MediaFacts facts;
        facts.captureDate = movieCreation(read, 0, fileSize, 0);
        return facts;
    }
    if (head.size() >= 8 && (head.mid(4, 4) == "moov" || head.mid(4, 4) == "mdat" || head.mid(4, 4) == "wide")) {
        MediaFacts facts;
        facts.captureDate = movieCreation(read, 0, fileSize, 0);
        return facts;
    }
    return {};
}

} // namespace Qivo::Camera
