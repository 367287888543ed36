// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Files/PrivateFolders.h"
#include "App/ScratchFolders.h"
#include "Backup/Archive/BackupArchive.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Reads the permission bits with lstat, so a link would report its own mode and not its target's.
// The mask 0777 drops the file type and the special bits, which lets a folder compare directly
// with 0700. If lstat fails, the expectation is recorded and the zeroed struct gives mode 0, which
// matches none of the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

} // namespace

TEST(PrivateFolder, IsCreatedAndKeptAtMode0700)
{
    QTemporaryDir dir;
    // The parent "runtime" does not exist yet, so one call has to create both levels.
    const QString folder = dir.filePath(QStringLiteral("runtime/Qivo"));
    ASSERT_TRUE(Qivo::ensurePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    // Loosened to 0755, the existing folder must come back as 0700: a true result alone would not
    // show that the mode was put right.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_TRUE(Qivo::ensurePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
}

TEST(PrivateFolder, RefusesALinkOrAFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    // The link leads to a real folder, yet it is refused: what counts is the entry itself, not
    // what it resolves to.
    EXPECT_FALSE(Qivo::ensurePrivateFolder(link));

    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    // Opening for writing and closing leaves an empty regular file at the path.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(Qivo::ensurePrivateFolder(file));
    EXPECT_FALSE(Qivo::ensurePrivateFolder(QString()));
}

// The variable changes between the calls within one process, so privateRuntimeFolder has to look
// at the environment each time; a path remembered from the first call would fail the second half.
TEST(PrivateFolder, TheLockFolderIsTheSessionsRuntimeFolderElseTheCache)
{
    QTemporaryDir session; // private to this user, as a session's runtime folder is
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    EXPECT_EQ(Qivo::privateRuntimeFolder(), session.filePath(QStringLiteral("Qivo")));
    EXPECT_EQ(modeOf(Qivo::privateRuntimeFolder()), mode_t(0700));

    // Without one, Qt would choose a folder under /tmp; the cache is used instead.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_EQ(Qivo::privateRuntimeFolder(), cache + QStringLiteral("/Qivo"));
    EXPECT_EQ(modeOf(Qivo::privateRuntimeFolder()), mode_t(0700));
}

TEST(PrivateFolder, ScratchFilesLiveInThePrivateCacheFolder)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The folder must exist when scratchFolder returns, since its mode is read right after and
    // lstat fails on a missing path.
    const QString scratch = Qivo::scratchFolder();
    EXPECT_EQ(scratch, cache + QStringLiteral("/Qivo/Scratch"));
    EXPECT_EQ(modeOf(scratch), mode_t(0700));
}

TEST(InstanceLock, ASecondInstanceSeesTheFirst)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Qivo"));
    // Held by pointer so that the test can end this lock's life midway. Two objects in one process
    // stand for two instances.
    auto first = std::make_unique<Qivo::InstanceLock>(folder);
    ASSERT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock()); // asking again keeps it
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    Qivo::InstanceLock second(folder);
    EXPECT_FALSE(second.tryLock());
    // Destroying the holder releases the lock, and the object that was refused before can then
    // take it: a failed try does not spoil later ones.
    first.reset();
    EXPECT_TRUE(second.tryLock());
}

