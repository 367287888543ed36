// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/CatalogCodec.h"
#include "Apps/Model/CatalogFetch.h"
#include "CatalogServer.h"
#include "MessageCatcher.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

using Entry = AppCatalog::Entry;

// Checks how the app catalogue is parsed, patched by deltas, chosen between a stored and a
// packaged copy, looked up by locale and refreshed once a day from a server. Small builders make a
// valid JSON document, which each test then bends, compresses or writes to a temporary folder. The
// refresh tests add a local server whose manifest names a full file and deltas with their digests.
// Asynchronous work is awaited by pumping the event loop, and pool work must be finished before a
// stored file is read back.
QJsonObject taxonomy()
{
    return QJsonObject {
        { QStringLiteral("folders"),
            QJsonObject { { QStringLiteral("games"), QJsonArray { QStringLiteral("游戏"), QStringLiteral("Games") } },
                { QStringLiteral("tools"), QJsonArray { QStringLiteral("工具"), QStringLiteral("Tools") } } } },
        { QStringLiteral("categories"),
            QJsonObject {
                { QStringLiteral("puzzle"),
                    QJsonArray { QStringLiteral("益智"), QStringLiteral("Puzzle"), QStringLiteral("games") } },
                { QStringLiteral("util"), QJsonArray { QStringLiteral("工具类"), QStringLiteral("tools") } } } },
    };
}

QJsonObject document(const QString &version, const QJsonObject &rows = {})
{
    // The order of the columns gives meaning to the positions in a row, so it must match the
    // arrays that oneRow() and the tests write. With no rows passed the document is still valid:
    // it has a version and a taxonomy but no apps.
    return QJsonObject { { QStringLiteral("published"), version },
        { QStringLiteral("columns"),
            QJsonArray { QStringLiteral("cat"), QStringLiteral("nameZh"), QStringLiteral("nameEn"),
                QStringLiteral("flags"), QStringLiteral("rating"), QStringLiteral("ratings") } },
        { QStringLiteral("taxonomy"), taxonomy() }, { QStringLiteral("apps"), rows } };
}

QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray xz(const QByteArray &plain)
{
    // The result is dereferenced without a check, so this helper is for input that is known to
    // compress.
    return *compressLZMA(plain);
}

QJsonObject oneRow(const QString &id)
{
    // One complete row in column order. Its category leads to the folder "games", so one row is
    // enough to test names, category lookups and folder lookups. The id is the caller's, which
    // lets a test tell by id where a row came from.
    return QJsonObject { { id,
        QJsonArray { QStringLiteral("puzzle"), QStringLiteral("拼图"), QStringLiteral("Jigsaw"), QStringLiteral("x"),
            2.5, 120 } } };
}

