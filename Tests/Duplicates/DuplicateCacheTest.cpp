// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateSignatureCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "../Backup/Contents/SmallDisk.h"
#include "DeviceServices/PropertyListBridge.h"
#include "MessageCatcher.h"
#include "Platform/Plist/PlistCheck.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace Qivo;
namespace Cache = Qivo::DuplicateSignatureCache;

namespace {

// Drives the signature cache through save and load on temporary folders and checks both the
// entries that come back and the files left on disk. The helpers supply small hand-made entries,
// large generated ones, and direct access to the cache file and its SQLite predecessor. Most tests
// save a cache, damage or replace files behind its back, then load again: unusable content has to
// read as empty, and a later save has to restore a working cache. The expected file counts rest on
// 25,000 entries to a file, and the warning checks need a message catcher that exists before the
// call it watches.
Cache::Entries sample()
{
    DuplicateSignature full;
    // The explicit length is needed because the first byte is zero: built from the bare literal,
    // the array would end there and be empty.
    full.print = QByteArray("\x00\x01\x02", 3);
    full.hash = ~quint64(0); // 2^64 - 1: all 64 bits survive the file
    full.textConfidence = 0.25f;
    full.quality = DuplicateQuality { std::nullopt, 0.4f, 812.5f };
    DuplicateSignature high;
    // Only the top bit is set. 2^63 is one more than the largest qint64, so this entry shows
    // whether the hash survives a signed 64-bit number on its way through the file.
    high.hash = quint64(1) << 63;
    // The reverse of the quality above: the first field is set and the faces are absent. The
    // sharpness of 0 is a measured value and must not come back as a missing quality.
    high.quality = DuplicateQuality { 0.7f, std::nullopt, 0 };
    // Has neither print, text confidence nor quality, so the absent fields must come back absent
    // and not as zero or empty values.
    DuplicateSignature bare;
    bare.hash = 0;
    return { { QStringLiteral("f-full"), full }, { QStringLiteral("f-high"), high },
        { QStringLiteral("f-bare"), bare } };
}

// Opening creates the database when the path has no file yet, so this also serves to make one. A
// failed ASSERT leaves only this helper; the calling test goes on.
void execOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The error text belongs to the connection, so it has to be read before the close below.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The file as a dictionary, to change one key and write it back.
QVariantMap readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml")) << "written by the checked writer, as XML";
    plist_t tree = parsePropertyList(bytes);
    // A tree that can't be converted, or whose root is no dictionary, gives an empty map, so the
    // caller's checks on its keys fail instead of crashing.
    const QVariantMap map = plistToFoundation(tree).value_or(QVariant()).toMap();
    plist_free(tree);
    return map;
}

// Replaces the file with the changed dictionary, in the binary property-list form where the cache
// itself writes XML. The bytes are a separate allocation from the tree, so the tree can be freed
// before the write, while the bytes must live until after it.
void writeFile(const QString &path, const QVariantMap &map)
{
    plist_t tree = foundationToPlist(map);
    ASSERT_NE(tree, nullptr);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree, &bytes, &length);
    plist_free(tree);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes, length);
    plist_to_bin_free(bytes);
}

// The cache of one key in the former SQLite form, as the earlier version of
// the application wrote it.
QString legacyPath(const QString &key, const QString &folder)
{
    QString path = Cache::filePath(key, folder);
    // Six characters are the length of ".plist", so both forms share the name made from the key
    // and differ only in their ending.
    path.chop(6);
    return path + QStringLiteral(".sqlite");
}

// Makes a database with two entries and, by default, the current print revision. The hash of
// f-full is written as -1 because SQLite integers are signed: its 64 set bits are the same as
// ~quint64(0). The path must not hold these tables yet, or CREATE TABLE fails.
void writeLegacy(const QString &path, qint64 printRevision = DuplicateDetector::printRevision)
{
    execOn(path,
        "CREATE TABLE meta (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
        "CREATE TABLE entries (fingerprint TEXT PRIMARY KEY NOT NULL, print BLOB, hash INTEGER NOT NULL, "
        "text REAL, quality TEXT);"
        "INSERT INTO meta VALUES ('version', 1), ('featureScale', 160);"
        "INSERT INTO entries VALUES ('f-full', x'000102', -1, 0.25, '{\"faces\":0.4,\"sharpness\":812.5}');"
        "INSERT INTO entries VALUES ('f-bare', NULL, 0, NULL, NULL);");
    const QByteArray revision = "INSERT INTO meta VALUES ('printRevision', " + QByteArray::number(printRevision) + ");";
    execOn(path, revision.constData());
}