TEST(InstanceLock, AnUnusableFolderNeverLocks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("not-a-folder"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Qivo::InstanceLock lock(file);
    EXPECT_FALSE(lock.tryLock());
    // A failed try must also leave the lock's own state unlocked, not just return false.
    EXPECT_FALSE(lock.isLocked());
}

namespace {

// The purge runs on m_dir, while m_outside holds what links point to, beyond the purged folder.
// Each test gets a new fixture object, and so new folders and a new uuid.
class ScratchPurge : public ::testing::Test
{
protected:
    // A folder gets a child named "inner", so removing it takes a recursive delete; with folder
    // false the entry is an empty file. Returns the full path.
    QString make(const QString &name, bool folder = true)
    {
        const QString path = m_dir.filePath(name);
        if (folder) {
            EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
        } else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        return path;
    }
    bool exists(const QString &name) const
    {
        // QFileInfo::exists follows links and is false for a dangling one, so the link itself is
        // asked about as well.
        return QFileInfo(m_dir.filePath(name)).exists() || QFileInfo(m_dir.filePath(name)).isSymLink();
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

} // namespace

TEST_F(ScratchPurge, RemovesOnlyOlderUuidNamedEntriesThatAreNoLinks)
{
    const QString victim = QStringLiteral("qivo-backup-") + uuid;
    make(victim);
    // The added "x" makes the part after the prefix 37 characters where a UUID has 36, so the name
    // no longer matches.
    make(QStringLiteral("qivo-backup-") + uuid.toUpper() + QStringLiteral("x"));
    // QUuid can also read the form with braces, but an entry named that way has to stay.
    make(QStringLiteral("qivo-backup-{") + uuid + QStringLiteral("}"));
    make(QStringLiteral("qivo-backup-not-a-uuid"));
    make(QStringLiteral("other-") + uuid);
    // A plain file with a matching name goes too. Its name is not kept, so the entry count at the
    // end is what proves it.
    make(QStringLiteral("qivo-backup-") + QUuid::createUuid().toString(QUuid::WithoutBraces), false);
    // A link with a scratch name is left, and so is what it points to.
    const QString precious = m_outside.filePath(QStringLiteral("precious"));
    ASSERT_TRUE(QDir().mkpath(precious));
    const QString linkName = QStringLiteral("qivo-backup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QFile::link(precious, m_dir.filePath(linkName)));
    // A link inside a removed folder is removed without following it.
    ASSERT_TRUE(QFile::link(precious, m_dir.filePath(victim + QStringLiteral("/inner/link"))));

    // With the cutoff an hour ahead, everything just made counts as older, and only the name and
    // the kind of entry decide.
    Qivo::BackupArchive::purgeScratchFolders(m_dir.path(), QDateTime::currentDateTime().addSecs(3600));

    EXPECT_FALSE(exists(victim));
    EXPECT_TRUE(exists(QStringLiteral("qivo-backup-") + uuid.toUpper() + QStringLiteral("x")));
    EXPECT_TRUE(exists(QStringLiteral("qivo-backup-{") + uuid + QStringLiteral("}")));
    EXPECT_TRUE(exists(QStringLiteral("qivo-backup-not-a-uuid")));
    EXPECT_TRUE(exists(QStringLiteral("other-") + uuid));
    EXPECT_TRUE(exists(linkName));
    EXPECT_TRUE(QFileInfo(precious).isDir());
    // Seven entries were made directly in the folder; the victim folder and the plain file go,
    // which leaves 5.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 5);
}

TEST_F(ScratchPurge, KeepsEntriesCreatedSinceTheLaunch)
{
    // The UUID is in upper case here and the second purge still removes the entry, so letter case
    // does not matter.
    const QString name = QStringLiteral("qivo-backup-") + uuid.toUpper();
    make(name);
    // A cutoff an hour in the past makes the entry newer than the launch, so it stays despite its
    // matching name.
    Qivo::BackupArchive::purgeScratchFolders(m_dir.path(), QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_TRUE(exists(name));
    Qivo::BackupArchive::purgeScratchFolders(m_dir.path(), QDateTime::currentDateTime().addSecs(3600));
    EXPECT_FALSE(exists(name));
}

TEST_F(ScratchPurge, IsSkippedWhileAnotherInstanceRuns)
{
    const QString name = QStringLiteral("qivo-backup-") + uuid;
    make(name);
    QTemporaryDir locks;
    const QString lockFolder = locks.filePath(QStringLiteral("Qivo"));
    Qivo::InstanceLock other(lockFolder);
    ASSERT_TRUE(other.tryLock());

    Qivo::InstanceLock mine(lockFolder);
    // The launch lies an hour ahead, so age does not protect the entry: the lock held by the other
    // instance is what keeps it.
    const QDateTime launch = QDateTime::currentDateTime().addSecs(3600);
    // The purge hands back a future; without the wait the check could run before the purge had
    // decided.
    Qivo::startScratchPurge(mine, m_dir.path(), launch).waitForFinished();
    EXPECT_TRUE(exists(name));

    // Nobody holds the lock in this second folder, so the same purge with the same launch time now
    // goes through.
    Qivo::InstanceLock alone(locks.filePath(QStringLiteral("Alone")));
    Qivo::startScratchPurge(alone, m_dir.path(), launch).waitForFinished();
    EXPECT_FALSE(exists(name));
}
