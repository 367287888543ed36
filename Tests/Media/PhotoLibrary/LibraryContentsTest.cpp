// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's statements over local copies of the virtual phone's
// Photos.sqlite and its variants; the phone tests read the same in place.
#include "Media/PhotoLibrary/PhotoLibraryReader.h"

#include "LibraryExpectations.h"
#include "TestFiles.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace Qivo;
using VirtualPhone::PhotoLibraryContent;

namespace {

// Checks what PhotoLibraryReader makes of SQLite photo libraries generated from a
// PhotoLibraryContent description. A test starts from the default content or an empty one and
// alters it; LocalLibrary then writes it to disk, opens it and hands the connection to the reader.
// Changes to tables and columns therefore go into the content before LocalLibrary is built, or run
// as SQL through its second argument. The result holds either a library, which libraryOf()
// unwraps, or an error that the tests inspect directly.
PhotoLibraryContent defaultContent()
{
    return VirtualPhone::defaultPhotoLibraryContent(VirtualPhone::defaultProfile().media);
}

// The database with its log, copied to a folder of its own and opened.
class LocalLibrary
{
public:
    // Writes the files first and opens the database after, since SQLite looks for the log beside
    // the database. The SQL in afterwards runs on the same connection that read() uses. Failures
    // are recorded with EXPECT because a constructor cannot use ASSERT, which returns.
    explicit LocalLibrary(const PhotoLibraryContent &content, const char *afterwards = nullptr)
    {
        for (const auto &[path, bytes] : VirtualPhone::photoLibraryFiles(content))
            QivoTest::writeFile(m_folder.filePath(path), bytes);
        const QString database = m_folder.filePath(QStringLiteral("PhotoData/Photos.sqlite"));
        EXPECT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &m_db), SQLITE_OK);
        if (afterwards) {
            EXPECT_EQ(sqlite3_exec(m_db, afterwards, nullptr, nullptr, nullptr), SQLITE_OK);
        }
    }
    // The destructor body runs before the members go, so the connection is closed before m_folder
    // removes the files under it. sqlite3_close() accepts a null handle.
    ~LocalLibrary() { sqlite3_close(m_db); }

    // May be called repeatedly: the cancellation test reads again on one connection, even after a
    // read that was cut short.
    PhotoLibraryResult read(const PhotoLibraryReader::Cancelled &cancelled = {})
    {
        return PhotoLibraryReader::readLibraryContents(m_db, cancelled);
    }

private:
    QTemporaryDir m_folder;
    sqlite3 *m_db = nullptr;
};

PhotoLibrary libraryOf(const PhotoLibraryResult &result)
{
    // EXPECT, because ASSERT cannot be used in a function that returns a value. An error is
    // recorded here and an empty library returned, as std::get would throw on the wrong
    // alternative.
    EXPECT_TRUE(std::holds_alternative<PhotoLibrary>(result));
    return std::holds_alternative<PhotoLibrary>(result) ? std::get<PhotoLibrary>(result) : PhotoLibrary {};
}

} // namespace

TEST(PhotoLibraryContents, ReadsTheWholeLibrary)
{
    LocalLibrary local(defaultContent());
    QivoTest::expectDefaultLibrary(libraryOf(local.read()));
}