template <typename Future> void await(Future future)
{
    // Events are pumped instead of blocking on the future, so work posted to this thread can still
    // run while it waits. There is no time limit here, so the future must be one that finishes.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // A few more rounds deliver what was posted as the future finished, and what those events post
    // in turn.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Each case damages one part of an otherwise valid document, so a rejection can be put down to
// that part alone.
TEST(AppCatalog, ParseRejectsDocumentsWithoutTheirShape)
{
    struct Case
    {
        const char *name;
        std::function<void(QJsonObject &)> change;
    };
    // Structural damage refuses the whole document. This is stricter than the handling of single
    // values in a well-formed row, which the next test covers.
    for (const Case &c : {
             Case { "no taxonomy", [](QJsonObject &d) { d.remove(QStringLiteral("taxonomy")); } },
             Case { "no apps", [](QJsonObject &d) { d.remove(QStringLiteral("apps")); } },
             Case { "columns without cat",
                 [](QJsonObject &d) { d.insert(QStringLiteral("columns"), QJsonArray { QStringLiteral("nameZh") }); } },
             Case { "a column that is no string",
                 [](QJsonObject &d) {
                     // "cat" is present here, so the refusal comes from the number and not from a
                     // missing category column.
                     d.insert(QStringLiteral("columns"), QJsonArray { QStringLiteral("cat"), 3 });
                 } },
             Case { "a row that is no array",
                 [](QJsonObject &d) {
                     // One row of the wrong type spoils the whole document; it is not merely
                     // skipped, as an empty array is.
                     d.insert(QStringLiteral("apps"), QJsonObject { { QStringLiteral("a"), 1 } });
                 } },
             Case { "published not a string", [](QJsonObject &d) { d.insert(QStringLiteral("published"), 7); } },
         }) {
        SCOPED_TRACE(c.name);
        QJsonObject d = document(QStringLiteral("v1"));
        c.change(d);
        EXPECT_FALSE(AppCatalog::parseCatalog(bytes(d)).has_value());
    }
    // An array at the top level is valid JSON but not an object, and the lone brace is not
    // complete JSON.
    EXPECT_FALSE(AppCatalog::parseCatalog("[1,2]").has_value());
    EXPECT_FALSE(AppCatalog::parseCatalog("{").has_value());
}

// Unusable folders, categories, rows and values are dropped one at a time while the rest of the
// document is kept. The drops cascade: a category without a known folder goes, and then the rows
// of that category go too.
TEST(AppCatalog, FoldersCategoriesAndRowsAreTakenWhereUsable)
{
    QJsonObject d = document(QStringLiteral("v1"));
    QJsonObject tax = taxonomy();
    QJsonObject folders = tax.value(QStringLiteral("folders")).toObject();
    // A folder needs exactly two names. One with a single name and one with three are both left
    // out, as the comparison of the folder keys below shows.
    folders.insert(QStringLiteral("one"), QJsonArray { QStringLiteral("一") });
    folders.insert(
        QStringLiteral("three"), QJsonArray { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    tax.insert(QStringLiteral("folders"), folders);
    QJsonObject categories = tax.value(QStringLiteral("categories")).toObject();
    // Two strings are read as Chinese name and folder. Since no folder "nowhere" is defined, the
    // category is dropped.
    categories.insert(QStringLiteral("orphan"), QJsonArray { QStringLiteral("孤"), QStringLiteral("nowhere") });
    categories.insert(QStringLiteral("games"), QJsonArray { QStringLiteral("games") });
    tax.insert(QStringLiteral("categories"), categories);
    d.insert(QStringLiteral("taxonomy"), tax);
    // The rows differ in how much of them is usable. A row may stop early, as "short" does after
    // two values, but it needs a category that was kept. Nulls hold the places of the names and
    // flags, so that the ratings stay in their columns.
    d.insert(QStringLiteral("apps"),
        QJsonObject {
            { QStringLiteral("full"),
                QJsonArray { QStringLiteral("puzzle"), QStringLiteral("拼"), QStringLiteral("Jig"),
                    QStringLiteral("xo"), 2.5, 12.7 } },
            { QStringLiteral("short"), QJsonArray { QStringLiteral("util"), QStringLiteral("工") } },
            { QStringLiteral("textRating"),
                QJsonArray { QStringLiteral("util"), {}, {}, {}, QStringLiteral("4"), QStringLiteral("9") } },
            { QStringLiteral("hugeCount"), QJsonArray { QStringLiteral("util"), {}, {}, {}, 4.0, 1e300 } },
            { QStringLiteral("orphaned"), QJsonArray { QStringLiteral("orphan") } },
            { QStringLiteral("empty"), QJsonArray {} },
        });
    const std::optional<AppCatalog::Contents> contents = AppCatalog::parseCatalog(bytes(d));
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->version, QStringLiteral("v1"));
    EXPECT_EQ(QSet<QString>(contents->names.keyBegin(), contents->names.keyEnd()),
        (QSet<QString> { QStringLiteral("games"), QStringLiteral("tools") }));
    EXPECT_EQ(contents->categories.value(QStringLiteral("puzzle")),
        (AppCatalog::Category { { QStringLiteral("益智"), QStringLiteral("Puzzle") }, QStringLiteral("games") }));
    // util is defined with two strings, so there is no English name and the key "util" takes its
    // place.
    EXPECT_EQ(contents->categories.value(QStringLiteral("util")),
        (AppCatalog::Category { { QStringLiteral("工具类"), QStringLiteral("util") }, QStringLiteral("tools") }));
    EXPECT_EQ(contents->categories.value(QStringLiteral("games")),
        (AppCatalog::Category { { QStringLiteral("games"), QStringLiteral("games") }, QStringLiteral("games") }))
        << "one string: Chinese name and folder, English the key";
    EXPECT_FALSE(contents->categories.contains(QStringLiteral("orphan")));
    // The count 12.7 is cut to 12, not rounded to 13, while the rating keeps its fraction.
    EXPECT_EQ(contents->entries.value(QStringLiteral("full")),
        (Entry {
            QStringLiteral("puzzle"), QStringLiteral("拼"), QStringLiteral("Jig"), QStringLiteral("xo"), 2.5, 12 }));
    // Columns beyond the end of the row become empty text or, for the two numbers, no value at
    // all. No value is not the same as a rating of zero.
    EXPECT_EQ(contents->entries.value(QStringLiteral("short")),
        (Entry { QStringLiteral("util"), QStringLiteral("工"), {}, {}, std::nullopt, std::nullopt }));
    // A number written as text is not converted; the rating is simply absent and the row stays.
    EXPECT_EQ(contents->entries.value(QStringLiteral("textRating")).rating, std::nullopt);
    EXPECT_EQ(contents->entries.value(QStringLiteral("hugeCount")).ratings, std::nullopt) << "a count out of range";
    // The row itself is well formed, but its category was dropped above.
    EXPECT_FALSE(contents->entries.contains(QStringLiteral("orphaned")));
    EXPECT_FALSE(contents->entries.contains(QStringLiteral("empty")));
}

// Applies a delta to a base and parses the result, so the merge is judged by what a reader of the
// catalogue would see.
TEST(AppCatalog, ADeltaSetsRemovesAndReplacesMembers)
{
    // The base is passed as plain JSON while the delta is passed compressed; the two arguments are
    // not interchangeable.
    const QByteArray base = bytes(document(QStringLiteral("v1"), oneRow(QStringLiteral("old"))));
    // "set" adds rows, "remove" takes ids away and "meta" replaces top-level members. The empty
    // "apps" inside "meta" must be ignored: if it were applied last, the new row would be lost.
    const QJsonObject delta { { QStringLiteral("set"), oneRow(QStringLiteral("new")) },
        { QStringLiteral("remove"), QJsonArray { QStringLiteral("old") } },
        { QStringLiteral("meta"),
            QJsonObject {
                { QStringLiteral("published"), QStringLiteral("v2") }, { QStringLiteral("apps"), QJsonObject {} } } } };
    const std::optional<QByteArray> merged = AppCatalog::applyDelta(xz(bytes(delta)), base);
    ASSERT_TRUE(merged.has_value());
    const auto contents = AppCatalog::parseCatalog(*merged);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->version, QStringLiteral("v2"));
    EXPECT_EQ(QStringList(contents->entries.keys()), QStringList { QStringLiteral("new") })
        << "meta cannot replace the rows";

    // The same delta with a number next to the id in "remove". The whole list is disregarded, not
    // just the number, so "old" survives.
    QJsonObject mixed = delta;
    mixed.insert(QStringLiteral("remove"), QJsonArray { QStringLiteral("old"), 5 });
    const auto kept = AppCatalog::parseCatalog(*AppCatalog::applyDelta(xz(bytes(mixed)), base));
    EXPECT_TRUE(kept->entries.contains(QStringLiteral("old"))) << "a remove list with a non-string counts as empty";
    // The same delta that merged above is refused when it is not compressed.
    EXPECT_FALSE(AppCatalog::applyDelta(bytes(delta), base).has_value()) << "a delta is xz";
    EXPECT_FALSE(AppCatalog::applyDelta(xz(bytes(delta)), "{}").has_value()) << "a base without rows";
}

// Paths from the manifest become part of a request address, so only plain file names are accepted.
// A bad path has a different effect depending on whether it belongs to the full file or to a
// delta.
TEST(AppCatalog, ManifestsNameOnlyPlainFileNames)
{
    // Builds a manifest in which only the two paths vary. The digests are short placeholders,
    // which decoding accepts; a digest matters only when it is compared with downloaded bytes.
    const auto manifest = [](const QString &fullPath, const QString &deltaPath) {
        return bytes(QJsonObject { { QStringLiteral("schema"), 1 }, { QStringLiteral("version"), QStringLiteral("v2") },
            { QStringLiteral("full"),
                QJsonObject {
                    { QStringLiteral("path"), fullPath }, { QStringLiteral("sha256"), QStringLiteral("ab") } } },
            { QStringLiteral("deltas"),
                QJsonArray { QJsonObject { { QStringLiteral("from"), QStringLiteral("v1") },
                    { QStringLiteral("path"), deltaPath }, { QStringLiteral("sha256"), QStringLiteral("cd") } } } } });
    };
    const auto good
        = AppCatalog::decodeManifest(manifest(QStringLiteral("full-v2.json.xz"), QStringLiteral("d_v1.json.xz")));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->deltas.size(), 1);
    // The names try a parent path, a subfolder, leading dots, percent escapes and a space.
    for (const char *bad : { "../etc/passwd", "a/b.xz", "..hidden", "%2e%2e", "", "full v2.xz" }) {
        SCOPED_TRACE(bad);
        // Without a usable full file there is nothing to fall back to, so the whole manifest is
        // refused.
        EXPECT_FALSE(AppCatalog::decodeManifest(manifest(QLatin1String(bad), QStringLiteral("d.xz"))).has_value());
        // A bad delta path costs only that delta. The manifest is dereferenced here, so it must
        // still decode.
        EXPECT_TRUE(AppCatalog::decodeManifest(manifest(QStringLiteral("f.xz"), QLatin1String(bad)))->deltas.isEmpty());
    }
    EXPECT_FALSE(
        AppCatalog::decodeManifest(R"({"schema":1,"version":"v","full":{"path":"f","sha256":"x"}})").has_value())
        << "deltas are required";
}

