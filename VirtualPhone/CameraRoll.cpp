// SPDX-License-Identifier: GPL-3.0-or-later
#include "CameraRoll.h"

#include "Channel.h"
#include "MediaEncoders.h"

#include "Phone.h"
#include <QFileInfo>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimeZone>
#include <QtEndian>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VirtualPhone {

namespace {

// Seconds from the start of 1904, where QuickTime counts from, to the start of 1970. Added to a
// Unix time it gives the movie header's value, so Unix time 0 is stored as 2082844800. The sum has
// to fit in 32 unsigned bits, which holds until early 2040.
constexpr qint64 quickTimeEpochOffset = 2082844800;

// SplitMix64: the state moves on by a fixed step and the result is mixed from a copy of it. Each
// call changes the caller's state, so the number and order of calls decide every later draw. An
// added or removed call changes all that a seed yields from there on.
quint64 splitmix(quint64 &state)
{
    quint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Takes eight bytes from each draw, lowest first, by shifts rather than by copying memory, so the
// bytes do not depend on the host's byte order. With a count of 10 the first draw fills bytes 0 to
// 7 and the second gives bytes 8 and 9.
QByteArray seededBytes(int count, quint32 seed)
{
    QByteArray bytes(count, Qt::Uninitialized);
    quint64 state = seed;
    for (int i = 0; i < count; i += 8) {
        const quint64 value = splitmix(state);
        for (int j = 0; j < 8 && i + j < count; ++j)
            bytes[i + j] = char(value >> (8 * j));
    }
    return bytes;
}

// Low byte first, for the TIFF block, whose header declares little-endian order. The boxes and
// JPEG segments need beU16 and beU32 instead; mixing the two families yields lengths a reader
// cannot follow.
void putU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

void beU32(QByteArray &out, quint32 value)
{
    for (int i = 3; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

void beU16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8)).append(char(value & 0xff));
}

// The size field counts its own four bytes and the four of the type, so a 12-byte body gives a box
// of size 20. The type must point at four characters at least. The size is 32 bits wide, which
// bounds the body.
QByteArray box(const char *type, const QByteArray &body)
{
    QByteArray out;
    beU32(out, quint32(8 + body.size()));
    return out + QByteArray(type, 4) + body;
}

// A box whose body starts with one word: the version in the top byte, the flags in the lower 24
// bits. Version 2 with no flags is written as 0x02000000. Flags above 24 bits would run into the
// version.
QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &body)
{
    QByteArray head;
    beU32(head, (quint32(version) << 24) | flags);
    return box(type, head + body);
}

// One 12-byte TIFF directory entry. The last field is the value itself if it fits in four bytes,
// otherwise its offset from the start of the TIFF block. A 16-bit value such as the orientation
// can go through putU32, because in little-endian order its bytes come first and the padding after
// them.
void entry(QByteArray &ifd, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    putU16(ifd, tag);
    putU16(ifd, type);
    putU32(ifd, count);
    putU32(ifd, value);
}

// The sign is taken before dividing, since -30 / 60 is 0 and would lose it: -30 gives "-00:30" and
// 120 gives "+02:00". Below 100 hours the text is six characters long, a fixed length that the
// date patching in EncodedTemplates relies on.
QString offsetText(int minutes)
{
    const QChar sign = minutes < 0 ? u'-' : u'+';
    const int m = std::abs(minutes);
    return sign + QStringLiteral("%1:%2").arg(m / 60, 2, 10, QChar(u'0')).arg(m % 60, 2, 10, QChar(u'0'));
}

// A little-endian TIFF block: IFD0 (orientation, Exif pointer), the Exif IFD
// (DateTimeOriginal, OffsetTimeOriginal) and IFD1 with the thumbnail.
QByteArray exifTiff(
    const std::optional<QDateTime> &captureDate, int offsetMinutes, int orientation, const QByteArray &thumbnail)
{
    // The date is stored as local time at the given offset: 12:00 UTC with 120 minutes becomes
    // 14:00:00. With the closing NUL, which the entry's count includes, a four-digit year makes it
    // 20 bytes.
    const QByteArray date = captureDate
        ? captureDate->toOffsetFromUtc(offsetMinutes * 60).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1()
            + '\0'
        : QByteArray();
    const QByteArray offset = offsetText(offsetMinutes).toLatin1() + '\0';
    const int exifEntries = captureDate ? 2 : 0;
    // All offsets are worked out before a byte is written, and the writes below must follow the
    // same layout. With a date: IFD0 at 8, the Exif IFD at 8 + 2 + 24 + 4 = 38, its values at 38 +
    // 2 + 24 + 4 = 68, IFD1 at 68 + 28 = 96 and the thumbnail at 126. A new entry in a directory
    // needs its 12 bytes added here too.
    const quint32 ifd0 = 8;
    const quint32 exifIfd = ifd0 + 2 + 2 * 12 + 4;
    const quint32 exifValues = exifIfd + 2 + quint32(exifEntries) * 12 + 4;
    // Date and offset take 20 + 7 = 27 bytes, rounded up to 28 so that IFD1 starts on an even
    // offset. The offset text is counted even when there is no date and it is not written; the
    // padding loop then fills that room.
    const quint32 ifd1 = exifValues + quint32(date.size() + offset.size() + 1) / 2 * 2;
    const quint32 thumbAt = ifd1 + 2 + 2 * 12 + 4;

    QByteArray tiff("II*\0", 4);
    putU32(tiff, ifd0);
    putU16(tiff, 2);
    entry(tiff, 0x0112, 3, 1, quint32(orientation));
    entry(tiff, 0x8769, 4, 1, exifIfd);
    // The link to the next directory; 0 ends the chain, so without a thumbnail a reader never
    // looks for IFD1.
    putU32(tiff, thumbnail.isEmpty() ? 0 : ifd1);
    putU16(tiff, quint16(exifEntries));
    if (captureDate) {
        entry(tiff, 0x9003, 2, quint32(date.size()), exifValues);
        entry(tiff, 0x9011, 2, quint32(offset.size()), exifValues + quint32(date.size()));
    }
    putU32(tiff, 0);
    if (captureDate)
        tiff += date + offset;
    // Closes the gap up to the offset worked out for IFD1: one byte after a 27-byte date and
    // offset, eight when there is no date.
    while (quint32(tiff.size()) < ifd1)
        tiff.append('\0');
    if (!thumbnail.isEmpty()) {
        putU16(tiff, 2);
        entry(tiff, 0x0201, 4, 1, thumbAt);
        entry(tiff, 0x0202, 4, 1, quint32(thumbnail.size()));
        putU32(tiff, 0);
        tiff += thumbnail;
    }
    return tiff;
}

