// SPDX-License-Identifier: GPL-3.0-or-later
// The camera's kept catalogue as bytes: what is written reads back the same,
// and anything else (damaged, cut, of another phone, too large, counts that
// claim more than the bytes hold) reads as none.
#include "Media/Camera/KeptCatalogue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace Qivo::Camera;
using namespace Qivo::Camera::Detail;

namespace {

// Checks the byte form of the camera's kept catalogue from both sides, with encode and decode in
// memory and with save and load on disk. Random catalogues from generated() go through encode and
// decode and are compared field by field in expectSame(). Malformed input is built with Bytes,
// which appends a correct digest, so a refusal there comes from the fields and not from the
// checksum. The tests share this one udid: Bytes writes it behind the header, and decode has to be
// given the same one. The last tests work in temporary folders and cover file size, permissions
// and which phones' files remain.
const QString udid = QStringLiteral("00008130-001A2B3C4D5E6F70");

// A catalogue of the generator's making: folders in name order, each with
// media files and sidecars in name order, every kind of date.
std::vector<KeptFolder> generated(std::mt19937 &random)
{
    // AAE is the sidecar extension in this list; the others are pictures and movies. Decoding
    // refuses an entry of no media kind, so an extension added here has to be one the catalogue
    // accepts.
    const QStringList extensions { QStringLiteral("JPG"), QStringLiteral("HEIC"), QStringLiteral("MOV"),
        QStringLiteral("PNG"), QStringLiteral("AAE"), QStringLiteral("MP4") };
    std::vector<KeptFolder> folders;
    // Gives 0 to 3 folders, and below 0 to 11 entries in a folder, so an empty catalogue and an
    // empty folder take part in the round trip as well.
    const int folderCount = int(random() % 4);
    for (int f = 0; f < folderCount; ++f) {
        KeptFolder folder;
        folder.name = QStringLiteral("%1APPLE").arg(100 + f);
        folder.mtime = QByteArray::number(qint64(random()) * 1000003);
        const int entries = int(random() % 12);
        for (int e = 0; e < entries; ++e) {
            Listed entry;
            // The number grows by three and is padded to four digits: IMG_0001, IMG_0004, up to
            // IMG_0034. That keeps the names distinct and ascending whatever extension is drawn,
            // which matters because decoding refuses entries that repeat or are out of order.
            entry.name = QStringLiteral("IMG_%1.%2")
                             .arg(e * 3 + 1, 4, 10, QLatin1Char('0'))
                             .arg(extensions[qsizetype(random() % extensions.size())]);
            // One factor is 0, 1 or 2, so some files are empty and others are larger than a 32-bit
            // count can hold.
            entry.size = qint64(random()) * (random() % 3);
            // Milliseconds, as the catalogue keeps them; now and then none.
            if (random() % 5 != 0)
                entry.mtime = KeptCatalogue::nanosecondsText(
                    QDateTime::fromMSecsSinceEpoch(qint64(random() % 2'000'000'000) * 1000 + e, Qt::UTC));
            MediaFacts facts;
            // The three states of a capture date have to survive separately: no value, a value
            // that is an invalid date, and a valid date. The valid ones start at -1,000,000,000
            // ms, about eleven days before 1970, so negative times are in range too.
            switch (random() % 3) {
            case 0:
                break;
            case 1:
                facts.captureDate = QDateTime();
                break;
            default:
                facts.captureDate = QDateTime::fromMSecsSinceEpoch(qint64(random()) * 997 - 1'000'000'000, Qt::UTC);
            }
            // Sides go up to 69999, past the 65535 that 16 bits can hold, so a narrower field
            // would show as a difference.
            facts.width = int(random() % 70000);
            facts.height = int(random() % 70000);
            entry.facts = facts;
            folder.entries.push_back(entry);
        }
        folders.push_back(folder);
    }
    return folders;
}

// Both sizes are asserted before their elements are indexed, since a shorter result would
// otherwise be read past its end. A failed ASSERT leaves this helper alone; the calling test goes
// on.
void expectSame(const std::vector<KeptFolder> &read, const std::vector<KeptFolder> &written)
{
    ASSERT_EQ(read.size(), written.size());
    for (size_t f = 0; f < read.size(); ++f) {
        EXPECT_EQ(read[f].name, written[f].name);
        EXPECT_EQ(read[f].mtime, written[f].mtime);
        ASSERT_EQ(read[f].entries.size(), written[f].entries.size());
        for (size_t e = 0; e < read[f].entries.size(); ++e) {
            const Listed &a = read[f].entries[e];
            const Listed &b = written[f].entries[e];
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.size, b.size);
            EXPECT_EQ(a.mtime, b.mtime) << a.name.toStdString();
            ASSERT_TRUE(a.facts && b.facts);
            EXPECT_EQ(a.facts->captureDate.has_value(), b.facts->captureDate.has_value());
            // Presence and validity are compared first, and the time only for a valid date,
            // because an invalid QDateTime has no meaningful millisecond count.
            if (a.facts->captureDate && b.facts->captureDate) {
                EXPECT_EQ(a.facts->captureDate->isValid(), b.facts->captureDate->isValid());
                if (b.facts->captureDate->isValid()) {
                    EXPECT_EQ(a.facts->captureDate->toMSecsSinceEpoch(), b.facts->captureDate->toMSecsSinceEpoch());
                }
            }
            EXPECT_EQ(a.facts->width, b.facts->width);
            EXPECT_EQ(a.facts->height, b.facts->height);
        }
    }
}

// Hand-made bytes with a proper digest, so that only the field under test
// is wrong.
class Bytes
{
public:
    Bytes()
    {
        // The length is given because the header contains zero bytes: taken as a C string it would
        // end after five of its eight bytes.
        m_bytes.append("QvCat\0\0\1", 8);
        text(udid.toUtf8());
    }
    // The integer type chosen here decides how many bytes raw() appends, so a field written with
    // the wrong width shifts all that follow it. The wider ones are turned to little-endian first,
    // which gives the same bytes on any host.
    Bytes &u8(quint8 v) { return raw(v); }
    Bytes &u16(quint16 v) { return raw(qToLittleEndian(v)); }
    Bytes &u32(quint32 v) { return raw(qToLittleEndian(v)); }
    Bytes &i32(qint32 v) { return raw(qToLittleEndian(v)); }
    Bytes &i64(qint64 v) { return raw(qToLittleEndian(v)); }
    // A text is its length in bytes as 16 bits, then the bytes without a terminator. Characters
    // are not counted, so non-ASCII names have to be passed as UTF-8 already.
    Bytes &text(const QByteArray &t)
    {
        u16(quint16(t.size()));
        m_bytes.append(t);
        return *this;
    }
    // An entry whose fields are all well formed.
    Bytes &entry(const QByteArray &name, qint64 size = 10)
    {
        // Order: name, size, modification state and time, capture state, width, height. State 2 is
        // followed by a 64-bit millisecond count, while state 0 has none behind it. For
        // IMG_0001.JPG this makes 2+12+8+1+8+1+4+4 = 40 bytes.
        return text(name).i64(size).u8(2).i64(1000).u8(0).i32(4).i32(3);
    }
    // The digest covers everything appended so far, header and udid included, and goes last. It
    // has to be the final call of a chain, as the result is a plain QByteArray and the builder
    // itself stays unsigned.
    QByteArray signedBytes() const { return m_bytes + QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha256); }

private:
    // Copies the value's bytes as they lie in memory, so callers have to fix the byte order before
    // they get here.
    template <typename T> Bytes &raw(T v)
    {
        m_bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
        return *this;
    }
    QByteArray m_bytes;
};

} // namespace

TEST(KeptCatalogue, WhatIsWrittenReadsBackTheSame)
{
    // A fixed seed lets a failing round come up again. The rounds draw from one stream, so round
    // 50 can be reached only by running those before it.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const auto folders = generated(random);
        const auto read = KeptCatalogue::decode(udid, KeptCatalogue::encode(udid, folders));
        ASSERT_TRUE(read) << "round " << round;
        expectSame(*read, folders);
    }
}

TEST(KeptCatalogue, AnyCutOrChangedByteReadsAsNone)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const QByteArray bytes = KeptCatalogue::encode(udid, generated(random));
        // Starts at 0, so empty input is covered too, and ends one byte short of the whole.
        for (qsizetype cut = 0; cut < bytes.size(); ++cut)
            ASSERT_FALSE(KeptCatalogue::decode(udid, bytes.left(cut))) << "cut at " << cut;
        for (int flips = 0; flips < 64; ++flips) {
            QByteArray damaged = bytes;
            const auto at = qsizetype(random() % quint32(bytes.size()));
            // The mask is 1 to 255 and not 0, since XOR with 0 would leave the byte as it was and
            // the intact catalogue would decode.
            damaged[at] = char(damaged[at] ^ char(1 + random() % 255));
            ASSERT_FALSE(KeptCatalogue::decode(udid, damaged)) << "byte " << at << " changed";
        }
        // One extra zero byte behind an otherwise intact catalogue is refused too: the digest has
        // to be the very end.
        ASSERT_FALSE(KeptCatalogue::decode(udid, bytes + QByteArray(1, '\0')));
    }
}