TEST(AppCatalog, DigestsAndTheDecompressionCap)
{
    // The standard SHA-256 test vector for "abc", in lower-case hex. The case matters, because a
    // refresh refuses an upper-case digest.
    EXPECT_EQ(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Four MiB of zeros, 4194304 bytes, must pack to under 10000. That ratio of more than 400 to 1
    // is why the size of the compressed input cannot serve as a limit on the output.
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const QByteArray packed = xz(zeros);
    EXPECT_LT(packed.size(), 10000);
    EXPECT_EQ(decompressLZMA(packed), zeros);
    // The cap is one byte below the true size, so this pins the exact boundary. Exceeding it
    // yields no value instead of shortened output.
    EXPECT_FALSE(decompressLZMA(packed, zeros.size() - 1).has_value()) << "a bomb stops at the cap";
    EXPECT_FALSE(decompressLZMA(packed.left(packed.size() / 2)).has_value()) << "cut short";
    EXPECT_FALSE(decompressLZMA("not xz").has_value());
}

// Lookups go from an app to its category and on to a folder, and the locale picks the Chinese or
// the English name.
TEST(AppCatalog, LookupsNeedAVersionAndFollowTheLocale)
{
    // The arguments are the fetch function, the server's base address, the store path and the
    // packaged copy's path. Tests that only load leave the first two empty and must not start a
    // refresh.
    AppCatalog catalog({}, {}, std::nullopt, std::nullopt);
    EXPECT_FALSE(catalog.entry(QStringLiteral("a")).has_value());
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.json.xz"));
    ASSERT_TRUE(writeFileAtomically(store, xz(bytes(document(QStringLiteral("v1"), oneRow(QStringLiteral("a")))))));
    AppCatalog loaded({}, {}, store, std::nullopt);
    await(loaded.load());
    ASSERT_EQ(loaded.version(), QStringLiteral("v1"));
    EXPECT_EQ(loaded.entry(QStringLiteral("a"))->nameEn, QStringLiteral("Jigsaw"));
    // A Chinese locale, here the one of Taiwan, gets the single Chinese name. German has no name
    // of its own and gets the English one.
    EXPECT_EQ(
        loaded.categoryDisplayName(QStringLiteral("a"), QLocale(QStringLiteral("zh_TW"))), QStringLiteral("益智"));
    EXPECT_EQ(
        loaded.categoryDisplayName(QStringLiteral("a"), QLocale(QStringLiteral("de_DE"))), QStringLiteral("Puzzle"));

    // Three ways to a folder: "a" has a catalogue row, puzzle, which lies in games; "g" has no row
    // but a genre that maps to games; "h" maps to a folder that the catalogue does not define. The
    // last is left out of the result instead of getting an empty name.
    InstalledApp listed;
    listed.id = QStringLiteral("a");
    InstalledApp byGenre;
    byGenre.id = QStringLiteral("g");
    byGenre.genreID = 6014;
    InstalledApp undefinedFolder;
    undefinedFolder.id = QStringLiteral("h");
    undefinedFolder.genreID = 6003; // travel: not a folder of this catalogue
    EXPECT_EQ(loaded.folderDisplayName({ listed, byGenre, undefinedFolder }, QLocale(QStringLiteral("en_GB"))),
        (QHash<QString, QString> {
            { QStringLiteral("a"), QStringLiteral("Games") }, { QStringLiteral("g"), QStringLiteral("Games") } }));
}

// Both copies are written to disk and a load picks one. Versions are text in year-month form, so
// the later month is also the greater string.
TEST(AppCatalog, TheLoadTakesTheGreaterVersionAndTheStoreOnATie)
{
    // The expected value is the id of the one row in the copy that should win.
    struct Case
    {
        const char *name;
        QString store;
        QString bundled;
        QString expected;
    };
    for (const Case &c :
        { Case { "packaged newer", QStringLiteral("2026-01"), QStringLiteral("2026-02"), QStringLiteral("bundled") },
            Case { "store newer", QStringLiteral("2026-03"), QStringLiteral("2026-02"), QStringLiteral("store") },
            Case { "equal", QStringLiteral("2026-02"), QStringLiteral("2026-02"), QStringLiteral("store") },
            Case { "store unreadable", QString(), QStringLiteral("2026-02"), QStringLiteral("bundled") } }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("s.xz"));
        const QString bundled = dir.filePath(QStringLiteral("b.xz"));
        // A case without a store version writes bytes that are not a compressed catalogue, so the
        // load has to settle for the packaged copy.
        writeFileAtomically(store,
            c.store.isEmpty() ? QByteArrayLiteral("junk")
                              : xz(bytes(document(c.store, oneRow(QStringLiteral("store"))))));
        writeFileAtomically(bundled, xz(bytes(document(c.bundled, oneRow(QStringLiteral("bundled"))))));
        AppCatalog catalog({}, {}, store, bundled);
        await(catalog.load());
        // The row id tells which copy was taken. On a tie the version could not, since both copies
        // carry the same one.
        EXPECT_TRUE(catalog.entry(c.expected).has_value());
    }
}