// A quality of -1 leaves the choice to the format's own default.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// The top byte is forced to 0xff, so the colour is opaque; the lower 24 bits come from one draw of
// the caller's sequence.
quint32 colourOf(quint64 &state)
{
    return 0xff000000u | quint32(splitmix(state) & 0xffffff);
}

} // namespace

QByteArray exifBlock(const std::optional<QDateTime> &captureDate, int offsetMinutes, int orientation)
{
    return exifTiff(captureDate, offsetMinutes, orientation, {});
}

// The stripe is an eighth of the height but one row at least, so it is there for pictures under
// eight rows too. At 48 rows it covers 6. It is painted on the stored pixels; the orientation is
// only recorded in the Exif block and no pixel is turned.
QByteArray exifJpeg(int width, int height, quint32 argb, const std::optional<QDateTime> &captureDate, int offsetMinutes,
    int orientation, bool withThumbnail)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(argb);
    // A stripe on the top rows, so the orientation can be seen in a decode.
    for (int y = 0; y < std::max(1, height / 8); ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xffffffff);
    return exifJpegOf(image, captureDate, offsetMinutes, orientation, withThumbnail);
}

// The picture is encoded first and the Exif segment then spliced in right after the two-byte start
// marker, ahead of whatever the encoder wrote next. The compressed picture data itself is left as
// it was.
QByteArray exifJpegOf(const QImage &image, const std::optional<QDateTime> &captureDate, int offsetMinutes,
    int orientation, bool withThumbnail)
{
    const QByteArray plain = encoded(image, "JPEG", 90);
    const QByteArray thumbnail
        = withThumbnail ? encoded(image.scaled(160, 160, Qt::KeepAspectRatio), "JPEG", 80) : QByteArray();
    const QByteArray tiff = exifTiff(captureDate, offsetMinutes, orientation, thumbnail);
    QByteArray app1("\xFF\xE1", 2);
    // The length counts its own two bytes and the six of the "Exif" identifier but not the marker.
    // It has 16 bits, so the TIFF block with its thumbnail may take up to 65527 bytes.
    beU16(app1, quint16(2 + 6 + tiff.size()));
    app1 += QByteArray("Exif\0\0", 6) + tiff;
    return plain.left(2) + app1 + plain.mid(2);
}

QByteArray heicContainer(
    int width, int height, const QDateTime &captureDate, int offsetMinutes, int payloadBytes, quint32 seed)
{
    // An Exif item starts with a four-byte count of the bytes to skip before the TIFF header, here
    // the 6 of "Exif" and two NULs. The length 10 is passed because the literal holds NULs, at
    // which a plain C string would end.
    const QByteArray exif = QByteArray("\0\0\0\6Exif\0\0", 10) + exifTiff(captureDate, offsetMinutes, 1, {});
    const QByteArray image = seededBytes(payloadBytes, seed);

    QByteArray ftypBody("heic", 4);
    beU32(ftypBody, 0);
    ftypBody += QByteArray("mif1heic", 8);
    const QByteArray ftyp = box("ftyp", ftypBody);

    QByteArray hdlr;
    beU32(hdlr, 0);
    hdlr += QByteArray("pict", 4) + QByteArray(12, '\0') + QByteArray("\0", 1);
    QByteArray pitm;
    beU16(pitm, 1);
    // Item 1 is the picture and item 2 the Exif block. The same numbers are used again in pitm,
    // ipma and iloc, so they have to change together.
    QByteArray infe1;
    beU16(infe1, 1);
    beU16(infe1, 0);
    infe1 += QByteArray("hvc1", 4) + QByteArray("\0", 1);
    QByteArray infe2;
    beU16(infe2, 2);
    beU16(infe2, 0);
    infe2 += QByteArray("Exif", 4) + QByteArray("\0", 1);
    QByteArray iinf;
    beU16(iinf, 2);
    iinf += fullBox("infe", 2, 0, infe1) + fullBox("infe", 2, 0, infe2);
    QByteArray ispe;
    beU32(ispe, quint32(width));
    beU32(ispe, quint32(height));
    const QByteArray ipco = box("ipco", fullBox("ispe", 0, 0, ispe));
    // One entry: item 1 has one property. 0x81 is the "essential" bit 0x80 with index 1, and
    // indexes count from 1 in the order of ipco, so it means the ispe box.
    QByteArray ipma;
    beU32(ipma, 1);
    beU16(ipma, 1);
    ipma.append(char(1)).append(char(0x81));
    const QByteArray iprp = box("iprp", ipco + fullBox("ipma", 0, 0, ipma));

    // iloc points into mdat; its offsets depend on the meta box's own size,
    // which does not depend on them (fixed 4-byte fields).
    const auto makeIloc = [&](quint32 mdatData) {
        QByteArray iloc;
        iloc.append(char(0x44)).append(char(0x00)); // offset size 4, length size 4, base 0
        beU16(iloc, 2);
        beU16(iloc, 1);
        beU16(iloc, 0);
        beU16(iloc, 1);
        beU32(iloc, mdatData);
        beU32(iloc, quint32(image.size()));
        beU16(iloc, 2);
        beU16(iloc, 0);
        beU16(iloc, 1);
        beU32(iloc, mdatData + quint32(image.size()));
        beU32(iloc, quint32(exif.size()));
        return fullBox("iloc", 0, 0, iloc);
    };
    const auto makeMeta = [&](quint32 mdatData) {
        return fullBox("meta", 0, 0,
            fullBox("hdlr", 0, 0, hdlr.mid(4)) + fullBox("pitm", 0, 0, pitm) + fullBox("iinf", 0, 0, iinf)
                + makeIloc(mdatData) + iprp);
    };
    // A first pass with offset 0 is made only for its size; the second has the real offsets and
    // the same length. The 8 is mdat's own size and type, which come before its data. The image
    // must be first in mdat and the Exif item right behind it, as makeIloc assumes.
    const quint32 mdatData = quint32(ftyp.size() + makeMeta(0).size() + 8);
    return ftyp + makeMeta(mdatData) + box("mdat", image + exif);
}

