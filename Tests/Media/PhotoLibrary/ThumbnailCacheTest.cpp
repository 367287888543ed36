// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailCache.h"

#include "PrintTo.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using Qivo::MediaThumbnailCache;

namespace {

// Exercises the on-disk thumbnail store: one folder per key, private modes, pruning to a byte
// budget, a store without a directory, and the shared instance. The tests that write files
// directly do so below a QTemporaryDir, so nothing is left when they end. File ages are set by
// hand through setAge, because pruning goes by modification time. The last test starts this same
// executable twice as a child and reads what each child printed about its own shared store.
const QString phone = QStringLiteral("00008130-001A2B3C4D5E6F70");

// The file must be stored first: ReadWrite keeps the contents, and so the size that pruning
// counts, but would create a file that is missing. A failed ASSERT leaves only this helper; the
// calling test is marked as failed and goes on.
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
    // The top folder does not exist yet, so the first store has to create it as well as the key's
    // folder.
    const MediaThumbnailCache cache { root.path() + QStringLiteral("/Media Thumbnails"), 1000 };
    cache.storeThumbnailFile("first", phone, QStringLiteral("fingerprint-a"));
    // The same key and name again: the later bytes replace the earlier ones.
    cache.storeThumbnailFile("second", phone, QStringLiteral("fingerprint-a"));
    const QString folder = Qivo::thumbnailKeyFolderName(phone);
    // The key holds capital letters, so a folder named after it unchanged would fail the lower
    // case check below.
    EXPECT_EQ(folder.size(), 64);
    EXPECT_EQ(folder, folder.toLower());
    EXPECT_EQ(QivoTest::readFile(
                  root.path() + QStringLiteral("/Media Thumbnails/") + folder + QStringLiteral("/fingerprint-a")),
        QByteArray("second"));
    EXPECT_EQ(cache.readThumbnailFile(phone, QStringLiteral("fingerprint-a")), QByteArray("second"));
    // A miss is an empty optional, both for an unknown name and for a known name under another
    // key.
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
        // With 022, the usual creation modes 0777 and 0666 would end as 0755 and 0644, so 0700 and
        // 0600 can only come from the store itself.
        const QivoTest::ScopedUmask open(022);
        cache.storeThumbnailFile("first", phone, QStringLiteral("fingerprint-a"));
    }
    EXPECT_EQ(permissionsOf(top), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(file), 0600u);

    for (const QString &path : { top, folder })
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    // Five bytes against a budget of 1000: this prune has nothing to remove and only the modes
    // change. The read at the end shows that the contents survive it.
    cache.pruneThumbnailFiles();
    EXPECT_EQ(permissionsOf(top), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(file), 0600u);
    EXPECT_EQ(cache.readThumbnailFile(phone, QStringLiteral("fingerprint-a")), QByteArray("first"));
}

TEST(MediaThumbnailCache, WithoutADirectoryNothingIsWrittenAndEveryReadMisses)
{
    // Storing and pruning must do nothing here, and the path must be empty, not a relative one
    // that would end up in the working directory.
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
    // The files hold 30 + 40 + 30 = 100 bytes. With a budget of 99 the 20 minute old one goes and
    // 70 remain; with 40 the 10 minute old one goes too, and the remaining 40 just fit.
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
        // Ages are set after all three are stored, since writing a file gives it a fresh time. The
        // order of storing differs from the order of age, so only the times set here can explain
        // what goes.
        setAge(cache.thumbnailFilePath(QStringLiteral("p1"), QStringLiteral("old")), 10);
        setAge(cache.thumbnailFilePath(QStringLiteral("p1"), QStringLiteral("new")), 1);
        setAge(cache.thumbnailFilePath(QStringLiteral("p2"), QStringLiteral("oldest")), 20);
        // A stray empty folder goes only when something was removed.
        QDir(root.path()).mkdir(QStringLiteral("empty"));
        cache.pruneThumbnailFiles();
        QStringList kept;
        // Walks the names in a fixed order, "new" before "old" and p1 before p2, so the lists in
        // the cases must be written in that order to compare equal. Pairs that were never stored
        // simply do not exist.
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
        // Three files were stored, so fewer than three kept means that something went. The only
        // file of p2 is the first to go, so its folder disappears in just those cases.
        const bool removedSome = c.kept.size() < 3;
        EXPECT_EQ(QDir(root.path()).exists(QStringLiteral("empty")), !removedSome);
        EXPECT_EQ(QDir(root.path()).exists(Qivo::thumbnailKeyFolderName(QStringLiteral("p2"))), !removedSome);
    }
}