// `count` signatures with every field, each its own: what a large roll's
// scan leaves (the print as long as the detector's).
Cache::Entries generated(int count, int seed = 0)
{
    Cache::Entries entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        DuplicateSignature signature;
        // 456 bytes, left uninitialised because the loop below sets each of them.
        QByteArray print(114 * 4, Qt::Uninitialized);
        // With seed 0, byte 3 of signature 2 is (262 + 21) & 0xff = 27. Another seed shifts the
        // bytes while the keys stay the same, so a test can tell which of two saves an entry came
        // from.
        for (qsizetype b = 0; b < print.size(); ++b)
            print[b] = char((i * 131 + b * 7 + seed) & 0xff);
        signature.print = print;
        // The multiplier is odd, so multiplying modulo 2^64 maps different i to different hashes.
        // Prints alone would not do: their bytes repeat when i grows by 256.
        signature.hash = quint64(i) * 0x9E3779B97F4A7C15ull + quint64(seed);
        signature.textConfidence = float(i % 1000) / 1000.0f;
        // Sevenths have no finite decimal form, which puts the number text of the XML file to the
        // test.
        signature.quality = DuplicateQuality { 0.5f, float(i % 7) / 7.0f, float(i % 5000) };
        // The key holds i itself and is therefore unique. For i = 10,000 it is
        // "DCIM/101APPLE/IMG_10000.HEIC|30000|1700000000".
        entries.insert(
            QStringLiteral("DCIM/%1APPLE/IMG_%2.HEIC|%3|1700000000").arg(100 + i / 9999).arg(i).arg(i * 3), signature);
    }
    return entries;
}

// The cache's files in its folder.
QStringList cacheFiles(const QString &folder)
{
    // Hidden files count as well, so a leftover whose name starts with a dot would change the
    // numbers the tests expect.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

} // namespace

// A library of the size a user has: 250,000 signatures with every field
// (once, 84,000 read back as none: one file past the property-list gate's
// million nodes) save over several files, each of which the gate reads, and
// read back the same. A later save of fewer leaves no part of the larger
// one behind.
TEST(DuplicateCacheTest, TheSignaturesOfTheLargestLibraryReadBack)
{
    QTemporaryDir dir;
    QivoTest::MessageCatcher messages;
    const Cache::Entries entries = generated(250'000);
    ASSERT_TRUE(Cache::save(entries, QStringLiteral("udid"), dir.path()));
    const QStringList files = cacheFiles(dir.path());
    // 250,000 entries at 25,000 to a file.
    EXPECT_EQ(files.size(), 10);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(qivo_plist_check_bytes(reinterpret_cast<const uint8_t *>(bytes.constData()), quint64(bytes.size())),
            QIVO_PLIST_SOUND);
    }
    EXPECT_EQ(Cache::load(QStringLiteral("udid"), dir.path()), entries);

    // Seed 1 gives the same keys other values, so an entry read from the first save would show as
    // a difference. Of the ten files two are needed now, and the other eight have to go.
    const Cache::Entries fewer = generated(30'000, 1);
    ASSERT_TRUE(Cache::save(fewer, QStringLiteral("udid"), dir.path()));
    EXPECT_EQ(cacheFiles(dir.path()).size(), 2);
    EXPECT_EQ(Cache::load(QStringLiteral("udid"), dir.path()), fewer);
    EXPECT_TRUE(messages.warningsIn("qivo.duplicates").isEmpty())
        << messages.warningsIn("qivo.duplicates").join(u'\n').toStdString();
}

// Sizes at both sides of where a file ends and the next begins, and where a
// single file once stopped reading back (83,000 and 84,000): each reads
// back whole, in as many files as it needs.
TEST(DuplicateCacheTest, EverySizeReadsBackAcrossItsFiles)
{
    // The count is the entries divided by 25,000, rounded up, but at least one: 25,001 needs 2
    // files, 83,000 (3.32) and 84,000 (3.36) need 4, and an empty cache still has its one file.
    const struct
    {
        int entries;
        int files;
    } cases[] = { { 0, 1 }, { 1, 1 }, { 24'999, 1 }, { 25'000, 1 }, { 25'001, 2 }, { 83'000, 4 }, { 84'000, 4 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        QTemporaryDir dir;
        const Cache::Entries entries = generated(c.entries);
        ASSERT_TRUE(Cache::save(entries, QStringLiteral("k"), dir.path()));
        EXPECT_EQ(cacheFiles(dir.path()).size(), c.files);
        EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), entries);
    }
}