namespace {

// Writes a version 0 header, in which times and duration are 32-bit fields. Duration is counted in
// units of the time scale: 1800 / 600 is three seconds, whatever the file's size. Field order and
// the zero runs are fixed by the format, so a field dropped here would shift all after it.
QByteArray movieHeader(const QDateTime &creation)
{
    QByteArray mvhd;
    const quint32 created = quint32(creation.toSecsSinceEpoch() + quickTimeEpochOffset);
    beU32(mvhd, created);
    beU32(mvhd, created);
    beU32(mvhd, 600); // time scale
    beU32(mvhd, 600 * 3); // three seconds
    beU32(mvhd, 0x00010000); // rate 1.0
    beU16(mvhd, 0x0100); // volume 1.0
    mvhd += QByteArray(10, '\0');
    // The identity matrix. Its last column is in 2.30 fixed point and the others in 16.16, so 1.0
    // is 0x00010000 in the first two diagonal places and 0x40000000 in the third.
    const quint32 matrix[9] = { 0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000 };
    for (quint32 value : matrix)
        beU32(mvhd, value);
    mvhd += QByteArray(24, '\0');
    beU32(mvhd, 2); // next track id
    return fullBox("mvhd", 0, 0, mvhd);
}

QByteArray quickTimeType()
{
    QByteArray ftypBody("qt  ", 4);
    beU32(ftypBody, 0x20050300);
    ftypBody += QByteArray("qt  ", 4);
    return box("ftyp", ftypBody);
}

} // namespace

QByteArray quickTimeMovie(const QDateTime &creation, int payloadBytes, quint32 seed)
{
    return quickTimeType() + box("moov", movieHeader(creation)) + box("mdat", seededBytes(payloadBytes, seed));
}

// The editor goes into the XML as it is, so a caller has to escape characters that XML reserves.
QByteArray adjustmentsPlist(const QString &editor)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>adjustmentBaseVersion</key>\n\t<integer>0</integer>\n"
                          "\t<key>adjustmentData</key>\n\t<data>AAAA</data>\n"
                          "\t<key>adjustmentEditorBundleID</key>\n\t<string>%1</string>\n"
                          "\t<key>adjustmentFormatIdentifier</key>\n\t<string>com.apple.photo</string>\n"
                          "\t<key>adjustmentFormatVersion</key>\n\t<string>1.5</string>\n"
                          "</dict>\n</plist>\n")
        .arg(editor)
        .toUtf8();
}

namespace {

constexpr int paletteSize = 8;

// Indexes wrap, so 9 gives the same colour as 1. They must not be negative, since the remainder
// would be negative too and fall outside the table.
quint32 paletteColour(int index)
{
    static const quint32 colours[paletteSize]
        = { 0xff3060a0, 0xffa03060, 0xff60a030, 0xffc08020, 0xff2090b0, 0xff8040c0, 0xff40c080, 0xffb0b040 };
    return colours[index % paletteSize];
}

// Encoding is slow next to everything else a test does: each picture and
// movie is encoded once per process and palette colour, and each file gets
// its own dates by patching the copy (the Exif item's fixed-length date,
// the movie header's creation time).
class EncodedTemplates
{
public:
    static EncodedTemplates &instance()
    {
        static EncodedTemplates templates;
        return templates;
    }

    QByteArray heic(int colour, const QDateTime &taken, int offsetMinutes)
    {
        QByteArray bytes;
        {
            // The lock is held through the encoding, so a second thread asking for the same colour
            // waits and then finds the cached bytes. It ends before the patching, which works on
            // the caller's copy and leaves the template's date as it was.
            std::lock_guard lock(m_mutex);
            QByteArray &cached = m_heic[colour % paletteSize];
            if (cached.isEmpty()) {
                QImage image(64, 48, QImage::Format_RGB32);
                image.fill(paletteColour(colour));
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < image.width(); ++x)
                        image.setPixel(x, y, 0xffffffff);
                cached = heicPicture(image, exifBlock(templateDate(), 0, 1), 32);
            }
            bytes = cached;
        }
        // The Exif block is built again exactly as it was for the template and serves as the
        // search pattern. The arguments here must match those given to heicPicture above, or
        // nothing is found and the file keeps the template's date.
        const QByteArray from = exifBlock(templateDate(), 0, 1);
        const QByteArray to = exifBlock(taken, offsetMinutes, 1);
        // Only a block of equal length is swapped in. The container locates its items by offset
        // and length, so a longer or shorter one would move what follows and leave those offsets
        // wrong.
        if (const qsizetype at = bytes.indexOf(from); at >= 0 && from.size() == to.size())
            bytes.replace(at, to.size(), to);
        return bytes;
    }

