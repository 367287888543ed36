// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/MediaFacts.h"
#include "Media/Camera/CameraNames.h"
#include "Mutation.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/MediaEncoders.h"
#include "WindowFacts.h"

#include <QRandomGenerator>
#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>

#include <set>

using namespace Qivo::Camera;

namespace {

// The lambda keeps its own QByteArray, so the reader stays valid after the argument is gone. mid()
// clips at the end of the data, so a read past it comes back short or empty, as from a truncated
// file.
RangedRead readerOf(const QByteArray &bytes)
{
    return [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
}

// The fallback zone is fixed to UTC, so results do not depend on the computer's own time zone.
MediaFacts factsOf(const QByteArray &bytes)
{
    return readMediaFacts(readerOf(bytes), bytes.size(), QTimeZone::utc());
}

// The one capture instant shared by the samples. Its odd seconds would show a date that was
// rounded or cut.
const QDateTime taken(QDate(2026, 5, 1), QTime(12, 0, 7), QTimeZone::utc());

} // namespace

// A fact the header does not give stays unset: a movie yields a date but no size, a PNG a size but
// no date or orientation. The two dated JPEGs are built with 120 and -300 and must still come back
// as the same instant.
TEST(MediaFacts, HeadersGiveDateSizeAndOrientation)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        MediaFacts expected;
    } cases[] = {
        { "jpeg", VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 1), { taken, 64, 48, 1 } },
        { "jpeg turned", VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, -300, 6), { taken, 64, 48, 6 } },
        { "jpeg without date", VirtualPhone::exifJpeg(32, 16, 0xff336699, std::nullopt, 0, 1, false),
            { {}, 32, 16, 1 } },
        { "heic", VirtualPhone::heicContainer(4032, 3024, taken, 60, 512, 7), { taken, 4032, 3024, 1 } },
        { "movie", VirtualPhone::quickTimeMovie(taken, 1024, 3), { taken, 0, 0, 0 } },
        { "png", VirtualPhone::solidPng(39, 84, 0xff000000), { {}, 39, 84, 0 } },
        { "text", QByteArray("hello"), {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factsOf(c.bytes), c.expected);
    }
}

TEST(MediaFacts, ADateWithoutOffsetIsTheComputersLocalTime)
{
    // A little-endian TIFF header whose first directory starts at offset 8. The lengths are
    // spelled out because the literals contain zero bytes. The directory takes 18 bytes, so the
    // text lies at 8 + 18 = 26, the 0x1a in the entry, and is 20 bytes long with its closing zero.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // IFD0 with DateTime (0x0132) only.
    tiff
        += QByteArray("\x01\0\x32\x01\x02\0\x14\0\0\0\x1a\0\0\0\0\0\0\0", 18) + QByteArray("2026:05:01 12:00:07\0", 20);
    // The zone is one hour ahead of UTC, so 12:00:07 in the file must come out as 11:00:07 UTC.
    const QTimeZone zone(3600);
    EXPECT_EQ(parseExif(tiff, zone).captureDate, QDateTime(QDate(2026, 5, 1), QTime(11, 0, 7), QTimeZone::utc()));
}

// Hostile and damaged headers: every length and offset is checked.
TEST(MediaFacts, DamagedHeadersNeverReadOutOfBounds)
{
    const QByteArray samples[] = {
        VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 6),
        VirtualPhone::heicContainer(64, 48, taken, 60, 256, 7),
        VirtualPhone::quickTimeMovie(taken, 256, 3),
    };
    // The facts are ignored, since a damaged header may give anything. What counts is that each
    // call returns without a bad access.
    for (const QByteArray &sample : samples) {
        for (int cut = 0; cut < sample.size(); cut += 7)
            factsOf(sample.left(cut));
        // The seed is fixed and set anew for each sample, so a failing round can be run again
        // exactly.
        QRandomGenerator random(17);
        for (int round = 0; round < 300; ++round)
            factsOf(QivoTest::mutated(random, sample, 8));
    }
}

namespace {

// A file of `size` bytes: `head`, then a hole, then `tail` at its end.
struct SparseFile
{
    // Head and tail together must not be longer than the size; what lies between them reads as
    // zeros. This lets a test stand in for a file of megabytes or a gigabyte while holding only
    // the parts that matter.
    QByteArray head;
    qint64 size = 0;
    QByteArray tail {};