// A cache of several files reads whole or not at all: a part missing, a part
// of another save, a part that says it is another one, or a first file that
// claims more parts than any cache has, each read as empty with one line.
TEST(DuplicateCacheTest, ACacheMissingAPartReadsAsEmpty)
{
    const QString key = QStringLiteral("k");
    // Tells the further parts from the first file by the dots in the name: a part has three, while
    // the first file has just the one before its ending.
    const auto partsOf = [](const QString &folder) {
        QStringList parts = cacheFiles(folder);
        parts.removeIf([](const QString &name) { return name.count(u'.') != 3; });
        return parts;
    };
    struct Case
    {
        const char *what;
        std::function<void(const QString &folder)> damage;
    };
    const Case cases[] = {
        { "a part removed",
            [&](const QString &folder) { ASSERT_TRUE(QFile::remove(folder + u'/' + partsOf(folder).first())); } },
        { "a part of another save",
            [&](const QString &folder) {
                // Same key and same number of entries, but another seed. The foreign part is put
                // under the name of our own, so only its content can give it away. The old part is
                // removed first because QFile::copy does not overwrite.
                QTemporaryDir other;
                ASSERT_TRUE(Cache::save(generated(60'000, 2), QStringLiteral("k"), other.path()));
                const QString theirs = partsOf(other.path()).first();
                const QString ours = partsOf(folder).first();
                ASSERT_TRUE(QFile::remove(folder + u'/' + ours));
                ASSERT_TRUE(QFile::copy(other.path() + u'/' + theirs, folder + u'/' + ours));
            } },
        { "two parts swapped",
            [&](const QString &folder) {
                // Goes through a third name because QFile::rename refuses an existing target. Both
                // parts still belong to the right save afterwards; only their places are wrong.
                const QStringList parts = partsOf(folder);
                const QString a = folder + u'/' + parts[0];
                const QString b = folder + u'/' + parts[1];
                ASSERT_TRUE(QFile::rename(a, a + QStringLiteral(".x")));
                ASSERT_TRUE(QFile::rename(b, a));
                ASSERT_TRUE(QFile::rename(a + QStringLiteral(".x"), b));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(Cache::save(generated(60'000), key, dir.path()));
        // 60,000 entries take three files: the first one and two parts, which the swap above
        // relies on.
        ASSERT_EQ(partsOf(dir.path()).size(), 2);
        c.damage(dir.path());
        // Created after the save and the damage, so the one warning counted below comes from the
        // load.
        QivoTest::MessageCatcher messages;
        EXPECT_TRUE(Cache::load(key, dir.path()).isEmpty());
        EXPECT_EQ(messages.warningsIn("qivo.duplicates").size(), 1);
        ASSERT_TRUE(Cache::save(generated(10), key, dir.path()));
        EXPECT_EQ(cacheFiles(dir.path()).size(), 1) << "the next save leaves one file";
    }

    QTemporaryDir dir;
    ASSERT_TRUE(Cache::save(sample(), key, dir.path()));
    QVariantMap file = readFile(Cache::filePath(key, dir.path()));
    // A cache that fits one file has neither of these two keys, so they are added to an otherwise
    // valid file. At 25,000 entries each, 100,000 parts would mean 2.5 billion entries; the load
    // has to turn down the claim itself.
    file[QStringLiteral("parts")] = qint64(100'000);
    file[QStringLiteral("generation")] = QStringLiteral("0123456789abcdef");
    writeFile(Cache::filePath(key, dir.path()), file);
    EXPECT_TRUE(Cache::load(key, dir.path()).isEmpty()) << "no file claims more parts than a cache has";
}

// A save on a disk that fills: it fails with its cause in one line, the
// cache there was still reads back the same, and no part of the failed save
// stays behind.
TEST(DuplicateCacheTest, ASaveOnAFullDiskKeepsTheCacheThereWas)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const Cache::Entries before = generated(100);
    // The prints alone come to about 27 MB, and those of the first 25,000 entries to 11.4 MB, so
    // not even one full file fits on the 8 MB disk. The 100 entries before need only some 46 KB
    // for theirs.
    const Cache::Entries larger = generated(60'000, 3);
    // The body reports the first step that went wrong as a number, which comes back as the status
    // and is checked once at the end.
    const int status = QivoTest::inSmallDisk(folder, "8m", [&] {
        if (!Cache::save(before, QStringLiteral("k"), folder))
            return 10;
        // Starts after the good save and is asked before the load, so it counts only the lines of
        // the failed save.
        QivoTest::MessageCatcher messages;
        if (Cache::save(larger, QStringLiteral("k"), folder))
            return 11;
        if (messages.warningsIn("qivo.duplicates").size() != 1)
            return 12;
        if (Cache::load(QStringLiteral("k"), folder) != before)
            return 13;
        if (cacheFiles(folder).size() != 1)
            return 14;
        return 0;
    });
    if (status == QivoTest::smallDiskUnavailable)
        GTEST_SKIP() << "no private tmpfs can be mounted here";
    // 11: the save said it saved; 12: no line, or more than one; 13: the
    // cache there was is lost; 14: a part of the failed save stayed.
    EXPECT_EQ(status, 0);
}

TEST(DuplicateCacheTest, aSavedCacheReadsBackTheSameEntries)
{
    QTemporaryDir dir;
    // This nested folder does not exist yet, so the save has to create it along with its parents.
    const QString folder = dir.path() + QStringLiteral("/Qivo/Duplicate Signatures");
    Cache::save(sample(), QStringLiteral("udid-1"), folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
        QStringList { QFileInfo(Cache::filePath(QStringLiteral("udid-1"), folder)).fileName() });
    EXPECT_EQ(Cache::load(QStringLiteral("udid-1"), folder), sample());
    EXPECT_TRUE(Cache::load(QStringLiteral("udid-2"), folder).isEmpty()) << "another key, another file";
}

// A save replaces the cache and doesn't merge into it: the removed f-full must not come back, and
// f-bare must carry its new confidence. The empty key is used throughout and works like another
// key.
TEST(DuplicateCacheTest, aSaveWritesExactlyTheGivenEntries)
{
    QTemporaryDir dir;
    Cache::save(sample(), QString(), dir.path());
    Cache::Entries fewer = sample();
    fewer.remove(QStringLiteral("f-full"));
    fewer[QStringLiteral("f-bare")].textConfidence = 1.0f;
    Cache::save(fewer, QString(), dir.path());
    EXPECT_EQ(Cache::load(QString(), dir.path()), fewer);
    // Saving no entries writes a file that holds none; it does not delete the file.
    Cache::save({}, QString(), dir.path());
    EXPECT_TRUE(QFile::exists(Cache::filePath(QString(), dir.path())));
    EXPECT_TRUE(Cache::load(QString(), dir.path()).isEmpty());
}

TEST(DuplicateCacheTest, theFileHoldsTheFourKeys)
{
    QTemporaryDir dir;
    Cache::save(sample(), QStringLiteral("k"), dir.path());
    const QVariantMap file = readFile(Cache::filePath(QStringLiteral("k"), dir.path()));
    // QVariantMap keeps its keys sorted, hence the alphabetical order here. An exact comparison
    // also shows that a cache of one file carries no keys about parts.
    EXPECT_EQ(file.keys(),
        (QStringList { QStringLiteral("entries"), QStringLiteral("featureScale"), QStringLiteral("printRevision"),
            QStringLiteral("version") }));
    EXPECT_EQ(file.value(QStringLiteral("version")), QVariant(qint64(1)));
    EXPECT_EQ(file.value(QStringLiteral("featureScale")), QVariant(qint64(160)));
    EXPECT_EQ(file.value(QStringLiteral("printRevision")), QVariant(qint64(DuplicateDetector::printRevision)));
    // The hash is written even when it is 0, since a signature without one makes the file
    // unusable, as the next test shows.
    const QVariantMap bare = file.value(QStringLiteral("entries")).toMap().value(QStringLiteral("f-bare")).toMap();
    EXPECT_EQ(bare.keys(), QStringList { QStringLiteral("hash") }) << "absent fields are not written";
}

// Each case changes one thing in a valid file. In the last four only f-full is spoilt, yet the
// load must come back empty: one bad signature discards the whole cache, not just its own entry.
TEST(DuplicateCacheTest, filesThatAreNoCurrentCacheReadAsEmptyAndAreReplacedOnSave)
{
    struct Case
    {
        const char *what;
        std::function<void(QVariantMap &)> change;
    };
    // Returns copies of the entries and of f-full, the latter without the named field; the file
    // itself is not changed. A case must therefore store the signature back into the entries and
    // the entries back into the file, or its change has no effect.
    const auto entry = [](QVariantMap &file, const char *name) {
        QVariantMap entries = file.value(QStringLiteral("entries")).toMap();
        QVariantMap signature = entries.value(QStringLiteral("f-full")).toMap();
        signature.remove(QString::fromLatin1(name));
        return std::make_pair(entries, signature);
    };
    const Case cases[] = {
        { "another print revision",
            [](QVariantMap &f) { f[QStringLiteral("printRevision")] = qint64(DuplicateDetector::printRevision + 1); } },
        { "another scale", [](QVariantMap &f) { f[QStringLiteral("featureScale")] = qint64(320); } },
        { "another version", [](QVariantMap &f) { f[QStringLiteral("version")] = qint64(2); } },
        { "a version that is text", [](QVariantMap &f) { f[QStringLiteral("version")] = QStringLiteral("1"); } },
        { "no entries", [](QVariantMap &f) { f.remove(QStringLiteral("entries")); } },
        { "no version", [](QVariantMap &f) { f.remove(QStringLiteral("version")); } },
        { "a quality without sharpness",
            [entry](QVariantMap &f) {
                auto [entries, signature] = entry(f, "quality");
                signature[QStringLiteral("quality")] = QVariantMap { { QStringLiteral("faces"), 0.5 } };
                entries[QStringLiteral("f-full")] = signature;
                f[QStringLiteral("entries")] = entries;
            } },
        { "a signature without its hash",
            [entry](QVariantMap &f) {
                auto [entries, signature] = entry(f, "hash");
                entries[QStringLiteral("f-full")] = signature;
                f[QStringLiteral("entries")] = entries;
            } },
        { "a hash that is text",
            [entry](QVariantMap &f) {
                auto [entries, signature] = entry(f, "hash");
                signature[QStringLiteral("hash")] = QStringLiteral("x");
                entries[QStringLiteral("f-full")] = signature;
                f[QStringLiteral("entries")] = entries;
            } },
        { "a print that is text",
            [entry](QVariantMap &f) {
                auto [entries, signature] = entry(f, "print");
                signature[QStringLiteral("print")] = QStringLiteral("x");
                entries[QStringLiteral("f-full")] = signature;
                f[QStringLiteral("entries")] = entries;
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = Cache::filePath(QStringLiteral("k"), dir.path());
        Cache::save(sample(), QStringLiteral("k"), dir.path());
        QVariantMap file = readFile(path);
        c.change(file);
        writeFile(path, file);
        EXPECT_TRUE(Cache::load(QStringLiteral("k"), dir.path()).isEmpty());
        // Loading leaves an unusable property list in place, unlike an old SQLite file, which the
        // load removes.
        EXPECT_TRUE(QFile::exists(path)) << "an unusable file is left for the next save";
        Cache::save(sample(), QStringLiteral("k"), dir.path());
        EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), sample());
    }
}

// A cache from before the property-list file keeps its signatures: they
// move into the new file on the first read, and the old file goes.
TEST(DuplicateCacheTest, AnOldCacheIsMovedOnceAndRemoved)
{
    QTemporaryDir dir;
    const QString old = legacyPath(QStringLiteral("k"), dir.path());
    writeLegacy(old);
    // This one load reads the old database, writes the new file and deletes the old one. The
    // checks below look at each of these steps.
    const Cache::Entries moved = Cache::load(QStringLiteral("k"), dir.path());
    ASSERT_EQ(moved.size(), 2);
    // Stored as -1 in the database, it has to come back as the same 64 bits, unsigned.
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).hash, ~quint64(0));
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).print, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).quality, (DuplicateQuality { std::nullopt, 0.4f, 812.5f }));
    // The NULL columns become absent fields, so the entry equals a default signature.
    EXPECT_EQ(moved.value(QStringLiteral("f-bare")), DuplicateSignature {});
    EXPECT_FALSE(QFile::exists(old)) << "never both files";
    EXPECT_TRUE(QFile::exists(Cache::filePath(QStringLiteral("k"), dir.path())));
    EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), moved) << "read again from the new file";

    struct Case
    {
        const char *what;
        std::function<void(const QString &)> write;
    };
    // An old file that yields nothing is removed too, or later loads would try it again. The empty
    // file is a case apart from the garbage one: SQLite accepts zero bytes as a valid database,
    // which then lacks the tables.
    const Case unusable[] = {
        { "another print revision",
            [](const QString &path) { writeLegacy(path, DuplicateDetector::printRevision + 1); } },
        { "not a database",
            [](const QString &path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(4096, 'x'));
            } },
        { "an empty file", [](const QString &path) { QFile(path).open(QIODevice::WriteOnly); } },
    };
    for (const Case &c : unusable) {
        SCOPED_TRACE(c.what);
        QTemporaryDir other;
        const QString path = legacyPath(QStringLiteral("k"), other.path());
        c.write(path);
        EXPECT_TRUE(Cache::load(QStringLiteral("k"), other.path()).isEmpty());
        EXPECT_FALSE(QFile::exists(path)) << "dropped, not kept beside a new file";
    }

    // A save removes an old file that a newer one already stands beside.
    QTemporaryDir both;
    Cache::save(sample(), QStringLiteral("k"), both.path());
    // Written after the save, so both files exist when the load below runs, and it is that load
    // which removes the old one. The old file has no f-high, so the comparison with the sample
    // shows which of the two was read.
    writeLegacy(legacyPath(QStringLiteral("k"), both.path()));
    EXPECT_EQ(Cache::load(QStringLiteral("k"), both.path()), sample()) << "the newer file wins";
    EXPECT_FALSE(QFile::exists(legacyPath(QStringLiteral("k"), both.path())));
}

// Outside bytes are bounded before they are parsed: a file past the bound is
// not read at all, whatever it holds.
TEST(DuplicateCacheTest, AFileTooLargeForACacheIsNotRead)
{
    QTemporaryDir dir;
    const QString path = Cache::filePath(QStringLiteral("k"), dir.path());
    Cache::save(sample(), QStringLiteral("k"), dir.path());
    QFile file(path);
    // ReadWrite keeps the content, where WriteOnly alone would truncate it. The file still begins
    // with a complete cache, so the size is what has to stop the load.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Sparse: the file claims more than the property-list gate reads without
    // taking the disk.
    ASSERT_TRUE(file.resize(qint64(QIVO_PLIST_MAX_BYTES) + 1));
    file.close();
    EXPECT_TRUE(Cache::load(QStringLiteral("k"), dir.path()).isEmpty());
}

TEST(DuplicateCacheTest, aCorruptFileReadsAsEmptyAndIsReplacedOnSave)
{
    QTemporaryDir dir;
    const QString path = Cache::filePath(QStringLiteral("k"), dir.path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes, so the load sees all 4096 of them.
    file.close();
    EXPECT_TRUE(Cache::load(QStringLiteral("k"), dir.path()).isEmpty());
    Cache::save(sample(), QStringLiteral("k"), dir.path());
    EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), sample());
}

TEST(DuplicateCacheTest, theFolderLiesUnderTheCachesFolder)
{
    // Pins the folder and the file name as literals. If either were derived differently, caches
    // already on disk would no longer be found and every signature would have to be measured
    // again.
    EXPECT_TRUE(Cache::directory().endsWith(QStringLiteral("/Qivo/Duplicate Signatures")));
    EXPECT_TRUE(
        Cache::filePath(QString(), QStringLiteral("/x"))
            .endsWith(QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.plist")));
}