    // Works like heic(), with one template for each codec and colour. Only the two times in mvhd
    // are patched, in place; dates elsewhere in the encoded movie stay those of the template.
    QByteArray movie(MovieCodec codec, int colour, const QDateTime &creation)
    {
        QByteArray bytes;
        {
            std::lock_guard lock(m_mutex);
            // The comparison is the first index: 1 for HEVC, 0 for any other codec.
            QByteArray &cached = m_movies[codec == MovieCodec::Hevc][colour % paletteSize];
            if (cached.isEmpty()) {
                MovieOptions options;
                options.codec = codec;
                options.argb = paletteColour(colour);
                options.creation = templateDate();
                cached = encodedMovie(options);
            }
            bytes = cached;
        }
        // mvhd: size, type, version and flags, then the creation and the
        // modification time (version 0: 32-bit seconds since 1904).
        if (const qsizetype at = bytes.indexOf("mvhd"); at >= 4 && at + 16 <= bytes.size() && bytes[at + 4] == 0) {
            const quint32 seconds = quint32(creation.toSecsSinceEpoch() + quickTimeEpochOffset);
            qToBigEndian(seconds, bytes.data() + at + 8);
            qToBigEndian(seconds, bytes.data() + at + 12);
        }
        return bytes;
    }

private:
    // Must give the same value on each call, since heic() makes its search pattern from it after
    // the template was encoded.
    static QDateTime templateDate() { return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC); }

    std::mutex m_mutex;
    QByteArray m_heic[paletteSize];
    QByteArray m_movies[2][paletteSize];
};

} // namespace

// ---- full-size files: a camera's header layout, the rest a hole ----