TEST(MediaThumbnailCache, TheSharedStoreIsOffUnderTheTestEnvironment)
{
    // Remembered apart from the value, because a variable that is set but empty has to be told
    // from one that is not set when it is put back.
    const bool wasSet = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    const QByteArray was = qgetenv("XCTestConfigurationFilePath");
    qputenv("XCTestConfigurationFilePath", "1");
    // The checks are EXPECTs, so that a failure still reaches the lines that restore the variable
    // for the rest of the process.
    const MediaThumbnailCache &shared = Qivo::sharedThumbnailCache();
    EXPECT_FALSE(shared.directory);
    // 512 MiB: 512 * 1024 * 1024.
    EXPECT_EQ(shared.budget, 536870912);
    EXPECT_EQ(&Qivo::sharedThumbnailCache(), &shared);
    if (wasSet)
        qputenv("XCTestConfigurationFilePath", was);
    else
        qunsetenv("XCTestConfigurationFilePath");
}

// Run as a child by the test below: stores a thumbnail in the shared store,
// after looking whether one is there already, and says where its home was.
static void storeInTheSharedStoreAndReport()
{
    const MediaThumbnailCache &shared = Qivo::sharedThumbnailCache();
    ASSERT_TRUE(shared.directory);
    // Has to look before storing, or it would find its own thumbnail and not one left by another
    // process.
    const bool seen = shared.readThumbnailFile(phone, QStringLiteral("IMG_0001.JPG")).has_value();
    shared.storeThumbnailFile("thumbnail", phone, QStringLiteral("IMG_0001.JPG"));
    const bool stored = shared.readThumbnailFile(phone, QStringLiteral("IMG_0001.JPG")).has_value();
    // The parent test reads these name=value lines from standard output, so the names here and
    // there must agree.
    std::printf("home=%s\nstore=%s\nseen=%d\nstored=%d\n", qPrintable(QDir::homePath()), qPrintable(*shared.directory),
        int(seen), int(stored));
}

// Test processes run side by side and one after another with the same
// virtual phone: each has a home, and so a shared store, of its own, which
// is gone when it ends.
TEST(MediaThumbnailCache, EveryTestProcessHasASharedStoreOfItsOwn)
{
    // The child runs this very test. It must return here, or each child would start children of
    // its own without end.
    if (qEnvironmentVariableIsSet("QIVO_TEST_SHARED_STORE_PROBE")) {
        storeInTheSharedStoreAndReport();
        return;
    }
    const QString userHome = qEnvironmentVariable("QIVO_TEST_USER_HOME");
    EXPECT_NE(QDir::homePath(), userHome);
    EXPECT_TRUE(QDir::homePath().startsWith(QDir::tempPath() + QStringLiteral("/qivo-test-home-")));
    // The cache location has to follow the replaced home as well.
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(QDir::homePath()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this variable set the shared store has no directory, as the test above shows, and the
    // child's first ASSERT would fail.
    env.remove(QStringLiteral("XCTestConfigurationFilePath"));
    env.insert(QStringLiteral("QIVO_TEST_SHARED_STORE_PROBE"), QStringLiteral("1"));
    QStringList homes;
    // One after the other: if the homes were shared, the second child would see what the first
    // stored.
    for (int run = 0; run < 2; ++run) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=MediaThumbnailCache.EveryTestProcessHasASharedStoreOfItsOwn") });
        ASSERT_TRUE(child.waitForFinished(60000));
        // The child exits with a code other than 0 when one of its own assertions fails.
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        QHash<QString, QString> said;
        // The child's output also holds the test framework's lines; those that begin with '[' or
        // have no name before an equals sign are skipped. Only the first equals sign splits, so
        // "seen=0" gives "seen" and "0", and a path that contains one stays whole.
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && !line.startsWith('['))
                said.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        SCOPED_TRACE(run);
        ASSERT_TRUE(said.contains(QStringLiteral("home")));
        EXPECT_NE(said.value(QStringLiteral("home")), userHome);
        EXPECT_NE(said.value(QStringLiteral("home")), QDir::homePath());
        // The added slash keeps a sibling folder whose name merely begins like the home from
        // matching.
        EXPECT_TRUE(said.value(QStringLiteral("store")).startsWith(said.value(QStringLiteral("home")) + u'/'));
        EXPECT_EQ(said.value(QStringLiteral("seen")), QStringLiteral("0")) << "an earlier process's thumbnail";
        EXPECT_EQ(said.value(QStringLiteral("stored")), QStringLiteral("1"));
        // Looked up only after the child has ended, since the home has to exist while it runs.
        EXPECT_FALSE(QFileInfo::exists(said.value(QStringLiteral("home")))) << "the home outlives its process";
        homes.append(said.value(QStringLiteral("home")));
    }
    EXPECT_NE(homes.at(0), homes.at(1));
}
