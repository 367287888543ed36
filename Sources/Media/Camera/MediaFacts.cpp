// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/MediaFacts.h"

#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace Qivo::Camera {

namespace {

// What the parsers may look at of a picture's start: a JPEG's segments, a
// PNG's header and an HEIF's boxes within it, as far as the first 128 KiB.
constexpr qint64 headerWindow = 128 * 1024;
// The reads of each kind, as a phone's camera lays its files out. A
// JPEG's Exif directories and dates lie in its first KiB, its frame header
// after the Exif thumbnail, behind the colour profile and the quantisation
// tables (a KiB from the segment after the Exif one). An HEIC's meta box,
// with the image extents and the Exif item's location, fills its first 3 to
// 4 KB (a grid of 48 tiles); the Exif item lies where the box says, and its
// length is known, so what follows asks for no more. A movie's first atoms,
// with the movie header when it comes first, fit in 512 bytes; a movie
// header written after the media data is the first atom of the last one. A
// PNG's size is in its first 33 bytes. A file laid out otherwise costs a read
// more, never a fact.
constexpr ReadPlan jpegPlan { 1024, 1024 };
constexpr ReadPlan heifPlan { 4096, 64 };
constexpr ReadPlan moviePlan { 512, 128 };
constexpr ReadPlan pngPlan { 64, 1024 };
// Bounds on a file's reads, whatever its lengths and offsets say: a hostile
// or damaged header gives fewer facts, never a read of the whole file.
constexpr int followUpLimit = 6;
constexpr qint64 byteLimit = 2 * headerWindow;
// An HEIF item's bytes looked at.
constexpr qint64 itemWindow = headerWindow;
// Seconds from 1904-01-01 (QuickTime's epoch) to 1970-01-01.
constexpr qint64 quickTimeEpochOffset = 2082844800;
constexpr int deepestAtom = 4;

struct Range
{
    qint64 at = 0;
    qint64 length = 0;
    qint64 end() const { return at + length; }
};

// The bytes of a file read so far, in pieces. The parsers ask for ranges;
// one that lies before the file's end but was not read yet is noted as
// wanted and answered as missing, so a parse run again once it was read sees
// what a parse of the whole file's start would.
class Known
{
public:
    explicit Known(qint64 end)
        : m_end(std::max<qint64>(end, 0))
    {
    }
    qint64 end() const { return m_end; }
    void add(qint64 at, const QByteArray &bytes, qint64 asked)
    {
        // A read that ends short ends the file there.
        if (bytes.size() < asked)
            m_end = std::min(m_end, at + bytes.size());
        if (bytes.isEmpty())
            return;
        QByteArray merged = bytes;
        qint64 start = at;
        auto it = m_pieces.upper_bound(at);
        if (it != m_pieces.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second.size() >= at) {
                start = before->first;
                merged = before->second.left(at - start) + bytes;
                if (before->first + before->second.size() > at + bytes.size())
                    merged += before->second.mid(at + bytes.size() - start);
                it = m_pieces.erase(before);
            }
        }
        while (it != m_pieces.end() && it->first <= start + merged.size()) {
            if (it->first + it->second.size() > start + merged.size())
                merged += it->second.mid(start + merged.size() - it->first);
            it = m_pieces.erase(it);
        }
        m_pieces.emplace(start, std::move(merged));
    }
    bool has(qint64 at, qint64 length) const
    {
        if (at < 0 || length < 0 || at + length > m_end)
            return false;
        if (length == 0)
            return true;
        if (find(at, length)) {
            if (m_touched)
                m_touched->push_back({ at, length });
            return true;
        }
        m_wanted.push_back({ at, length });
        return false;
    }
    // After has().
    const uchar *data(qint64 at) const { return reinterpret_cast<const uchar *>(find(at, 1)); }
    QByteArray mid(qint64 at, qint64 length) const { return QByteArray(find(at, 1), length); }
    // The bytes `at` and after, at most `length`, as far as the end: as a
    // read of them would give.
    bool hasUpTo(qint64 at, qint64 length, QByteArray &bytes) const
    {
        const qint64 n = std::clamp<qint64>(m_end - at, 0, length);
        if (!has(at, n))
            return false;
        bytes = n > 0 ? mid(at, n) : QByteArray();
        return true;
    }
    // The first byte from `at` on, within `length`, that no piece holds.
    qint64 firstMissing(qint64 at, qint64 length) const
    {
        auto it = m_pieces.upper_bound(at);
        if (it != m_pieces.begin()) {
            --it;
            if (it->first + it->second.size() > at)
                at = std::min(at + length, it->first + it->second.size());
        }
        return at;
    }
    std::vector<Range> takeWanted() const { return std::exchange(m_wanted, {}); }
    void touchInto(std::vector<Range> *touched) const { m_touched = touched; }

private:
    const char *find(qint64 at, qint64 length) const
    {
        auto it = m_pieces.upper_bound(at);
        if (it == m_pieces.begin())
            return nullptr;
        --it;
        if (at + length > it->first + it->second.size())
            return nullptr;
        return it->second.constData() + (at - it->first);
    }

