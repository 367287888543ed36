// SPDX-License-Identifier: GPL-3.0-or-later
#include "DefaultBackup.h"

#include "Plist.h"
#include "ProfileService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <zlib.h>

namespace VirtualPhone {

namespace {

// Dates of the phone's databases count from 2001-01-01 UTC; these lie in
// December 2026.
constexpr qint64 december2026 = 817'776'000;
// Messages date their rows in nanoseconds, so message dates multiply by this; the call, note and
// voice memo tables take plain seconds. The largest product here, about 8.2e17, still fits a
// qint64.
constexpr qint64 nanos = 1'000'000'000;

// A small SQLite database made from the statements: the main file, and
// the write-ahead log of `recent` when given (committed after the rest and
// not checkpointed, as the phone leaves its busiest databases).
struct DatabaseFiles
{
    // Holds the rows of `sql` only: rows of `recent` never reach it, so a reader that ignores the
    // log misses them.
    QByteArray main;
    // Empty when no `recent` was given, and also when a step failed.
    QByteArray wal;
};

// Builds the database in a temporary folder with SQLite itself and returns the bytes of its files.
// Any failure, a mistyped statement included, gives empty files instead of an error, so a change
// to the SQL below shows up as an empty database in the backup.
DatabaseFiles databaseFiles(const QByteArray &sql, const QByteArray &recent = {})
{
    // Removes the folder with the database when the function returns, which is why the bytes are
    // read into memory and the connection is closed before that.
    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path = folder.filePath(QStringLiteral("db.sqlite"));
    sqlite3 *db = nullptr;
    // Each later step runs only while `ok` holds, so the first failure skips the rest but still
    // reaches the close below.
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    // The log mode has to be set before the statements run, and automatic checkpoints are turned
    // off so that SQLite doesn't move `recent` into the main file on its own. Without `recent` the
    // default journal stays, and the main file alone is complete once the statements have
    // committed.
    if (!recent.isEmpty())
        ok = ok
            && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr)
                == SQLITE_OK;
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The checkpoint copies everything written so far into the main file and cuts the log to
    // nothing. What `recent` then commits is found in the log alone, so the order of these two
    // calls decides which rows end up in which file.
    if (!recent.isEmpty())
        ok = ok && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_exec(db, recent.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // A file that can't be opened reads as empty, the same result as a failed statement.
    const auto read = [](const QString &name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Read while the connection is open: closing checkpoints the log away.
    DatabaseFiles files;
    if (ok) {
        files.main = read(path);
        if (!recent.isEmpty())
            files.wal = read(path + QStringLiteral("-wal"));
    }
    // Runs after a failed open too: SQLite usually hands out a handle even then, which must be
    // released, and closing a null one does nothing.
    sqlite3_close(db);
    return files;
}

// For the databases that need no log. Empty when a statement failed.
QByteArray database(const QByteArray &sql)
{
    return databaseFiles(sql).main;
}

// Writes bytes as an SQLite blob literal, so that zeros and quotes can stand inside the statement
// text: the bytes 01 02 become X'0102'. Empty input gives X'', an empty blob and not NULL.
QByteArray hexLiteral(const QByteArray &bytes)
{
    return "X'" + bytes.toHex() + "'";
}

// A message's formatted body: the archived attributed string whose text
// follows the class name "NSString" and a one-byte length.
QByteArray attributedBody(const QByteArray &text)
{
    // The length is a single byte that counts UTF-8 bytes, so this suits short texts only: "Boat
    // leaves at ten" writes 18 (0x12) before its text.
    return QByteArray::fromHex("040b73747265616d747970656481e803840140848484124e5341747472696275746564537472696e6700"
                               "8484084e534f626a656374008592848484084e53537472696e67019484012b")
        + char(text.size()) + text + QByteArray::fromHex("8684026949010a92848484");
}

// Two chats, one with a single person and one group, whose messages are split between the main
// file and the log. The first three messages are in the main file, the last three only in the log.
// Message 3 has a NULL text and carries its words in attributedBody alone. Message 5 is dated 120
// seconds into December and message 6 only 90, so sorting by ROWID and sorting by date give
// different orders.
const DatabaseFiles &messagesDatabase()
{
    // Built on the first call and kept for the life of the process, so the main file and the log
    // handed out by separate calls come from the same build. C++ makes this initialisation safe
    // when several threads arrive at once. The databases below are kept the same way.
    static const DatabaseFiles files = databaseFiles(
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, service TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
        " handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0,"
        " attributedBody BLOB, cache_has_attachments INTEGER DEFAULT 0);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
        " chat_identifier TEXT, display_name TEXT);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
        "INSERT INTO handle VALUES (1, '+4915112340001', 'iMessage'), (2, 'jonas@example.org', 'iMessage');"
        "INSERT INTO chat VALUES (1, 'iMessage;-;+4915112340001', '+4915112340001', ''),"
        " (2, 'iMessage;+;chat482910', 'chat482910', 'Harbour crew');"
        "INSERT INTO message VALUES (1, 'A1B2C3D4-0001', 'Train is late, see you at 8', 1, 'iMessage',"
        " 786000000000000000, 0, NULL, 0);"
        "INSERT INTO message VALUES (2, 'A1B2C3D4-0002', 'No problem', 1, 'iMessage', 786000060000000000, 1,"
        " NULL, 0);"
        "INSERT INTO message VALUES (3, 'A1B2C3D4-0003', NULL, 2, 'iMessage', "
            + QByteArray::number(december2026 * nanos) + ", 0, " + hexLiteral(attributedBody("Boat leaves at ten"))
            + ", 0);"
              "INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (2, 3);",
        // A photo without text, a tapback without any text and a reply.
        "INSERT INTO message VALUES (4, 'A1B2C3D4-0004', NULL, 2, 'iMessage', "
            + QByteArray::number((december2026 + 60) * nanos)
            + ", 0, NULL, 1);"
              "INSERT INTO message VALUES (5, 'A1B2C3D4-0005', 'Looks great!', 0, 'iMessage', "
            + QByteArray::number((december2026 + 120) * nanos)
            + ", 1, NULL, 0);"
              "INSERT INTO message VALUES (6, 'A1B2C3D4-0006', '', 2, 'iMessage', "
            + QByteArray::number((december2026 + 90) * nanos)
            + ", 0, NULL, 0);"
              "INSERT INTO chat_message_join VALUES (2, 4), (2, 5), (2, 6);");
    return files;
}

// The two contacts own the phone number and the mail address used as handles in the messages, so a
// reader can match names across the databases. ABMultiValue.record_id points to ABPerson.ROWID;
// property 3 marks the phone number here and property 4 the mail address.
const QByteArray &addressBookDatabase()
{
    static const QByteArray bytes = database(
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Organization TEXT,"
        " CreationDate INTEGER, ModificationDate INTEGER);"
        "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
        " identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABPerson VALUES (1, 'Mara', 'Lindqvist', NULL, 700000000, 780000000);"
        "INSERT INTO ABPerson VALUES (2, 'Jonas', 'Brehm', 'Harbour Office', 700000100, 780000100);"
        "INSERT INTO ABMultiValue VALUES (1, 1, 3, 0, NULL, '+4915112340001');"
        "INSERT INTO ABMultiValue VALUES (2, 2, 4, 0, NULL, 'jonas@example.org');");
    return bytes;
}

// Three calls an hour apart, the first at 817776300.5, five minutes into 1 December 2026 UTC: an
// outgoing one that was answered, an incoming one that was not, with duration 0, and an answered
// FaceTime call. ZNAME is NULL in each, so names have to come from the address book; the number of
// the second call is in no contact and stays without one.
const QByteArray &callHistoryDatabase()
{
    static const QByteArray bytes = database(
        "CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER,"
        " ZCALLTYPE INTEGER, ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT,"
        " ZADDRESS VARCHAR, ZISO_COUNTRY_CODE VARCHAR, ZNAME VARCHAR, ZSERVICE_PROVIDER VARCHAR,"
        " ZUNIQUE_ID VARCHAR);"
        "INSERT INTO ZCALLRECORD VALUES"
        " (1, 2, 1, 1, 1, 1, 1, 817776300.5, 184.2, '+4915112340001', 'de', NULL, 'com.apple.Telephony',"
        " 'C0A1-0001'),"
        " (2, 2, 1, 0, 1, 0, 1, 817779900.0, 0, '+4930123456', 'de', NULL, 'com.apple.Telephony', 'C0A1-0002'),"
        " (3, 2, 1, 1, 8, 0, 1, 817783500.25, 611.0, 'jonas@example.org', NULL, NULL, 'com.apple.FaceTime',"
        " 'C0A1-0003');");
    return bytes;
}

// Encodes a number as a protobuf varint: seven bits per byte, lowest first, with the high bit set
// on each byte that has another after it. 300 becomes AC 02.
QByteArray varint(quint64 value)
{
    QByteArray out;
    // The body runs at least once, so that 0 is written as one zero byte and not as nothing.
    do {
        const char low = char(value & 0x7F);
        value >>= 7;
        // `value` is already shifted here, so it tells whether another byte follows.
        out += value ? char(low | 0x80) : low;
    } while (value);
    return out;
}

// A protobuf field of wire type 2: the key, the length in bytes, then the content. Field 2 with
// "abc" gives 12 03 61 62 63. Nested messages are built by passing one result as the content of
// the next, so the inner one must be complete first.
QByteArray lengthDelimited(quint64 field, const QByteArray &content)
{
    return varint(field << 3 | 2) + varint(quint64(content.size())) + content;
}

// Compresses in a single call and returns an empty array when zlib fails.
QByteArray gzip(const QByteArray &bytes)
{
    z_stream stream {};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer must hold the whole result, since deflate is called just once. deflateBound gives
    // the upper limit for this stream and therefore needs the initialised stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
    // zlib's input pointer isn't const by default, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // Z_STREAM_END alone means that all output was written; Z_OK would mean the buffer ran out.
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // Cuts the buffer to the bytes really written, before the stream that counts them is released.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

// A note's body: a gzip member around the document (field 2), its note
// (field 3) and the text (field 2), with the neighbours the phone writes.
QByteArray noteBody(const QByteArray &text)
{
    // For the 16 bytes of "Old list\nnothing" this gives 08 00, then 12 10 and the text, then 2A
    // 02 08 10. The last field repeats the text's length in bytes, so both lengths follow from
    // `text`.
    const QByteArray note = varint(1 << 3) + varint(0) + lengthDelimited(2, text)
        + lengthDelimited(5, varint(1 << 3) + varint(quint64(text.size())));
    // Wraps from the inside out: the note becomes field 3 of a message that is itself field 2 of
    // the document, and only the finished document is compressed.
    return gzip(varint(1 << 3) + varint(0) + lengthDelimited(2, varint(2 << 3) + varint(0) + lengthDelimited(3, note)));
}

// Each note row names its body in ZNOTEDATA, and the body row names its note in ZNOTE; both must
// change together. Note 3 has no title, so a reader must take one from the first line of the text,
// "Harbour tour". The locked note holds 16 plain bytes that are no gzip member. The deleted one
// still sits in the ordinary folder and is told apart only by ZMARKEDFORDELETION. The first note
// ends in U+FFFC, the character that stands for an embedded object.
const QByteArray &notesDatabase()
{
    // A folder row, two notes, a locked one and one in the recently deleted.
    static const QByteArray bytes
        = database("CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,"
                   " ZMARKEDFORDELETION INTEGER, ZISPASSWORDPROTECTED INTEGER, ZNOTEDATA INTEGER, ZFOLDER INTEGER,"
                   " ZMODIFICATIONDATE1 TIMESTAMP, ZTITLE1 VARCHAR, ZTITLE2 VARCHAR, ZIDENTIFIER VARCHAR);"
                   "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZNOTE INTEGER,"
                   " ZDATA BLOB);"
                   "INSERT INTO ZICCLOUDSYNCINGOBJECT VALUES"
                   " (1, 15, 1, 0, 0, NULL, NULL, NULL, NULL, 'Notes', 'F-0001'),"
                   " (2, 12, 3, 0, 0, 1, 1, 817790000.0, 'Packing list', NULL, 'N-0002'),"
                   " (3, 12, 2, 0, 0, 2, 1, 817780000.0, NULL, NULL, 'N-0003'),"
                   " (4, 12, 1, 0, 1, 3, 1, 817795000.0, 'Door codes', NULL, 'N-0004'),"
                   " (5, 12, 4, 1, 0, 4, 1, 817770000.0, 'Old list', NULL, 'N-0005');"
                   "INSERT INTO ZICNOTEDATA VALUES (1, 19, 1, 2, "
            + hexLiteral(noteBody("Packing list\nRain jacket\nCharger\n\xEF\xBF\xBC")) + "), (2, 19, 1, 3, "
            + hexLiteral(noteBody("Harbour tour\nFerry at 10:15, back by six.")) + "), (3, 19, 1, 4, "
            + hexLiteral(QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")) + "), (4, 19, 1, 5, "
            + hexLiteral(noteBody("Old list\nnothing")) + ");");
    return bytes;
}

// A tree linked by `parent`, where type 1 is a folder and type 0 a link, and order_index sorts the
// children of one folder. num_children counts neither hidden nor deleted rows: the root says 3
// although the hidden History folder is a fourth child, and BookmarksBar says 2 although the
// deleted row 16 still names it as parent. Keep the counts in step when adding rows.
const QByteArray &bookmarksDatabase()
{
    static const QByteArray bytes
        = database("CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0,"
                   " parent INTEGER, type INTEGER, title TEXT, url TEXT, num_children INTEGER DEFAULT 0,"
                   " editable INTEGER DEFAULT 1, deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0,"
                   " order_index INTEGER NOT NULL, external_uuid TEXT, read INTEGER, deleted INTEGER DEFAULT 0);"
                   "INSERT INTO bookmarks (id, special_id, parent, type, title, url, num_children, hidden, order_index,"
                   " external_uuid, deleted) VALUES"
                   " (0, 0, NULL, 1, 'Root', NULL, 3, 0, 0, 'Root', 0),"
                   " (1, 1, 0, 1, 'BookmarksBar', NULL, 2, 0, 0, 'B-0001', 0),"
                   " (2, 2, 0, 1, 'BookmarksMenu', NULL, 2, 0, 1, 'B-0002', 0),"
                   " (3, 3, 0, 1, 'com.apple.ReadingList', NULL, 1, 0, 2, 'B-0003', 0),"
                   " (4, 0, 0, 1, 'History', NULL, 0, 1, 3, 'B-0004', 0),"
                   " (10, 0, 1, 0, 'Harbour timetable', 'https://ferry.example.org/timetable', 0, 0, 0, 'B-0010', 0),"
                   " (11, 0, 1, 0, 'Weather', 'https://weather.example.org/', 0, 0, 1, 'B-0011', 0),"
                   " (12, 0, 2, 1, 'Travel', NULL, 1, 0, 0, 'B-0012', 0),"
                   " (13, 0, 12, 0, 'Rail map', 'https://rail.example.org/map', 0, 0, 0, 'B-0013', 0),"
                   " (14, 0, 2, 0, 'Library', 'https://library.example.org/', 0, 0, 1, 'B-0014', 0),"
                   " (15, 0, 3, 0, 'Long read', 'https://news.example.org/long-read', 0, 0, 0, 'B-0015', 0),"
                   " (16, 0, 1, 0, 'Removed', 'https://old.example.org/', 0, 0, 2, 'B-0016', 1);");
    return bytes;
}

// ZPATH holds a bare file name, which must match the recording that systemDomainsContent() puts
// beside this database. The readable title is in ZENCRYPTEDTITLE, while ZCUSTOMLABEL repeats the
// file name without its ending.
const QByteArray &voiceMemoDatabase()
{
    static const QByteArray bytes = database(
        "CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZDATE TIMESTAMP,"
        " ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, ZENCRYPTEDTITLE VARCHAR, ZPATH VARCHAR, ZUNIQUEID VARCHAR);"
        "INSERT INTO ZCLOUDRECORDING VALUES (1, 2, 1, 817786000.0, 42.5, '20261203 091500', 'Harbour walk',"
        " '20261203 091500.m4a', 'R-0001');");
    return bytes;
}

// An ISO media file's opening box with the brand, then filler: enough for a
// reader that sniffs the type.
QByteArray isoMedia(const char *brand, int size)
{
    // The literal is split because "\x18" followed directly by the "f" would be read as one longer
    // hex escape. QByteArrayLiteral keeps the zeros, at which a plain C string would end.
    QByteArray bytes = QByteArrayLiteral("\0\0\0\x18"
                                         "ftyp");
    // Exactly four bytes of the brand are read, so shorter ones are padded with spaces by the
    // caller, as in "qt  ". The brand is written as the major one and again as a compatible one,
    // with a zero minor version between them.
    bytes += QByteArray(brand, 4) + QByteArrayLiteral("\0\0\0\0") + QByteArray(brand, 4);
    // `size` is the length of the whole file: 20 bytes are written by now, so 4096 adds 4076 of
    // filler.
    bytes += QByteArray(size - bytes.size(), '\x5a');
    return bytes;
}

// The edit of a photo, kept beside it.
QByteArray photoAdjustments()
{
    // Written as XML, unlike the preference files in the trees below, which are binary.
    return Plist::fromVariant(
        QVariantMap { { QStringLiteral("adjustmentFormatIdentifier"), QStringLiteral("com.apple.photo") },
            { QStringLiteral("adjustmentFormatVersion"), QStringLiteral("1.6") } })
        .toXml();
}

} // namespace

namespace {

// The system's domains: what a phone backs up beside its camera roll and
// its apps' containers.
FileTree systemDomainsContent()
{
    // The database and its recording share this prefix because ZPATH gives no folder of its own.
    const QString memos = QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared/Recordings/");
    return {
        { QStringLiteral("HomeDomain/Library/SMS/sms.db"), messagesDatabase().main },
        { QStringLiteral("HomeDomain/Library/SMS/sms.db-wal"), messagesDatabase().wal },
        { QStringLiteral("HomeDomain/Library/SMS/Attachments/"), {} },
        { QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), addressBookDatabase() },
        { QStringLiteral("HomeDomain/Library/CallHistoryDB/CallHistory.storedata"), callHistoryDatabase() },
        { QStringLiteral("HomeDomain/Library/Safari/Bookmarks.db"), bookmarksDatabase() },
        { QStringLiteral("HomeDomain/Library/Preferences/com.apple.springboard.plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("SBShowBatteryPercentage"), true } }).toBinary() },
        { QStringLiteral("HomeDomain/Library/Notes/"), {} },
        { QStringLiteral("AppDomainGroup-group.com.apple.notes/NoteStore.sqlite"), notesDatabase() },
        { memos + QStringLiteral("CloudRecordings.db"), voiceMemoDatabase() },
        { memos + QStringLiteral("20261203 091500.m4a"), isoMedia("M4A ", 4096) },
        { QStringLiteral("MediaDomain/Media/Recordings/20261201 101500.m4a"), isoMedia("M4A ", 4096) },
    };
}

} // namespace

// A fixed backup for one app: the system's domains, a small camera roll, and the app's own and
// group containers. For org.example.app the keys begin with "AppDomain-org.example.app/" and
// "AppDomainGroup-group.org.example.app/". A key ending in a slash stands for a folder and has no
// content.
FileTree defaultBackupContent(const QString &appId)
{
    const QString app = QStringLiteral("AppDomain-") + appId + QLatin1Char('/');
    const QString group = QStringLiteral("AppDomainGroup-group.") + appId + QLatin1Char('/');
    const QString dcim = QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/");
    FileTree content = systemDomainsContent();
    // The .AAE file belongs to the photo with the same name before the ending, so the two names
    // must change together.
    content.insert({
        { dcim + QStringLiteral("IMG_0001.HEIC"), isoMedia("heic", 2048) },
        { dcim + QStringLiteral("IMG_0001.AAE"), photoAdjustments() },
        { dcim + QStringLiteral("IMG_0002.JPG"), solidImage(64, 48, 0xff4a7fb5, "JPEG") },
        { dcim + QStringLiteral("IMG_0003.MOV"), isoMedia("qt  ", 3072) },
        { QStringLiteral("CameraRollDomain/Media/PhotoData/"), {} },
        { app + QStringLiteral("Documents/Trip.txt"), QByteArrayLiteral("Day one: harbour, rain.\n") },
        { app + QStringLiteral("Library/Preferences/") + appId + QStringLiteral(".plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("LastOpened"), QStringLiteral("Trip.txt") } })
                .toBinary() },
        { group + QStringLiteral("Library/Preferences/group.") + appId + QStringLiteral(".plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("SharedNotes"), 2 } }).toBinary() },
        { group + QStringLiteral("Library/Caches/"), {} },
    });
    return content;
}

// The backup that matches a given profile: the same system domains as above, but with the camera
// roll, apps and icon layout taken from the profile.
FileTree phoneBackupContent(const Profile &profile)
{
    FileTree content = systemDomainsContent();
    for (const auto &[path, bytes] : profile.media) {
        // Media outside these two folders is left out of the backup. A path keeps its form behind
        // the prefix: DCIM/100APPLE/a.jpg becomes CameraRollDomain/Media/DCIM/100APPLE/a.jpg.
        if (path.startsWith(QLatin1String("DCIM/")) || path.startsWith(QLatin1String("PhotoData/")))
            content[QStringLiteral("CameraRollDomain/Media/") + path] = bytes;
    }
    for (const App &app : profile.apps) {
        // Only apps marked as the user's own have a container here; an app whose info lacks the
        // type is skipped too.
        if (app.info.value(QStringLiteral("ApplicationType")) != QLatin1String("User"))
            continue;
        const QString domain = QStringLiteral("AppDomain-") + app.bundleId() + QLatin1Char('/');
        // Every container has its root, also one that holds nothing yet.
        content[domain] = {};
        // Container paths are relative to the container's root, as `domain` already ends in a
        // slash.
        for (const auto &[path, bytes] : app.container)
            content[domain + path] = bytes;
    }
    // With no icon state the file is left out altogether, not written with an empty layout.
    if (!profile.iconState.isEmpty())
        content[QStringLiteral("HomeDomain/") + QLatin1String(iconStateFilePath)] = iconStateFile(profile.iconState);
    return content;
}

// The first element becomes the dock and the rest the pages: [dock, page 1, page 2] gives
// buttonBar = dock and iconLists = [page 1, page 2]. A list with only a dock gives no pages. The
// caller above passes no empty list, which would have no dock to write.
QByteArray iconStateFile(const QVariantList &iconState)
{
    // The dock first, then the pages, as the springboard service lists them.
    return Plist::fromVariant(QVariantMap { { QStringLiteral("buttonBar"), iconState.value(0) },
                                  { QStringLiteral("iconLists"), iconState.mid(1) } })
        .toBinary();
}

// One stub file per profile identifier. The paths begin at Library/ and carry no domain, so a
// caller that puts them in a backup has to add one. No profiles give an empty tree.
FileTree configurationProfileFiles(const QList<InstalledProfile> &profiles)
{
    FileTree files;
    for (const InstalledProfile &profile : profiles) {
        // Hashing gives 64 hex digits that are valid in a file name whatever the identifier
        // contains. The name depends on the identifier alone, so a new version of a profile keeps
        // its file, and of two list entries with the same identifier the later one replaces the
        // earlier.
        const QByteArray name
            = QCryptographicHash::hash(profile.identifier.toUtf8(), QCryptographicHash::Sha256).toHex();
        const QVariantMap stub { { QStringLiteral("PayloadIdentifier"), profile.identifier },
            { QStringLiteral("PayloadType"), QStringLiteral("Configuration") },
            { QStringLiteral("PayloadUUID"), profile.uuid }, { QStringLiteral("PayloadVersion"), profile.version },
            { QStringLiteral("PayloadDisplayName"), profile.displayName },
            { QStringLiteral("PayloadOrganization"), profile.organization },
            { QStringLiteral("PayloadDescription"), profile.description },
            { QStringLiteral("PayloadRemovalDisallowed"), profile.removalDisallowed } };
        files[QStringLiteral("Library/ConfigurationProfiles/profile-") + QLatin1String(name) + QStringLiteral(".stub")]
            = Plist::fromVariant(stub).toBinary();
    }
    return files;
}

} // namespace VirtualPhone
