// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PreviewCache.h"

#include "TestFiles.h"

#include <QDateTime>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using Qivo::PreviewCache;

namespace {

// Case sizes are given as fractions of the default budget, so they follow it if it changes.
constexpr qint64 budget = PreviewCache::defaultBudget;

// A cache over a folder of its own whose sweeps wait for the test to run them.
class PreviewCacheTest : public ::testing::Test
{
protected:
    PreviewCacheTest()
        : folder(root.path() + QStringLiteral("/Qivo/Media Previews"))
    {
        QDir().mkpath(folder);
        // The cache hands over each delayed sweep here, and the test decides when to run it. The
        // lock is needed because the cache may call this from its own thread.
        cache = PreviewCache::create(folder, budget, [this](std::function<void()> sweep) {
            std::lock_guard lock(mutex);
            delays += 1;
            pending.push_back(std::move(sweep));
        });
    }

    // The cache is declared before the mutex and the pending list, so those two are destroyed
    // first. Draining here lets queued work finish while the callback's members still exist.
    ~PreviewCacheTest() override
    {
        runSweeps();
        cache->drain();
    }

    // A sparse file of that many bytes, `minutesAgo` old.
    QString file(const QString &relative, qint64 size, int minutesAgo)
    {
        const QString path = folder + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length without writing data, so files as large as the budget cost next to no
        // disk space.
        EXPECT_TRUE(f.resize(size));
        // The time is set last because resizing would renew it, and while the file is open, as
        // setFileTime requires.
        EXPECT_TRUE(f.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
        return path;
    }

    // Waits for the answer. The result is null when the path gets no lease.
    std::shared_ptr<PreviewCache::Lease> lease(const QString &path) { return cache->leasePreview(path).result(); }

    // Runs the sweeps scheduled so far, on the cache's thread, and waits.
    void runSweeps()
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            // The sweeps are taken out under the lock and run without it. A sweep that scheduled
            // another would call back into the lock, and std::mutex cannot be locked twice by one
            // thread.
            due.swap(pending);
        }
        for (const auto &sweep : due)
            sweep();
        // Waits for the cache's queue, so a test can look at the disk right after this.
        cache->drain();
    }

    bool exists(const QString &relative) const { return QFileInfo::exists(folder + QLatin1Char('/') + relative); }

    // Must stay before folder, which the constructor builds from its path.
    QTemporaryDir root;
    QString folder;
    std::shared_ptr<PreviewCache> cache;
    std::mutex mutex;
    // Counts how often the cache asked for a delayed sweep, not how many have run.
    int delays = 0;
    std::vector<std::function<void()>> pending;
};

} // namespace

