// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace VirtualPhone {

namespace {

// 2026-06-21 09:00 UTC in seconds since 2001-01-01 UTC.
constexpr double baseDate = 803725200;

// Runs SQL on a borrowed connection and remembers whether anything failed. m_ok starts true and
// can only fall to false, so callers may ignore single results and ask ok() once at the end.
class Writer
{
public:
    explicit Writer(sqlite3 *db)
        : m_db(db)
    {
    }

    bool exec(const QString &sql)
    {
        const bool done = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
        m_ok = m_ok && done;
        return done;
    }

    // Inserts the named values; columns listed in `omit` are left out.
    void insert(const QString &table, const QList<std::pair<QString, QVariant>> &values, const QStringList &omit = {})
    {
        QStringList names;
        QList<QVariant> bound;
        for (const auto &[name, value] : values) {
            if (omit.contains(name))
                continue;
            // Names and values are filtered together, so the placeholders stay matched to `bound`.
            // Omitting ZKIND from Z_PK, ZKIND, ZWIDTH leaves (Z_PK, ZWIDTH) VALUES (?, ?).
            names.append(name);
            bound.append(value);
        }
        // SQLite cannot bind table or column names, so these are pasted in unquoted and must be
        // plain identifiers. If `omit` removes every column, the empty lists are a syntax error
        // and prepare fails.
        const QString sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (")
            + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")) + QLatin1Char(')');
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            m_ok = false;
            return;
        }
        for (int i = 0; i < bound.size(); ++i) {
            const QVariant &value = bound.at(i);
            // The variant's type picks the bind call: an invalid one becomes NULL, and whatever is
            // neither double nor string is bound as a 64-bit integer. SQLite counts parameters
            // from 1, hence i + 1. Text needs SQLITE_TRANSIENT, which makes SQLite copy it,
            // because the UTF-8 buffer is a temporary that dies with the bind call.
            if (!value.isValid() || value.isNull())
                sqlite3_bind_null(statement, i + 1);
            else if (value.typeId() == QMetaType::Double)
                sqlite3_bind_double(statement, i + 1, value.toDouble());
            else if (value.typeId() == QMetaType::QString)
                sqlite3_bind_text(statement, i + 1, value.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        }
        // An INSERT returns no rows, so success is SQLITE_DONE. After an earlier failure && skips
        // the step, but the statement must still be finalized, or sqlite3_close() would refuse to
        // close the connection.
        m_ok = m_ok && sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
    }

    bool ok() const { return m_ok; }

private:
    sqlite3 *m_db;
    bool m_ok = true;
};

// An empty optional becomes an invalid QVariant, which Writer::insert() stores as NULL. A held
// value keeps its type, so a duration of 0 stays distinct from a missing one.
template <typename T> QVariant optional(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Shared by the real asset table and the decoy. The text before the first space is the column's
// name, which createTable() compares with the omit list. rows() spells the names out again, so a
// rename must be made in both places or its inserts fail.
const QStringList assetColumns {
    QStringLiteral("Z_PK INTEGER PRIMARY KEY"),
    QStringLiteral("ZKIND INTEGER"),
    QStringLiteral("ZKINDSUBTYPE INTEGER"),
    QStringLiteral("ZDIRECTORY VARCHAR"),
    QStringLiteral("ZFILENAME VARCHAR"),
    QStringLiteral("ZDATECREATED TIMESTAMP"),
    QStringLiteral("ZTRASHEDSTATE INTEGER"),
    QStringLiteral("ZFAVORITE INTEGER"),
    QStringLiteral("ZHIDDEN INTEGER"),
    QStringLiteral("ZDEPTHTYPE INTEGER"),
    QStringLiteral("ZAVALANCHEUUID VARCHAR"),
    QStringLiteral("ZAVALANCHEPICKTYPE INTEGER"),
    QStringLiteral("ZVISIBILITYSTATE INTEGER"),
    QStringLiteral("ZOVERALLAESTHETICSCORE FLOAT"),
    QStringLiteral("ZDURATION FLOAT"),
    QStringLiteral("ZACTIVELIBRARYSCOPEPARTICIPATIONSTATE INTEGER"),
    QStringLiteral("ZCLOUDLOCALSTATE INTEGER"),
    QStringLiteral("ZDUPLICATEPERCEPTUALMATCHINGALBUM INTEGER"),
    QStringLiteral("ZDUPLICATEMETADATAMATCHINGALBUM INTEGER"),
    QStringLiteral("ZWIDTH INTEGER"),
    QStringLiteral("ZHEIGHT INTEGER"),
};

const QStringList attributeColumns {
    QStringLiteral("Z_PK INTEGER PRIMARY KEY"),
    QStringLiteral("ZASSET INTEGER"),
    QStringLiteral("ZORIGINALFILENAME VARCHAR"),
    QStringLiteral("ZORIGINALFILESIZE INTEGER"),
    QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER VARCHAR"),
    QStringLiteral("ZIMPORTEDBYDISPLAYNAME VARCHAR"),
};

// Drops a column when its whole first word is in `omit`: "ZKIND INTEGER" is cut to "ZKIND", so
// omitting ZKIND still keeps ZKINDSUBTYPE. rows() passes the same lists to insert(), which keeps
// tables and rows in step.
QString createTable(const QString &name, const QStringList &columns, const QStringList &omit)
{
    QStringList kept;
    for (const QString &column : columns) {
        if (!omit.contains(column.section(QLatin1Char(' '), 0, 0)))
            kept.append(column);
    }
    return QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (") + kept.join(QStringLiteral(", "))
        + QLatin1Char(')');
}

// Puts a PhotoLibraryContent into an open database. schema() must come first; rows() and decoys()
// then run inside transactions that the caller begins and commits. The content is held by
// reference and must outlive the writer.
class LibraryWriter
{
public:
    LibraryWriter(sqlite3 *db, const PhotoLibraryContent &content)
        : m_w(db)
        , m_content(content)
    {
    }

    bool schema()
    {
        // rows() and decoys() repeat this test, because a single insert into a table that was not
        // created would fail the whole library. The asset table and the memories table are created
        // whatever omitTables says.
        const auto wanted = [&](const char *table) { return !m_content.omitTables.contains(QLatin1String(table)); };
        m_w.exec(createTable(m_content.assetTable, assetColumns, m_content.omitAssetColumns));
        // The decoy gets all columns, even those in omitAssetColumns. With it on, assetTable needs
        // another name, or this second CREATE TABLE fails.
        if (m_content.decoyGenericAssetTable)
            m_w.exec(createTable(QStringLiteral("ZGENERICASSET"), assetColumns, {}));
        if (wanted("ZADDITIONALASSETATTRIBUTES"))
            m_w.exec(createTable(
                QStringLiteral("ZADDITIONALASSETATTRIBUTES"), attributeColumns, m_content.omitAttributeColumns));
        if (wanted("ZEXTENDEDATTRIBUTES"))
            m_w.exec(QStringLiteral("CREATE TABLE ZEXTENDEDATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER,"
                                    " ZLENSMODEL VARCHAR)"));
        if (wanted("ZGENERICALBUM"))
            m_w.exec(QStringLiteral("CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, ZKIND INTEGER,"
                                    " ZTITLE VARCHAR, ZTRASHEDSTATE INTEGER)"));
        // The real join table among tables of the same name pattern that
        // are no album joins: their columns look alike but do not qualify.
        if (wanted("Z_25ASSETS"))
            m_w.exec(QStringLiteral(
                "CREATE TABLE Z_25ASSETS (Z_FOK_25ALBUMS INTEGER, Z_3ASSETS INTEGER, Z_25KEYWORDS INTEGER)"));
        // This is the join table that rows() fills with the true memberships, the album in
        // Z_28ALBUMS and the asset in Z_3ASSETS.
        if (wanted("Z_28ASSETS"))
            m_w.exec(QStringLiteral(
                "CREATE TABLE Z_28ASSETS (Z_28ALBUMS INTEGER, Z_3ASSETS INTEGER, Z_FOK_3ASSETS INTEGER)"));
        m_w.exec(QStringLiteral("CREATE TABLE Z_3MEMORIESBEINGCURATEDASSETS (Z_3MEMORIESBEINGCURATED INTEGER,"
                                " Z_46ASSETS INTEGER)"));
        if (wanted("ZINTERNALRESOURCE"))
            m_w.exec(QStringLiteral("CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER,"
                                    " ZDATALENGTH INTEGER, ZLOCALAVAILABILITY INTEGER)"));
        return m_w.ok();
    }

    // Fills the look-alike tables with wrong answers, so that a reader using the wrong table gives
    // itself away. Album 100 of the default content holds assets 1 and 2, but Z_25ASSETS says 2
    // and 3. Albums marked newest are included as well, so their false memberships are already in
    // the first commit.
    void decoys()
    {
        if (m_content.decoyGenericAssetTable)
            m_w.insert(QStringLiteral("ZGENERICASSET"),
                { { QStringLiteral("Z_PK"), 9001 }, { QStringLiteral("ZDIRECTORY"), QStringLiteral("DCIM/100APPLE") },
                    { QStringLiteral("ZFILENAME"), QStringLiteral("DECOY.JPG") } });
        if (!m_content.omitTables.contains(QStringLiteral("Z_25ASSETS")))
            for (const LibraryAlbumRow &album : m_content.albums)
                for (const qint64 member : album.members)
                    m_w.insert(QStringLiteral("Z_25ASSETS"),
                        { { QStringLiteral("Z_FOK_25ALBUMS"), album.pk },
                            { QStringLiteral("Z_3ASSETS"), member + 1 } });
    }

    // Writes the part of the content whose `newest` flag equals the argument. photoLibraryFiles()
    // calls it with false and then with true, in separate commits, so each asset and album is
    // written once.
    void rows(bool newest)
    {
        const bool attributes = !m_content.omitTables.contains(QStringLiteral("ZADDITIONALASSETATTRIBUTES"));
        const bool extended = !m_content.omitTables.contains(QStringLiteral("ZEXTENDEDATTRIBUTES"));
        for (const LibraryAssetRow &a : m_content.assets) {
            if (a.newest != newest)
                continue;
            m_w.insert(m_content.assetTable,
                {
                    { QStringLiteral("Z_PK"), a.pk },
                    { QStringLiteral("ZKIND"), a.kind },
                    { QStringLiteral("ZKINDSUBTYPE"), a.subtype },
                    { QStringLiteral("ZDIRECTORY"), a.directory },
                    { QStringLiteral("ZFILENAME"), optional(a.fileName) },
                    { QStringLiteral("ZDATECREATED"), optional(a.dateCreated) },
                    { QStringLiteral("ZTRASHEDSTATE"), a.trashed },
                    { QStringLiteral("ZFAVORITE"), int(a.favorite) },
                    { QStringLiteral("ZHIDDEN"), int(a.hidden) },
                    { QStringLiteral("ZDEPTHTYPE"), a.depth },
                    { QStringLiteral("ZAVALANCHEUUID"), optional(a.burst) },
                    { QStringLiteral("ZAVALANCHEPICKTYPE"), a.pick },
                    { QStringLiteral("ZVISIBILITYSTATE"), a.visibility },
                    { QStringLiteral("ZOVERALLAESTHETICSCORE"), optional(a.aesthetics) },
                    { QStringLiteral("ZDURATION"), optional(a.duration) },
                    { QStringLiteral("ZACTIVELIBRARYSCOPEPARTICIPATIONSTATE"), int(a.shared) },
                    { QStringLiteral("ZCLOUDLOCALSTATE"), a.cloudLocalState },
                    { QStringLiteral("ZDUPLICATEPERCEPTUALMATCHINGALBUM"), optional(a.perceptualDuplicate) },
                    { QStringLiteral("ZDUPLICATEMETADATAMATCHINGALBUM"), optional(a.metadataDuplicate) },
                    { QStringLiteral("ZWIDTH"), 4032 },
                    { QStringLiteral("ZHEIGHT"), 3024 },
                },
                m_content.omitAssetColumns);
            // The row reuses the asset's primary key, and ZASSET points back to it. Without an
            // original name the file name stands in; if that is empty too, the column is NULL.
            if (attributes && a.attributes)
                m_w.insert(QStringLiteral("ZADDITIONALASSETATTRIBUTES"),
                    {
                        { QStringLiteral("Z_PK"), a.pk },
                        { QStringLiteral("ZASSET"), a.pk },
                        { QStringLiteral("ZORIGINALFILENAME"),
                            optional(a.originalFileName ? a.originalFileName : a.fileName) },
                        { QStringLiteral("ZORIGINALFILESIZE"), optional(a.originalSize) },
                        { QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER"), optional(a.importedBy) },
                        { QStringLiteral("ZIMPORTEDBYDISPLAYNAME"), optional(a.importedByName) },
                    },
                    m_content.omitAttributeColumns);
            if (extended && a.lensModel)
                m_w.insert(QStringLiteral("ZEXTENDEDATTRIBUTES"),
                    { { QStringLiteral("Z_PK"), a.pk }, { QStringLiteral("ZASSET"), a.pk },
                        { QStringLiteral("ZLENSMODEL"), *a.lensModel } });
        }
        const bool albums = !m_content.omitTables.contains(QStringLiteral("ZGENERICALBUM"));
        const bool join = !m_content.omitTables.contains(QStringLiteral("Z_28ASSETS"));
        for (const LibraryAlbumRow &album : m_content.albums) {
            if (album.newest != newest)
                continue;
            // Albums and memberships are switched off separately: with only ZGENERICALBUM omitted,
            // the join rows are still written and refer to albums that have no row.
            if (albums)
                m_w.insert(QStringLiteral("ZGENERICALBUM"),
                    { { QStringLiteral("Z_PK"), album.pk }, { QStringLiteral("ZKIND"), album.kind },
                        { QStringLiteral("ZTITLE"), optional(album.title) },
                        { QStringLiteral("ZTRASHEDSTATE"), album.trashed } });
            if (join)
                for (const qint64 member : album.members)
                    m_w.insert(QStringLiteral("Z_28ASSETS"),
                        { { QStringLiteral("Z_28ALBUMS"), album.pk }, { QStringLiteral("Z_3ASSETS"), member },
                            { QStringLiteral("Z_FOK_3ASSETS"), 1 } });
        }
        // Resources are not split by `newest`, so they go with the first pass only; otherwise the
        // second would insert them again. Z_PK is left out, so SQLite numbers the rows itself and
        // one asset can have several.
        if (!newest && !m_content.omitTables.contains(QStringLiteral("ZINTERNALRESOURCE")))
            for (const LibraryResourceRow &r : m_content.resources)
                m_w.insert(QStringLiteral("ZINTERNALRESOURCE"),
                    { { QStringLiteral("ZASSET"), r.asset }, { QStringLiteral("ZDATALENGTH"), r.bytes },
                        { QStringLiteral("ZLOCALAVAILABILITY"), r.localAvailability } });
    }

    Writer &writer() { return m_w; }

private:
    Writer m_w;
    const PhotoLibraryContent &m_content;
};

LibraryAssetRow asset(qint64 pk, const QString &name, double date)
{
    LibraryAssetRow row;
    row.pk = pk;
    row.fileName = name;
    row.dateCreated = date;
    // A made-up size that differs for each asset, such as 100005 for pk 5, until a caller
    // overwrites it.
    row.originalSize = 100000 + pk;
    return row;
}

} // namespace

// Builds a sample library in which each asset or group is a case that a reader has to tell apart.
// Every pk must stay unique, since a repeated one fails its insert and photoLibraryFiles() then
// returns nothing. Albums and resources refer to assets by these numbers, and the duplicate links
// refer to albums.
PhotoLibraryContent defaultPhotoLibraryContent(const FileTree &media)
{
    // Takes the size from the media tree, so that library and file agree. A missing file gives an
    // empty optional, stored as NULL rather than 0.
    const auto sizeOf = [&](const char *name) -> std::optional<qint64> {
        const auto it = media.find(QStringLiteral("DCIM/100APPLE/") + QLatin1String(name));
        return it == media.end() ? std::nullopt : std::optional<qint64>(it->second.size());
    };
    PhotoLibraryContent c;
    QList<LibraryAssetRow> &a = c.assets;
    const double hour = 3600;

    LibraryAssetRow one = asset(1, QStringLiteral("IMG_0001.JPG"), baseDate);
    one.favorite = true;
    one.aesthetics = 0.8;
    one.originalSize = sizeOf("IMG_0001.JPG");
    one.lensModel = QStringLiteral("iPhone 15 back camera 6.1mm f/1.6");
    a.append(one);
    // Saved three hours off: the library keeps another time zone's clock.
    LibraryAssetRow two = asset(2, QStringLiteral("IMG_0002.JPG"), baseDate + 60 + 3 * hour);
    two.aesthetics = 1.0;
    two.originalSize = sizeOf("IMG_0002.JPG");
    a.append(two);
    LibraryAssetRow three = asset(3, QStringLiteral("IMG_0003.PNG"), baseDate + 120);
    three.subtype = 10;
    three.aesthetics = 1.5;
    three.originalSize = sizeOf("IMG_0003.PNG");
    a.append(three);
    // 180 - 7200 puts this asset 7020 seconds before baseDate, so by library date it precedes
    // asset 1. Asset 2, at 60 + 10800 = 10860, follows all the others, even the newest at 5060.
    LibraryAssetRow four = asset(4, QStringLiteral("IMG_0004.MOV"), baseDate + 180 - 2 * hour);
    four.kind = 1;
    four.duration = 3.5;
    four.originalSize = sizeOf("IMG_0004.MOV");
    a.append(four);

    LibraryAssetRow live = asset(5, QStringLiteral("IMG_0005.HEIC"), baseDate + 240);
    live.subtype = 2;
    live.lensModel = QStringLiteral("iPhone 15 front camera 2.69mm f/1.9");
    a.append(live);
    LibraryAssetRow portrait = asset(6, QStringLiteral("IMG_0006.HEIC"), baseDate + 300);
    portrait.depth = 2;
    a.append(portrait);
    LibraryAssetRow panorama = asset(7, QStringLiteral("IMG_0007.JPG"), baseDate + 360);
    panorama.subtype = 1;
    panorama.attributes = false; // no attributes row: the asset's own name, no size
    a.append(panorama);
    LibraryAssetRow lapse = asset(8, QStringLiteral("IMG_0008.MOV"), baseDate + 420);
    lapse.kind = 1;
    lapse.subtype = 102;
    lapse.duration = 12;
    a.append(lapse);
    LibraryAssetRow slow = asset(9, QStringLiteral("IMG_0009.MOV"), baseDate + 480);
    slow.kind = 1;
    slow.subtype = 101;
    slow.duration = 0;
    a.append(slow);
    LibraryAssetRow recording = asset(10, QStringLiteral("RPReplay_Final0010.MP4"), baseDate + 540);
    recording.kind = 1;
    recording.subtype = 103;
    recording.duration = 30.25;
    a.append(recording);
    LibraryAssetRow hidden = asset(11, QStringLiteral("IMG_0011.JPG"), baseDate + 600);
    hidden.hidden = true;
    a.append(hidden);

    // Bursts: A with two visible picks and two hidden shots, B with hidden
    // shots only, C with two visible members of one pick.
    const auto burstShot = [&](qint64 pk, const char *burst, int pick, int visibility) {
        // The number is padded to four digits, so pk 12 gives IMG_0012.JPG. Dates advance one
        // second per pk, from 672 after baseDate for pk 12 to 680 for pk 20.
        LibraryAssetRow row
            = asset(pk, QStringLiteral("IMG_%1.JPG").arg(pk, 4, 10, QLatin1Char('0')), baseDate + 660 + pk);
        row.burst = QLatin1String(burst);
        row.pick = pick;
        row.visibility = visibility;
        a.append(row);
    };
    burstShot(12, "BURST-A", 2, 0);
    burstShot(13, "BURST-A", 5, 0);
    burstShot(14, "BURST-A", 0, 1);
    burstShot(15, "BURST-A", 0, 2);
    burstShot(16, "BURST-B", 0, 1);
    burstShot(17, "BURST-B", 0, 1);
    burstShot(18, "BURST-C", 0, 0);
    burstShot(19, "BURST-C", 0, 0);
    burstShot(20, "BURST-C", 0, 1);

    for (qint64 pk : { 21, 22, 23, 24 }) {
        // All four share one creation time, so only their links differ. 21 and 22 point to album
        // 900 and 23 to album 901, both of kind 1510; album 902 has kind 2.
        LibraryAssetRow row = asset(pk, QStringLiteral("IMG_%1.HEIC").arg(pk, 4, 10, QLatin1Char('0')), baseDate + 800);
        if (pk <= 22)
            row.perceptualDuplicate = 900;
        if (pk == 23)
            row.metadataDuplicate = 901;
        if (pk == 24)
            row.perceptualDuplicate = 902; // a user album, not a duplicates album
        a.append(row);
    }
    LibraryAssetRow shared = asset(25, QStringLiteral("IMG_0025.HEIC"), baseDate + 900);
    shared.shared = true;
    a.append(shared);
    LibraryAssetRow cloud = asset(26, QStringLiteral("IMG_0026.HEIC"), baseDate + 960);
    cloud.cloudLocalState = 1;
    a.append(cloud);
    // Trashed and favorite at once, so a count of favorites that ignores the trash comes out two
    // too high. Album 101 also holds asset 27.
    for (qint64 pk : { 27, 28 }) {
        LibraryAssetRow row = asset(pk, QStringLiteral("IMG_%1.HEIC").arg(pk), baseDate + 1000 + pk);
        row.trashed = 1;
        row.favorite = true;
        a.append(row);
    }
    LibraryAssetRow stream = asset(29, QStringLiteral("IMG_0029.JPG"), baseDate + 1100);
    stream.directory = QStringLiteral("PhotoData/PhotoCloudSharingData/4C2E/100CLOUD");
    stream.favorite = true;
    a.append(stream);
    LibraryAssetRow nameless = asset(30, QString(), baseDate + 1200);
    // asset() stores even a null string as a present value; the reset empties the optional, so
    // ZFILENAME becomes NULL.
    nameless.fileName.reset();
    a.append(nameless);

    const auto imported = [&](qint64 from, int count, const char *bundle, const char *name, qint64 size) {
        for (qint64 pk = from; pk < from + count; ++pk) {
            LibraryAssetRow row
                = asset(pk, QStringLiteral("IMG_%1.JPG").arg(pk, 4, 10, QLatin1Char('0')), baseDate + 1300 + pk);
            row.originalFileName = QStringLiteral("received-%1.jpg").arg(pk);
            row.originalSize = size;
            row.importedBy = QLatin1String(bundle);
            if (name)
                row.importedByName = QLatin1String(name);
            a.append(row);
        }
    };
    // The groups differ in count and in total size. com.example.chat reaches 10 assets only when
    // grouped by bundle, as its names split 8 and 2. com.example.few has just 9 assets but the
    // largest total, 9 * 900000 = 8100000, against 1000000 for the ten chat assets. The ranges run
    // on from 31 to 69 without overlap.
    imported(31, 8, "com.example.chat", "Chat", 100000);
    imported(39, 2, "com.example.chat", "Chat Beta", 100000);
    imported(41, 10, "com.apple.sharingd", "AirDrop", 50000);
    imported(51, 9, "com.example.few", "Few", 900000);
    imported(60, 10, "com.apple.mobileslideshow", "Photos", 10000);

    LibraryAssetRow newestPhoto = asset(70, QStringLiteral("IMG_0070.HEIC"), baseDate + 5000);
    // Assets 70 and 71, with album 106 that holds 71, make up the second commit.
    newestPhoto.newest = true;
    newestPhoto.favorite = true;
    a.append(newestPhoto);
    LibraryAssetRow newestVideo = asset(71, QStringLiteral("IMG_0071.MOV"), baseDate + 5060);
    newestVideo.kind = 1;
    newestVideo.duration = 7;
    newestVideo.newest = true;
    a.append(newestVideo);

    // "Album 10" sorts before "Album 2" as plain text but after it by number, and 103 has no title
    // at all. 900 and 901 have no members; assets reach them through their duplicate links
    // instead.
    c.albums = {
        { 900, 1510, std::nullopt, 0, {}, false },
        { 901, 1510, std::nullopt, 0, {}, false },
        { 902, 2, QStringLiteral("Looks Alike"), 0, { 1 }, false },
        { 100, 2, QStringLiteral("Album 10"), 0, { 1, 2 }, false },
        { 101, 2, QStringLiteral("Album 2"), 0, { 3, 27 }, false },
        { 102, 2, QStringLiteral("trip"), 0, { 5, 6 }, false },
        { 103, 2, std::nullopt, 0, { 7 }, false },
        { 104, 2, QStringLiteral("Old"), 1, { 8 }, false },
        { 105, 4000, QStringLiteral("Folder"), 0, { 9 }, false },
        { 106, 2, QStringLiteral("New in log"), 0, { 71 }, true },
    };
    // Asset 27 has two resources that differ in the last field. Rows of the trashed assets 27 and
    // 28 with a 1 there add up to 1000 + 2000 = 3000; counting the 500 or asset 1's 9999 would
    // give another sum.
    c.resources = { { 27, 1000, 1 }, { 27, 500, 0 }, { 28, 2000, 1 }, { 1, 9999, 1 } };
    return c;
}

// Lets SQLite write a real database in a temporary folder and returns its bytes, keyed by path
// within the media folder. The tree is empty if the database cannot be opened or any statement
// fails.
FileTree photoLibraryFiles(const PhotoLibraryContent &content)
{
    QTemporaryDir staging;
    const QString path = staging.filePath(QStringLiteral("Photos.sqlite"));
    sqlite3 *db = nullptr;
    FileTree files;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        // A failed sqlite3_open() usually still hands out a connection that has to be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        return files;
    }
    LibraryWriter library(db, content);
    Writer &w = library.writer();
    // SQLite cannot switch to WAL inside a transaction, so this comes before the first BEGIN.
    if (content.writeAheadLog)
        w.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Without this, SQLite could move a large commit from the log into the main file on its own.
    w.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    library.schema();
    w.exec(QStringLiteral("BEGIN"));
    library.rows(false);
    library.decoys();
    w.exec(QStringLiteral("COMMIT"));
    // Moves the schema and the first commit into the main file and empties the log, leaving it to
    // the second commit alone. It has to run between transactions, as a checkpoint inside an open
    // one fails. Without WAL both commits land in the main file.
    if (content.writeAheadLog)
        w.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // The newest commit stays in the log: a reader that ignores it misses them.
    w.exec(QStringLiteral("BEGIN"));
    library.rows(true);
    w.exec(QStringLiteral("COMMIT"));
    // Read while the connection is open, before closing checkpoints the log away.
    for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
        QFile file(path + suffix);
        if ((suffix.isEmpty() || content.writeAheadLog) && file.open(QIODevice::ReadOnly))
            files[QStringLiteral("PhotoData/Photos.sqlite") + suffix] = file.readAll();
    }
    sqlite3_close(db);
    if (!w.ok())
        files.clear();
    return files;
}

// Lays the generated files over the profile's media: a path already there is replaced and the
// others stay. If generation failed, the tree is empty and media is left as it was.
void usePhotoLibrary(Profile &profile, const PhotoLibraryContent &content)
{
    profile.photoLibrary = false;
    for (auto &[path, bytes] : photoLibraryFiles(content))
        profile.media[path] = bytes;
}

// Makes the database look modified without changing its content. The new time is the old one plus
// a full second, 100.25 to 101.25 for example, so it differs even for a reader that compares whole
// seconds. The access time is kept. Returns false if the file is missing or its times cannot be
// set.
bool touchPhotoDatabase(const QString &mediaFolder)
{
    const QByteArray path = QFile::encodeName(mediaFolder + QStringLiteral("/PhotoData/Photos.sqlite"));
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) != 0)
        return false;
    const timespec times[2] { info.st_atim, { info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec } };
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// Changes the two salts in the log's header, bytes 16 to 23 of 32, while the length stays the
// same. SQLite accepts a frame only if its salts match the header's, so the frames already in the
// log no longer count. Returns false for a log shorter than its header.
bool resaltPhotoLog(const QString &mediaFolder)
{
    QFile log(mediaFolder + QStringLiteral("/PhotoData/Photos.sqlite-wal"));
    if (!log.open(QIODevice::ReadWrite) || log.size() < 32 || !log.seek(16))
        return false;
    QByteArray salts = log.read(8);
    // XOR with a nonzero constant changes every byte, and a second call restores it: 0x00 becomes
    // 0x5a, then 0x00 again.
    for (char &byte : salts)
        byte = char(byte ^ 0x5a);
    return log.seek(16) && log.write(salts) == 8;
}

} // namespace VirtualPhone