// Loads the real packaged file, so a change to that file or to the genre table that breaks the
// link between them fails here.
TEST(AppCatalog, ThePackagedCopyLoads)
{
    AppCatalog catalog({}, {}, std::nullopt, AppCatalog::bundledPath());
    await(catalog.load());
    ASSERT_TRUE(catalog.version().has_value());
    // The packaged copy provides the version and the taxonomy but no app rows, so until a refresh
    // brings rows, folders are found by genre only.
    EXPECT_TRUE(catalog.entries().isEmpty());
    EXPECT_EQ(catalog.folderNames().value(QStringLiteral("games")).en, QStringLiteral("Games"));
    // Each folder in the genre table must exist in the packaged taxonomy; otherwise apps of that
    // genre get no folder name. A failure prints the genre.
    for (auto it = AppCatalog::genreFolderTable().cbegin(); it != AppCatalog::genreFolderTable().cend(); ++it)
        EXPECT_TRUE(catalog.folderNames().contains(it.value())) << it.key();
}

// ---- refresh from the endpoint ----

namespace {

// A server, a store folder and fetch limits for one refresh scenario. Set the routes and limits
// first, then call catalog(), then refresh. The object must outlive its requests, because the
// deadline hook points back to it.
struct Endpoint
{
    QivoTest::CatalogServer server;
    QTemporaryDir dir;
    // Initialised from dir, so it has to stay declared after it.
    QString store = dir.filePath(QStringLiteral("Qivo/App Catalog.json.xz"));
    CatalogFetchLimits limits;
    // Empty until a request arms its deadline; calling it then ends that request as if its time
    // had run out.
    std::function<void()> expire;