    static SparseFile of(const QByteArray &bytes) { return { bytes, bytes.size() }; }
    static SparseFile of(const VirtualPhone::CameraRollFile &file)
    {
        return { file.bytes, file.fullSize(), file.tail };
    }

    // Builds the answer piece by piece from head, hole and tail, clipped to the file. With a
    // 10-byte head, size 100 and a 5-byte tail, read(5, 92) ends at 97: 5 bytes of head, 85 zeros
    // up to 95, then 2 bytes of tail.
    QByteArray read(qint64 offset, qint64 length) const
    {
        QByteArray out;
        const qint64 end = std::min(size, offset + length);
        const qint64 tailAt = size - tail.size();
        // A negative offset starts at 0. Each branch moves `at` forward, so the loop ends.
        for (qint64 at = std::max<qint64>(offset, 0); at < end;) {
            if (at < head.size()) {
                const qint64 n = std::min(end, qint64(head.size())) - at;
                out += head.mid(at, n);
                at += n;
            } else if (at >= tailAt) {
                // The tail is the last part of the file, so nothing can follow it and the loop is
                // done.
                out += tail.mid(at - tailAt, end - at);
                at = end;
            } else {
                const qint64 n = std::min(end, tailAt) - at;
                out += QByteArray(n, '\0');
                at += n;
            }
        }
        return out;
    }
};

// Counts what the reader asked for, not what it got back, so a request past the end is charged in
// full.
struct Reads
{
    int count = 0;
    qint64 bytes = 0;
    qint64 largest = 0;
    int seeks = 0; // reads that do not go on where the last one ended
    int outside = 0; // reads of nothing or past the file's end
};

// Runs the reader on a sparse file and, if `reads` is given, logs each request. `reading` receives
// the reader's own account and `plan` sets how it starts; by default it is the plan for a file of
// unknown kind.
MediaFacts rangedFacts(
    const SparseFile &file, Reads *reads = nullptr, FactsReading *reading = nullptr, ReadPlan plan = {})
{
    qint64 position = 0;
    return readMediaFacts(
        [&](qint64 offset, qint64 length) {
            if (reads) {
                ++reads->count;
                reads->bytes += length;
                reads->largest = std::max(reads->largest, length);
                // The position starts at 0, so a first read at the file's start is not a seek, and
                // neither is one that begins where the last request ended.
                reads->seeks += offset != position ? 1 : 0;
                reads->outside += offset < 0 || length <= 0 || offset + length > file.size ? 1 : 0;
                position = offset + length;
            }
            return file.read(offset, length);
        },
        file.size, QTimeZone::utc(), reading, plan);
}

// The same facts by way of the 128 KiB window, used as the reference the ranged reads are compared
// with.
MediaFacts windowFactsOf(const SparseFile &file)
{
    return QivoTest::windowFacts(
        [&](qint64 offset, qint64 length) { return file.read(offset, length); }, file.size, QTimeZone::utc());
}

// A JPEG segment's length is big-endian and counts its own two bytes but not the marker. A body of
// 60000 bytes is written as 60002, the bytes EA 62. The body must stay at or below 65533 bytes to
// fit.
QByteArray segment(uchar marker, const QByteArray &body)
{
    QByteArray out;
    out.append(char(0xFF)).append(char(marker));
    out.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF));
    return out + body;
}

// A JPEG's segments after SOI, its Exif segment taken out.
QByteArray withoutExif(const QByteArray &jpeg)
{
    // This needs the Exif segment to come right after SOI: its marker is at 2 and its length at 4.
    // The length counts from offset 4, so the next segment starts at 4 + length.
    const int length = (uchar(jpeg[4]) << 8) | uchar(jpeg[5]);
    return jpeg.left(2) + jpeg.mid(4 + length);
}

// The reverse cut: marker, length and body, 2 + length bytes from offset 2. The segment can then
// be put back elsewhere in the file.
QByteArray exifSegmentOf(const QByteArray &jpeg)
{
    const int length = (uchar(jpeg[4]) << 8) | uchar(jpeg[5]);
    return jpeg.mid(2, 2 + length);
}

// A box's size is big-endian and includes its 8-byte header, so an empty body gives 8. The type
// must have at least four characters; only the first four are copied.
QByteArray box(const char *type, const QByteArray &body)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(8 + body.size()), out.data());
    return out + QByteArray(type, 4) + body;
}

