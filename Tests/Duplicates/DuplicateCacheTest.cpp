// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateSignatureCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include "DeviceServices/PropertyListBridge.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace Qivo;
namespace Cache = Qivo::DuplicateSignatureCache;

namespace {

Cache::Entries sample()
{
    DuplicateSignature full;
    full.print = QByteArray("\x00\x01\x02", 3);
    full.hash = ~quint64(0); // 2^64 - 1: all 64 bits survive the file
    full.textConfidence = 0.25f;
    full.quality = DuplicateQuality { std::nullopt, 0.4f, 812.5f };
    DuplicateSignature high;
    high.hash = quint64(1) << 63;
    high.quality = DuplicateQuality { 0.7f, std::nullopt, 0 };
    DuplicateSignature bare;
    bare.hash = 0;
    return { { QStringLiteral("f-full"), full }, { QStringLiteral("f-high"), high },
        { QStringLiteral("f-bare"), bare } };
}

void execOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The file as a dictionary, to change one key and write it back.
QVariantMap readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("bplist00")) << "a binary property list";
    plist_t tree = parsePropertyList(bytes);
    const QVariantMap map = plistToFoundation(tree).value_or(QVariant()).toMap();
    plist_free(tree);
    return map;
}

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
    path.chop(6);
    return path + QStringLiteral(".sqlite");
}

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

} // namespace

TEST(DuplicateCacheTest, aSavedCacheReadsBackTheSameEntries)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Qivo/Duplicate Signatures");
    Cache::save(sample(), QStringLiteral("udid-1"), folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
        QStringList { QFileInfo(Cache::filePath(QStringLiteral("udid-1"), folder)).fileName() });
    EXPECT_EQ(Cache::load(QStringLiteral("udid-1"), folder), sample());
    EXPECT_TRUE(Cache::load(QStringLiteral("udid-2"), folder).isEmpty()) << "another key, another file";
}

TEST(DuplicateCacheTest, aSaveWritesExactlyTheGivenEntries)
{
    QTemporaryDir dir;
    Cache::save(sample(), QString(), dir.path());
    Cache::Entries fewer = sample();
    fewer.remove(QStringLiteral("f-full"));
    fewer[QStringLiteral("f-bare")].textConfidence = 1.0f;
    Cache::save(fewer, QString(), dir.path());
    EXPECT_EQ(Cache::load(QString(), dir.path()), fewer);
    Cache::save({}, QString(), dir.path());
    EXPECT_TRUE(QFile::exists(Cache::filePath(QString(), dir.path())));
    EXPECT_TRUE(Cache::load(QString(), dir.path()).isEmpty());
}

TEST(DuplicateCacheTest, theFileHoldsTheFourKeys)
{
    QTemporaryDir dir;
    Cache::save(sample(), QStringLiteral("k"), dir.path());
    const QVariantMap file = readFile(Cache::filePath(QStringLiteral("k"), dir.path()));
    EXPECT_EQ(file.keys(),
        (QStringList { QStringLiteral("entries"), QStringLiteral("featureScale"), QStringLiteral("printRevision"),
            QStringLiteral("version") }));
    EXPECT_EQ(file.value(QStringLiteral("version")), QVariant(qint64(1)));
    EXPECT_EQ(file.value(QStringLiteral("featureScale")), QVariant(qint64(160)));
    EXPECT_EQ(file.value(QStringLiteral("printRevision")), QVariant(qint64(DuplicateDetector::printRevision)));
    const QVariantMap bare = file.value(QStringLiteral("entries")).toMap().value(QStringLiteral("f-bare")).toMap();
    EXPECT_EQ(bare.keys(), QStringList { QStringLiteral("hash") }) << "absent fields are not written";
}

TEST(DuplicateCacheTest, filesThatAreNoCurrentCacheReadAsEmptyAndAreReplacedOnSave)
{
    struct Case
    {
        const char *what;
        std::function<void(QVariantMap &)> change;
    };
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
    const Cache::Entries moved = Cache::load(QStringLiteral("k"), dir.path());
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).hash, ~quint64(0));
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).print, QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(moved.value(QStringLiteral("f-full")).quality, (DuplicateQuality { std::nullopt, 0.4f, 812.5f }));
    EXPECT_EQ(moved.value(QStringLiteral("f-bare")), DuplicateSignature {});
    EXPECT_FALSE(QFile::exists(old)) << "never both files";
    EXPECT_TRUE(QFile::exists(Cache::filePath(QStringLiteral("k"), dir.path())));
    EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), moved) << "read again from the new file";

    struct Case
    {
        const char *what;
        std::function<void(const QString &)> write;
    };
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
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Sparse: the file claims 513 MiB without taking the disk.
    ASSERT_TRUE(file.resize(513LL * 1024 * 1024));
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
    file.close();
    EXPECT_TRUE(Cache::load(QStringLiteral("k"), dir.path()).isEmpty());
    Cache::save(sample(), QStringLiteral("k"), dir.path());
    EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), sample());
}

TEST(DuplicateCacheTest, theFolderLiesUnderTheCachesFolder)
{
    EXPECT_TRUE(Cache::directory().endsWith(QStringLiteral("/Qivo/Duplicate Signatures")));
    EXPECT_TRUE(
        Cache::filePath(QString(), QStringLiteral("/x"))
            .endsWith(QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.plist")));
}