    Endpoint()
    {
        // Replaces the timer: the expiry is only recorded, so no request times out unless a test
        // says so. The assignment is run in the application's thread, the same thread in which the
        // tests read expire.
        limits.armDeadline
            = [this](std::function<void()> e) { QMetaObject::invokeMethod(qApp, [this, e] { expire = e; }); };
    }

    // Makes a catalogue on this server. With a local version, a store file with the single row
    // "base" is written first, and the row shows later whether the local data was kept or
    // replaced. Without one, no store is written.
    std::unique_ptr<AppCatalog> catalog(const std::optional<QString> &localVersion = {})
    {
        QDir().mkpath(QFileInfo(store).path());
        if (localVersion)
            writeFileAtomically(store, xz(bytes(document(*localVersion, oneRow(QStringLiteral("base"))))));
        // The fetch function keeps its own copy of the limits, so changes made to them after this
        // call have no effect on the catalogue.
        const CatalogFetchLimits copy = limits;
        // No packaged copy is given, so the store is the only local source.
        return std::make_unique<AppCatalog>(
            [copy](const QUrl &url) { return fetchCatalogFile(url, copy); }, server.base(), store, std::nullopt);
    }

    // Publishes a manifest together with the files it names. Digests are computed from the given
    // bytes, so they match unless a test passes another full digest or routes other bytes to a
    // path afterwards.
    void manifest(const QString &version, const QByteArray &full,
        const QList<std::pair<QString, QByteArray>> &deltas = {}, const QString &fullDigest = {})
    {
        QJsonArray list;
        for (const auto &[from, delta] : deltas) {
            // The name is built from the version the delta starts at, so "v1" is served as
            // delta-v1.json.xz. Tests use that name to replace a delta or to count requests.
            const QString path = QStringLiteral("delta-%1.json.xz").arg(from);
            list.append(QJsonObject { { QStringLiteral("from"), from }, { QStringLiteral("path"), path },
                { QStringLiteral("sha256"), sha256Hex(delta) } });
            server.route(QStringLiteral("/apps/") + path, 200, delta);
        }
        server.route(QStringLiteral("/apps/manifest.json"), 200,
            bytes(QJsonObject { { QStringLiteral("schema"), 1 }, { QStringLiteral("version"), version },
                { QStringLiteral("full"),
                    QJsonObject { { QStringLiteral("path"), QStringLiteral("full.json.xz") },
                        { QStringLiteral("sha256"), fullDigest.isEmpty() ? sha256Hex(full) : fullDigest } } },
                { QStringLiteral("deltas"), list } }));
        server.route(QStringLiteral("/apps/full.json.xz"), 200, full);
    }
};

// A fixed time handed to each refresh. The daily interval is tested by adding seconds to it,
// independent of the real clock.
const QDateTime today = QDateTime(QDate(2026, 12, 17), QTime(7, 0), Qt::UTC);

} // namespace