// Built on first use and then shared, as a full-size roll is costly to make. It is const, so one
// test cannot change it for another.
const VirtualPhone::CameraRoll &fullSizeRoll()
{
    static const VirtualPhone::CameraRoll roll = [] {
        VirtualPhone::CameraRollOptions options;
        options.moments = 40;
        options.fullSize = true;
        return VirtualPhone::makeCameraRoll(options);
    }();
    return roll;
}

} // namespace

// Every file the cameras write and every odd header read by ranges lists
// the facts the 128 KiB window gave, at a fraction of its bytes.
TEST(MediaFacts, RangedReadsGiveTheWindowsFacts)
{
    const QByteArray jpeg = VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 6);
    const QByteArray bare = withoutExif(jpeg);
    // One such segment takes 60004 bytes, so an Exif segment after it is still inside the
    // 131072-byte window. Three take 180012 and push it out.
    const QByteArray bigApp = segment(0xE2, QByteArray(60000, 'p'));
    const QByteArray movie = VirtualPhone::quickTimeMovie(taken, 64, 3);
    // The body of 40 gives a length of 42. Setting the low byte to 0xFF makes it 255 in a file of
    // 46 bytes.
    QByteArray longLength = jpeg.left(2) + segment(0xE1, QByteArray(40, 'x'));
    longLength[5] = char(0xFF); // its length runs past the file's end
    QByteArray shortExif = jpeg;
    // A length of 5 leaves 3 bytes after the length field, fewer than the 6 of the Exif signature.
    shortExif[4] = 0;
    shortExif[5] = 5; // an Exif segment shorter than its own header
    QByteArray largeAtom = movie;
    {
        // A 64-bit size for mdat, the movie header after it.
        const qint64 moovAt = movie.indexOf("moov") - 4;
        // A box starts four bytes before its type, at its size. In this movie mdat follows moov,
        // so moov reaches up to the start of mdat.
        const QByteArray moov = movie.mid(moovAt, movie.indexOf("mdat") - 4 - moovAt);
        // A size of 1 means the real size follows the type as 64 bits. The header is then 16 bytes
        // long, and the size written below counts them. A reader that took the 1 literally would
        // never get to moov behind it.
        QByteArray mdat("\0\0\0\1mdat", 8);
        QByteArray size(8, '\0');
        qToBigEndian(quint64(16 + 300000), size.data());
        largeAtom = movie.left(moovAt) + mdat + size + QByteArray(300000, 'm') + moov;
    }
    const struct
    {
        const char *name;
        SparseFile file;
        bool exifPastWindow = false; // an HEIC's Exif item the window did not reach, the ranges do
    } cases[] = {
        { "jpeg", SparseFile::of(jpeg) },
        { "jpeg without exif", SparseFile::of(bare) },
        { "jpeg, exif after a large segment",
            SparseFile::of(bare.left(2) + bigApp + exifSegmentOf(jpeg) + bare.mid(2)) },
        { "jpeg, exif past the window",
            SparseFile::of(bare.left(2) + bigApp + bigApp + bigApp + exifSegmentOf(jpeg) + bare.mid(2)) },
        { "jpeg, fill bytes", SparseFile::of(jpeg.left(2) + QByteArray(20, char(0xFF)) + jpeg.mid(2)) },
        { "jpeg, a length past the end", SparseFile::of(longLength) },
        { "jpeg, a short exif segment", SparseFile::of(shortExif) },
        { "jpeg cut in its exif", SparseFile::of(jpeg.left(40)) },
        { "jpeg cut before its frame", SparseFile::of(jpeg.left(exifSegmentOf(jpeg).size() + 10)) },
        { "jpeg, sparse", { jpeg, 3'000'000 } },
        { "burst frame", SparseFile::of(VirtualPhone::exifJpeg(48, 64, 0xff336699, taken, 60, 1, false)) },
        { "heic container", SparseFile::of(VirtualPhone::heicContainer(4032, 3024, taken, 60, 512, 7)) },
        { "heic, exif item past the window", SparseFile::of(VirtualPhone::heicContainer(64, 48, taken, 60, 200000, 7)),
            true },
        { "heic cut", SparseFile::of(VirtualPhone::heicContainer(64, 48, taken, 60, 512, 7).left(300)) },
        { "heic encoded",
            SparseFile::of(VirtualPhone::heicPicture(
                QImage(64, 48, QImage::Format_RGB32), VirtualPhone::exifBlock(taken, 120, 1), 32)) },
        { "movie", SparseFile::of(movie) },
        { "movie, moov after a large mdat", SparseFile::of(largeAtom) },
        { "movie cut", SparseFile::of(movie.left(30)) },
        { "movie encoded", SparseFile::of(VirtualPhone::encodedMovie({})) },
        { "png", SparseFile::of(VirtualPhone::solidPng(39, 84, 0xff000000)) },
        { "png cut", SparseFile::of(VirtualPhone::solidPng(39, 84, 0xff000000).left(20)) },
        { "text", SparseFile::of(QByteArray("hello")) },
        { "empty", SparseFile::of(QByteArray()) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reads reads;
        const MediaFacts facts = rangedFacts(c.file, &reads);
        MediaFacts window = windowFactsOf(c.file);
        // The window has no date here, so the date is checked on its own and then copied over with
        // the orientation. The comparison below still covers width and height.
        if (c.exifPastWindow) {
            EXPECT_EQ(window.captureDate, std::nullopt);
            EXPECT_EQ(facts.captureDate, taken);
            window.captureDate = facts.captureDate;
            window.orientation = facts.orientation;
        }
        EXPECT_EQ(facts, window);
        // These two limits hold for the odd files as well, so a strange header cannot make the
        // reader wander through a file.
        EXPECT_LE(reads.count, 7);
        EXPECT_LE(reads.bytes, 256 * 1024);
    }
}

