// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppUsage.h"

#include "Mutation.h"
#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::AppUsage;

namespace {

// Builds the binary inputs for the usage reader by hand, then checks each stage of it: bytes to
// payloads, payloads to events, events to counts of opens, and whole device folders to one
// reading. The small encoders stack: varint and int32 feed record and segment, and segment wraps
// finished payloads into a file. Expected results follow from that layout, so a change to an
// encoder shifts the offsets that the damage tests patch. Times are seconds since the start of
// 2001 in UTC, measured against a fixed moment instead of the system clock.
QByteArray varint(quint64 value)
{
    QByteArray out;
    // The body runs before the test, so 0 still gives one byte, 0x00; a plain while loop would
    // write nothing for it.
    do {
        char byte = char(value & 0x7f);
        value >>= 7;
        // The high bit says that more bytes follow, lowest seven bits first: 300 leaves 0x2c with
        // 2 still to come, so the bytes are 0xac 0x02.
        if (value)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (value);
    return out;
}

// A record payload: field 3 (to front), 4 (time), 6 (bundle identifier).
QByteArray record(const QString &id, double at, std::optional<quint64> toFront)
{
    QByteArray out;
    // A key is the field number shifted left by three, plus the wire type: field 3 as a varint is
    // 24. Without a value the whole field is left out, which is a different input from a field
    // holding 0.
    if (toFront)
        out += varint(3 << 3 | 0) + varint(*toFront);
    quint64 bits;
    // Copies the bit pattern of the double; a cast would convert its value and lose the fraction.
    std::memcpy(&bits, &at, sizeof bits);
    char le[8];
    qToLittleEndian(bits, le);
    // Wire type 1 is a fixed eight bytes, little-endian whatever the host's byte order, and has no
    // length in front.
    out += varint(4 << 3 | 1) + QByteArray(le, 8);
    const QByteArray utf8 = id.toUtf8();
    // The length counts UTF-8 bytes and not characters, so it is taken after the conversion.
    out += varint(6 << 3 | 2) + varint(quint64(utf8.size())) + utf8;
    return out;
}

QByteArray int32(qint32 value)
{
    char le[4];
    qToLittleEndian(value, le);
    return QByteArray(le, 4);
}

struct SegmentEntry
{
    QByteArray payload;
    // State 1 is the one whose payload the reader hands back; the tests below give 2 and 3 to see
    // a record dropped.
    qint32 state = 1;
};

// A SEGB file: header, records (8 header bytes each, 4-aligned), entry table.
QByteArray segment(const QList<SegmentEntry> &entries)
{
    QByteArray body;
    QByteArray table;
    for (const SegmentEntry &entry : entries) {
        body += QByteArray(8, '\x01') + entry.payload;
        // The end is measured from the first byte after the header and before the padding. A
        // 14-byte payload ends at 8 + 14 = 22, and the next record starts at 24.
        const qint32 end = qint32(body.size());
        while (body.size() % 4)
            body += '\0';
        // Each table entry is 16 bytes: end, state and eight more that stay zero here. The patches
        // in the tests below rely on this size.
        table += int32(end) + int32(entry.state) + QByteArray(8, '\0');
    }
    // The header comes to 4 + 4 + 24 = 32 bytes. The table sits at the very end, so its start
    // follows from the file size and the entry count alone.
    return QByteArray("SEGB") + int32(qint32(entries.size())) + QByteArray(24, '\0') + body + table;
}

double secondsSince2001(const QDateTime &at)
{
    // Dividing as a double keeps the milliseconds as a fraction.
    return double(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(at)) / 1000.0;
}

// Must stay above `recent`, which is computed from it: objects at file scope are initialised in
// the order they are written.
const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
const double recent = secondsSince2001(now) - 3600;

Event front(const char *id, double at)
{
    return Event { QLatin1String(id), at, true };
}

Event back(const char *id, double at)
{
    return Event { QLatin1String(id), at, false };
}

} // namespace

TEST(AppUsage, OpensCountArrivalsAtTheFront)
{
    // Events at 1001 and later lie inside the window; the one at 999 lies before it.
    const double cutOff = 1000;
    struct Case
    {
        const char *name;
        QList<Event> events;
        QHash<QString, qint64> expected;
    };
    // In the first row A arrives at 1001, is still current at 1002, gives way to B at 1003 and
    // arrives again at 1004: two opens for A and one for B. An app's own leaving clears the
    // current app, so its next event counts again.
    for (const Case &c : {
             Case { "A A B A", { front("A", 1001), front("A", 1002), front("B", 1003), front("A", 1004) },
                 { { QStringLiteral("A"), 2 }, { QStringLiteral("B"), 1 } } },
             Case { "A, A leaves, A", { front("A", 1001), back("A", 1002), front("A", 1003) },
                 { { QStringLiteral("A"), 2 } } },
             Case { "before the window it still becomes current", { front("A", 999), front("A", 1001) }, {} },
             Case { "out of order by time", { front("B", 1003), front("A", 1001), front("A", 1002) },
                 { { QStringLiteral("A"), 1 }, { QStringLiteral("B"), 1 } } },
             Case { "another app leaving changes nothing", { front("A", 1001), back("B", 1002), front("A", 1003) },
                 { { QStringLiteral("A"), 1 } } },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countOpens(c.events, cutOff), c.expected);
    }
}

TEST(AppUsage, SegmentFilesGiveTheirReadableRecords)
{
    const QByteArray a = record(QStringLiteral("A"), 1, 1);
    const QByteArray b = record(QStringLiteral("B"), 2, 1);
    EXPECT_EQ(parseSegmentFile(segment({ { a }, { b } })), (QList<QByteArray> { a, b }));
    // The second record is still found at its own offset, so the skipped one must move the start
    // forward past its bytes.
    EXPECT_EQ(parseSegmentFile(segment({ { a, 3 }, { b } })), QList<QByteArray> { b }) << "state 3 keeps its space";
    // Only the number of records is compared here, not their bytes.
    EXPECT_EQ(parseSegmentFile(segment({ { a, 2 }, { b } })).size(), 1) << "other states are ignored";

    QByteArray twice = segment({ { a }, { b } });
    // Point the second entry at the first one's end: one record.
    const qsizetype table = twice.size() - 32;
    // The table is the last 32 bytes, two entries of 16. Offset 16 is the second entry's end,
    // which now equals the first one's and leaves no bytes for a second record.
    twice.replace(table + 16, 4, twice.mid(table, 4));
    EXPECT_EQ(parseSegmentFile(twice).size(), 1);

    QByteArray tooMany = segment({ { a } });
    // Bytes 4 to 7 hold the entry count. A thousand entries would need 16,000 bytes of table,
    // while the whole file has 72.
    tooMany.replace(4, 4, int32(1000));
    EXPECT_TRUE(parseSegmentFile(tooMany).isEmpty()) << "the table would start before the records";
    EXPECT_TRUE(parseSegmentFile(QByteArray("SEGX") + QByteArray(60, '\0')).isEmpty());
    // Four bytes are less than the 32-byte header, so the size has to be checked before the count
    // is read.
    EXPECT_TRUE(parseSegmentFile("SEGB").isEmpty());
}

TEST(AppUsage, RecordsNeedAnIdentifierAndATime)
{
    struct Case
    {
        const char *name;
        QByteArray payload;
        // Empty when the payload must be refused as a whole; a half-read event is not an accepted
        // answer.
        std::optional<Event> expected;
    };
    // The unknown wire type is 3, from the key 59. The key 77 is field 9 with wire type 5, whose
    // four bytes are stepped over to reach the fields behind it. A field 3 holding 0 reads the
    // same as none at all. Ten bytes of seven bits already cover a 64-bit varint, so an eleventh
    // is refused.
    for (const Case &c : {
             Case { "to front", record(QStringLiteral("com.a"), 5.5, 1), Event { QStringLiteral("com.a"), 5.5, true } },
             Case { "no field 3 left the front", record(QStringLiteral("com.a"), 5.5, std::nullopt),
                 Event { QStringLiteral("com.a"), 5.5, false } },
             Case { "empty identifier", record(QString(), 5.5, 1), std::nullopt },
             Case { "empty payload", QByteArray(), std::nullopt },
             Case { "unknown wire type", varint(7 << 3 | 3) + record(QStringLiteral("com.a"), 1, 1), std::nullopt },
             Case { "length past the end", varint(6 << 3 | 2) + varint(1000) + "ab", std::nullopt },
             Case { "invalid UTF-8", varint(6 << 3 | 2) + varint(2) + "\xff\xfe" + record(QString(), 1, 1).right(9),
                 std::nullopt },
             Case { "a 32-bit field is skipped", varint(9 << 3 | 5) + "abcd" + record(QStringLiteral("com.a"), 2, 0),
                 Event { QStringLiteral("com.a"), 2, false } },
             Case { "an eleven-byte varint", QByteArray(11, '\x80'), std::nullopt },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRecord(c.payload), c.expected);
    }
}

TEST(AppUsage, MutatedSegmentsAndRecordsNeverReadOutside)
{
    const QByteArray file = segment({ { record(QStringLiteral("com.example.tide"), recent, 1) },
        { record(QStringLiteral("com.example.maps"), recent + 1, 1) }, { record(QStringLiteral("x"), 2, 0), 3 } });
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    QRandomGenerator random(20);
    for (int i = 0; i < 3000; ++i) {
        const QByteArray damaged = QivoTest::mutated(random, file, 6);
        for (const QByteArray &payload : parseSegmentFile(damaged)) {
            EXPECT_LE(payload.size(), damaged.size());
            // The result is dropped on purpose: damaged bytes may still form a record, and what
            // counts is that parsing them ends without a fault.
            parseRecord(payload);
            // Damages the payload by itself as well, so the record parser meets broken keys and
            // lengths even when the segment around them was readable.
            parseRecord(QivoTest::mutated(random, payload, 4));
        }
    }
}

namespace {

// A Biome folder with device streams and, when peers are given, sync.db.
struct Biome
{
    // Deleted with all its contents when the Biome goes out of scope, so each block of a test
    // starts with no devices.
    QTemporaryDir dir;