    qint64 m_end;
    std::map<qint64, QByteArray> m_pieces;
    mutable std::vector<Range> m_wanted;
    mutable std::vector<Range> *m_touched = nullptr;
};

// The TIFF block of an Exif segment or item: `limit` bytes from `base`.
struct Tiff
{
    const Known &bytes;
    qint64 base = 0;
    qint64 limit = 0;
    bool bigEndian = false;

    bool has(qint64 at, qint64 length) const
    {
        return at >= 0 && length >= 0 && at + length <= limit && bytes.has(base + at, length);
    }
    quint16 u16(qint64 at) const
    {
        const uchar *p = bytes.data(base + at);
        return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 u32(qint64 at) const
    {
        const uchar *p = bytes.data(base + at);
        return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
    bool startsWith(const QByteArray &prefix) const { return bytes.mid(base, prefix.size()) == prefix; }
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
    QByteArray text = tiff.bytes.mid(tiff.base + entry.valueAt, entry.count);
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

quint32 beU32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}

quint16 beU16(const uchar *p)
{
    return qFromBigEndian<quint16>(p);
}

MediaFacts exifFacts(const Tiff &tiff, const QTimeZone &localZone);

// The segments from SOI to the frame header; each length is taken as it
// stands, so a large segment (the Exif thumbnail) is stepped over, not read.
MediaFacts jpegFacts(const Known &file, const QTimeZone &zone)
{
    MediaFacts facts;
    const qint64 head = std::min(file.end(), headerWindow);
    qint64 at = 2;
    while (at + 4 <= head) {
        if (!file.has(at, 4) || file.data(at)[0] != 0xFF)
            break;
        const uchar marker = file.data(at)[1];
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
        const qint64 length = beU16(file.data(at + 2));
        if (length < 2)
            break;
        const qint64 body = at + 4;
        const qint64 bodyLength = length - 2;
        if (marker == 0xE1 && body + 6 <= head && file.has(body, 6) && file.mid(body, 6) == QByteArray("Exif\0\0", 6)) {
            // A segment shorter than its Exif header lends the TIFF block
            // the rest of the window, as a slice of it to the end would.
            const qint64 rest = head - (body + 6);
            const MediaFacts exif
                = exifFacts({ file, body + 6, bodyLength - 6 < 0 ? rest : std::min(bodyLength - 6, rest) }, zone);
            facts.captureDate = exif.captureDate;
            facts.orientation = exif.orientation;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && body + 5 <= head) {
            if (!file.has(body, 5))
                break;
            facts.height = beU16(file.data(body + 1));
            facts.width = beU16(file.data(body + 3));
            break;
        }
        at = body + bodyLength;
    }
    return facts;
}

MediaFacts pngFacts(const Known &file)
{
    MediaFacts facts;
    if (std::min(file.end(), headerWindow) >= 24 && file.has(12, 12) && file.mid(12, 4) == "IHDR") {
        facts.width = int(std::min<quint32>(beU32(file.data(16)), INT32_MAX));
        facts.height = int(std::min<quint32>(beU32(file.data(20)), INT32_MAX));
    }
    return facts;
}

struct Box
{
    qint64 at = 0;
    qint64 body = 0; // where its content starts (after a full box's version and flags too)
    qint64 end = 0;
    QByteArray type;
};

// The boxes from `from` to `to`, or as far as the first of type `last`;
// false when one's header is not read yet or its size leaves its parent.
bool boxesIn(const Known &file, qint64 from, qint64 to, std::vector<Box> &boxes, const char *last = nullptr)
{
    for (qint64 at = from; at + 8 <= to && boxes.size() < 4096;) {
        if (!file.has(at, 8))
            return false;
        qint64 size = beU32(file.data(at));
        qint64 header = 8;
        if (size == 1) {
            if (at + 16 > to || !file.has(at + 8, 8))
                return false;
            size = qint64(std::min<quint64>(qFromBigEndian<quint64>(file.data(at + 8)), quint64(INT64_MAX / 2)));
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header || size > to - at)
            return false;
        boxes.push_back({ at, at + header, at + size, file.mid(at + 4, 4) });
        if (last && boxes.back().type == last)
            break;
        at += size;
    }
    return true;
}

std::optional<Box> childOf(const Known &file, const Box &parent, const char *type, qint64 extra = 0)
{
    std::vector<Box> boxes;
    boxesIn(file, parent.body, parent.end, boxes);
    for (Box &box : boxes)
        if (box.type == type) {
            box.body += extra;
            return box.body <= box.end ? std::optional(box) : std::nullopt;
        }
    return std::nullopt;
}

// A big-endian number of `size` bytes (0, 2, 4 or 8), stepped over.
bool number(const Known &file, qint64 &at, qint64 end, int size, quint64 &value)
{
    value = 0;
    if (size == 0)
        return true;
    if (at + size > end || !file.has(at, size))
        return false;
    value = size == 4 ? beU32(file.data(at))
        : size == 2   ? beU16(file.data(at))
                      : qFromBigEndian<quint64>(file.data(at));
    at += size;
    return true;
}

// The Exif item's first extent, from the item list and the item locations.
std::optional<Range> exifExtent(const Known &file, const Box &meta)
{
    const auto iinf = childOf(file, meta, "iinf", 4);
    const auto iloc = childOf(file, meta, "iloc", 4);
    if (!iinf || !iloc || !file.has(iinf->at + 8, 1) || !file.has(iloc->at + 8, 1))
        return std::nullopt;
    const int listVersion = file.data(iinf->at + 8)[0];
    Box entries = *iinf;
    entries.body += listVersion == 0 ? 2 : 4;
    std::vector<Box> infes;
    boxesIn(file, entries.body, entries.end, infes);
    std::optional<quint32> item;
    for (const Box &infe : infes) {
        if (infe.type != "infe" || !file.has(infe.at + 8, 1))
            continue;
        const int version = file.data(infe.at + 8)[0];
        const qint64 idAt = infe.at + 12;
        const int idSize = version >= 3 ? 4 : 2;
        const qint64 typeAt = idAt + idSize + 2;
        if (version < 2 || typeAt + 4 > infe.end || !file.has(idAt, typeAt + 4 - idAt))
            continue;
        if (file.mid(typeAt, 4) == "Exif") {
            item = idSize == 4 ? beU32(file.data(idAt)) : beU16(file.data(idAt));
            break;
        }
    }
    if (!item)
        return std::nullopt;
    const int version = file.data(iloc->at + 8)[0];
    qint64 at = iloc->body;
    if (at + 2 > iloc->end || !file.has(at, 2))
        return std::nullopt;
    const int offsetSize = file.data(at)[0] >> 4;
    const int lengthSize = file.data(at)[0] & 15;
    const int baseSize = file.data(at)[1] >> 4;
    const int indexSize = version >= 1 ? file.data(at)[1] & 15 : 0;
    const auto valid = [](int size) { return size == 0 || size == 4 || size == 8; };
    if (!valid(offsetSize) || !valid(lengthSize) || !valid(baseSize) || !valid(indexSize))
        return std::nullopt;
    at += 2;
    quint64 count = 0;
    if (!number(file, at, iloc->end, version < 2 ? 2 : 4, count))
        return std::nullopt;
    for (quint64 i = 0; i < count; ++i) {
        quint64 id = 0;
        quint64 method = 0;
        quint64 reference = 0;
        quint64 base = 0;
        quint64 extents = 0;
        if (!number(file, at, iloc->end, version < 2 ? 2 : 4, id)
            || (version >= 1 && !number(file, at, iloc->end, 2, method)) || !number(file, at, iloc->end, 2, reference)
            || !number(file, at, iloc->end, baseSize, base) || !number(file, at, iloc->end, 2, extents))
            return std::nullopt;
        for (quint64 e = 0; e < extents; ++e) {
            quint64 index = 0;
            quint64 offset = 0;
            quint64 length = 0;
            if (!number(file, at, iloc->end, indexSize, index) || !number(file, at, iloc->end, offsetSize, offset)
                || !number(file, at, iloc->end, lengthSize, length))
                return std::nullopt;
            if (id != *item || e > 0)
                continue;
            // Only an extent of the file itself, of the file's own data.
            if ((method & 15) != 0 || reference != 0 || base > quint64(file.end()) || offset > quint64(file.end()))
                return std::nullopt;
            const qint64 start = qint64(base + offset);
            const qint64 size
                = length == 0 ? file.end() - start : qint64(std::min<quint64>(length, quint64(file.end())));
            return Range { start, std::clamp<qint64>(std::min(size, file.end() - start), 0, itemWindow) };
        }
        if (id == *item)
            return std::nullopt;
    }
    return std::nullopt;
}

// The image extents of the meta box (the largest is the primary image;
// thumbnails are smaller) and its Exif item wherever the item locations
// put it.
MediaFacts heifFacts(const Known &file, const QTimeZone &zone)
{
    MediaFacts facts;
    const qint64 head = std::min(file.end(), headerWindow);
    std::vector<Box> top;
    // Not past the meta box: the header of the media data after it is not
    // a fact, and asking for it would cost a read of its own.
    boxesIn(file, 0, head, top, "meta");
    const auto meta = std::find_if(top.begin(), top.end(), [](const Box &box) { return box.type == "meta"; });
    if (meta == top.end())
        return facts;
    Box within = *meta;
    within.body += 4;
    const qint64 end = std::min(within.end, head);
    if (within.body > end || !file.has(within.body, end - within.body))
        return facts;
    const QByteArray bytes = file.mid(within.body, end - within.body);
    for (qint64 at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
        if (at + 16 > bytes.size())
            break;
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        const quint32 w = beU32(p + 8);
        const quint32 h = beU32(p + 12);
        if (qint64(w) * h > qint64(facts.width) * facts.height && w <= INT32_MAX && h <= INT32_MAX) {
            facts.width = int(w);
            facts.height = int(h);
        }
    }
    within.end = end;
    const auto extent = exifExtent(file, within);
    // The whole item at once: its length is known, and its TIFF block is
    // looked at no further than its end.
    if (!extent || !file.has(extent->at, extent->length))
        return facts;
    // The item's data starts with the offset of its TIFF header, which
    // follows "Exif\0\0".
    const QByteArray marker("Exif\0\0", 6);
    for (qint64 at = extent->at; at + 10 <= extent->end(); ++at) {
        if (!file.has(at, 10))
            return facts;
        if (file.mid(at, 6) != marker)
            continue;
        const Tiff tiff { file, at + 6, extent->end() - (at + 6) };
        if (!tiff.startsWith(QByteArray("MM\0*", 4)) && !tiff.startsWith(QByteArray("II*\0", 4)))
            continue;
        const MediaFacts exif = exifFacts(tiff, zone);
        facts.captureDate = exif.captureDate;
        facts.orientation = exif.orientation;
        break;
    }
    return facts;
}

// Walks the atoms from `start` to `end` for the movie header, looking only
// at atom headers on the way, and returns its creation time.
std::optional<QDateTime> movieCreation(const Known &file, qint64 start, qint64 end, int depth)
{
    qint64 at = start;
    while (at + 8 <= end) {
        QByteArray header;
        if (!file.hasUpTo(at, 16, header) || header.size() < 8)
            return std::nullopt;
        const auto *h = reinterpret_cast<const uchar *>(header.constData());
        qint64 size = beU32(h);
        const QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        if (size == 1) {
            if (header.size() < 16)
                return std::nullopt;
            size = qint64(qFromBigEndian<quint64>(h + 8));
            headerSize = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < headerSize || size > end - at)
            return std::nullopt;
        if (type == "moov" && depth < deepestAtom)
            return movieCreation(file, at + headerSize, at + size, depth + 1);
        if (type == "mvhd") {
            QByteArray body;
            if (!file.hasUpTo(at + headerSize, 12, body) || body.size() < 8)
                return std::nullopt;
            const auto *b = reinterpret_cast<const uchar *>(body.constData());
            qint64 seconds = 0;
            if (body[0] == 1 && body.size() >= 12)
                seconds = qint64(qFromBigEndian<quint64>(b + 4));
            else
                seconds = beU32(b + 4);
            if (seconds <= quickTimeEpochOffset)
                return std::nullopt;
            return QDateTime::fromSecsSinceEpoch(seconds - quickTimeEpochOffset, Qt::UTC);
        }
        at += size;
    }
    return std::nullopt;
}

MediaFacts factsOf(const Known &file, const QTimeZone &zone)
{
    const qint64 head = std::min(file.end(), headerWindow);
    const auto startsWith = [&](const QByteArray &prefix) {
        return head >= prefix.size() && file.has(0, prefix.size()) && file.mid(0, prefix.size()) == prefix;
    };
    const auto typeIs
        = [&](qint64 at, const char *type) { return head >= at + 4 && file.has(at, 4) && file.mid(at, 4) == type; };
    if (startsWith("\xFF\xD8"))
        return jpegFacts(file, zone);
    if (startsWith("\x89PNG\r\n\x1a\n"))
        return pngFacts(file);
    if (head >= 12 && typeIs(4, "ftyp")) {
        const QByteArray brand = file.has(8, 4) ? file.mid(8, 4) : QByteArray();
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "heim" || brand == "avif")
            return heifFacts(file, zone);
        MediaFacts facts;
        facts.captureDate = movieCreation(file, 0, file.end(), 0);
        return facts;
    }
    if (head >= 8 && (typeIs(4, "moov") || typeIs(4, "mdat") || typeIs(4, "wide"))) {
        MediaFacts facts;
        facts.captureDate = movieCreation(file, 0, file.end(), 0);
        return facts;
    }
    return {};
}

MediaFacts exifFacts(const Tiff &tiff, const QTimeZone &localZone)
{
    MediaFacts facts;
    Tiff t = tiff;
    if (!t.has(0, 8))
        return facts;
    if (t.startsWith(QByteArray("MM\0*", 4)))
        t.bigEndian = true;
    else if (!t.startsWith(QByteArray("II*\0", 4)))
        return facts;
    const QList<IfdEntry> first = readIfd(t, t.u32(4));
    std::optional<QString> date;
    std::optional<QString> offset;
    std::optional<QString> plainDate;
    for (const IfdEntry &entry : first) {
        if (entry.tag == 0x0112 && entry.type == 3 && t.has(entry.valueAt, 2)) {
            const int value = t.u16(entry.valueAt);
            facts.orientation = value >= 1 && value <= 8 ? value : 0;
        } else if (entry.tag == 0x0132) {
            plainDate = asciiValue(t, entry);
        } else if (entry.tag == 0x8769 && entry.type == 4 && t.has(entry.valueAt, 4)) {
            for (const IfdEntry &exif : readIfd(t, t.u32(entry.valueAt))) {
                if (exif.tag == 0x9003)
                    date = asciiValue(t, exif);
                else if (exif.tag == 0x9011)
                    offset = asciiValue(t, exif);
            }
        }
    }
    if (date)
        facts.captureDate = exifDate(*date, offset, localZone);
    else if (plainDate)
        facts.captureDate = exifDate(*plainDate, std::nullopt, localZone);
    return facts;
}

} // namespace