namespace {

// A file of `size` bytes of which only the two ends are held in memory. What lies between head and
// tail is never stored; applyCameraRollSizes leaves it as a hole. Head and tail together must not
// exceed the size.
struct Laid
{
    QByteArray head;
    QByteArray tail;
    qint64 size = 0;
};

// Both ends are included: 10 to 12 has a span of 3 and gives 10, 11 or 12. `high` must not be
// below `low`; one below it, the span would be 0 and the remainder a division by zero. Each call
// takes one draw.
qint64 between(quint64 &state, qint64 low, qint64 high)
{
    return low + qint64(splitmix(state) % quint64(high - low + 1));
}

// SOI, APP1 Exif with a thumbnail of `thumbnailBytes` (a real thumbnail,
// then bytes a decoder stops before, as a camera's larger one would take),
// APP2 with the colour profile, then the picture's own segments from DQT on.
QByteArray cameraJpeg(const QByteArray &plain, const std::optional<QDateTime> &taken, int offsetMinutes,
    int orientation, int thumbnailBytes, quint32 seed)
{
    QImage small(160, 120, QImage::Format_RGB32);
    small.fill(0xff808080u);
    QByteArray thumbnail = encoded(small, "JPEG", 80);
    // Filler goes behind the complete thumbnail, so the recorded length is the wanted one while
    // the JPEG at its front stays whole. If the encoded thumbnail is already as long as asked, it
    // is kept uncut.
    if (thumbnail.size() < thumbnailBytes)
        thumbnail += seededBytes(int(thumbnailBytes - thumbnail.size()), seed);
    const QByteArray tiff = exifTiff(taken, offsetMinutes, orientation, thumbnail);
    QByteArray out("\xFF\xD8\xFF\xE1", 4);
    beU16(out, quint16(2 + 6 + tiff.size()));
    out += QByteArray("Exif\0\0", 6) + tiff;
    // The identifier with its NUL takes 12 bytes, then come the chunk's number and the number of
    // chunks, both 1. The profile's bytes are seeded filler drawn from seed + 1, so they differ
    // from the thumbnail's.
    const QByteArray profile = QByteArray("ICC_PROFILE\0\1\1", 14) + seededBytes(548, seed + 1);
    out += QByteArray("\xFF\xE2", 2);
    beU16(out, quint16(2 + profile.size()));
    out += profile;
    // The encoder's JFIF segment is none a phone writes.
    qsizetype at = 2;
    // A segment's length counts its own two bytes but not the marker. The marker is at 2 and the
    // length at 4, so the next segment starts at 4 + length: a length of 16 puts it at 20. Without
    // such a segment only the start marker, already in `out`, is skipped.
    if (plain.size() > 6 && uchar(plain[2]) == 0xFF && uchar(plain[3]) == 0xE0)
        at = 4 + ((uchar(plain[4]) << 8) | uchar(plain[5]));
    return out + plain.mid(at);
}

// ftyp, meta (the picture as a grid of 48 tiles, a thumbnail and an Exif
// item; their types, references, properties with a colour profile, and
// locations), then mdat: the tiles (the hole), the thumbnail and, last, the
// Exif item, so it lies megabytes into the file.
Laid cameraHeic(const QDateTime &taken, int offsetMinutes, qint64 size, quint32 seed)
{
    constexpr int tiles = 48;
    // Ids run without a gap: the grid 1, tiles 2 to 49, the thumbnail 50 and the Exif item 51. The
    // last id is therefore also the number of items, and is written as the count in iinf and iloc.
    // A new item has to keep the numbering dense or those counts become wrong.
    constexpr quint16 grid = 1, firstTile = 2, thumb = firstTile + tiles, exifItem = thumb + 1;
    const QByteArray exif = QByteArray("\0\0\0\6Exif\0\0", 10) + exifTiff(taken, offsetMinutes, 1, {});
    const QByteArray thumbnail = seededBytes(9000, seed);

    QByteArray ftypBody("heic", 4);
    beU32(ftypBody, 0);
    ftypBody += QByteArray("mif1MiHEmiafMiHBheic", 20);
    const QByteArray ftyp = box("ftyp", ftypBody);

    QByteArray hdlr(4, '\0');
    hdlr += QByteArray("pict", 4) + QByteArray(12, '\0') + QByteArray("\0", 1);
    QByteArray pitm;
    beU16(pitm, grid);
    QByteArray iinf;
    beU16(iinf, exifItem);
    const auto infe = [&](quint16 id, const char *type) {
        QByteArray body;
        beU16(body, id);
        beU16(body, 0);
        body += QByteArray(type, 4) + QByteArray("\0", 1);
        iinf += fullBox("infe", 2, 0, body);
    };
    infe(grid, "grid");
    for (quint16 t = 0; t < tiles; ++t)
        infe(firstTile + t, "hvc1");
    infe(thumb, "hvc1");
    infe(exifItem, "Exif");
    // Each reference lists the item it comes from, a count and the items it points to: the grid is
    // derived from its tiles in order, the thumbnail belongs to the grid, and the Exif item
    // describes the grid.
    QByteArray references;
    {
        QByteArray dimg;
        beU16(dimg, grid);
        beU16(dimg, tiles);
        for (quint16 t = 0; t < tiles; ++t)
            beU16(dimg, firstTile + t);
        QByteArray thmb;
        beU16(thmb, thumb);
        beU16(thmb, 1);
        beU16(thmb, grid);
        QByteArray cdsc;
        beU16(cdsc, exifItem);
        beU16(cdsc, 1);
        beU16(cdsc, grid);
        references = box("dimg", dimg) + box("thmb", thmb) + box("cdsc", cdsc);
    }
    const auto extent = [](quint32 w, quint32 h) {
        QByteArray body;
        beU32(body, w);
        beU32(body, h);
        return fullBox("ispe", 0, 0, body);
    };
    // Properties, from 1: the tiles' decoder set-up and extent, the
    // thumbnail's, the grid's extent, the colour profile, the rotation.
    const QByteArray ipco = box("ipco",
        box("hvcC", seededBytes(110, seed + 2)) + extent(512, 512) + box("hvcC", seededBytes(108, seed + 3))
            + extent(320, 240) + extent(4032, 3024) + box("colr", QByteArray("prof", 4) + seededBytes(548, seed + 4))
            + box("irot", QByteArray(1, '\0')));
    // The count is the 48 tiles plus the grid and the thumbnail; the Exif item has no properties
    // and no entry. The numbers passed to associate() are positions in ipco from 1, so moving a
    // box there means changing them here. Each must stay below 128, as the top bit marks the
    // property essential.
    QByteArray ipma;
    beU32(ipma, tiles + 2);
    const auto associate = [&](quint16 id, std::initializer_list<int> properties) {
        beU16(ipma, id);
        ipma.append(char(properties.size()));
        for (int p : properties)
            ipma.append(char(0x80 | p));
    };
    associate(grid, { 5, 6, 7 });
    for (quint16 t = 0; t < tiles; ++t)
        associate(firstTile + t, { 1, 2 });
    associate(thumb, { 3, 4 });
    const QByteArray iprp = box("iprp", ipco + fullBox("ipma", 0, 0, ipma));
    // Rows and columns are stored less one: 5 and 7 mean 6 by 8, the 48 tiles. Tiles of 512 pixels
    // cover 4096 by 3072, which is enough for the 4032 by 3024 given as the output size.
    QByteArray gridDescription(2, '\0');
    gridDescription.append(char(5)).append(char(7));
    beU16(gridDescription, 4032);
    beU16(gridDescription, 3024);

    QByteArray tail = thumbnail + exif;
    const auto makeMeta = [&](quint32 mdatData) {
        // The room between the start of mdat's data and the tail, shared evenly. The division
        // rounds down, so up to 47 bytes before the thumbnail may belong to no item. The size must
        // be larger than header and tail together.
        const qint64 tileBytes = (size - tail.size() - mdatData) / tiles;
        QByteArray iloc;
        iloc.append(char(0x44)).append(char(0x00)); // offsets and lengths of 4 bytes, no base
        beU16(iloc, exifItem);
        // Version 1 of iloc has a method field that version 0 lacks. Method 0 counts the offset
        // from the start of the file; method 1 counts it within idat, where the grid's description
        // is kept. Offsets are 32 bits, so the file has to stay below 4 GiB.
        const auto locate = [&](quint16 id, quint16 method, quint32 offset, quint32 length) {
            beU16(iloc, id);
            beU16(iloc, method);
            beU16(iloc, 0);
            beU16(iloc, 1);
            beU32(iloc, offset);
            beU32(iloc, length);
        };
        locate(grid, 1, 0, quint32(gridDescription.size()));
        for (quint16 t = 0; t < tiles; ++t)
            locate(firstTile + t, 0, quint32(mdatData + t * tileBytes), quint32(tileBytes));
        // Thumbnail and Exif item are located from the end of the file, which matches where
        // applyCameraRollSizes writes the tail. The order in `tail` must stay thumbnail, then Exif
        // item.
        locate(thumb, 0, quint32(size - tail.size()), quint32(thumbnail.size()));
        locate(exifItem, 0, quint32(size - exif.size()), quint32(exif.size()));
        return fullBox("meta", 0, 0,
            fullBox("hdlr", 0, 0, hdlr.mid(4)) + fullBox("pitm", 0, 0, pitm) + fullBox("iinf", 0, 0, iinf)
                + fullBox("iref", 0, 0, references) + iprp + box("idat", gridDescription)
                + fullBox("iloc", 1, 0, iloc));
    };
    const quint32 mdatData = quint32(ftyp.size() + makeMeta(0).size() + 8);
    QByteArray head = ftyp + makeMeta(mdatData);
    // The mdat box runs from here to the end of the file, its own header included. The head then
    // ends with that header, and the hole begins at the first tile.
    beU32(head, quint32(size - head.size()));
    head += QByteArray("mdat", 4);
    return { head, tail, size };
}

// ftyp, wide, then the movie atom with its header and a track's tables
// before the media data, or after it as a camera that records first writes it.
Laid cameraMovie(const QDateTime &creation, qint64 size, bool moovFirst, int tableBytes, quint32 seed)
{
    const QByteArray moov = box("moov", movieHeader(creation) + box("trak", seededBytes(tableBytes, seed)));
    QByteArray head = quickTimeType() + box("wide", {});
    // Taken before moov may join the head, so the sum is the same for both orders. With a 28-byte
    // start, a moov of 20,124 bytes and a size of 10,000,000, mdat gets 9,979,848 bytes. Written
    // first, it ends at 9,979,876, just where the tail's moov begins.
    const qint64 mdat = size - head.size() - moov.size();
    if (moovFirst)
        head += moov;
    beU32(head, quint32(mdat));
    head += QByteArray("mdat", 4);
    return { head, moovFirst ? QByteArray() : moov, size };
}

constexpr qint64 megabyte = 1'000'000;

// The file as a camera writes it, at its size; the kinds' pixels as in the
// small roll where a header holds no more than the picture.
void layOutFullSize(CameraRollFile &file, quint64 &state, int offsetMinutes)
{
    using Kind = CameraRollFile::Kind;
    // Drawn before the switch, so each file takes this draw, an adjustments file included.
    const auto seed = quint32(splitmix(state));
    switch (file.kind) {
    case Kind::Photo:
    case Kind::Edit:
    case Kind::Burst: {
        // The small roll's picture, its Exif segment made again.
        QByteArray plain = file.bytes;
        // The Exif segment sits right after the start marker and has to go first. Only then is the
        // encoder's JFIF segment at offset 2, where cameraJpeg looks for it. The length taken away
        // is the two marker bytes plus the segment's own count.
        if (plain.size() > 6 && uchar(plain[2]) == 0xFF && uchar(plain[3]) == 0xE1)
            plain.remove(2, 2 + ((uchar(plain[4]) << 8) | uchar(plain[5])));
        file.bytes = cameraJpeg(
            plain, file.captureDate, offsetMinutes, file.orientation, int(between(state, 10'000, 40'000)), seed);
        file.size = between(state, 2 * megabyte, 5 * megabyte);
        break;
    }
    // Only the size grows: the bytes remain the whole small PNG, with the hole after its end and
    // no tail.
    case Kind::Screenshot:
        file.size = between(state, megabyte / 2, 3 * megabyte);
        break;
    // The capture date is dereferenced here and for movies, so a file of these kinds must have
    // one; makeCameraRoll gives it to them.
    case Kind::LivePhotoStill: {
        const Laid laid
            = cameraHeic(*file.captureDate, offsetMinutes, between(state, 3 * megabyte / 2, 4 * megabyte), seed);
        file.bytes = laid.head;
        file.tail = laid.tail;
        file.size = laid.size;
        break;
    }
    case Kind::LivePhotoMovie:
    case Kind::Video: {
        const bool live = file.kind == Kind::LivePhotoMovie;
        const qint64 size
            = live ? between(state, 2 * megabyte, 4 * megabyte) : between(state, 10 * megabyte, 120 * megabyte);
        const Laid laid = cameraMovie(*file.captureDate, size, splitmix(state) % 2 == 0,
            int(live ? between(state, 4'000, 8'000) : between(state, 20'000, 120'000)), seed);
        file.bytes = laid.head;
        file.tail = laid.tail;
        file.size = laid.size;
        break;
    }
    // The size stays 0, so the file is as long as its bytes and applyCameraRollSizes passes over
    // it.
    case Kind::Adjustments:
        break;
    }
}

} // namespace