    QString streams() const { return dir.filePath(QStringLiteral("streams/restricted/App.InFocus/remote")); }

    void device(const QString &name, const QList<QByteArray> &records)
    {
        QDir().mkpath(streams() + QLatin1Char('/') + name);
        QList<SegmentEntry> entries;
        for (const QByteArray &r : records)
            entries.append({ r });
        writeFileAtomically(streams() + QLatin1Char('/') + name + QStringLiteral("/segment-1"), segment(entries));
    }

    // Not calling this leaves the folder without sync.db, which is a case of its own for the
    // reader.
    void peers(const QList<std::tuple<QString, QString, QString>> &rows)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("sync")));
        sqlite3 *db = nullptr;
        // SQLite creates a missing database file but not its folder, hence the mkpath before it.
        sqlite3_open(dir.filePath(QStringLiteral("sync/sync.db")).toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE DevicePeer (device_identifier TEXT, model TEXT, platform TEXT)", nullptr,
            nullptr, nullptr);
        for (const auto &[id, model, platform] : rows) {
            // The three-argument form of arg fills all places in one pass, so a value that holds a
            // percent sign and a digit is not replaced again.
            const QByteArray sql
                = QStringLiteral("INSERT INTO DevicePeer VALUES ('%1', '%2', '%3')").arg(id, model, platform).toUtf8();
            sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
};

// Puts the apps in front one second apart, starting one second after `recent`. Each different
// identifier therefore gives one open; the same one twice in a row would count once.
QList<QByteArray> opened(const QStringList &ids)
{
    QList<QByteArray> records;
    double at = recent;
    for (const QString &id : ids)
        records.append(record(id, at += 1, 1));
    return records;
}

// "x" is missing here on purpose: the tests use it as an app that the phone does not have.
const QSet<QString> installed { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") };

} // namespace

TEST(AppUsage, TheBestDeviceFolderAnswers)
{
    const QString phone = QStringLiteral("iPhone16,1");
    {
        SCOPED_TRACE("no peer table: every folder, three known apps needed");
        Biome biome;
        biome.device(QStringLiteral("dev1"), opened({ QStringLiteral("a"), QStringLiteral("b") }));
        // Two known apps are below the three needed, so the folder does not count as this phone's.
        EXPECT_EQ(readUsage(phone, installed, now, biome.dir.path()), Reading(NoRecords {}));
        biome.device(QStringLiteral("dev2"), opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        // std::get throws when the reading is not Opens, which GoogleTest reports as a failure of
        // this test.
        EXPECT_EQ(std::get<Opens>(readUsage(phone, installed, now, biome.dir.path())).counts.size(), 3);
    }
    {
        SCOPED_TRACE("one model match counts even with one known app");
        Biome biome;
        biome.device(QStringLiteral("mine"), opened({ QStringLiteral("a") }));
        biome.device(
            QStringLiteral("other"), opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        biome.peers({ { QStringLiteral("mine"), phone, QStringLiteral("2") },
            { QStringLiteral("other"), QStringLiteral("iPad13,1"), QStringLiteral("2") } });
        // The other folder knows more apps, yet b and c are absent from the counts: the match on
        // the model decides before the number of known apps does.
        EXPECT_EQ(
            readUsage(phone, installed, now, biome.dir.path()), Reading(Opens { { { QStringLiteral("a"), 1 } } }));
    }
    {
        SCOPED_TRACE("two matches: more known apps wins, three needed");
        Biome biome;
        // Only a and b are known here, since x is not installed; the second folder has four known
        // apps and wins.
        biome.device(QStringLiteral("p1"), opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x") }));
        biome.device(QStringLiteral("p2"),
            opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
        biome.peers({ { QStringLiteral("p1"), phone, QStringLiteral("2") },
            { QStringLiteral("p2"), phone, QStringLiteral("2") } });
        EXPECT_EQ(std::get<Opens>(readUsage(phone, installed, now, biome.dir.path())).counts.size(), 4);
    }
    {
        SCOPED_TRACE("folders of other platforms' peers are left out");
        Biome biome;
        biome.device(
            QStringLiteral("phone"), opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        biome.device(QStringLiteral("watch"),
            opened({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
        // The watch row carries the very model asked for, but another platform value. Were it not
        // left out, it would match and give four apps instead of three.
        biome.peers({ { QStringLiteral("phone"), QStringLiteral("iPhone15,2"), QStringLiteral("2") },
            { QStringLiteral("watch"), phone, QStringLiteral("4") } });
        EXPECT_EQ(std::get<Opens>(readUsage(phone, installed, now, biome.dir.path())).counts.size(), 3)
            << "no model match: every kept folder, the watch's not among them";
    }
    Biome empty;
    // The temporary folder exists but this path inside it does not, so the listing itself fails
    // and gives no records.
    EXPECT_EQ(readUsage(phone, installed, now, empty.dir.filePath(QStringLiteral("missing"))), Reading(NoRecords {}));
}

TEST(AppUsage, ARefusedListingIsNoAccess)
{
    // Takes the errno values directly, so a refusal can be checked without a folder that really
    // denies access. Only the two permission errors become NoAccess; a missing path or one that is
    // no folder means there is nothing to read.
    EXPECT_EQ(listingFailure(EACCES), Reading(NoAccess {}));
    EXPECT_EQ(listingFailure(EPERM), Reading(NoAccess {}));
    EXPECT_EQ(listingFailure(ENOENT), Reading(NoRecords {}));
    EXPECT_EQ(listingFailure(ENOTDIR), Reading(NoRecords {}));
}