TEST(PhotoLibraryContents, SchemaVariants)
{
    using Change = std::function<void(PhotoLibraryContent &)>;
    using Check = std::function<void(const PhotoLibraryResult &)>;
    // Shared by the four cases where a required table or column is missing. The ASSERT leaves only
    // this lambda, which is enough to keep std::get from throwing.
    const auto unsupported = [](const PhotoLibraryResult &result) {
        ASSERT_TRUE(std::holds_alternative<PhotoLibraryReadError>(result));
        EXPECT_EQ(std::get<PhotoLibraryReadError>(result), PhotoLibraryReadError::UnsupportedSchema);
    };
    // The check receives the raw result and not a library, so that one table can hold both the
    // variants that still read and those that must be refused.
    struct Case
    {
        const char *name;
        Change change;
        Check check;
    };
    const Case cases[] = {
        { "an older system's ZGENERICASSET is the asset table",
            [](PhotoLibraryContent &c) { c.assetTable = QStringLiteral("ZGENERICASSET"); },
            [](const PhotoLibraryResult &r) { QivoTest::expectDefaultLibrary(libraryOf(r)); } },
        { "with both tables, ZASSET is read", [](PhotoLibraryContent &c) { c.decoyGenericAssetTable = true; },
            [](const PhotoLibraryResult &r) {
                // Key 9001 lies outside the default library's 1 to 71, so finding it would mean
                // that rows came from the other table. Asset 1 shows that the result is not merely
                // empty.
                const PhotoLibrary library = libraryOf(r);
                EXPECT_FALSE(QivoTest::findAsset(library, 9001));
                EXPECT_TRUE(QivoTest::findAsset(library, 1));
            } },
        { "no asset table at all", [](PhotoLibraryContent &c) { c.assetTable = QStringLiteral("ZOTHERTHING"); },
            unsupported },
        { "no album table, however complete the assets",
            [](PhotoLibraryContent &c) { c.omitTables.append(QStringLiteral("ZGENERICALBUM")); }, unsupported },
        { "assets without a directory",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZDIRECTORY")); }, unsupported },
        { "assets without a file name",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZFILENAME")); }, unsupported },
        { "no trash column: trashed assets count and there is no trash",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZTRASHEDSTATE")); },
            [](const PhotoLibraryResult &r) {
                // Assets 27 and 28 are trashed in the default library. Without the column they
                // become ordinary members: favorites gains 28 and album 101 gains 27 beside its
                // usual 3. The trash is then unknown, an unset optional and not a count of zero.
                const PhotoLibrary library = libraryOf(r);
                EXPECT_TRUE(QivoTest::findAsset(library, 27));
                EXPECT_FALSE(library.recentlyDeleted);
                EXPECT_TRUE(QivoTest::findAlbum(library, QStringLiteral("smart.favorites"))->memberAssets.contains(28));
                EXPECT_TRUE(QivoTest::findAlbum(library, QStringLiteral("album.101"))->memberAssets.contains(27));
            } },
        { "no lens facts: no selfies",
            [](PhotoLibraryContent &c) { c.omitTables.append(QStringLiteral("ZEXTENDEDATTRIBUTES")); },
            [](const PhotoLibraryResult &r) {
                // Asset 5 is both the selfie and the Live Photo of the default library, so only
                // one of its two albums may go.
                const PhotoLibrary library = libraryOf(r);
                EXPECT_FALSE(QivoTest::findAlbum(library, QStringLiteral("smart.selfies")));
                EXPECT_TRUE(QivoTest::findAlbum(library, QStringLiteral("smart.livePhotos")));
            } },
        { "no subtype: none of the albums it feeds, no screenshots",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZKINDSUBTYPE")); },
            [](const PhotoLibraryResult &r) {
                const PhotoLibrary library = libraryOf(r);
                // Of the eleven smart albums six go and five stay, in their usual order. The
                // filter keeps the ids that contain the text, which leaves user and source albums
                // out of the comparison.
                EXPECT_EQ(QivoTest::albumIds(library).filter(QStringLiteral("smart.")),
                    (QStringList { QStringLiteral("smart.favorites"), QStringLiteral("smart.selfies"),
                        QStringLiteral("smart.portrait"), QStringLiteral("smart.bursts"),
                        QStringLiteral("smart.hidden") }));
                // Asset 3 is the default library's screenshot. It must still be read, only without
                // the flag.
                EXPECT_FALSE(QivoTest::findAsset(library, 3)->isScreenshot);
            } },
        { "no join table that qualifies: no user albums, no error",
            [](PhotoLibraryContent &c) { c.omitTables.append(QStringLiteral("Z_28ASSETS")); },
            [](const PhotoLibraryResult &r) {
                // The "no error" half of this case is checked inside libraryOf(), which records a
                // failure if the result is an error.
                EXPECT_TRUE(QivoTest::albumIds(libraryOf(r)).filter(QStringLiteral("album.")).isEmpty());
            } },
        { "no iCloud column: the flag is unknown",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZCLOUDLOCALSTATE")); },
            [](const PhotoLibraryResult &r) { EXPECT_FALSE(libraryOf(r).syncsWithICloud); } },
        { "no burst visibility: no covers",
            [](PhotoLibraryContent &c) { c.omitAssetColumns.append(QStringLiteral("ZVISIBILITYSTATE")); },
            [](const PhotoLibraryResult &r) { EXPECT_FALSE(QivoTest::findAsset(libraryOf(r), 14)->burstCover); } },
        { "one duplicates column is enough",
            [](PhotoLibraryContent &c) {
                c.omitAssetColumns.append(QStringLiteral("ZDUPLICATEMETADATAMATCHINGALBUM"));
            },
            [](const PhotoLibraryResult &r) {
                // Asset 21 still reaches album 900 through the column that is left. Asset 23
                // belongs to 901 in the full library and loses it with the omitted column.
                const PhotoLibrary library = libraryOf(r);
                EXPECT_EQ(QivoTest::findAsset(library, 21)->duplicateAlbum, 900);
                EXPECT_FALSE(QivoTest::findAsset(library, 23)->duplicateAlbum);
            } },
        { "duplicates columns but no duplicates album: none",
            [](PhotoLibraryContent &c) { c.albums.removeIf([](const auto &a) { return a.kind == 1510; }); },
            [](const PhotoLibraryResult &r) { EXPECT_FALSE(QivoTest::findAsset(libraryOf(r), 21)->duplicateAlbum); } },
        { "no resources table: the trash has no bytes",
            [](PhotoLibraryContent &c) { c.omitTables.append(QStringLiteral("ZINTERNALRESOURCE")); },
            [](const PhotoLibraryResult &r) {
                // The two trashed assets are still counted; only their bytes, 3000 in the full
                // library, fall to zero.
                EXPECT_EQ(libraryOf(r).recentlyDeleted, (PhotoLibrary::RecentlyDeleted { 2, 0 }));
            } },
        { "no attributes table: own names, no sizes, no source albums",
            [](PhotoLibraryContent &c) { c.omitTables.append(QStringLiteral("ZADDITIONALASSETATTRIBUTES")); },
            [](const PhotoLibraryResult &r) {
                // In the full library asset 31 is "received-31.jpg" with 100000 bytes. Without the
                // attributes it falls back to the asset row's own file name and its size is unset,
                // not zero.
                const PhotoLibrary library = libraryOf(r);
                EXPECT_EQ(QivoTest::findAsset(library, 31)->originalFileName, QStringLiteral("IMG_0031.JPG"));
                EXPECT_FALSE(QivoTest::findAsset(library, 31)->size);
                EXPECT_TRUE(QivoTest::albumIds(library).filter(QStringLiteral("source.")).isEmpty());
            } },
        { "importers without display names: empty titles",
            [](PhotoLibraryContent &c) { c.omitAttributeColumns.append(QStringLiteral("ZIMPORTEDBYDISPLAYNAME")); },
            [](const PhotoLibraryResult &r) {
                // The album is still found by its bundle identifier, so a missing display name
                // costs the title and not the album. QString() equals any empty string here, null
                // or not.
                EXPECT_EQ(
                    QivoTest::findAlbum(libraryOf(r), QStringLiteral("source.com.example.chat"))->title, QString());
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy of the content and gets a folder of its own, so no
        // omission carries over into the next case.
        PhotoLibraryContent content = defaultContent();
        c.change(content);
        LocalLibrary local(content);
        c.check(local.read());
    }
}

TEST(PhotoLibraryContents, SourceAlbumsNeedTenAssetsAndKeepTheLargestEight)
{
    // Empty content instead of the default one, so that the whole list of album ids can be
    // compared with the source albums alone.
    PhotoLibraryContent content;
    qint64 pk = 1;
    // Adds count assets of the given size for one app. The key counter is captured by reference
    // and runs on from call to call, which keeps the keys unique across apps.
    const auto import = [&](const QString &bundle, int count, qint64 size) {
        for (int i = 0; i < count; ++i) {
            VirtualPhone::LibraryAssetRow row;
            row.pk = pk++;
            row.fileName = QStringLiteral("IMG_%1.JPG").arg(row.pk);
            row.importedBy = bundle;
            row.originalSize = size;
            content.assets.append(row);
        }
    };
    // Nine apps of ten assets: the smallest total is left out; "app.b" and
    // "app.c" tie for the last place and the smaller identifier wins.
    const char *apps[] = { "app.a", "app.d", "app.e", "app.f", "app.g", "app.h", "app.i" };
    // The size grows before each call: "app.a" gets 1100 per asset and "app.i" 1700, which makes
    // totals of 11000 to 17000. "app.c" and "app.b" total 5000 each, and "app.c" is added first so
    // that row order cannot explain why "app.b" wins. "app.nine" has by far the largest total,
    // 900000, but one asset too few.
    qint64 size = 1000;
    for (const char *app : apps)
        import(QLatin1String(app), 10, size += 100);
    import(QStringLiteral("app.c"), 10, 500);
    import(QStringLiteral("app.b"), 10, 500);
    import(QStringLiteral("app.nine"), 9, 100000);
    LocalLibrary local(content);
    // Largest total first, with the winner of the tie at the end.
    const QStringList expected { QStringLiteral("source.app.i"), QStringLiteral("source.app.h"),
        QStringLiteral("source.app.g"), QStringLiteral("source.app.f"), QStringLiteral("source.app.e"),
        QStringLiteral("source.app.d"), QStringLiteral("source.app.a"), QStringLiteral("source.app.b") };
    EXPECT_EQ(QivoTest::albumIds(libraryOf(local.read())), expected);
}

TEST(PhotoLibraryContents, AStatementThatFailsFailsTheRead)
{
    // The album kind is not probed first: its statement fails.
    LocalLibrary local(defaultContent(), "ALTER TABLE ZGENERICALBUM DROP COLUMN ZKIND");
    const PhotoLibraryResult result = local.read();
    ASSERT_TRUE(std::holds_alternative<PhotoLibraryReadError>(result));
    // A missing ZDIRECTORY is reported as UnsupportedSchema, but a column that is not probed shows
    // up only when its statement fails, hence the other error.
    EXPECT_EQ(std::get<PhotoLibraryReadError>(result), PhotoLibraryReadError::ReadFailed);
}

TEST(PhotoLibraryContents, CancellingAtAnyCheckFailsTheRead)
{
    LocalLibrary local(defaultContent());
    // The first read is never cancelled and only counts the checks. The reads below run over the
    // same unchanged database, so they meet the same number until they are stopped.
    int checks = 0;
    ASSERT_TRUE(std::holds_alternative<PhotoLibrary>(local.read([&] {
        ++checks;
        return false;
    })));
    ASSERT_GT(checks, 100);
    // With 120 checks, for example, this cancels at 1, 60, 119 and 120. The last one matters most:
    // even when everything has been read, a cancelled read must not return a library.
    for (const int at : { 1, checks / 2, checks - 1, checks }) {
        SCOPED_TRACE(at);
        int asked = 0;
        // Stays true from the chosen check onwards, so a reader that asks again on its way out
        // gets the same answer.
        const PhotoLibraryResult result = local.read([&] { return ++asked >= at; });
        ASSERT_TRUE(std::holds_alternative<PhotoLibraryReadError>(result));
        EXPECT_EQ(std::get<PhotoLibraryReadError>(result), PhotoLibraryReadError::ReadFailed);
    }
}

// Every asset's name reads back as the library holds it (text past a NUL,
// any script, an empty one), and the names lie in one text, each its own
// string to change: a large library's names cost one block, not one each.
TEST(PhotoLibraryContents, AssetNamesReadWholeFromOneText)
{
    // The order counts: every row first gets a plain name, then the lowest and highest keys get
    // the special ones. Clearing the original names makes the reader fall back to ZFILENAME;
    // otherwise asset 31, for one, would keep its received name.
    LocalLibrary local(defaultContent(),
        "UPDATE ZASSET SET ZFILENAME = 'IMG_' || Z_PK || '.HEIC';"
        "UPDATE ZADDITIONALASSETATTRIBUTES SET ZORIGINALFILENAME = NULL;"
        "UPDATE ZASSET SET ZFILENAME = CAST(X'4100420043' AS TEXT) WHERE Z_PK = (SELECT MIN(Z_PK) FROM ZASSET);"
        "UPDATE ZASSET SET ZFILENAME = 'Été 🌅 夏.JPG' WHERE Z_PK = (SELECT MAX(Z_PK) FROM ZASSET);");
    PhotoLibrary library = libraryOf(local.read());
    ASSERT_GT(library.assets.size(), 3);
    // Seeded so that the first asset replaces both. The extremes found here match the MIN and MAX
    // of the SQL because the lowest and the highest row, 1 and 71, are both in the library.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = 0;
    for (const LibraryAsset &asset : std::as_const(library.assets)) {
        first = std::min(first, asset.id);
        last = std::max(last, asset.id);
    }
    const QChar *lowest = nullptr;
    const QChar *highest = nullptr;
    for (const LibraryAsset &asset : std::as_const(library.assets)) {
        SCOPED_TRACE(asset.id);
        // The length is given because a QString built from the pointer alone would end at the
        // first NUL.
        const QString expected = asset.id == first ? QString(reinterpret_cast<const QChar *>(u"A\0B\0C"), 5)
            : asset.id == last                     ? QStringLiteral("Été 🌅 夏.JPG")
                                                   : QStringLiteral("IMG_%1.HEIC").arg(asset.id);
        EXPECT_EQ(asset.originalFileName, expected);
        // constData() does not detach, so this is the address at which the reader left the name.
        const QChar *at = asset.originalFileName.constData();
        lowest = !lowest || at < lowest ? at : lowest;
        highest = !highest || at > highest ? at : highest;
    }
    // Counts one more character per name, leaving room for a terminator.
    qsizetype total = 0;
    for (const LibraryAsset &asset : std::as_const(library.assets))
        total += asset.originalFileName.size() + 1;
    // Compares the distance between the outermost starts with the length of all names laid end to
    // end. Names of 5, 10 and 10 characters start at 0, 6 and 17, and 17 is less than the total of
    // 28; blocks allocated one by one would normally lie further apart.
    EXPECT_LT(highest - lowest, total) << "the names lie in one text";
    // A name written to is a string of its own; the others stay as read.
    LibraryAsset &changed = library.assets.first();
    const QString before = library.assets.at(1).originalFileName;
    // Appending needs room behind the name, where another name may stand in the common text, so
    // the string has to move to a buffer of its own.
    changed.originalFileName.append(u'x');
    EXPECT_TRUE(changed.originalFileName.endsWith(u'x'));
    EXPECT_EQ(library.assets.at(1).originalFileName, before);
}