// Call this before applyCameraRollTimes, because resizing and writing set a new modification time.
// It stops at the first failure, and files handled before that stay resized.
bool applyCameraRollSizes(Phone &phone, const CameraRoll &roll)
{
    for (const CameraRollFile &file : roll.files) {
        if (file.size <= file.bytes.size())
            continue;
        const QByteArray local = QFile::encodeName(phone.mediaFolder() + u'/' + file.path);
        // Without O_CREAT, so a file missing from the media folder is an error and no new one is
        // made.
        const int fd = ::open(local.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Growing the file leaves a hole that reads as zeros. The tail is then written so that it
        // ends exactly at the file's size, and a short write counts as a failure.
        bool ok = ::ftruncate(fd, file.size) == 0;
        if (ok && !file.tail.isEmpty())
            ok = ::pwrite(fd, file.tail.constData(), size_t(file.tail.size()), file.size - file.tail.size())
                == file.tail.size();
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// A linear search for the exact path. The pointer leads into `files`, so it is good only while the
// roll lives and its list is not changed; null means no such path.
const CameraRollFile *CameraRoll::find(const QString &path) const
{
    for (const CameraRollFile &file : files)
        if (file.path == path)
            return &file;
    return nullptr;
}

CameraRoll makeCameraRoll(const CameraRollOptions &options)
{
    CameraRoll roll;
    // This sequence decides which files there are, their colours and which were restored. A change
    // in the number of draws for one moment alters all later ones.
    quint64 state = options.seed;
    // Sizes draw from a sequence of their own: a full-size roll holds the
    // same files as the small one of its seed.
    quint64 sizes = options.seed ^ 0x51ED270B27A5C3F1ull;
    // The last number given out. Files of one shot share it, while each burst frame takes its own.
    int number = 0;
    // Numbers start at 1, hence n - 1: with 1000 to a folder, 1000 is still in 100APPLE and 1001
    // opens 101APPLE. perFolder must not be 0. Numbers are padded to four digits but not cut, so
    // 10000 has five.
    const auto pathOf = [&](int n, const QString &prefix, const char *ext) {
        const int folder = 100 + (n - 1) / options.perFolder;
        return QStringLiteral("DCIM/%1APPLE/%2%3.%4")
            .arg(folder)
            .arg(prefix)
            .arg(n, 4, 10, QChar(u'0'))
            .arg(QLatin1String(ext));
    };
    // Adds one file. `capture` is what its header says, while `taken` sets the times of the file
    // itself; an edit passes the original's capture date and a later `taken`. The restore draw is
    // made for each file, so the two halves of a Live Photo may differ in it. It is made with or
    // without fullSize, which keeps both rolls alike.
    const auto add = [&](CameraRollFile::Kind kind, const QString &path, QByteArray bytes,
                         std::optional<QDateTime> capture, const QDateTime &taken, int orientation = 1) {
        CameraRollFile file { kind, path, std::move(bytes), std::move(capture), taken.addSecs(2), taken, orientation };
        // One file in five came back from a restore: born long after it was taken.
        if (splitmix(state) % 5 == 0)
            file.born = file.modified = taken.addDays(200);
        if (options.fullSize)
            layOutFullSize(file, sizes, options.offsetMinutes);
        roll.files.append(std::move(file));
    };
    using Kind = CameraRollFile::Kind;
    for (int moment = 0; moment < options.moments; ++moment) {
        // Moments are seven minutes apart, so moment 3 of a roll that starts at 12:00 is at 12:21.
        const QDateTime taken = options.start.addSecs(qint64(moment) * 420);
        const int offset = options.offsetMinutes;
        switch (splitmix(state) % 6) {
        case 0: {
            // Drawn in a statement of its own, ahead of the colour, so the order of the two draws
            // is fixed.
            const int orientation = splitmix(state) % 2 ? 6 : 1;
            ++number;
            add(Kind::Photo, pathOf(number, QStringLiteral("IMG_"), "JPG"),
                exifJpeg(64, 48, colourOf(state), taken, offset, orientation), taken, taken, orientation);
            break;
        }
        case 1:
            ++number;
            add(Kind::Screenshot, pathOf(number, QStringLiteral("IMG_"), "PNG"), solidPng(39, 84, colourOf(state)),
                std::nullopt, taken);
            break;
        // Both halves use the same number, which ties them by name and also picks the same palette
        // colour.
        case 2:
            ++number;
            add(Kind::LivePhotoStill, pathOf(number, QStringLiteral("IMG_"), "HEIC"),
                EncodedTemplates::instance().heic(number, taken, offset), taken, taken);
            add(Kind::LivePhotoMovie, pathOf(number, QStringLiteral("IMG_"), "MOV"),
                EncodedTemplates::instance().movie(MovieCodec::Hevc, number, taken), taken, taken);
            break;
        // Original, edit and adjustments share the number; the edit's name differs by the E in its
        // prefix. The last two are dated a minute later, but the edit's Exif keeps the original's
        // capture date.
        case 3:
            ++number;
            add(Kind::Photo, pathOf(number, QStringLiteral("IMG_"), "JPG"),
                exifJpeg(64, 48, colourOf(state), taken, offset, 1), taken, taken);
            add(Kind::Edit, pathOf(number, QStringLiteral("IMG_E"), "JPG"),
                exifJpeg(64, 48, colourOf(state), taken, offset, 1), taken, taken.addSecs(60));
            add(Kind::Adjustments, pathOf(number, QStringLiteral("IMG_"), "AAE"),
                adjustmentsPlist(QStringLiteral("com.apple.mobileslideshow")), std::nullopt, taken.addSecs(60));
            break;
        // The frames have the same capture time and consecutive numbers. Only the first gets an
        // Exif thumbnail; in a full-size roll the segment is made again and each frame has one.
        case 4:
            // A burst: three frames of one second.
            for (int frame = 0; frame < 3; ++frame) {
                ++number;
                add(Kind::Burst, pathOf(number, QStringLiteral("IMG_"), "JPG"),
                    exifJpeg(48, 64, colourOf(state), taken, offset, 1, frame == 0), taken, taken);
            }
            break;
        default:
            ++number;
            add(Kind::Video, pathOf(number, QStringLiteral("IMG_"), "MOV"),
                EncodedTemplates::instance().movie(MovieCodec::H264, int(splitmix(state) % paletteSize), taken), taken,
                taken);
            break;
        }
    }
    return roll;
}

// Media outside DCIM is kept. erase() returns the next entry, so the loop steps on by itself only
// when nothing was removed. Only `bytes` goes into the profile; for a full-size roll that is the
// file's start, and the rest comes from applyCameraRollSizes.
void installCameraRoll(Profile &profile, const CameraRoll &roll)
{
    for (auto it = profile.media.begin(); it != profile.media.end();)
        it = it->first.startsWith(QLatin1String("DCIM/")) ? profile.media.erase(it) : std::next(it);
    for (const CameraRollFile &file : roll.files)
        profile.media[file.path] = file.bytes;
}

void applyCameraRollTimes(Phone &phone, const CameraRoll &roll)
{
    for (const CameraRollFile &file : roll.files) {
        const QString local = phone.mediaFolder() + u'/' + file.path;
        const qint64 ms = file.modified.toMSecsSinceEpoch();
        // The access time is left alone. Milliseconds are split into seconds and nanoseconds: 1500
        // ms becomes 1 s and 500,000,000 ns.
        const timespec times[2] { { 0, UTIME_OMIT }, { time_t(ms / 1000), long(ms % 1000) * 1000000 } };
        ::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0);
        // utimensat sets no birth time, so that goes into the phone's own table, in nanoseconds.
        phone.setBirthTime(file.path, file.born.toMSecsSinceEpoch() * 1000000);
    }
}

// ---- the phone's side: birth times and read faults of single files ----

namespace {

// Brings a path to one absolute form, so "DCIM/a.JPG" and "/DCIM/a.JPG" are the same key. Read
// faults and refused removals must be stored and looked up through it, or the two sides miss each
// other.
QString mediaKey(const QString &path)
{
    return QDir::cleanPath(u'/' + path);
}

} // namespace

// The key is the cleaned local path below the work folder, not mediaKey's form, because
// birthTime() is asked with a local path. A second call for a file replaces the first.
void Phone::setBirthTime(const QString &mediaPath, qint64 nanoseconds)
{
    std::lock_guard lock(m_mutex);
    m_birthTimes[QDir::cleanPath(m_work + QStringLiteral("/media/") + mediaPath)] = nanoseconds;
}

std::optional<qint64> Phone::birthTime(const QString &localPath) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_birthTimes.find(QDir::cleanPath(localPath));
    if (it == m_birthTimes.end())
        return std::nullopt;
    return it->second;
}

// Replaces an earlier fault of the same file. The notification lets a read waiting in
// holdReadStall look again, so calling this with `stall` false releases it.
void Phone::failReadAfter(const QString &mediaPath, qint64 bytes, bool stall)
{
    std::lock_guard lock(m_mutex);
    m_readFaults[mediaKey(mediaPath)] = ReadFault { bytes, stall };
    m_changed.notify_all();
}

std::optional<Phone::ReadFault> Phone::readFault(const QString &phonePath) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_readFaults.find(mediaKey(phonePath));
    if (it == m_readFaults.end())
        return std::nullopt;
    return it->second;
}

