#include "Media/PhotoLibrary/MediaThumbnailCache.h"

#include "TestFiles.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Qivo::MediaThumbnailCache;

namespace {

const QString phone = QStringLiteral("00008130-001A2B3C4D5E6F70");

void setAge(const QString &path, int minutesAgo)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
}

} // namespace

TEST(MediaThumbnailCache, StoresOneFolderPerKeyAndReadsBack)
{
    QTemporaryDir root;
    const MediaThumbnailCache cache { root.path() + QStringLiteral("/Media Thumbnails"), 1000 };
    cache.storeThumbnailFile("first", phone, QStringLiteral("fingerprint-a"));
    cache.storeThumbnailFile("second", phone, QStringLiteral("fingerprint-a"));
    const QString folder = Qivo::thumbnailKeyFolderName(phone);
    EXPECT_EQ(folder.size(), 64);
    EXPECT_EQ(folder, folder.toLower());
    EXPECT_EQ(QivoTest::readFile(
                  root.path() + QStringLiteral("/Media Thumbnails/") + folder + QStringLiteral("/fingerprint-a")),
        QByteArray("second"));
    EXPECT_EQ(cache.readThumbnailFile(phone, QStringLiteral("fingerprint-a")), QByteArray("second"));
    EXPECT_FALSE(cache.readThumbnailFile(phone, QStringLiteral("missing")));
    EXPECT_FALSE(cache.readThumbnailFile(QStringLiteral("other phone"), QStringLiteral("fingerprint-a")));
    // Only the file itself: no temporary beside it.
    EXPECT_EQ(QivoTest::folderEntries(root.path() + QStringLiteral("/Media Thumbnails/") + folder),
        QStringList { QStringLiteral("fingerprint-a") });
}

// Thumbnails of the user's photos: private under any umask, and what an
// older version left open to others is mended by the next prune.
TEST(MediaThumbnailCache, FoldersAndFilesArePrivate)
{
    using QivoTest::permissionsOf;
    QTemporaryDir root;
    const QString top = root.path() + QStringLiteral("/Media Thumbnails");
    const MediaThumbnailCache cache { top, 1000 };
    const QString folder = top + QLatin1Char('/') + Qivo::thumbnailKeyFolderName(phone);
    const QString file = folder + QStringLiteral("/fingerprint-a");
    {
        const QivoTest::ScopedUmask open(022);
        cache.storeThumbnailFile("first", phone, QStringLiteral("fingerprint-a"));
    }
    EXPECT_EQ(permissionsOf(top), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(file), 0600u);

    for (const QString &path : { top, folder })
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    cache.pruneThumbnailFiles();
    EXPECT_EQ(permissionsOf(top), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(cache.readThumbnailFile(phone, QStringLiteral("fingerprint-a")), QByteArray("first"));
}

TEST(MediaThumbnailCache, WithoutADirectoryNothingIsWrittenAndEveryReadMisses)
{
    const MediaThumbnailCache off { std::nullopt, 1000 };
    off.storeThumbnailFile("bytes", phone, QStringLiteral("a"));
    off.pruneThumbnailFiles();
    EXPECT_FALSE(off.readThumbnailFile(phone, QStringLiteral("a")));
    EXPECT_TRUE(off.thumbnailFilePath(phone, QStringLiteral("a")).isEmpty());
}

TEST(MediaThumbnailCache, PruningRemovesTheOldestUntilWithinBudget)
{
    struct Case
    {
        const char *name;
        qint64 budget;
        std::vector<const char *> kept; // "<phone>/<name>"
    };
    const Case cases[] = {
        { "a total equal to the budget removes nothing", 100, { "p1/new", "p1/old", "p2/oldest" } },
        { "one byte less removes the oldest and its emptied folder", 99, { "p1/new", "p1/old" } },
        { "far below keeps only what fits", 40, { "p1/new" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const MediaThumbnailCache cache { root.path(), c.budget };
        cache.storeThumbnailFile(QByteArray(30, 'o'), QStringLiteral("p1"), QStringLiteral("old"));
        cache.storeThumbnailFile(QByteArray(40, 'n'), QStringLiteral("p1"), QStringLiteral("new"));
        cache.storeThumbnailFile(QByteArray(30, 'x'), QStringLiteral("p2"), QStringLiteral("oldest"));
        setAge(cache.thumbnailFilePath(QStringLiteral("p1"), QStringLiteral("old")), 10);
        setAge(cache.thumbnailFilePath(QStringLiteral("p1"), QStringLiteral("new")), 1);
        setAge(cache.thumbnailFilePath(QStringLiteral("p2"), QStringLiteral("oldest")), 20);
        // A stray empty folder goes only when something was removed.
        QDir(root.path()).mkdir(QStringLiteral("empty"));
        cache.pruneThumbnailFiles();
        QStringList kept;
        for (const char *phoneKey : { "p1", "p2" }) {
            for (const char *name : { "new", "old", "oldest" }) {
                if (QFile::exists(cache.thumbnailFilePath(QLatin1String(phoneKey), QLatin1String(name))))
                    kept.append(QLatin1String(phoneKey) + QLatin1Char('/') + QLatin1String(name));
            }
        }
        QStringList expected;
        for (const char *path : c.kept)
            expected.append(QLatin1String(path));
        EXPECT_EQ(kept, expected);
        const bool removedSome = c.kept.size() < 3;
        EXPECT_EQ(QDir(root.path()).exists(QStringLiteral("empty")), !removedSome);
        EXPECT_EQ(QDir(root.path()).exists(Qivo::thumbnailKeyFolderName(QStringLiteral("p2"))), !removedSome);
    }
}

TEST(MediaThumbnailCache, TheSharedStoreIsOffUnderTheTestEnvironment)
{
    qputenv("XCTestConfigurationFilePath", "1");
    const MediaThumbnailCache &shared = Qivo::sharedThumbnailCache();
    EXPECT_FALSE(shared.directory);
    EXPECT_EQ(shared.budget, 536870912);
    EXPECT_EQ(&Qivo::sharedThumbnailCache(), &shared);
}