// Follows one file's count from 2 to 1 to none. Each release is followed by drain(), because the
// count drops on the cache's queue and not in the lease's destructor.
TEST_F(PreviewCacheTest, LeasesCountUsersAndReleaseLater)
{
    const QString path = file(QStringLiteral("a/photo.heic"), 10, 5);
    auto first = lease(path);
    // Another spelling of the same path. It has to count as a second user of one file and not as a
    // first user of another.
    auto second = lease(folder + QStringLiteral("/a/./photo.heic"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(cache->users().value(first->path()), 2);
    // A lease makes its file the newest one.
    EXPECT_GT(QFileInfo(path).lastModified(), QDateTime::currentDateTimeUtc().addSecs(-60));
    second.reset();
    cache->drain();
    EXPECT_EQ(cache->users().value(first->path()), 1);
    first.reset();
    cache->drain();
    EXPECT_TRUE(cache->users().isEmpty());
    // Releasing a path without a count changes nothing but schedules a sweep.
    runSweeps();
    cache->releasePreview(folder + QStringLiteral("/nothing"));
    cache->drain();
    EXPECT_TRUE(cache->users().isEmpty());
    EXPECT_TRUE(cache->sweepScheduled());
    // The folder itself and paths outside it get no lease.
    EXPECT_FALSE(lease(folder));
    EXPECT_FALSE(lease(root.path() + QStringLiteral("/elsewhere.jpg")));
    // Begins with the cache folder's path but leads out of it, so a plain prefix test would
    // wrongly accept it.
    EXPECT_FALSE(lease(folder + QStringLiteral("/../elsewhere.jpg")));
}

// While a sweep is waiting, further leases and releases do not ask for another. Five rounds
// therefore give one delay, and only after that sweep has run does the next round give a second.
TEST_F(PreviewCacheTest, ABurstOfLeasesAndReleasesEndsInOneSweep)
{
    const QString path = file(QStringLiteral("a/photo.heic"), 10, 5);
    for (int i = 0; i < 5; ++i) {
        auto held = lease(path);
        held.reset();
    }
    cache->drain();
    EXPECT_EQ(delays, 1);
    runSweeps();
    EXPECT_FALSE(cache->sweepScheduled());
    lease(path).reset();
    cache->drain();
    EXPECT_EQ(delays, 2);
}

// Deletion goes from the oldest file on and stops as soon as the total fits. The cases lie at the
// edges: at the budget, one byte over it, and just over it after one deletion.
TEST_F(PreviewCacheTest, SweepRemovesTheOldestUnprotectedFilesDownToTheBudget)
{
    struct Case
    {
        const char *name;
        qint64 extra; // bytes beyond the budget
        QStringList gone;
    };
    const Case cases[] = {
        { "exactly the budget deletes nothing", 0, {} },
        { "one byte more deletes the oldest", 1, { QStringLiteral("b/oldest.jpg") } },
        { "more than the oldest deletes the next too", budget / 4 + 2,
            { QStringLiteral("b/oldest.jpg"), QStringLiteral("c/middle.jpg") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache; file() makes the folders again.
        QDir(folder).removeRecursively();
        // b/oldest: a quarter; c/middle: a quarter; d/newest: half, plus the extra.
        file(QStringLiteral("b/oldest.jpg"), budget / 4, 30);
        file(QStringLiteral("c/middle.jpg"), budget / 4, 20);
        file(QStringLiteral("d/newest.jpg"), budget / 2 + c.extra, 10);
        // Sweeps at once, without going through the delayed callback.
        cache->sweepNow();
        QStringList gone;
        for (const QString &name :
            { QStringLiteral("b/oldest.jpg"), QStringLiteral("c/middle.jpg"), QStringLiteral("d/newest.jpg") }) {
            if (!exists(name))
                gone.append(name);
        }
        EXPECT_EQ(gone, c.gone);
    }
}

// The files add up to the budget plus 20 bytes. The two oldest by their dates lie in the leased
// folder, so the sweep has to pass over them and take other/old.jpg, after which the total fits
// and other/new.jpg stays.
TEST_F(PreviewCacheTest, ALeaseProtectsEveryFileOfItsFolder)
{
    file(QStringLiteral("leased/oldest-companion.aae"), 10, 60);
    const QString leased = file(QStringLiteral("leased/photo.heic"), budget / 2, 50);
    file(QStringLiteral("other/old.jpg"), budget / 2, 40);
    file(QStringLiteral("other/new.jpg"), 10, 1);
    // No lease has been released yet, so the sweep run below is one that taking this lease
    // scheduled.
    auto held = lease(leased);
    runSweeps();
    EXPECT_TRUE(exists(QStringLiteral("leased/oldest-companion.aae")));
    EXPECT_TRUE(exists(QStringLiteral("leased/photo.heic")));
    EXPECT_FALSE(exists(QStringLiteral("other/old.jpg")));
    EXPECT_TRUE(exists(QStringLiteral("other/new.jpg")));
}

// The leased folder alone holds the budget plus 105 bytes. Protected files count toward the total,
// so no deletion elsewhere can bring it down to the budget, and even recent small files go.
TEST_F(PreviewCacheTest, LeasedFilesAboveTheBudgetStayAndEverythingElseGoes)
{
    const QString big = file(QStringLiteral("big/movie.mov"), budget + 100, 30);
    file(QStringLiteral("big/movie.aae"), 5, 40);
    file(QStringLiteral("small/a.jpg"), 5, 1);
    file(QStringLiteral("small/b.jpg"), 5, 2);
    auto held = lease(big);
    runSweeps();
    EXPECT_TRUE(exists(QStringLiteral("big/movie.mov")));
    EXPECT_TRUE(exists(QStringLiteral("big/movie.aae")));
    EXPECT_FALSE(exists(QStringLiteral("small/a.jpg")));
    EXPECT_FALSE(exists(QStringLiteral("small/b.jpg")));
    EXPECT_FALSE(exists(QStringLiteral("small"))); // emptied, then removed
}

// The files here total 3 bytes, far below the budget, so whatever disappears does so for being an
// empty folder and not for space.
TEST_F(PreviewCacheTest, EmptyFoldersGoOnEverySweepButNotTheCacheOrALeasedFolder)
{
    // Four folders, one inside the other. The outermost becomes empty only once the inner ones are
    // gone, so one sweep has to work from the inside out.
    QDir().mkpath(folder + QStringLiteral("/chain/of/empty/folders"));
    // A hidden file makes its folder non-empty; a listing that skipped hidden names would take the
    // folder for empty.
    file(QStringLiteral("hidden-only/.keep"), 1, 1);
    const QString leased = file(QStringLiteral("leased/photo.jpg"), 1, 1);
    auto held = lease(leased);
    QFile::remove(leased); // its folder is empty now, and still protected
    runSweeps();
    EXPECT_FALSE(exists(QStringLiteral("chain")));
    EXPECT_TRUE(exists(QStringLiteral("hidden-only/.keep")));
    EXPECT_TRUE(exists(QStringLiteral("leased")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A preview's download works inside the leased file's folder: an empty work
// folder first, then its temporary there. A sweep at either step leaves both
// (it once took the empty work folder, and the download failed); once the
// lease is gone they are swept as anything else.
TEST_F(PreviewCacheTest, ADownloadsWorkFolderInsideALeasedFolderStaysUntilTheLeaseGoes)
{
    // This file is not created. A lease is given on the path, before its download has produced
    // anything.
    const QString leased = folder + QStringLiteral("/leased/photo.jpg");
    QDir().mkpath(folder + QStringLiteral("/leased/.qivo-made.part"));
    // Larger than the whole budget, old, and two folders below the leased one, so only protection
    // of the entire subtree keeps it.
    file(QStringLiteral("leased/.qivo-writing.part/nested/.qivo-1.download"), budget + 1, 60);
    file(QStringLiteral("other/old.jpg"), 10, 30);
    auto held = lease(leased);
    ASSERT_TRUE(held);
    runSweeps();
    EXPECT_TRUE(exists(QStringLiteral("leased/.qivo-made.part")));
    EXPECT_TRUE(exists(QStringLiteral("leased/.qivo-writing.part/nested/.qivo-1.download")));
    EXPECT_FALSE(exists(QStringLiteral("other/old.jpg")));

    held.reset();
    // The release has to be counted before the next sweep runs, or the folder would still be
    // protected.
    cache->drain();
    runSweeps();
    // The download goes for exceeding the budget, and then the emptied folders go with it.
    EXPECT_FALSE(exists(QStringLiteral("leased")));
}

// Covers a link to a folder and a link to a file. Both must stay as links, and their targets must
// stay untouched.
TEST_F(PreviewCacheTest, LinksAreNeitherFollowedCountedNorDeleted)
{
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("precious.jpg"));
    QivoTest::writeFile(target, QByteArray(100, 'p'));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                  QFile::encodeName(folder + QStringLiteral("/linked-folder")).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                  QFile::encodeName(folder + QStringLiteral("/linked-file.jpg")).constData()),
        0);
    // Puts the real files over the budget, so the sweep does delete something while the links lie
    // beside it.
    file(QStringLiteral("x/over.jpg"), budget + 1, 5);
    cache->sweepNow();
    EXPECT_FALSE(exists(QStringLiteral("x/over.jpg")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/linked-folder")).isSymLink());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/linked-file.jpg")).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
}

// Here the cache folder itself is the link. Following it would delete files in a folder that is
// not the cache's.
TEST_F(PreviewCacheTest, AFolderReplacedByALinkIsNeverSwept)
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("old.jpg"));
    QivoTest::writeFile(victim, QByteArray(10, 'v'));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // One byte over the budget, so a sweep that followed the link would remove this file.
    ASSERT_TRUE(f.resize(budget + 1));
    f.close();
    QDir(folder).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
    // The callback drops its sweeps, since this test runs them by hand with sweepNow().
    const auto linked = PreviewCache::create(folder, budget, [](std::function<void()>) {});
    linked->sweepNow();
    EXPECT_TRUE(QFile::exists(victim));
    // A cache folder that does not exist yet sweeps nothing and still leases.
    const auto missing
        = PreviewCache::create(root.path() + QStringLiteral("/missing"), budget, [](std::function<void()>) {});
    missing->sweepNow();
    EXPECT_TRUE(missing->leasePreview(root.path() + QStringLiteral("/missing/a/b.jpg")).result());
}

// Unlike the test above, the link is a parent of the cache folder and not the folder itself, and
// this is allowed. The cache resolves it once and compares leases and swept files by the resolved
// path.
TEST_F(PreviewCacheTest, ACachesFolderReachedThroughALinkWorksByItsResolvedPath)
{
    // The user's caches folder may itself be a link (to another disk).
    const QString real = root.path() + QStringLiteral("/real");
    QDir().mkpath(real + QStringLiteral("/Qivo/Media Previews/item"));
    const QString link = root.path() + QStringLiteral("/caches");
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    // With a budget of 10 bytes, either of the two 20-byte files is already too much, so only the
    // lease decides which one stays.
    const auto linked
        = PreviewCache::create(link + QStringLiteral("/Qivo/Media Previews"), 10, [](std::function<void()>) {});
    EXPECT_EQ(linked->requestedDirectory(), link + QStringLiteral("/Qivo/Media Previews"));
    // The expected path is made canonical as well, because the temporary folder may itself be
    // reached through a link.
    EXPECT_EQ(linked->directory(), QFileInfo(real).canonicalFilePath() + QStringLiteral("/Qivo/Media Previews"));

    QivoTest::writeFile(real + QStringLiteral("/Qivo/Media Previews/item/photo.jpg"), QByteArray(20, 'p'));
    QivoTest::writeFile(real + QStringLiteral("/Qivo/Media Previews/other/old.jpg"), QByteArray(20, 'o'));
    // The lease is asked for through the link and comes back with the resolved path. If the two
    // forms were not brought together, the sweep would not recognize the photo as leased.
    auto held = linked->leasePreview(link + QStringLiteral("/Qivo/Media Previews/item/photo.jpg")).result();
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->path().startsWith(linked->directory() + QLatin1Char('/')));
    linked->sweepNow();
    EXPECT_TRUE(QFile::exists(real + QStringLiteral("/Qivo/Media Previews/item/photo.jpg")));
    EXPECT_FALSE(QFile::exists(real + QStringLiteral("/Qivo/Media Previews/other/old.jpg")));
    held.reset();
    // Lets the release finish before the cache goes out of scope.
    linked->drain();
}

TEST_F(PreviewCacheTest, TheDownloadersFolderIsPrivate)
{
    const auto fresh = PreviewCache::create(root.path() + QStringLiteral("/Qivo/Transfer Previews"));
    EXPECT_FALSE(QFileInfo::exists(fresh->requestedDirectory())); // creating the cache makes nothing
    ASSERT_TRUE(fresh->ensurePrivateDirectory());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fresh->requestedDirectory()).constData(), &info), 0);
    // The mask drops the file type bits, leaving full rights for the owner and none for the group
    // or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in its place is refused.
    QTemporaryDir elsewhere;
    const QString linked = root.path() + QStringLiteral("/Linked Previews");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(linked).constData()), 0);
    // A link could lead to a folder with other rights or another owner, so it is refused even
    // though its target is a usable folder.
    EXPECT_FALSE(PreviewCache::create(linked)->ensurePrivateDirectory());
}

// Checks where the two shared caches lie. The name passed in becomes the last part of the path,
// below a Qivo folder.
TEST(PreviewCacheFolders, UnderTheUsersCachesWithAPrivateFallback)
{
    const QString media = PreviewCache::previewCacheFolder(QStringLiteral("Media Previews"));
    EXPECT_TRUE(media.endsWith(QStringLiteral("/Qivo/Media Previews")));
    // A test process's caches lie in its own home under the temporary folder.
    EXPECT_TRUE(media.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/'));
    EXPECT_EQ(PreviewCache::mediaPreviews()->requestedDirectory(), media);
    EXPECT_TRUE(
        PreviewCache::transferPreviews()->requestedDirectory().endsWith(QStringLiteral("/Qivo/Transfer Previews")));
    // Repeated calls return one object. Each cache keeps its own user counts, so separate objects
    // over one folder would not see each other's leases.
    EXPECT_EQ(PreviewCache::mediaPreviews().get(), PreviewCache::mediaPreviews().get());
}