TEST(AppCatalogRefresh, ADeltaFromTheLocalVersionUpdatesAndIsStored)
{
    Endpoint e;
    const QJsonObject delta { { QStringLiteral("set"), oneRow(QStringLiteral("added")) },
        { QStringLiteral("meta"), QJsonObject { { QStringLiteral("published"), QStringLiteral("v2") } } } };
    // The full file has no rows on purpose. Had it been used instead of the delta, both "base" and
    // "added" would be missing below.
    e.manifest(QStringLiteral("v2"), xz(bytes(document(QStringLiteral("v2")))),
        { { QStringLiteral("v1"), xz(bytes(delta)) } });
    auto catalog = e.catalog(QStringLiteral("v1"));
    await(catalog->loadAndRefresh(today));
    EXPECT_EQ(catalog->version(), QStringLiteral("v2"));
    EXPECT_TRUE(catalog->entry(QStringLiteral("base")).has_value());
    EXPECT_TRUE(catalog->entry(QStringLiteral("added")).has_value());
    EXPECT_EQ(e.server.requests(QStringLiteral("/apps/full.json.xz")), 0);
    // The store is written by a pool worker, so the pool has to be idle before the file is read.
    WorkerPools::shared().waitForAll();
    const auto stored = AppCatalog::parseCatalog(*decompressLZMA(*readWholeFile(e.store)));
    EXPECT_EQ(stored->version, QStringLiteral("v2"));

    // An hour later the catalogue is still fresh, so the manifest count stays at one.
    await(catalog->loadAndRefresh(today.addSecs(3600)));
    EXPECT_EQ(e.server.requests(QStringLiteral("/apps/manifest.json")), 1) << "once a day";
}