TEST(KeptCatalogue, AnotherPhonesCatalogueIsNone)
{
    std::mt19937 random(3);
    const QByteArray bytes = KeptCatalogue::encode(udid, generated(random));
    EXPECT_FALSE(KeptCatalogue::decode(QStringLiteral("00008030-000000000000002E"), bytes));
    // The file names differ as well, so two phones' catalogues in one folder do not overwrite each
    // other.
    EXPECT_NE(
        KeptCatalogue::pathFor(u"/x"_qs, udid), KeptCatalogue::pathFor(u"/x"_qs, u"00008030-000000000000002E"_qs));
}

// Signed bytes whose fields lie: none, and no count is taken at its word
// (a count of four thousand million reserves nothing).
TEST(KeptCatalogue, FieldsThatLieReadAsNone)
{
    // Takes the builder by value and returns a copy with a folder's name and modification text
    // appended. The entry count is left to the caller, because several cases put a wrong one
    // there.
    const auto folder = [](Bytes b, const QByteArray &name = "100APPLE") { return b.text(name).text("1700000000"); };
    // The well-formed case is the control: it shows that the hand-made layout is what decode
    // expects. Without it, a mistake in Bytes would make the refusals below pass for the wrong
    // reason.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        { "well formed", folder(Bytes().u32(1)).u32(2).entry("IMG_0001.JPG").entry("IMG_0002.JPG").signedBytes(),
            true },
        { "folders beyond the bytes", Bytes().u32(0xffffffffu).signedBytes(), false },
        { "entries beyond the bytes", folder(Bytes().u32(1)).u32(0xffffffffu).signedBytes(), false },
        { "a name longer than its bytes", folder(Bytes().u32(1)).u32(1).u16(900).signedBytes(), false },
        { "a folder that climbs", folder(Bytes().u32(1), "..").u32(0).signedBytes(), false },
        { "a folder with a slash", folder(Bytes().u32(1), "100APPLE/x").u32(0).signedBytes(), false },
        { "a hidden folder", folder(Bytes().u32(1), ".Trash").u32(0).signedBytes(), false },
        { "an entry path", folder(Bytes().u32(1)).u32(1).entry("a/IMG_0001.JPG").signedBytes(), false },
        { "an entry of no media kind", folder(Bytes().u32(1)).u32(1).entry("notes.txt").signedBytes(), false },
        { "entries out of order",
            folder(Bytes().u32(1)).u32(2).entry("IMG_0002.JPG").entry("IMG_0001.JPG").signedBytes(), false },
        { "an entry twice", folder(Bytes().u32(1)).u32(2).entry("IMG_0001.JPG").entry("IMG_0001.JPG").signedBytes(),
            false },
        { "folders out of order", folder(folder(Bytes().u32(2), "101APPLE").u32(0), "100APPLE").u32(0).signedBytes(),
            false },
        { "a negative size", folder(Bytes().u32(1)).u32(1).entry("IMG_0001.JPG", -1).signedBytes(), false },
        { "a date of no known state", folder(Bytes().u32(1)).u32(1).text("IMG_0001.JPG").i64(1).u8(7).signedBytes(),
            false },
        { "an invalid modification date",
            folder(Bytes().u32(1)).u32(1).text("IMG_0001.JPG").i64(1).u8(1).u8(0).i32(0).i32(0).signedBytes(), false },
        { "a negative side",
            folder(Bytes().u32(1)).u32(1).text("IMG_0001.JPG").i64(1).u8(0).u8(0).i32(-4).i32(3).signedBytes(), false },
        { "bytes after the last folder", folder(Bytes().u32(1)).u32(0).u8(0).signedBytes(), false },
        { "a name that is no UTF-8", folder(Bytes().u32(1)).u32(1).entry("IMG_\xff.JPG").signedBytes(), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeptCatalogue::decode(udid, c.bytes).has_value(), c.readable) << c.name;
}