// The full-size roll: the same facts as the window wherever it held them, the
// Exif item an HEIC keeps megabytes in (which the window missed) too, and
// each file read in a few kilobytes.
TEST(MediaFacts, CameraFilesAreReadInAFewKilobytes)
{
    using Kind = VirtualPhone::CameraRollFile::Kind;
    int heics = 0;
    for (const VirtualPhone::CameraRollFile &file : fullSizeRoll().files) {
        if (file.kind == Kind::Adjustments)
            continue;
        SCOPED_TRACE(file.path.toStdString());
        const SparseFile sparse = SparseFile::of(file);
        Reads reads;
        FactsReading reading;
        const MediaFacts facts = rangedFacts(sparse, &reads, &reading, readPlanFor(file.path));
        EXPECT_EQ(facts.captureDate, file.captureDate);
        // The reader's own account must agree with what the callback saw, and it cannot have
        // needed more than it fetched.
        EXPECT_EQ(reads.count, reading.reads);
        EXPECT_EQ(reads.bytes, reading.bytes);
        EXPECT_LE(reading.needed, reading.bytes);
        // The bound is the same for each file, whatever its full size, since only headers are
        // read.
        EXPECT_LE(reads.bytes, 5 * 1024);
        // One read of each place the facts lie in: a picture's start and its
        // frame or Exif item, a movie's start and its movie header.
        EXPECT_LE(reads.count, 2);
        EXPECT_LE(reads.seeks, 1);
        // At most one read for each place the facts were found in; a file with no such place is
        // still allowed the one read that finds this out.
        EXPECT_LE(reads.count, std::max<int>(1, int(reading.neededAt.size())));
        MediaFacts window = windowFactsOf(sparse);
        if (file.kind == Kind::LivePhotoStill) {
            // Counted so that the check after the loop can show the roll held such stills. Without
            // it, a roll that had none would pass this branch untested.
            ++heics;
            EXPECT_EQ(window.captureDate, std::nullopt);
            EXPECT_EQ(facts.width, 4032);
            window.captureDate = facts.captureDate;
            window.orientation = facts.orientation;
        }
        EXPECT_EQ(facts, window);
    }
    EXPECT_GT(heics, 0);
}

