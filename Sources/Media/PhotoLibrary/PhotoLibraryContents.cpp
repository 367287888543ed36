// SPDX-License-Identifier: GPL-3.0-or-later
// The statements that turn an open Photos database into a PhotoLibrary.
// Every optional column or table is probed first; a missing one switches
// off the feature that needs it, never the read.
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Media/PhotoLibrary/PhotoLibraryStatements.h"
#include "Platform/Imaging/MovieDuration.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace Qivo::PhotoLibraryReader {

namespace {

// 2001-01-01 00:00:00 UTC, the origin of the library's dates.
const QDateTime &referenceDate()
{
    // Built on the first call and reused, since assetFromRow needs it for each row that has a
    // date.
    static const QDateTime origin(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return origin;
}

// The smart album of each kind: the column it needs and its condition.
struct SmartAlbumRule
{
    PhotoAlbum::Kind kind;
    const char *requiredColumn; // null: the front-lens facts
    const char *condition;
};

// The conditions are pasted as they stand into a query that names the asset table `a`. Each may
// use only the column listed beside it, because that is all readSmartAlbums checks. Albums come
// out in the order of these rows, and one asset may belong to several of them.
const SmartAlbumRule smartAlbumRules[] = {
    { PhotoAlbum::Kind::Favorites, "ZFAVORITE", "a.ZFAVORITE = 1" },
    { PhotoAlbum::Kind::Selfies, nullptr,
        "EXISTS (SELECT 1 FROM ZEXTENDEDATTRIBUTES e WHERE e.ZASSET = a.Z_PK AND e.ZLENSMODEL LIKE '%front%')" },
    { PhotoAlbum::Kind::LivePhotos, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 2" },
    { PhotoAlbum::Kind::Portrait, "ZDEPTHTYPE", "COALESCE(a.ZDEPTHTYPE, 0) > 0" },
    { PhotoAlbum::Kind::Panoramas, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 1" },
    { PhotoAlbum::Kind::TimeLapse, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 102" },
    { PhotoAlbum::Kind::SlowMotion, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 101" },
    { PhotoAlbum::Kind::Bursts, "ZAVALANCHEUUID", "a.ZAVALANCHEUUID IS NOT NULL" },
    { PhotoAlbum::Kind::Screenshots, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 10" },
    { PhotoAlbum::Kind::ScreenRecordings, "ZKINDSUBTYPE", "a.ZKINDSUBTYPE = 103" },
    { PhotoAlbum::Kind::Hidden, "ZHIDDEN", "a.ZHIDDEN = 1" },
};

constexpr int sourceAlbumMinimumMembers = 10;
constexpr int sourceAlbumLimit = 8;
constexpr qint64 duplicatesAlbumKind = 1510;
constexpr qint64 userAlbumKind = 2;
constexpr int screenshotSubtype = 10;

// What the probes found, filled in by readLibraryContents before any reader runs. The trash
// condition is never left empty, so the statements can join it with AND without a check; it
// expects the asset table under the alias `a`.
struct Schema
{
    QString assetTable;
    QSet<QString> assetColumns;
    QString trashCondition;
    bool frontLensFacts = false;

    bool has(const char *column) const { return assetColumns.contains(QLatin1String(column)); }
};

// The table that links albums to assets. The numbers in its name and columns are not fixed, so all
// three names are looked up in the database.
struct JoinTable
{
    QString name;
    QString albumColumn;
    QString assetColumn;
};

// "Z_" + digits + suffix, e.g. Z_28ALBUMS; Z_FOK_3ASSETS does not qualify.
bool isJoinColumn(const QString &column, QLatin1String suffix)
{
    if (!column.startsWith(QLatin1String("Z_")) || !column.endsWith(suffix))
        return false;
    // What is left between the prefix and the suffix: Z_28ALBUMS has 10 characters, less 2 and 6
    // leaves the 2 digits. Z_ALBUMS leaves 0 and is refused, as is a name so short that prefix and
    // suffix overlap.
    const qsizetype length = column.size() - 2 - suffix.size();
    if (length <= 0)
        return false;
    const QStringView digits = QStringView(column).mid(2, length);
    // isDigit also accepts the digits of other scripts, so the bound of 128 narrows it to 0 to 9.
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

std::optional<JoinTable> findAlbumJoinTable(const Statements &sql)
{
    QStringList names;
    // In GLOB the underscore is a plain character, unlike in LIKE. The star still lets anything
    // stand between the first digit and ASSETS, so the columns decide below.
    sql.run(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'Z_[0-9]*ASSETS'"),
        [&](sqlite3_stmt *s) {
            if (!columnIsNull(s, 0))
                names.append(columnText(s, 0));
        });
    // Sorting makes the choice repeatable when several tables qualify. It is plain text order, so
    // Z_28ASSETS is tried before Z_3ASSETS.
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        JoinTable table { name, {}, {} };
        for (const QString &column : sql.tableColumns(name)) {
            if (isJoinColumn(column, QLatin1String("ALBUMS")))
                table.albumColumn = column;
            else if (isJoinColumn(column, QLatin1String("ASSETS")))
                table.assetColumn = column;
        }
        // A table with only one of the two columns cannot link anything, and the search goes on to
        // the next name.
        if (!table.albumColumn.isEmpty() && !table.assetColumn.isEmpty())
            return table;
    }
    return std::nullopt;
}

QList<PhotoAlbum> readSmartAlbums(const Statements &sql, const Schema &schema)
{
    QList<PhotoAlbum> albums;
    for (const SmartAlbumRule &rule : smartAlbumRules) {
        // The check comes before the query because SQLite refuses to prepare a statement that
        // names a missing column. The one rule without a column depends on a second table, whose
        // probe is kept in frontLensFacts.
        const bool available = rule.requiredColumn ? schema.has(rule.requiredColumn) : schema.frontLensFacts;
        if (!available)
            continue;
        const QSet<qint64> members = sql.readPrimaryKeys(QStringLiteral("SELECT a.Z_PK FROM ") + schema.assetTable
            + QStringLiteral(" a WHERE ") + QLatin1String(rule.condition) + QStringLiteral(" AND ")
            + schema.trashCondition);
        if (members.isEmpty())
            continue;
        // The title stays empty for these albums. The prefix keeps their ids apart from the
        // "album." and "source." ids made below.
        albums.append({ QStringLiteral("smart.") + photoAlbumKindName(rule.kind), QString(), rule.kind, members });
    }
    return albums;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The file manager's order: case-insensitive, runs of digits compared by
// their value ("Album 2" before "Album 10"), the rest in the locale's order.
// Done by hand: the platform collator drops its numeric mode in the C locale.
int finderCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        // Each pass compares one run from either text, a run being a stretch of only digits or
        // only other characters: "Album 10" splits into "Album " and "10". Both positions then
        // move past their own run, which may differ in length when the runs count as equal.
        const bool digitsA = isAsciiDigit(a.at(i));
        const bool digitsB = isAsciiDigit(b.at(j));
        qsizetype endA = i;
        while (endA < a.size() && isAsciiDigit(a.at(endA)) == digitsA)
            ++endA;
        qsizetype endB = j;
        while (endB < b.size() && isAsciiDigit(b.at(endB)) == digitsB)
            ++endB;
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digitsA && digitsB) {
            // Leading zeros are skipped, but the last digit is always kept, so "000" becomes "0"
            // rather than nothing, and "007" equals "7".
            qsizetype zerosA = 0;
            while (zerosA < runA.size() - 1 && runA.at(zerosA) == QLatin1Char('0'))
                ++zerosA;
            qsizetype zerosB = 0;
            while (zerosB < runB.size() - 1 && runB.at(zerosB) == QLatin1Char('0'))
                ++zerosB;
            const QStringView valueA = runA.mid(zerosA);
            const QStringView valueB = runB.mid(zerosB);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare digit by digit. No conversion to an integer takes place, so a run of digits
            // of any length cannot overflow.
            order = valueA.size() != valueB.size() ? (valueA.size() < valueB.size() ? -1 : 1) : valueA.compare(valueB);
        } else {
            // Also taken when a digit run meets a text run, which are then ordered as text.
            order = QString::localeAwareCompare(runA.toString().toCaseFolded(), runB.toString().toCaseFolded());
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    // Everything up to here was equal, so the text with something left comes later: "Album " sorts
    // before "Album 2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

QList<PhotoAlbum> readUserAlbums(const Statements &sql, const Schema &schema, const JoinTable &join)
{
    const bool albumTrash = sql.tableColumns(QStringLiteral("ZGENERICALBUM")).contains(QStringLiteral("ZTRASHEDSTATE"));
    // The query gives one row for each pair of album and asset. As both joins are inner, an album
    // whose assets are all in the trash gives no row and does not appear. The join table's names
    // come from the database itself and are therefore quoted.
    QString statement = QStringLiteral("SELECT g.Z_PK, g.ZTITLE, a.Z_PK FROM ZGENERICALBUM g JOIN ")
        + quotedIdentifier(join.name) + QStringLiteral(" j ON j.") + quotedIdentifier(join.albumColumn)
        + QStringLiteral(" = g.Z_PK JOIN ") + schema.assetTable + QStringLiteral(" a ON a.Z_PK = j.")
        + quotedIdentifier(join.assetColumn) + QStringLiteral(" WHERE g.ZKIND = ") + QString::number(userAlbumKind)
        + QStringLiteral(" AND g.ZTITLE IS NOT NULL");
    if (albumTrash)
        statement += QStringLiteral(" AND COALESCE(g.ZTRASHEDSTATE, 0) = 0");
    statement += QStringLiteral(" AND ") + schema.trashCondition;

    // Rows of one album may arrive in any order and are gathered under its key. Id, title and kind
    // are simply written again with each row, while the set takes in the next member.
    std::map<qint64, PhotoAlbum> byKey;
    sql.run(statement, [&](sqlite3_stmt *s) {
        if (columnIsNull(s, 1))
            return;
        const qint64 key = sqlite3_column_int64(s, 0);
        PhotoAlbum &album = byKey[key];
        album.id = QStringLiteral("album.") + QString::number(key);
        album.title = columnText(s, 1);
        album.kind = PhotoAlbum::Kind::User;
        album.memberAssets.insert(sqlite3_column_int64(s, 2));
    });
    QList<PhotoAlbum> albums;
    for (auto &[key, album] : byKey)
        albums.append(std::move(album));
    // Different titles can compare equal, such as "Album 2" and "album 02". The stable sort then
    // leaves them in the order of their keys, which the map provided.
    std::stable_sort(albums.begin(), albums.end(),
        [](const PhotoAlbum &a, const PhotoAlbum &b) { return finderCompare(a.title, b.title) < 0; });
    return albums;
}

QString mostFrequentName(const QMap<QString, int> &counts)
{
    QString best;
    int bestCount = 0;
    // QMap iterates in plain text order, so the first of equal counts wins.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // The strict comparison keeps the first of equal counts. With no names at all the result
        // is an empty text.
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

// Groups the assets by the app that imported them, drops the small groups and keeps those with the
// most bytes. Without the attributes table, or its asset or bundle column, there are no such
// albums; the display name and file size are optional.
QList<PhotoAlbum> readSourceAlbums(const Statements &sql, const Schema &schema)
{
    const QString attributes = QStringLiteral("ZADDITIONALASSETATTRIBUTES");
    if (!sql.tableExists(attributes))
        return {};
    const QSet<QString> columns = sql.tableColumns(attributes);
    if (!columns.contains(QStringLiteral("ZASSET")) || !columns.contains(QStringLiteral("ZIMPORTEDBYBUNDLEIDENTIFIER")))
        return {};
    // A missing column is replaced by a constant, so the row callback finds each value at the same
    // position whatever the schema.
    const QString display = columns.contains(QStringLiteral("ZIMPORTEDBYDISPLAYNAME"))
        ? QStringLiteral("x.ZIMPORTEDBYDISPLAYNAME")
        : QStringLiteral("NULL");
    const QString size = columns.contains(QStringLiteral("ZORIGINALFILESIZE"))
        ? QStringLiteral("COALESCE(x.ZORIGINALFILESIZE, 0)")
        : QStringLiteral("0");

    struct Source
    {
        QSet<qint64> members;
        qint64 bytes = 0;
        QMap<QString, int> names;
    };
    std::map<QString, Source> sources;
    const QString airDrop = QStringLiteral("com.apple.sharingd");
    sql.run(QStringLiteral("SELECT x.ZIMPORTEDBYBUNDLEIDENTIFIER, ") + display + QStringLiteral(", a.Z_PK, ") + size
            + QStringLiteral(" FROM ") + schema.assetTable
            + QStringLiteral(" a\nJOIN ZADDITIONALASSETATTRIBUTES x ON x.ZASSET = a.Z_PK\nWHERE "
                             "x.ZIMPORTEDBYBUNDLEIDENTIFIER IS NOT NULL AND ")
            + schema.trashCondition,
        [&](sqlite3_stmt *s) {
            if (columnIsNull(s, 0))
                return;
            const QString bundle = columnText(s, 0);
            // Assets that came in through Apple's own apps get no source album, with AirDrop as
            // the one exception.
            if (bundle.startsWith(QLatin1String("com.apple.")) && bundle != airDrop)
                return;
            Source &source = sources[bundle];
            source.members.insert(sqlite3_column_int64(s, 2));
            // The sum serves only to rank the sources below; it is not passed on with the album.
            source.bytes += sqlite3_column_int64(s, 3);
            if (!columnIsNull(s, 1)) {
                const QString name = columnText(s, 1);
                if (!name.isEmpty())
                    source.names[name] += 1;
            }
        });

    // The pointers lead into the nodes of `sources`, which stay in place because the map is not
    // changed after this and lives until the albums are built.
    std::vector<std::pair<QString, const Source *>> kept;
    for (const auto &[bundle, source] : sources) {
        if (source.members.size() >= sourceAlbumMinimumMembers)
            kept.emplace_back(bundle, &source);
    }
    // Most bytes first, and the bundle identifier decides between equal sums, so the same sources
    // survive the cut to the limit on each read.
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        if (a.second->bytes != b.second->bytes)
            return a.second->bytes > b.second->bytes;
        return a.first < b.first;
    });
    if (kept.size() > size_t(sourceAlbumLimit))
        kept.resize(size_t(sourceAlbumLimit));
    QList<PhotoAlbum> albums;
    for (const auto &[bundle, source] : kept) {
        // The AirDrop album is given an empty title. The others take the display name found on
        // most of their rows, which is also empty if no row had one.
        const QString title = bundle == airDrop ? QString() : mostFrequentName(source->names);
        albums.append({ QStringLiteral("source.") + bundle, title, PhotoAlbum::Kind::Source, source->members });
    }
    return albums;
}

std::optional<bool> readICloudFlag(const Statements &sql, const Schema &schema)
{
    // No answer differs from "no": without the column the library cannot tell. With it, a single
    // matching asset is enough, hence the LIMIT 1; assets in the trash count too.
    if (!schema.has("ZCLOUDLOCALSTATE"))
        return std::nullopt;
    return !sql.readPrimaryKeys(QStringLiteral("SELECT a.Z_PK FROM ") + schema.assetTable
                   + QStringLiteral(" a WHERE a.ZCLOUDLOCALSTATE = 1 LIMIT 1"))
                .isEmpty();
}

// The one statement over all assets; `duplicateAlbums` receives the
// library's duplicates albums that the duplicate column may name.
QString assetStatement(const Statements &sql, const Schema &schema, QSet<qint64> &duplicateAlbums)
{
    const QString attributesTable = QStringLiteral("ZADDITIONALASSETATTRIBUTES");
    const QSet<QString> attributes
        = sql.tableExists(attributesTable) ? sql.tableColumns(attributesTable) : QSet<QString>();
    // Columns of the attributes table may be used only when it can be joined. Each expression with
    // `x.` below therefore tests this flag first, or the alias would be unknown.
    const bool joined = attributes.contains(QStringLiteral("ZASSET"));

    QStringList duplicateColumns;
    for (const char *column : { "ZDUPLICATEPERCEPTUALMATCHINGALBUM", "ZDUPLICATEMETADATAMATCHINGALBUM" }) {
        if (schema.has(column))
            duplicateColumns.append(QStringLiteral("a.") + QLatin1String(column));
    }
    // Reading the keys of the duplicates albums first lets assetFromRow reject a reference to any
    // other album. If there are none, the column is replaced by NULL below.
    if (!duplicateColumns.isEmpty())
        duplicateAlbums = sql.readPrimaryKeys(
            QStringLiteral("SELECT Z_PK FROM ZGENERICALBUM WHERE ZKIND = ") + QString::number(duplicatesAlbumKind));

    const auto either = [](bool available, const QString &expression, const char *otherwise) {
        return available ? expression : QString(QLatin1String(otherwise));
    };
    // Bursts need both columns, since the identifier alone does not tell which shots are hidden.
    // Without either, the identifier is read as NULL and BurstCovers ignores the row.
    const bool bursts = schema.has("ZAVALANCHEUUID") && schema.has("ZVISIBILITYSTATE");
    // SQLite's COALESCE takes at least two arguments, so a single column stands alone. With no
    // column the expression is empty, and the list below puts NULL in its place.
    const QString duplicateExpression = duplicateColumns.size() > 1
        ? QStringLiteral("COALESCE(") + duplicateColumns.join(QStringLiteral(", ")) + QLatin1Char(')')
        : duplicateColumns.value(0);
    // The order is a contract with assetFromRow and BurstCovers, which read by position. After the
    // key at 0 come name, size, date, subtype, score, duration, duplicates album and shared flag
    // at 1 to 8, then burst, visibility and pick at 9 to 11. A missing column keeps its place
    // through a constant; adding or moving one means changing the readers as well.
    const QStringList first {
        either(joined && attributes.contains(QStringLiteral("ZORIGINALFILENAME")),
            QStringLiteral("COALESCE(x.ZORIGINALFILENAME, a.ZFILENAME)"), "a.ZFILENAME"),
        either(joined && attributes.contains(QStringLiteral("ZORIGINALFILESIZE")),
            QStringLiteral("x.ZORIGINALFILESIZE"), "NULL"),
        either(schema.has("ZDATECREATED"), QStringLiteral("a.ZDATECREATED"), "NULL"),
        either(schema.has("ZKINDSUBTYPE"), QStringLiteral("a.ZKINDSUBTYPE"), "NULL"),
        either(schema.has("ZOVERALLAESTHETICSCORE"), QStringLiteral("a.ZOVERALLAESTHETICSCORE"), "NULL"),
        either(schema.has("ZKIND") && schema.has("ZDURATION"),
            QStringLiteral("CASE WHEN a.ZKIND = 1 THEN a.ZDURATION END"), "NULL"),
        either(!duplicateColumns.isEmpty() && !duplicateAlbums.isEmpty(), duplicateExpression, "NULL"),
        either(schema.has("ZACTIVELIBRARYSCOPEPARTICIPATIONSTATE"),
            QStringLiteral("a.ZACTIVELIBRARYSCOPEPARTICIPATIONSTATE = 1"), "0"),
    };
    const QStringList second {
        either(bursts, QStringLiteral("a.ZAVALANCHEUUID"), "NULL"),
        either(bursts, QStringLiteral("COALESCE(a.ZVISIBILITYSTATE, 0)"), "0"),
        either(schema.has("ZAVALANCHEPICKTYPE"), QStringLiteral("COALESCE(a.ZAVALANCHEPICKTYPE, 0)"), "0"),
    };
    // A left join keeps assets that have no attributes row. Their `x.` columns are NULL, and the
    // name falls back to ZFILENAME.
    const QString join
        = joined ? QStringLiteral("LEFT JOIN ZADDITIONALASSETATTRIBUTES x ON x.ZASSET = a.Z_PK") : QString();
    // Assets of shared-album streams never appear.
    return QStringLiteral("SELECT a.Z_PK, ") + first.join(QStringLiteral(", ")) + QStringLiteral(",\n       ")
        + second.join(QStringLiteral(", ")) + QStringLiteral("\nFROM ") + schema.assetTable + QStringLiteral(" a ")
        + join + QStringLiteral(" WHERE ") + schema.trashCondition
        + QStringLiteral(" AND COALESCE(a.ZDIRECTORY, '') NOT LIKE 'PhotoData/PhotoCloudSharingData/%'");
}

// Columns 0 to 8 of a row of the asset statement; the row has a name.
LibraryAsset assetFromRow(sqlite3_stmt *s, const QSet<qint64> &duplicateAlbums)
{
    LibraryAsset asset;
    asset.id = sqlite3_column_int64(s, 0);
    asset.originalFileName = columnText(s, 1);
    if (!columnIsNull(s, 2))
        asset.size = sqlite3_column_int64(s, 2);
    // The column counts seconds from the reference date, with fractions, and is rounded to
    // milliseconds: 86400.5 becomes 86400500, which is 2001-01-02 00:00:00.500 UTC.
    if (!columnIsNull(s, 3))
        asset.date = referenceDate().addMSecs(qint64(std::llround(sqlite3_column_double(s, 3) * 1000.0)));
    asset.isScreenshot = !columnIsNull(s, 4) && sqlite3_column_int64(s, 4) == screenshotSubtype;
    if (!columnIsNull(s, 5)) {
        const double score = sqlite3_column_double(s, 5);
        // Only scores above 0 and up to 1 are kept; for anything else the asset has no score.
        if (score > 0 && score <= 1)
            asset.aesthetics = float(score);
    }
    // The check relies on the size, so this has to come after the size is read. An unknown size is
    // passed as 0.
    if (!columnIsNull(s, 6)) {
        // The library's own claim, as bounded as a container's: none when
        // the file's size could not hold it.
        const auto duration = Imaging::plausibleDuration(sqlite3_column_double(s, 6), asset.size.value_or(0));
        if (duration && *duration > 0)
            asset.duration = *duration;
    }
    if (!columnIsNull(s, 7)) {
        const qint64 album = sqlite3_column_int64(s, 7);
        if (duplicateAlbums.contains(album))
            asset.duplicateAlbum = album;
    }
    // SQLite returns 0 for a NULL read as an integer, so an asset with no state counts as not
    // shared.
    asset.isShared = sqlite3_column_int64(s, 8) == 1;
    return asset;
}

// A burst's hidden shots point to its cover: the visible member with the
// highest pick, the smaller id among equal picks. A burst without a visible
// member has no cover.
class BurstCovers
{
public:
    // Columns 9 to 11 of the asset at `position` of the list.
    void note(sqlite3_stmt *s, const LibraryAsset &asset, qsizetype position)
    {
        if (columnIsNull(s, 9))
            return;
        Burst &burst = m_bursts[columnText(s, 9)];
        const qint64 pick = sqlite3_column_int64(s, 11);
        // Any state other than 0 counts as hidden. Hidden shots are only noted by position here,
        // because the row of the cover may come later.
        if (sqlite3_column_int64(s, 10) != 0) {
            // With visible shots 5, 9 and 7 and picks 0, 2 and 2, the cover goes from 5 to 9 for
            // the higher pick, then to 7 for the smaller id. The result does not depend on the
            // order of the rows.
            burst.hidden.append(position);
        } else if (!burst.cover || pick > burst.coverPick || (pick == burst.coverPick && asset.id < *burst.cover)) {
            burst.cover = asset.id;
            burst.coverPick = pick;
        }
    }

    // To be called once all rows are noted, on the same list in the same order, as the stored
    // positions index into it.
    void apply(QList<LibraryAsset> &assets) const
    {
        for (const Burst &burst : m_bursts) {
            if (!burst.cover)
                continue;
            for (const qsizetype position : burst.hidden)
                assets[position].burstCover = burst.cover;
        }
    }

private:
    struct Burst
    {
        QList<qsizetype> hidden; // positions in the asset list
        std::optional<qint64> cover;
        qint64 coverPick = 0;
    };
    QHash<QString, Burst> m_bursts;
};

QList<LibraryAsset> readLibraryAssets(const Statements &sql, const Schema &schema)
{
    QSet<qint64> duplicateAlbums;
    const QString statement = assetStatement(sql, schema, duplicateAlbums);
    BurstCovers covers;
    QList<LibraryAsset> assets;
    // Every asset's name in one text, each followed by a NUL, which the
    // assets' names then view. The model gives them the catalogue's texts
    // in their place; a block a name would then be freed into the reader
    // thread's heap, whose top a trim does not reach, and stay resident. One
    // block, of its own past 128 KiB, goes back whole with the last name
    // that views it.
    QString names;
    // Where each asset's name starts in it and its length; -1: its own.
    std::vector<std::pair<qsizetype, qsizetype>> nameAt;
    sql.run(statement, [&](sqlite3_stmt *s) {
        // Assets without a name are left out before anything is added, so `nameAt` and `assets`
        // keep one element each per asset and share their indexes.
        if (columnIsNull(s, 1))
            return;
        LibraryAsset asset = assetFromRow(s, duplicateAlbums);
        if (asset.originalFileName.isEmpty()) {
            nameAt.emplace_back(-1, 0);
        } else {
            // The start is taken before the name is added. "A.JPG" begins at 0 and fills 6 places
            // with its NUL, so the next name begins at 6.
            nameAt.emplace_back(names.size(), asset.originalFileName.size());
            names += asset.originalFileName;
            names += QChar();
            asset.originalFileName = QString();
        }
        assets.append(std::move(asset));
        covers.note(s, assets.constLast(), assets.size() - 1);
    });
    // Views may be made only after this point. Growing and squeezing can move the text to another
    // block, which is why offsets were stored until now and not pointers.
    names.squeeze();
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const auto [at, length] = nameAt[size_t(i)];
        if (at < 0)
            continue;
        // A copy of the text's pointer that begins further in and ends
        // before its NUL: a string Qt itself makes when the front and back
        // of one are removed, and a write to it detaches it.
        QString::DataPointer view = names.data_ptr();
        // The copied pointer holds a reference to the shared block, so the names remain valid
        // after `names` itself goes out of scope.
        view.ptr += at;
        view.size = length;
        assets[i].originalFileName = QString(std::move(view));
    }
    covers.apply(assets);
    // The list grew by doubling; the model keeps it for as long as the
    // phone is there, and the room past its end was up to a third of it.
    assets.squeeze();
    return assets;
}

std::optional<PhotoLibrary::RecentlyDeleted> readRecentlyDeleted(const Statements &sql, const Schema &schema)
{
    // Without the column nothing is known about the trash, which is reported as no value rather
    // than as a count of 0.
    if (!schema.has("ZTRASHEDSTATE"))
        return std::nullopt;
    PhotoLibrary::RecentlyDeleted trash;
    sql.run(
        QStringLiteral("SELECT COUNT(*) FROM ") + schema.assetTable + QStringLiteral(" a WHERE a.ZTRASHEDSTATE = 1"),
        [&](sqlite3_stmt *s) { trash.count = sqlite3_column_int64(s, 0); });
    const QString resources = QStringLiteral("ZINTERNALRESOURCE");
    if (sql.tableExists(resources)) {
        const QSet<QString> columns = sql.tableColumns(resources);
        // The size needs all three columns. If one is missing, the count is still returned and
        // `bytes` keeps its initial value.
        if (columns.contains(QStringLiteral("ZASSET")) && columns.contains(QStringLiteral("ZDATALENGTH"))
            && columns.contains(QStringLiteral("ZLOCALAVAILABILITY")))
            sql.run(QStringLiteral("SELECT COALESCE(SUM(r.ZDATALENGTH), 0) FROM ZINTERNALRESOURCE r\nJOIN ")
                    + schema.assetTable
                    + QStringLiteral(" a ON a.Z_PK = r.ZASSET\nWHERE a.ZTRASHEDSTATE = 1 AND r.ZLOCALAVAILABILITY = 1"),
                [&](sqlite3_stmt *s) { trash.bytes = sqlite3_column_int64(s, 0); });
    }
    return trash;
}

} // namespace

// Probes the schema first, then runs the readers, each of which relies on those findings. They let
// a ReadFailure pass through to the single handler here, so the caller gets either a whole library
// or an error, never a part of one.
PhotoLibraryResult readLibraryContents(sqlite3 *db, const Cancelled &cancelled)
{
    try {
        const Statements sql(db, cancelled);
        Schema schema;
        // The two names the asset table can have; ZASSET wins if both exist. The name goes into
        // the statements unquoted, which works because it is one of these two literals.
        for (const char *table : { "ZASSET", "ZGENERICASSET" }) {
            if (sql.tableExists(QLatin1String(table))) {
                schema.assetTable = QLatin1String(table);
                break;
            }
        }
        if (schema.assetTable.isEmpty() || !sql.tableExists(QStringLiteral("ZGENERICALBUM")))
            return PhotoLibraryReadError::UnsupportedSchema;
        schema.assetColumns = sql.tableColumns(schema.assetTable);
        // assetStatement uses these two columns without a substitute, so a library lacking either
        // is refused here as unsupported rather than failing later in the query.
        if (!schema.has("ZDIRECTORY") || !schema.has("ZFILENAME"))
            return PhotoLibraryReadError::UnsupportedSchema;
        // A missing state column means that no asset can be told to be in the trash. The constant
        // 1 is true in SQL and keeps the AND clauses valid.
        schema.trashCondition
            = schema.has("ZTRASHEDSTATE") ? QStringLiteral("COALESCE(a.ZTRASHEDSTATE, 0) = 0") : QStringLiteral("1");
        if (sql.tableExists(QStringLiteral("ZEXTENDEDATTRIBUTES"))) {
            const QSet<QString> extended = sql.tableColumns(QStringLiteral("ZEXTENDEDATTRIBUTES"));
            schema.frontLensFacts
                = extended.contains(QStringLiteral("ZASSET")) && extended.contains(QStringLiteral("ZLENSMODEL"));
        }

        PhotoLibrary library;
        // The album list is in the order of these calls: smart albums, then user albums if a join
        // table was found, then import sources.
        library.albums = readSmartAlbums(sql, schema);
        if (const std::optional<JoinTable> join = findAlbumJoinTable(sql))
            library.albums += readUserAlbums(sql, schema, *join);
        library.albums += readSourceAlbums(sql, schema);
        library.syncsWithICloud = readICloudFlag(sql, schema);
        library.assets = readLibraryAssets(sql, schema);
        library.recentlyDeleted = readRecentlyDeleted(sql, schema);
        return library;
    } catch (const ReadFailure &) {
        // Drops whatever was read so far, as `library` is local to the try block.
        return PhotoLibraryReadError::ReadFailed;
    }
}

} // namespace Qivo::PhotoLibraryReader
