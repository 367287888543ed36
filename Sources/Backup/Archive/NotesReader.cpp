// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/NotesReader.h"

#include "Backup/Archive/BackupDates.h"
#include "DeviceServices/SQLiteFile.h"

#include <sqlite3.h>
#include <zlib.h>

namespace Qivo::BackupContents {

// Turns the phone's note database into a list of plain-text notes. readNotes passes readNotesAt to
// readDatabase, readNotesAt builds a query fitted to the columns it finds, and noteFromRow makes a
// Note of a row. The body goes through noteBodyText, which inflates it with gunzipBytes and then
// narrows one byte range with three protobufField calls. A body that does not decode costs only
// its own note, while a failed database read fails the whole list.
const PhoneDatabase notesDatabase { QStringLiteral("AppDomainGroup-group.com.apple.notes"),
    QStringLiteral("NoteStore.sqlite") };

namespace {

const QString dataTable = QStringLiteral("ZICNOTEDATA");
const QString objectTable = QStringLiteral("ZICCLOUDSYNCINGOBJECT");

void noteFromRow(sqlite3_stmt *stmt, QList<Note> &notes)
{
    // The column numbers follow the SELECT in readNotesAt: 0 title, 1 body, 2 date, 3 primary key.
    // Changing that order means changing it here too.
    const auto id = integerColumn(stmt, 3);
    const auto body = blobColumn(stmt, 1);
    if (!id || !body)
        return;
    auto text = noteBodyText(*body);
    if (!text || text->isEmpty())
        return;
    Note note;
    note.id = *id;
    const auto title = textColumn(stmt, 0);
    // A table without a title column delivers NULL here, so the first line of the text stands in.
    // This has to come before the text is moved into the note.
    note.title = title && !title->isEmpty() ? *title : firstLine(*text);
    note.text = std::move(*text);
    if (const auto seconds = realColumn(stmt, 2))
        note.modified = dateFromReferenceSeconds(*seconds);
    notes.append(note);
}

// A varint of at most 10 bytes at q, or none when the bytes run out first.
std::optional<quint64> readVarint(const QByteArray &bytes, qsizetype &q, qsizetype end)
{
    quint64 value = 0;
    for (int i = 0; i < 10; ++i) {
        if (q >= end)
            return std::nullopt;
        const quint8 byte = quint8(bytes[q++]);
        // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The tenth
        // byte is shifted by 63, so only its lowest bit counts.
        value |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    // Ten bytes that all carry the continuation bit are no varint either.
    return std::nullopt;
}

std::optional<QByteArray> inflateRaw(const char *data, qsizetype size)
{
    z_stream stream {};
    // Negative window bits tell zlib to expect a bare DEFLATE stream, because gunzipBytes has
    // already stepped over the gzip header.
    if (inflateInit2(&stream, -15) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);
    QByteArray out;
    constexpr qsizetype chunk = 64 * 1024;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The buffer may grow one byte past the limit. That spare byte tells a body of exactly
        // maxNoteBodySize, which can still reach its end, from a longer one, which is refused
        // below.
        if (out.size() >= maxNoteBodySize + 1)
            break;
        const qsizetype used = out.size();
        const qsizetype room = std::min(chunk, maxNoteBodySize + 1 - used);
        out.resize(used + room);
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = uInt(room);
        rc = inflate(&stream, Z_NO_FLUSH);
        // Cuts off what inflate left unused: with 65536 bytes of room and 60000 still available,
        // 5536 are kept.
        out.resize(used + room - qsizetype(stream.avail_out));
        // No progress with all input consumed: the stream is truncated.
        if (rc == Z_BUF_ERROR)
            break;
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || out.size() > maxNoteBodySize)
        return std::nullopt;
    return out;
}

// The position after the zero byte that ends a header string at p, or past
// the end when there is none.
qsizetype skipHeaderString(const QByteArray &bytes, qsizetype p)
{
    const qsizetype n = bytes.size();
    if (p >= n)
        return n + 1;
    // The result n + 1 for a missing zero byte lies past the limit that gunzipBytes checks last,
    // so the caller needs no check after each string.
    const qsizetype zero = bytes.indexOf('\0', p);
    return zero < 0 ? n + 1 : zero + 1;
}

} // namespace

std::optional<QByteArray> gunzipBytes(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    // The fixed header takes 10 bytes and the trailer 8, so 18 bytes or fewer leave no room for
    // data. This also keeps the reads of bytes 10 and 11 in range.
    if (n <= 18 || quint8(bytes[0]) != 0x1F || quint8(bytes[1]) != 0x8B || quint8(bytes[2]) != 0x08)
        return std::nullopt;
    const quint8 flags = quint8(bytes[3]);
    qsizetype p = 10;
    // The extra field starts with its own length, low byte first: 04 00 at bytes 10 and 11 moves p
    // to 16. The optional parts must be skipped in this order, which is the one gzip stores them
    // in.
    if (flags & 0x04)
        p = 12 + (qsizetype(quint8(bytes[10])) | qsizetype(quint8(bytes[11])) << 8);
    if (flags & 0x08)
        p = skipHeaderString(bytes, p);
    if (flags & 0x10)
        p = skipHeaderString(bytes, p);
    if (flags & 0x02)
        p += 2;
    // By now p may lie past the end of the bytes, so this check must stay ahead of the pointer
    // arithmetic below.
    if (p >= n - 8)
        return std::nullopt;
    return inflateRaw(bytes.constData() + p, n - 8 - p);
}

std::optional<std::pair<qsizetype, qsizetype>> protobufField(
    quint64 number, const QByteArray &bytes, qsizetype start, qsizetype end)
{
    if (start >= end)
        return std::nullopt;
    qsizetype q = start;
    while (true) {
        const auto key = readVarint(bytes, q, end);
        if (!key)
            return std::nullopt;
        // The low three bits of a key are the wire type, the rest the field number: 0x12 is field
        // 2 of type 2, length-delimited.
        switch (*key & 7) {
        case 0:
            if (!readVarint(bytes, q, end))
                return std::nullopt;
            break;
        case 1:
            // A fixed-size skip may overshoot the end; the check at the foot of the loop catches
            // that before another read.
            q += 8;
            break;
        case 5:
            q += 4;
            break;
        case 2: {
            const auto length = readVarint(bytes, q, end);
            // The length is compared with the bytes left before it is cast or added, so q cannot
            // run past the end.
            if (!length || qint64(*length) < 0 || *length > quint64(end - q))
                return std::nullopt;
            if ((*key >> 3) == number)
                return std::pair { q, q + qsizetype(*length) };
            q += qsizetype(*length);
            break;
        }
        default:
            return std::nullopt;
        }
        if (q >= end)
            return std::nullopt;
    }
}

std::optional<QString> noteBodyText(const QByteArray &body)
{
    const auto inflated = gunzipBytes(body);
    if (!inflated)
        return std::nullopt;
    // Each range found is an offset pair into the same inflated buffer, so it serves directly as
    // the bounds of the next search and nothing is copied until the text itself.
    const auto document = protobufField(2, *inflated, 0, inflated->size());
    if (!document)
        return std::nullopt;
    const auto note = protobufField(3, *inflated, document->first, document->second);
    if (!note)
        return std::nullopt;
    const auto text = protobufField(2, *inflated, note->first, note->second);
    if (!text)
        return std::nullopt;
    QString decoded = QString::fromUtf8(inflated->constData() + text->first, text->second - text->first);
    // Removing the marks before trimming lets the whitespace next to a leading or trailing mark go
    // as well.
    decoded.remove(QChar(0xFFFC));
    return decoded.trimmed();
}

ReadResult<QList<Note>> readNotesAt(const QString &path, std::optional<qint64> id)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    SQLiteFile &file = **opened;
    for (const QString &table : { dataTable, objectTable }) {
        const bool exists = file.tableExists(table);
        // A table reported as absent may only mean that the check failed, so the error is looked
        // at before the answer is believed.
        if (file.hasReadError())
            return *file.readError();
        if (!exists)
            return QList<Note>();
    }
    const QSet<QString> columns = file.columnNames(objectTable);
    const auto has = [&columns](const char *name) { return columns.contains(QLatin1String(name)); };
    // Naming a missing column would make the query fail. NULL in its place keeps the four result
    // columns where noteFromRow expects them.
    const QByteArray title = has("ZTITLE1") ? "n.ZTITLE1" : "NULL";
    const QByteArray date = has("ZMODIFICATIONDATE1") ? "n.ZMODIFICATIONDATE1" : "NULL";
    QList<QByteArray> conditions;
    if (id)
        conditions.append("n.Z_PK = " + QByteArray::number(*id));
    if (has("ZMARKEDFORDELETION"))
        conditions.append("IFNULL(n.ZMARKEDFORDELETION, 0) = 0");
    if (has("ZISPASSWORDPROTECTED"))
        conditions.append("IFNULL(n.ZISPASSWORDPROTECTED, 0) = 0");
    const QByteArray where = conditions.isEmpty() ? QByteArray() : "WHERE " + conditions.join(" AND ");
    // The date expression also sorts: rows with a NULL date come last, and when the column is
    // missing altogether the key alone decides the order.
    const QByteArray sql = "SELECT " + title + ", d.ZDATA, " + date
        + ", n.Z_PK FROM ZICNOTEDATA d JOIN ZICCLOUDSYNCINGOBJECT n ON n.Z_PK = d.ZNOTE " + where + " ORDER BY " + date
        + " DESC, n.Z_PK";
    QList<Note> notes;
    forEachRow(file, sql, [&notes](sqlite3_stmt *stmt) { noteFromRow(stmt, notes); });
    // Rows read before an error are dropped with it, so a caller does not get a partial list as a
    // success.
    if (file.hasReadError())
        return *file.readError();
    return notes;
}

QFuture<ReadResult<QList<Note>>> readNotes(BackupArchive &archive, std::optional<qint64> id)
{
    return readDatabase<QList<Note>>(
        archive, notesDatabase, {}, [id](const QString &path) { return readNotesAt(path, id); });
}

} // namespace Qivo::BackupContents