ReadPlan readPlanFor(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QStringView extension = name.mid(dot + 1);
    const auto is
        = [&](const char *known) { return extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0; };
    if (is("jpg") || is("jpeg"))
        return jpegPlan;
    if (is("heic") || is("heif") || is("avif"))
        return heifPlan;
    if (is("mov") || is("mp4") || is("m4v"))
        return moviePlan;
    if (is("png"))
        return pngPlan;
    return {};
}

MediaFacts parseExif(const QByteArray &bytes, const QTimeZone &localZone)
{
    Known known(bytes.size());
    known.add(0, bytes, bytes.size());
    return exifFacts({ known, 0, bytes.size() }, localZone);
}

MediaFacts readMediaFacts(
    const RangedRead &read, qint64 fileSize, const QTimeZone &localZone, FactsReading *reading, ReadPlan plan)
{
    Known known(fileSize);
    FactsReading cost;
    const auto fetch = [&](qint64 at, qint64 length) {
        length = std::min({ length, known.end() - at, byteLimit - cost.bytes });
        if (length <= 0)
            return;
        known.add(at, read(at, length), length);
        cost.bytes += length;
        ++cost.reads;
    };
    fetch(0, std::max<qint64>(plan.first, 1));
    MediaFacts facts;
    qint64 chunk = std::max<qint64>(plan.followUp, 1);
    for (int round = 0;; ++round) {
        facts = factsOf(known, localZone);
        std::vector<Range> wanted = known.takeWanted();
        if (wanted.empty() || round == followUpLimit || cost.bytes >= byteLimit)
            break;
        // The first byte wanted, and as much after it as this round reads:
        // what lies beyond it was asked for with bytes before it missing.
        const auto first = std::min_element(
            wanted.begin(), wanted.end(), [](const Range &a, const Range &b) { return a.at < b.at; });
        // Bytes of it already read are not asked again: a range that starts
        // in the first read (a box that runs past it) goes on from its end.
        const qint64 from = known.firstMissing(first->at, first->length);
        fetch(from, std::max(first->end() - from, chunk));
        chunk *= 2;
    }
    if (reading) {
        std::vector<Range> touched;
        known.touchInto(&touched);
        factsOf(known, localZone);
        known.touchInto(nullptr);
        std::sort(touched.begin(), touched.end(), [](const Range &a, const Range &b) { return a.at < b.at; });
        qint64 reach = 0;
        for (const Range &range : touched) {
            cost.needed += std::max<qint64>(0, range.end() - std::max(reach, range.at));
            if (!cost.neededAt.empty() && range.at <= reach)
                cost.neededAt.back().second = std::max(reach, range.end()) - cost.neededAt.back().first;
            else if (range.length > 0)
                cost.neededAt.emplace_back(range.at, range.length);
            reach = std::max(reach, range.end());
        }
        *reading = cost;
    }
    return facts;
}

} // namespace Qivo::Camera