// A delta that cannot be trusted by its digest or by its result must not end the refresh: the full
// file is fetched instead.
TEST(AppCatalogRefresh, ABadDeltaFallsBackToTheFullFile)
{
    struct Case
    {
        const char *name;
        QByteArray delta;
        bool digestMatches;
    };
    // This delta is intact and merges without error, but the result calls itself v9 while the
    // manifest promises v2. Only the check after the merge can notice that.
    const QJsonObject wrongVersion { { QStringLiteral("meta"),
        QJsonObject { { QStringLiteral("published"), QStringLiteral("v9") } } } };
    for (const Case &c : { Case { "digest mismatch", xz(bytes(QJsonObject {})), false },
             Case { "merged version differs", xz(bytes(wrongVersion)), true } }) {
        SCOPED_TRACE(c.name);
        Endpoint e;
        e.manifest(QStringLiteral("v2"), xz(bytes(document(QStringLiteral("v2"), oneRow(QStringLiteral("full"))))),
            { { QStringLiteral("v1"), c.delta } });
        // Routed after manifest(), which has already listed the digest of the original delta, so
        // the bytes served no longer match it.
        if (!c.digestMatches)
            e.server.route(QStringLiteral("/apps/delta-v1.json.xz"), 200, xz("{\"tampered\":1}"));
        auto catalog = e.catalog(QStringLiteral("v1"));
        await(catalog->loadAndRefresh(today));
        EXPECT_EQ(catalog->version(), QStringLiteral("v2"));
        // The row "full" exists only in the full file, so it proves where the v2 catalogue came
        // from.
        EXPECT_TRUE(catalog->entry(QStringLiteral("full")).has_value());
        EXPECT_EQ(e.server.requests(QStringLiteral("/apps/full.json.xz")), 1);
        // Let the store be written before the temporary folder is removed at the end of this
        // round.
        WorkerPools::shared().waitForAll();
    }
}

// Whatever goes wrong, the local v1 stays in use, exactly one warning is logged, and the failed
// attempt counts as the day's refresh.
TEST(AppCatalogRefresh, FailuresLeaveTheCatalogueAndStillWaitADay)
{
    struct Case
    {
        const char *name;
        std::function<void(Endpoint &)> serve;
    };
    const QByteArray v2 = xz(bytes(document(QStringLiteral("v2"))));
    // The failures lie at different stages: fetching or decoding the manifest, fetching the full
    // file, comparing its digest, and comparing its version with the manifest's.
    for (const Case &c : {
             Case { "manifest not found", [](Endpoint &) {} },
             Case { "manifest of another schema",
                 [](Endpoint &e) { e.server.route(QStringLiteral("/apps/manifest.json"), 200, R"({"schema":2})"); } },
             Case { "full file 500",
                 [v2](Endpoint &e) {
                     e.manifest(QStringLiteral("v2"), v2);
                     // The body is the right one and matches its digest, so the status alone
                     // causes the failure.
                     e.server.route(QStringLiteral("/apps/full.json.xz"), 500, v2);
                 } },
             Case { "full digest in upper case",
                 [v2](Endpoint &e) { e.manifest(QStringLiteral("v2"), v2, {}, sha256Hex(v2).toUpper()); } },
             Case { "full file of another version",
                 [](Endpoint &e) { e.manifest(QStringLiteral("v2"), xz(bytes(document(QStringLiteral("v3"))))); } },
             Case { "oversized body",
                 [v2](Endpoint &e) {
                     // The manifest is about 146 bytes of JSON and fits under 200, while the full
                     // file has more than 4000. So the limit stops the full file and not the
                     // manifest before it.
                     e.limits.maxBytes = 200;
                     e.manifest(QStringLiteral("v2"), v2 + QByteArray(4000, 'x'));
                 } },
         }) {
        SCOPED_TRACE(c.name);
        QivoTest::MessageCatcher messages;
        Endpoint e;
        // Has to come before catalog(), which copies the limits that a case may have changed.
        c.serve(e);
        auto catalog = e.catalog(QStringLiteral("v1"));
        await(catalog->loadAndRefresh(today));
        EXPECT_EQ(messages.warningsIn("qivo.apps").size(), 1) << "one line per failure";
        EXPECT_EQ(catalog->version(), QStringLiteral("v1"));
        // The time of the attempt is recorded even though it failed. Without that, a broken server
        // would be asked again at each call.
        EXPECT_EQ(catalog->fetchedAt(), today);
        EXPECT_FALSE(catalog->isRefreshing());
        const int asked = e.server.requests(QStringLiteral("/apps/manifest.json"));
        // 86399 seconds is one short of a full day, the last moment at which no new request may go
        // out.
        await(catalog->loadAndRefresh(today.addSecs(86399)));
        EXPECT_EQ(e.server.requests(QStringLiteral("/apps/manifest.json")), asked);
    }
}