// A stored modification time becomes the listing's nanoseconds again: one
// that their signed 64-bit count cannot hold (past the year 2262, before
// 1970) is damage rather than an overflow, at every such time. A capture
// date is kept as it is, whatever its year.
TEST(KeptCatalogue, AModificationTimeNoListingGivesReadsAsNone)
{
    // Integer division rounds down to 9,223,372,036,854 ms. Times 1,000,000 that still fits into
    // 64 signed bits, whereas one millisecond more gives 9,223,372,036,855,000,000, above the
    // largest value of 9,223,372,036,854,775,807.
    constexpr qint64 latest = std::numeric_limits<qint64>::max() / 1'000'000;
    // The layout of Bytes::entry(), but with state 2 for both dates, so that either one can be set
    // to the time under test while the other stays ordinary.
    const auto withTimes = [](qint64 modified, qint64 created) {
        return Bytes()
            .u32(1)
            .text("100APPLE")
            .text("1700000000")
            .u32(1)
            .text("IMG_0001.JPG")
            .i64(1)
            .u8(2)
            .i64(modified)
            .u8(2)
            .i64(created)
            .i32(4)
            .i32(3)
            .signedBytes();
    };
    const struct
    {
        const char *name;
        qint64 msecs;
        bool listed;
    } times[] = {
        { "the epoch", 0, true },
        { "2023", 1'700'000'000'000, true },
        { "the last listed millisecond", latest, true },
        { "one past it", latest + 1, false },
        { "year 9999", 253'402'300'799'000, false },
        { "the largest count", std::numeric_limits<qint64>::max(), false },
        { "before 1970", -1, false },
        { "the smallest count", std::numeric_limits<qint64>::min(), false },
    };
    for (const auto &t : times) {
        SCOPED_TRACE(t.name);
        const auto read = KeptCatalogue::decode(udid, withTimes(t.msecs, 1'700'000'000'000));
        // Fatal, because the listed branch below dereferences the result.
        ASSERT_EQ(read.has_value(), t.listed);
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(t.msecs, QTimeZone::utc());
        // The writing side has to draw the same line as the reading side: the text is empty for
        // exactly those times that decode refuses.
        const QByteArray text = KeptCatalogue::nanosecondsText(when);
        EXPECT_EQ(text.isEmpty(), !t.listed) << text.constData();
        if (t.listed) {
            EXPECT_EQ(read->front().entries.front().mtime, text);
            // A capture date at the same time, listed or not, is no damage.
            const auto captured = KeptCatalogue::decode(udid, withTimes(1'700'000'000'000, t.msecs));
            ASSERT_TRUE(captured);
        } else {
            // The same time moved to the capture field is accepted, and its value is compared as
            // well, so clamping it to the listing's range would be noticed.
            const auto captured = KeptCatalogue::decode(udid, withTimes(1'700'000'000'000, t.msecs));
            ASSERT_TRUE(captured);
            ASSERT_TRUE(captured->front().entries.front().facts);
            EXPECT_EQ(captured->front().entries.front().facts->captureDate, when);
        }
    }
}