// Blocks while the file has a stalling fault, and returns true if the read may go on, false if the
// phone is stopping or the channel has closed. The conditions are looked at again only on a
// wake-up, so whoever changes one of them has to notify m_changed. The fault is looked up anew
// each time, as the map may change while the wait has the mutex released.
bool Phone::holdReadStall(const QString &phonePath, const Channel &channel)
{
    std::unique_lock lock(m_mutex);
    const QString key = mediaKey(phonePath);
    m_changed.wait(lock, [&] {
        const auto it = m_readFaults.find(key);
        return m_stopping || channel.isClosed() || it == m_readFaults.end() || !it->second.stall;
    });
    return !m_stopping && !channel.isClosed();
}

void Phone::refuseRemoval(const QString &mediaPath)
{
    std::lock_guard lock(m_mutex);
    m_refusedRemovals.insert(mediaKey(mediaPath));
}

bool Phone::isRemovalRefused(const QString &phonePath) const
{
    std::lock_guard lock(m_mutex);
    return m_refusedRemovals.contains(mediaKey(phonePath));
}

// Keys count only the rows that are kept, from 1 and without gaps.
PhotoLibraryContent cameraRollLibrary(const CameraRoll &roll)
{
    constexpr double secondsTo2001 = 978307200.0;
    PhotoLibraryContent content;
    qint64 pk = 1;
    for (const CameraRollFile &file : roll.files) {
        using Kind = CameraRollFile::Kind;
        if (file.kind == Kind::LivePhotoMovie || file.kind == Kind::Edit || file.kind == Kind::Adjustments)
            continue;
        LibraryAssetRow row;
        row.pk = pk++;
        row.kind = file.kind == Kind::Video ? 1 : 0;
        row.subtype = file.kind == Kind::Screenshot ? 10 : 0;
        row.directory = QFileInfo(file.path).path();
        row.fileName = QFileInfo(file.path).fileName();
        row.originalFileName = row.fileName;
        // The laid-out size, so a full-size roll is listed at its full size even before
        // applyCameraRollSizes has made the files that large.
        row.originalSize = file.fullSize();
        // Screenshots have no capture date and fall back to the modification time, which is 200
        // days late for one that was restored.
        const QDateTime date = file.captureDate.value_or(file.modified);
        // The library counts seconds from the start of 2001: 12:00 UTC on 1 May 2026 is 1777636800
        // in Unix time and 799329600 here. Dividing as a double keeps the milliseconds.
        row.dateCreated = double(date.toMSecsSinceEpoch()) / 1000.0 - secondsTo2001;
        if (file.kind == Kind::Video)
            row.duration = file.durationSeconds;
        content.assets.append(row);
    }
    return content;
}

// Files and library rows come from the same roll, so names, folders and sizes agree. Sizes and
// times of the files still have to be applied to the phone made from this profile.
Profile cameraRollAndLibraryProfile(const CameraRoll &roll)
{
    Profile profile = defaultProfile();
    installCameraRoll(profile, roll);
    usePhotoLibrary(profile, cameraRollLibrary(roll));
    return profile;
}

} // namespace VirtualPhone