// A refresh follows the server: the same version needs no download, and any other one is taken,
// even if it is older.
TEST(AppCatalogRefresh, TheCurrentVersionDownloadsNothingAndAnOlderOneReplaces)
{
    Endpoint e;
    e.manifest(QStringLiteral("v1"), xz(bytes(document(QStringLiteral("v1")))));
    auto current = e.catalog(QStringLiteral("v1"));
    await(current->loadAndRefresh(today));
    EXPECT_EQ(e.server.requests(QStringLiteral("/apps/full.json.xz")), 0);

    Endpoint older;
    older.manifest(QStringLiteral("v0"), xz(bytes(document(QStringLiteral("v0"), oneRow(QStringLiteral("old"))))));
    auto catalog = older.catalog(QStringLiteral("v1"));
    await(catalog->loadAndRefresh(today));
    // Unlike a load, which prefers the greater version, a refresh goes from v1 back to v0. This
    // lets the server withdraw a published catalogue.
    EXPECT_EQ(catalog->version(), QStringLiteral("v0"));
    WorkerPools::shared().waitForAll();
}

TEST(AppCatalogRefresh, ARequestWithoutAnswerEndsAtItsDeadline)
{
    Endpoint e;
    // The server takes the request but does not answer, so only the deadline can end it.
    e.server.silence(QStringLiteral("/apps/manifest.json"));
    auto catalog = e.catalog(QStringLiteral("v1"));
    QFuture<void> done = catalog->loadAndRefresh(today);
    // Both conditions are needed: the expiry must have been recorded before it can be called, and
    // the request must have reached the server so that it is truly open when it is ended.
    while (!e.expire || e.server.requests(QStringLiteral("/apps/manifest.json")) == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(done.isFinished());
    e.expire();
    await(done);
    EXPECT_EQ(catalog->version(), QStringLiteral("v1"));
    EXPECT_EQ(catalog->fetchedAt(), today);
}

// A load that finds nothing leaves the catalogue open to another try; once one has been found,
// further loads finish at once.
TEST(AppCatalog, ALoadReadsAgainUntilACatalogueWasFoundAndConcurrentCallsJoin)
{
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store.json.xz"));
    AppCatalog catalog({}, {}, store, std::nullopt);
    await(catalog.load());
    EXPECT_FALSE(catalog.version().has_value());
    writeFileAtomically(store, xz(bytes(document(QStringLiteral("v1")))));
    QFuture<void> first = catalog.load();
    QFuture<void> second = catalog.load();
    // Only the second future is awaited, so the first being finished as well shows that both stand
    // for one read.
    await(second);
    EXPECT_TRUE(first.isFinished()) << "the second call joined the first";
    EXPECT_EQ(catalog.version(), QStringLiteral("v1"));
    // With the file gone, a second read could not succeed, and a future that is already finished
    // shows that none was started.
    QFile::remove(store);
    EXPECT_TRUE(catalog.load().isFinished()) << "a loaded catalogue reads nothing";
    EXPECT_FALSE(AppCatalog::defaultStorePath().has_value()) << "no store under the test harness";
}
