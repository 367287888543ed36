// SPDX-License-Identifier: GPL-3.0-or-later
// The notes read from database copies, and the decoding of note bodies:
// the gzip member, the DEFLATE stream and the protocol-buffer fields.

#include "Backup/Archive/NotesReader.h"

#include "ContentsTestValues.h"
#include "MessageFixtures.h"
#include "Mutation.h"
#include "PrintTo.h"
#include "TestDatabase.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::blobLiteral;
using QivoTest::utc;

namespace {

// Encodes a number in groups of seven bits, lowest first, with the high bit set on each byte but
// the last: 300 becomes AC 02. The helpers below build on one another: field() uses this for keys
// and lengths, noteProto() nests fields into a document, gzip() compresses it, and noteBody()
// joins the last two for the database rows.
QByteArray varint(quint64 value)
{
    QByteArray out;
    // The loop runs at least once, so zero is written as a single zero byte and not as nothing.
    do {
        const char low = char(value & 0x7F);
        // Shifted before the next line tests it, so that value tells whether more groups follow.
        value >>= 7;
        out += value ? char(low | 0x80) : low;
    } while (value);
    return out;
}

// A length-delimited field: the key is the number shifted by three bits plus wire type 2, then
// come the length and the content. field(2, "abc") gives 12 03 and the three letters.
QByteArray field(quint64 number, const QByteArray &content)
{
    return varint(number << 3 | 2) + varint(quint64(content.size())) + content;
}

// The phone's layout: a version varint, then document (2) → note (3) →
// text (2), with a few neighbours of other types.
QByteArray noteProto(const QByteArray &text)
{
    // Field 1 before the text and field 5 after it make the reader skip a varint and stop at the
    // right field.
    const QByteArray note = varint(1 << 3) + varint(7) + field(2, text) + field(5, "attribute runs");
    // The document has a field 2 of its own, but as a varint. A reader that matched the number
    // without the wire type would take it for content.
    return varint(1 << 3) + varint(0) + field(2, varint(2 << 3) + varint(1) + field(3, note));
}

// Compresses without any wrapper: the negative window size makes zlib leave out its own header and
// checksum, as gzip() adds the gzip ones itself.
QByteArray rawDeflate(const QByteArray &bytes)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound() gives the largest size the output can have, so a single deflate() call with
    // Z_FINISH reaches the end of the stream.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    // zlib declares its input pointer without const, though deflate() only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case. Without the cut, zero bytes would stand between the
    // stream and the trailer.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A gzip member: the 10-byte header with `flags`, then what the flags
// announce (`optional` written as given), the stream and a trailer.
QByteArray gzip(const QByteArray &payload, quint8 flags = 0, const QByteArray &optional = {})
{
    QByteArray out = QByteArray::fromHex("1f8b0800000000000003");
    // The flags are the fourth byte of a gzip header, after the two magic bytes and the method.
    out[3] = char(flags);
    out += optional;
    out += rawDeflate(payload);
    // The trailer is the CRC-32 of the uncompressed bytes followed by their size, each written as
    // four bytes, lowest first.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(payload.constData()), uInt(payload.size()));
    for (const quint32 word : { quint32(crc), quint32(payload.size()) })
        for (int i = 0; i < 4; ++i)
            out += char(word >> (8 * i));
    return out;
}

// The text ends at its first zero byte, so it cannot contain one.
QByteArray noteBody(const char *utf8)
{
    return gzip(noteProto(QByteArray(utf8)));
}

const QString noteTables = QStringLiteral(
    "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 VARCHAR, ZMODIFICATIONDATE1 TIMESTAMP, "
    "ZMARKEDFORDELETION INTEGER, ZISPASSWORDPROTECTED INTEGER)");
// ZNOTE holds the Z_PK of the note in the other table, which is how a body finds its title, date
// and flags.
const QString dataTable
    = QStringLiteral("CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB)");

} // namespace