TEST(KeptCatalogue, ATooLargeFileIsNotReadAndADamagedOneIsNone)
{
    QTemporaryDir folder;
    std::mt19937 random(5);
    const auto folders = generated(random);
    ASSERT_TRUE(KeptCatalogue::save(folder.path(), udid, folders));
    const QString path = KeptCatalogue::pathFor(folder.path(), udid);
    // The saved file must not be readable by the group or by others, nor writable by the group.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup), 0);
    const auto loaded = KeptCatalogue::load(folder.path(), udid);
    ASSERT_TRUE(loaded);
    expectSame(*loaded, folders);
    const qint64 size = QFileInfo(path).size();
    // Above the bound the size alone turns it away.
    EXPECT_FALSE(KeptCatalogue::load(folder.path(), udid, size - 1));
    {
        QFile file(path);
        ASSERT_TRUE(file.resize(KeptCatalogue::byteLimit + 1)); // sparse: no disk taken
    }
    EXPECT_FALSE(KeptCatalogue::load(folder.path(), udid));
    {
        // WriteOnly empties the oversized file first, leaving just these 15 bytes. The block
        // closes the file before load reads it, so the text has reached the disk by then.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a catalogue");
    }
    EXPECT_FALSE(KeptCatalogue::load(folder.path(), udid));
    // No file was saved for this phone, so a missing file reads as none, just like a damaged one.
    EXPECT_FALSE(KeptCatalogue::load(folder.path(), u"00008030-000000000000002E"_qs));
    EXPECT_FALSE(KeptCatalogue::load(QString(), udid));
}