// The reads a file's name plans change the reads, never the facts, and never
// ask past the file's end: every kind's plan on every camera file, on every
// cut of their headers (files shorter than their headers say), and on
// headers whose first bytes claim sizes past the file.
TEST(MediaFacts, EveryPlanGivesTheSameFactsWithinTheFile)
{
    std::vector<std::pair<std::string, SparseFile>> files;
    std::set<int> kinds;
    // insert().second is true only the first time a kind turns up, so one file of each kind is
    // enough.
    for (const VirtualPhone::CameraRollFile &file : fullSizeRoll().files)
        if (file.kind != VirtualPhone::CameraRollFile::Kind::Adjustments && kinds.insert(int(file.kind)).second)
            files.emplace_back(file.path.toStdString(), SparseFile::of(file));
    // Counts the uncut files, so that the cuts added later are not cut again.
    const size_t whole = files.size();
    for (size_t i = 0; i < whole; ++i) {
        const SparseFile &file = files[i].second;
        // Cut anywhere in its head: the phone's file ends there.
        for (qint64 cut = 0; cut < file.head.size(); cut += 1 + cut / 8)
            files.emplace_back(files[i].first + " cut at " + std::to_string(cut), SparseFile::of(file.head.left(cut)));
    }
    QByteArray heic = VirtualPhone::heicContainer(64, 48, taken, 60, 512, 7);
    QByteArray longMeta = heic;
    // The size field sits four bytes before the type, so this makes the meta box claim a billion
    // bytes.
    qToBigEndian(quint32(1'000'000'000), longMeta.data() + heic.indexOf("meta") - 4);
    QByteArray jpeg = VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 6);
    QByteArray longExif = jpeg.left(300);
    // The length becomes 0xFFF0, or 65520, in a file cut to 300 bytes.
    longExif[4] = char(0xFF);
    longExif[5] = char(0xF0);
    QByteArray movie = VirtualPhone::quickTimeMovie(taken, 64, 3);
    // The movie ends right after the word moov, so the atom claims two billion bytes and has no
    // body at all.
    QByteArray longAtom = movie.left(movie.indexOf("moov") + 4);
    qToBigEndian(quint32(2'000'000'000), longAtom.data() + movie.indexOf("moov") - 4);
    files.emplace_back("an HEIC whose meta box runs past the file", SparseFile::of(longMeta));
    files.emplace_back("the same in a sparse file", SparseFile { longMeta, 5'000'000 });
    files.emplace_back("a JPEG whose Exif segment runs past the file", SparseFile::of(longExif));
    files.emplace_back("a movie atom past the file", SparseFile::of(longAtom));
    // Each plan is tried on each file, matching or not, as a name can be wrong about the content:
    // the plan for a PNG must also work on a movie.
    const ReadPlan plans[]
        = { ReadPlan {}, readPlanFor(u"a.JPG"), readPlanFor(u"a.HEIC"), readPlanFor(u"a.MOV"), readPlanFor(u"a.PNG") };
    for (const auto &[name, file] : files) {
        SCOPED_TRACE(name);
        // The plain plan's facts are the yardstick for the others.
        const MediaFacts facts = rangedFacts(file);
        for (const ReadPlan &plan : plans) {
            SCOPED_TRACE(plan.first);
            Reads reads;
            EXPECT_EQ(rangedFacts(file, &reads, nullptr, plan), facts);
            EXPECT_EQ(reads.outside, 0);
            EXPECT_LE(reads.count, 7);
            EXPECT_LE(reads.bytes, 256 * 1024);
        }
    }
    // The extension is matched without regard to case. A missing or unknown one gives the default
    // plan.
    EXPECT_EQ(readPlanFor(u"IMG_0001.heic"), readPlanFor(u"IMG_0001.HEIC"));
    EXPECT_EQ(readPlanFor(u"IMG_0001"), ReadPlan {});
    EXPECT_EQ(readPlanFor(u"notes.txt"), ReadPlan {});
}

// Random segment chains and box trees, with lengths and offsets pointing
// anywhere in files of up to a gigabyte: the reads stay within their bounds
// and the reader ends.
TEST(MediaFacts, HostileLengthsKeepTheReadsBounded)
{
    QRandomGenerator random(23);
    // Writes a number as big-endian bytes, lowest byte last. One in four is random over 64 bits;
    // the others are below 70000, so many lengths are believable and lead the reader on. Only the
    // low bytes are kept: 70000 in two bytes becomes 4464.
    const auto number = [&](int bytes) {
        QByteArray out(bytes, '\0');
        const quint64 value = random.bounded(4) == 0 ? random.generate64() : random.bounded(70000);
        for (int i = 0; i < bytes; ++i)
            out[bytes - 1 - i] = char(value >> (8 * i));
        return out;
    };
    // A lambda cannot name itself, so it is handed in as `self`. Boxes nest up to four levels
    // below the first, which keeps the tree finite.
    const auto heicTree = [&](auto &self, int depth) -> QByteArray {
        static const char *types[] = { "meta", "iinf", "iloc", "infe", "iprp", "ipco", "ispe", "mdat", "moov", "mvhd" };
        QByteArray out;
        // One to five boxes on each level, as the count runs down to and including 0.
        for (int n = int(random.bounded(5)); n >= 0; --n) {
            QByteArray body = number(4);
            // One body in three carries an Exif signature and TIFF header with a random directory
            // offset, so the Exif parser is reached too.
            if (random.bounded(3) == 0)
                body += QByteArray("Exif\0\0II*\0", 10) + number(4);
            if (depth < 4 && random.bounded(2))
                body += self(self, depth + 1);
            else
                for (int i = int(random.bounded(8)); i > 0; --i)
                    body += number(int(random.bounded(3)) * 2 + 2);
            QByteArray b = box(types[random.bounded(int(std::size(types)))], body);
            // One box in six loses its true size, so the chain after it is read from a wrong
            // place.
            if (random.bounded(6) == 0)
                b.replace(0, 4, number(4));
            out += b;
        }
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray head;
        switch (round % 3) {
        case 0: {
            head = QByteArray("\xFF\xD8", 2);
            for (int n = int(random.bounded(12)); n >= 0; --n) {
                // Markers run from 0xC0 to 0xFF, which takes in frame headers, Exif and markers
                // that normally have no length.
                const uchar marker = uchar(0xC0 + random.bounded(0x40));
                QByteArray body = marker == 0xE1 ? QByteArray("Exif\0\0II*\0", 10) + number(4) : number(4);
                QByteArray s = segment(marker, body + QByteArray(int(random.bounded(200)), 'x'));
                // The two bytes after the marker are the length. It is replaced in every segment,
                // so the reader may land in the middle of another one or far past the end.
                s.replace(2, 2, number(2));
                head += s;
            }
            break;
        }
        case 1: {
            head = box("ftyp", QByteArray("heic\0\0\0\0mif1", 12)) + heicTree(heicTree, 0);
            break;
        }
        default:
            head = box("ftyp", QByteArray("qt  \0\0\0\0", 8)) + heicTree(heicTree, 0);
            break;
        }
        // Half the files are just the head; the others go on for up to a gigabyte beyond it,
        // mostly a hole of zeros.
        const qint64 size = random.bounded(2) ? head.size() : qint64(random.bounded(1 << 30)) + head.size();
        Reads reads;
        // When the size is that of the head alone, read() takes everything from the head and the
        // tail plays no part.
        rangedFacts({ head, size, random.bounded(2) ? heicTree(heicTree, 0) : QByteArray() }, &reads);
        // ASSERT stops at the first bad round and prints its number; with the fixed seed, the same
        // round fails again.
        ASSERT_LE(reads.count, 7) << round;
        ASSERT_LE(reads.bytes, 256 * 1024) << round;
        ASSERT_LE(reads.largest, 128 * 1024) << round;
    }
}

TEST(CameraNames, NumbersKindsAndEdits)
{
    // The number keeps its leading zeros as text. An E or O before it is skipped, in either case,
    // and a name without the camera's pattern has no number.
    EXPECT_EQ(Names::numberOf(QStringLiteral("IMG_0001.HEIC")), QStringLiteral("0001"));
    EXPECT_EQ(Names::numberOf(QStringLiteral("IMG_E0001.JPG")), QStringLiteral("0001"));
    EXPECT_EQ(Names::numberOf(QStringLiteral("img_o0001.aae")), QStringLiteral("0001"));
    EXPECT_FALSE(Names::numberOf(QStringLiteral("Screenshot.PNG")));
    EXPECT_TRUE(Names::isEdit(QStringLiteral("IMG_E0001.JPG")));
    EXPECT_FALSE(Names::isEdit(QStringLiteral("IMG_0001.JPG")));
    EXPECT_EQ(Names::kindOf(QStringLiteral("IMG_0001.AAE")), Names::Kind::Sidecar);
    EXPECT_EQ(Names::kindOf(QStringLiteral("IMG_0001.MOV")), Names::Kind::Video);
    // A file with no known media or sidecar ending falls into Other.
    EXPECT_EQ(Names::kindOf(QStringLiteral(".DS_Store")), Names::Kind::Other);
}