// A note is listed when it is neither deleted nor locked and its body decodes to some text. An
// empty or missing title is replaced by the first line of the text.
TEST(BackupContentsNotesReader, ListsReadableNotesNewestFirst)
{
    QivoTest::TestDatabases databases;
    // Left out are 3 (deleted), 4 (locked), 6 (its body cut to 30 bytes), 7 (empty once marks and
    // spaces are gone), 9 (NULL body) and the body for note 42, which has no note row. 9e999 is
    // too large for a double, so SQLite stores infinity. All bodies are given to one arg() call,
    // so %1 and %3 can stand in several rows.
    const QString path = databases.make(QStringLiteral("NoteStore.sqlite"),
        { noteTables, dataTable,
            QStringLiteral("INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES "
                           "(1, 'Shopping', 100, 0, 0), "
                           "(2, NULL, 300, NULL, NULL), " // NULL flags count as 0
                           "(3, 'Deleted', 400, 1, 0), "
                           "(4, 'Locked', 500, 0, 1), "
                           "(5, '', 300, 0, 0), " // same date as 2: by id
                           "(6, 'Corrupt', 600, 0, 0), "
                           "(7, 'Only marks', 700, 0, 0), "
                           "(8, NULL, NULL, 0, 0), "
                           "(9, 'No body', 800, 0, 0), "
                           "(10, 'Far', 9e999, 0, 0)"),
            QStringLiteral("INSERT INTO ZICNOTEDATA (ZNOTE, ZDATA) VALUES "
                           "(1, %1), (2, %2), (3, %3), (4, %3), (5, %4), (6, %5), (7, %6), (8, %7), (9, NULL), "
                           "(10, %1), (42, %3)")
                .arg(blobLiteral(noteBody("Milk\nEggs")), blobLiteral(noteBody("\n\r\n  Word\nmore")),
                    blobLiteral(noteBody("secret")), blobLiteral(noteBody("first\u2028second")),
                    blobLiteral(gzip(noteProto("x")).left(30)), blobLiteral(noteBody(" \xEF\xBF\xBC \xEF\xBF\xBC ")),
                    blobLiteral(noteBody("undated \xEF\xBF\xBC attachment"))) });
    const auto all = readNotesAt(path);
    ASSERT_TRUE(all.ok());
    const QList<Note> expected {
        // An infinite date sorts first and is no date.
        { 10, QStringLiteral("Far"), QStringLiteral("Milk\nEggs"), std::nullopt },
        { 2, QStringLiteral("Word"), QStringLiteral("Word\nmore"), utc(2001, 1, 1, 0, 5) },
        { 5, QStringLiteral("first"), QStringLiteral("first\u2028second"), utc(2001, 1, 1, 0, 5) },
        { 1, QStringLiteral("Shopping"), QStringLiteral("Milk\nEggs"), utc(2001, 1, 1, 0, 1, 40) },
        // NULL dates sort last in a descending order.
        { 8, QStringLiteral("undated  attachment"), QStringLiteral("undated  attachment"), std::nullopt },
    };
    // Note 2 is trimmed before its first line is taken, which gives "Word" and not an empty title.
    // In note 5 the line separator U+2028 ends the title's line. Dropping the mark in note 8
    // leaves two spaces, which are not merged.
    EXPECT_EQ(all.value(), expected);

    const auto one = readNotesAt(path, 1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value(), QList<Note> { expected[3] });
    // A locked note is not listed even when asked for by id.
    const auto locked = readNotesAt(path, 4);
    ASSERT_TRUE(locked.ok());
    EXPECT_TRUE(locked.value().isEmpty());
}

TEST(BackupContentsNotesReader, OlderSchemaWithoutOptionalColumns)
{
    QivoTest::TestDatabases databases;
    // The rows go in with id 2 first, so the order 1, 2 in the result is not just the order of
    // inserting.
    const auto result = readNotesAt(databases.make(QStringLiteral("NoteStore.sqlite"),
        { QStringLiteral("CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY)"), dataTable,
            QStringLiteral("INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES (2), (1)"),
            QStringLiteral("INSERT INTO ZICNOTEDATA (ZNOTE, ZDATA) VALUES (2, %1), (1, %2)")
                .arg(blobLiteral(noteBody("two")), blobLiteral(noteBody("one"))) }));
    ASSERT_TRUE(result.ok());
    // Without dates, by id; without titles, the first line.
    const QList<Note> expected { { 1, QStringLiteral("one"), QStringLiteral("one"), std::nullopt },
        { 2, QStringLiteral("two"), QStringLiteral("two"), std::nullopt } };
    EXPECT_EQ(result.value(), expected);
}

TEST(BackupContentsNotesReader, EmptyResultsAndFailures)
{
    QivoTest::TestDatabases databases;
    // Either table may be missing: the read then succeeds with no notes, as for a phone without
    // any.
    for (const QString &missing : { QStringLiteral("ZICNOTEDATA"), QStringLiteral("ZICCLOUDSYNCINGOBJECT") }) {
        SCOPED_TRACE(missing.toStdString());
        const auto result = readNotesAt(databases.make(
            missing + QStringLiteral(".sqlite"), { noteTables, dataTable, QStringLiteral("DROP TABLE ") + missing }));
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result.value().isEmpty());
    }
    const auto garbage = readNotesAt(databases.garbage(QStringLiteral("garbage.sqlite")));
    ASSERT_FALSE(garbage.ok());
    // The failure can be one of several types. An unreadable file has to be reported as a
    // DeviceError.
    EXPECT_TRUE(std::holds_alternative<DeviceError>(garbage.failure()));
    // A data table without the note column fails the query.
    EXPECT_FALSE(readNotesAt(databases.make(QStringLiteral("broken.sqlite"),
                                 { noteTables, QStringLiteral("CREATE TABLE ZICNOTEDATA (ZDATA BLOB)") }))
                     .ok());
}