TEST(KeptCatalogue, OnlyThePhonesMetLastKeepTheirs)
{
    QTemporaryDir folder;
    // The number is padded to two digits, so phone(3) ends in 03. The extra phone below is number
    // 99, which requires keptPhones to be at most 99, or it would be one of those already saved.
    const auto phone
        = [](int n) { return QStringLiteral("00008130-00000000000000%1").arg(n, 2, 10, QLatin1Char('0')); };
    const QDateTime long_ago(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int n = 0; n < KeptCatalogue::keptPhones; ++n) {
        ASSERT_TRUE(KeptCatalogue::save(folder.path(), phone(n), {}));
        QFile file(KeptCatalogue::pathFor(folder.path(), phone(n)));
        // ReadWrite keeps the contents, while WriteOnly would empty the file and the loads at the
        // end would fail. The time is set after saving, one minute apart, because saves in quick
        // succession could carry equal times and leave it open which is the oldest.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(long_ago.addSecs(60 * n), QFileDevice::FileModificationTime));
    }
    // One phone more than the limit, so this save has to remove one file: that of phone 0, which
    // has the earliest time.
    ASSERT_TRUE(KeptCatalogue::save(folder.path(), phone(99), {}));
    EXPECT_FALSE(QFile::exists(KeptCatalogue::pathFor(folder.path(), phone(0)))) << "the oldest one goes";
    for (int n = 1; n < KeptCatalogue::keptPhones; ++n)
        EXPECT_TRUE(KeptCatalogue::load(folder.path(), phone(n))) << n;
    EXPECT_TRUE(KeptCatalogue::load(folder.path(), phone(99)));
}
