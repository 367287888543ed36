// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateSignatureCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace Qivo;
namespace Cache = Qivo::DuplicateSignatureCache;

namespace {

Cache::Entries sample()
{
    DuplicateSignature full;
    full.print = QByteArray("\x00\x01\x02", 3);
    full.hash = ~quint64(0); // 2^64 - 1: all 64 bits survive a signed column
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

TEST(DuplicateCacheTest, filesThatAreNoCurrentCacheReadAsEmptyAndAreReplacedOnSave)
{
    struct Case
    {
        const char *what;
        const char *sql;
    };
    const Case cases[] = {
        { "another print revision", "UPDATE meta SET value = value + 1 WHERE name = 'printRevision'" },
        { "another scale", "UPDATE meta SET value = 320 WHERE name = 'featureScale'" },
        { "another version", "UPDATE meta SET value = 2 WHERE name = 'version'" },
        { "no meta", "DROP TABLE meta" },
        { "no entries", "DROP TABLE entries" },
        { "a quality without sharpness", "UPDATE entries SET quality = '{\"faces\":0.5}' WHERE quality IS NOT NULL" },
        { "a hash that is text", "UPDATE entries SET hash = 'x'" },
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        Cache::save(sample(), QStringLiteral("k"), dir.path());
        execOn(Cache::filePath(QStringLiteral("k"), dir.path()), c.sql);
        EXPECT_TRUE(Cache::load(QStringLiteral("k"), dir.path()).isEmpty()) << c.what;
        Cache::save(sample(), QStringLiteral("k"), dir.path());
        EXPECT_EQ(Cache::load(QStringLiteral("k"), dir.path()), sample()) << c.what;
    }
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
            .endsWith(QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.sqlite")));
}