// Builds bodies whose gzip header differs while the compressed text stays the same, so a failed
// case points at the skipping of the header.
TEST(BackupContentsNotesReader, GzipHeaders)
{
    const QByteArray proto = noteProto("text");
    const QByteArray deflated = rawDeflate(proto);
    // All zeros, which matches neither the checksum nor the size of the text. Cases built with it
    // that still decode show that the trailer's values are not compared.
    const QByteArray trailer(8, '\0');
    const QByteArray header = QByteArray::fromHex("1f8b0800000000000003");
    // Like gzip(), but with the zero trailer and the stream compressed once above.
    const auto flagged = [&](quint8 flags, const QByteArray &optional) {
        QByteArray out = header;
        out[3] = char(flags);
        return out + optional + deflated + trailer;
    };
    // Each flag announces an optional part: 0x04 a two-byte length and that many bytes, 0x08 a
    // name and 0x10 a comment, both ended by a zero, and 0x02 two check bytes. 0x1E sets all four,
    // and the parts must follow in the order extra, name, comment, check. 18 bytes are just the 10
    // of the header and the 8 of the trailer, with no room for a stream.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        { "plain", gzip(proto), true },
        { "trailer not checked", flagged(0, {}), true },
        { "extra field", gzip(proto, 0x04, QByteArray::fromHex("0300") + "abc"), true },
        { "file name", gzip(proto, 0x08, QByteArray("note1", 5) + '\0'), true },
        { "comment", gzip(proto, 0x10, QByteArray("hi") + '\0'), true },
        { "header check", gzip(proto, 0x02, "xx"), true },
        { "all of them", gzip(proto, 0x1E, QByteArray::fromHex("0100") + "e" + "name" + '\0' + "c" + '\0' + "hc"),
            true },
        { "file name without its zero", header.left(3) + "\x08" + header.mid(4) + QByteArray(20, 'n'), false },
        { "extra field past the end", flagged(0x04, QByteArray::fromHex("ffff")), false },
        { "wrong magic", QByteArray("\x1f\x8c\x08", 3) + gzip(proto).mid(3), false },
        { "not deflate", QByteArray("\x1f\x8b\x09", 3) + gzip(proto).mid(3), false },
        { "corrupt stream", header + QByteArray(16, '\xff') + trailer, false },
        { "truncated stream", header + deflated.left(deflated.size() / 2) + trailer, false },
        { "empty stream", header + rawDeflate({}) + trailer, false },
        { "exactly 18 bytes", header + trailer, false },
        { "empty", QByteArray(), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = noteBodyText(c.bytes);
        EXPECT_EQ(text.has_value(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(text, QStringLiteral("text"));
        }
    }
}

TEST(BackupContentsNotesReader, InflatedSizeIsCapped)
{
    // Zeros compress a thousandfold: a small body that inflates past the cap.
    QByteArray padding = field(9, QByteArray(maxNoteBodySize, '\0'));
    // The padding's content alone has the size of the cap, so its key, its length and the note
    // push the document over it.
    const QByteArray over = gzip(noteProto("big") + padding);
    // Shows that the compressed size, below 1 MiB, says little about the inflated one. The limit
    // has to apply to the output.
    EXPECT_LT(over.size(), 1 << 20);
    EXPECT_EQ(gunzipBytes(over), std::nullopt);
    // The note stands before the padding and would be found in a partial output. Going over the
    // cap must reject the whole body.
    EXPECT_EQ(noteBodyText(over), std::nullopt);
    // Up to the cap, a body decodes.
    const QByteArray proto = noteProto("big");
    // The 5 is the padding field's own overhead: one byte for the key and four for the length.
    padding = field(9, QByteArray(maxNoteBodySize - proto.size() - 5, '\0'));
    // Guards that 5: if the cap changed so that the length took another number of bytes, this
    // would fail before the decoding is checked.
    ASSERT_EQ(proto.size() + padding.size(), maxNoteBodySize);
    EXPECT_EQ(noteBodyText(gzip(proto + padding)), QStringLiteral("big"));
}

TEST(BackupContentsNotesReader, ProtobufFieldWalk)
{
    const QByteArray content("abc");
    // The offsets add up what is skipped. After a varint: key 1, the value 300 in 2 bytes, then
    // key and length of field 2, so 5. After 64 and 32 bits: 1 + 8 + 1 + 4 + 2 = 16. A key may be
    // padded to ten bytes but no further. The length of ten bytes has all 64 bits set, which is -1
    // when read as signed. Groups and wire type 6 end the walk, even with a good field 2 behind
    // them.
    const struct
    {
        const char *name;
        QByteArray bytes;
        std::optional<qsizetype> at; // where the content of field 2 begins
    } cases[] = {
        { "first field", field(2, content), 2 },
        { "after a varint", varint(1 << 3) + varint(300) + field(2, content), 5 },
        { "after 64 and 32 bits",
            varint(1 << 3 | 1) + QByteArray(8, 'x') + varint(3 << 3 | 5) + "abcd" + field(2, content), 16 },
        { "a 32-bit field 2 is skipped", varint(2 << 3 | 5) + "abcd" + field(2, content), 7 },
        { "another length-delimited field first", field(4, "zz") + field(2, content), 6 },
        { "first match wins", field(2, content) + field(2, "second"), 2 },
        { "ten-byte key", QByteArray::fromHex("92808080808080808000") + varint(3) + content, 11 },
        { "eleven-byte key", QByteArray::fromHex("9280808080808080808000") + varint(3) + content, std::nullopt },
        { "key runs out", QByteArray::fromHex("92"), std::nullopt },
        { "varint value missing", varint(1 << 3), std::nullopt },
        { "varint value runs out", varint(1 << 3) + "\x80", std::nullopt },
        { "length runs out", varint(2 << 3 | 2), std::nullopt },
        { "length past the end", varint(2 << 3 | 2) + varint(4) + content, std::nullopt },
        { "negative length", varint(2 << 3 | 2) + QByteArray::fromHex("ffffffffffffffffff01") + content, std::nullopt },
        { "group start", varint(1 << 3 | 3) + field(2, content), std::nullopt },
        { "group end", varint(1 << 3 | 4) + field(2, content), std::nullopt },
        { "wire type 6", varint(1 << 3 | 6) + field(2, content), std::nullopt },
        { "fixed field reaching the end", varint(1 << 3 | 1) + QByteArray(8, 'x'), std::nullopt },
        { "fixed field past the end", varint(1 << 3 | 5) + "ab", std::nullopt },
        { "no field 2", field(1, content) + field(3, content), std::nullopt },
        { "empty", QByteArray(), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = protobufField(2, c.bytes, 0, c.bytes.size());
        if (!c.at) {
            EXPECT_EQ(found, std::nullopt);
            continue;
        }
        ASSERT_TRUE(found);
        // The result is a pair of offsets, begin and end, counted from the start of the buffer and
        // not from the range searched. mid() wants a length, hence the subtraction below.
        EXPECT_EQ(found->first, *c.at);
        EXPECT_EQ(c.bytes.mid(found->first, found->second - found->first), content);
    }
    // The walk stays inside the range it is given.
    const QByteArray outer = field(2, field(1, "x")) + field(2, content);
    const auto inner = protobufField(2, outer, 0, outer.size());
    ASSERT_TRUE(inner);
    EXPECT_EQ(protobufField(2, outer, inner->first, inner->second), std::nullopt);
}

// Having no text and having an empty text are different results here: a document of the wrong
// shape gives nullopt, one with only marks an empty string. The list of notes leaves both out.
TEST(BackupContentsNotesReader, BodyTextLayout)
{
    // Invalid UTF-8 replaced, attachment marks dropped, trimmed.
    EXPECT_EQ(noteBodyText(noteBody("\xEF\xBF\xBC a\xFF b \n")), QStringLiteral("a\uFFFD b"));
    // A text field one level too high is not the note's text.
    EXPECT_EQ(noteBodyText(gzip(field(2, field(2, "flat")))), std::nullopt);
    // A body of only marks and spaces decodes to an empty text.
    EXPECT_EQ(noteBodyText(noteBody("\xEF\xBF\xBC  ")), QString());
}

// Damaged bodies never crash the decoder: mutations of the compressed
// bytes, and of the inflated document recompressed so the walk sees them.
TEST(BackupContentsNotesReader, MutatedBodiesNeverCrash)
{
    // Fixed, so that a failing round comes up again in the next run.
    QRandomGenerator random(1217);
    const QByteArray proto = noteProto("a note of a few words\nand a second line");
    // The header carries a file name, so mutations can also hit the code that skips the optional
    // parts.
    const QByteArray body = gzip(proto, 0x08, QByteArray("n") + '\0');
    // Holds the generator by reference, so each call moves it on and the two mutations of a round
    // differ.
    const auto mutate = [&random](const QByteArray &bytes) { return QivoTest::mutated(random, bytes, 4); };
    int decoded = 0;
    for (int round = 0; round < 5000; ++round) {
        if (noteBodyText(mutate(body)))
            ++decoded;
        if (noteBodyText(gzip(mutate(proto))))
            ++decoded;
    }
    // At least some mutated bodies must still decode, or the rounds would prove little about the
    // later steps.
    EXPECT_GT(decoded, 0);
}
