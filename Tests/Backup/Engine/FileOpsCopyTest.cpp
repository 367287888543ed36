// SPDX-License-Identifier: GPL-3.0-or-later
// Making, removing and copying local files and folders, and the temporary
// files a write goes through, on a real temporary folder.
#include "FileOpsFixture.h"

using namespace QivoTest;

namespace {

// ---- engine_mkdir_with_parents ----

TEST_F(FileOpsTest, MkdirWithParentsCreatesTheChainAndAcceptsAnExistingFolder)
{
    // A failed call streams the errno text, so the failure message tells why the folder could not
    // be made.
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/c")).c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/c")).c_str()), 0);
    // A trailing slash is accepted and names the same folder as the path without it.
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/d/")).c_str()), 0);
    EXPECT_TRUE(QFileInfo(path("a/b/d")).isDir());
}

// A file gives the same error whether it is the last component or lies on the way to it, and its
// content must survive both tries. errno is cleared before each call so that a value left by an
// earlier one can't satisfy the check.
TEST_F(FileOpsTest, MkdirWithParentsOverAFileFailsWithNotADirectory)
{
    writeFile(path("file"), "keep");
    errno = 0;
    EXPECT_EQ(engine_mkdir_with_parents(str(path("file")).c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(engine_mkdir_with_parents(str(path("file/below")).c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(readFile(path("file")), "keep");
}

// The link leads to a real folder, so a check that follows links would take it for an existing
// folder and return 0. ENOTDIR shows that the link itself is judged.
TEST_F(FileOpsTest, MkdirWithParentsRefusesALinkToAFolder)
{
    makeFolder("real");
    makeLink(path("real"), "link");
    errno = 0;
    EXPECT_EQ(engine_mkdir_with_parents(str(path("link")).c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

// ---- engine_remove_tree and engine_remove_file ----

TEST_F(FileOpsTest, RemoveTreeRemovesEverythingButDoesNotFollowLinks)
{
    // The folder both links point to lies outside the tree, so its file can survive only if the
    // links are removed as links and not entered.
    writeFile(path("keep/precious"), "outside");
    writeFile(path("tree/a/b/c/deep"), "1");
    writeFile(path("tree/a/file"), "2");
    writeFile(path("tree/.hidden"), "3");
    makeFolder("tree/empty");
    makeLink(path("keep"), "tree/a/link-to-folder");
    makeLink(path("keep/precious"), "tree/link-to-file");

    EXPECT_EQ(errorOf(engine_remove_tree(str(path("tree")).c_str())), 0);
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(readFile(path("keep/precious")), "outside");
    // Removing a tree that is already gone reports ENOENT, so a caller that accepts a missing tree
    // has to allow for that error.
    EXPECT_EQ(errorOf(engine_remove_tree(str(path("tree")).c_str())), ENOENT);
}

TEST_F(FileOpsTest, RemoveFileReportsTheErrno)
{
    writeFile(path("file"), "x");
    EXPECT_EQ(errorOf(engine_remove_file(str(path("file")).c_str())), 0);
    EXPECT_FALSE(QFileInfo::exists(path("file")));
    EXPECT_EQ(errorOf(engine_remove_file(str(path("file")).c_str())), ENOENT);
}

// ---- engine_copy_backup_item: the phone's copy request ----

TEST_F(FileOpsTest, CopyItemCopiesFoldersAndFiles)
{
    // That is 716,817 bytes. The odd length leaves a partial last block for any even buffer size,
    // so a copy that drops or pads its tail is noticed.
    const QByteArray big = patternBytes(700 * 1024 + 17);
    writeFile(path("src/big"), big);
    writeFile(path("src/sub/small"), "small");
    writeFile(path("src/sub/empty-file"), "");
    makeFolder("src/sub/empty-folder");
    writeFile(path("dst/existing"), "stays");

    // The destination already exists: the copy merges into it, and a file the source doesn't have
    // stays as it was.
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src", "dst")), 0);
    EXPECT_EQ(readFile(path("dst/big")), big);
    EXPECT_EQ(readFile(path("dst/sub/small")), "small");
    EXPECT_TRUE(QFileInfo(path("dst/sub/empty-file")).isFile());
    EXPECT_TRUE(QFileInfo(path("dst/sub/empty-folder")).isDir());
    EXPECT_EQ(readFile(path("dst/existing")), "stays");
    EXPECT_EQ(folderEntries(path("dst/sub")), names({ "empty-file", "empty-folder", "small" }));

    // A folder's copy makes the folders above it; a file's does not.
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src/sub", "deep/er/sub")), 0);
    EXPECT_EQ(readFile(path("deep/er/sub/small")), "small");
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src/big", "no-folder/copy")), ENOENT);
}

// The destinations are the folder itself, the same with a trailing slash, an existing subfolder
// and one not made yet. The last must be refused before anything is created, or the copy would add
// a folder to the tree it is reading.
TEST_F(FileOpsTest, CopyItemIntoItselfOrItsOwnSubfolderCopiesNothing)
{
    writeFile(path("src/file"), "x");
    makeFolder("src/sub");
    const QStringList before = folderEntries(path("src"));

    for (const char *destination : { "src", "src/", "src/sub", "src/sub/new" }) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src", destination)), EINVAL);
    }
    EXPECT_EQ(folderEntries(path("src")), before);
    EXPECT_TRUE(folderEntries(path("src/sub")).isEmpty());
}

TEST_F(FileOpsTest, CopyItemRefusesBadSourcesAndDestinations)
{
    writeFile(path("file"), "x");
    writeFile(path("src/a"), "a");
    makeFolder("folder");
    makeLink(path("file"), "link");
    // Capturing starts before the first refusal and lasts to the end of the test, so the text read
    // below holds what the five calls printed.
    CapturedOutput output;
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "missing", "dst")), ENOENT);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src", "file")), ENOTDIR);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "folder")), EINVAL);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "link", "copy")), ELOOP);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "link")), ELOOP);
    EXPECT_EQ(readFile(path("file")), "x");
    EXPECT_FALSE(QFileInfo::exists(path("copy")));
    // One line comes from the link as source and one from the link as destination. The comparison
    // is exact, so the other three refusals must print nothing.
    EXPECT_EQ(output.text(),
        QStringLiteral("ERROR: Refused a symbolic link in the backup path 'link'\n"
                       "ERROR: Refused a symbolic link in the backup path 'link'\n"));

    // A link inside the tree is neither followed nor copied.
    makeLink(QStringLiteral("/tmp"), "src/link");
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src", "dst2")), ELOOP);
    EXPECT_FALSE(QFileInfo::exists(path("dst2/link")));
}

TEST_F(FileOpsTest, CopyItemCopiesLargeFilesWhole)
{
    const QByteArray data = patternBytes(3 * 256 * 1024 + 12345);
    writeFile(path("source"), data);
    writeFile(path("old"), "an older and longer destination text");
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "source", "new")), 0);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "source", "old")), 0);
    EXPECT_EQ(readFile(path("new")), data);
    EXPECT_EQ(readFile(path("old")), data);
    EXPECT_EQ(folderEntries(root), names({ "new", "old", "source" })); // no temporary left
}

// The hard link is a second name for the same file, which comparing the two paths would not
// reveal. Both cases give EINVAL and leave both names in place.
TEST_F(FileOpsTest, CopyItemOntoItselfFailsAndLeavesTheFile)
{
    writeFile(path("file"), "original");
    ASSERT_EQ(::link(str(path("file")).c_str(), str(path("hardlink")).c_str()), 0);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "file")), EINVAL);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "hardlink")), EINVAL);
    EXPECT_EQ(readFile(path("file")), "original");
    EXPECT_EQ(folderEntries(root), names({ "file", "hardlink" }));
}

TEST_F(FileOpsTest, CopyItemReplacesAHardLinkedDestinationInsteadOfWritingThroughIt)
{
    // The destination shares its data with an earlier backup's file.
    writeFile(path("earlier/file"), "earlier backup");
    makeFolder("current");
    // Both names now lead to one inode. Truncating and writing the destination in place would
    // change the earlier backup as well, so the copy has to put a new file under the name.
    ASSERT_EQ(::link(str(path("earlier/file")).c_str(), str(path("current/file")).c_str()), 0);
    writeFile(path("source"), "new content");

    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "source", "current/file")), 0);
    EXPECT_EQ(readFile(path("current/file")), "new content");
    EXPECT_EQ(readFile(path("earlier/file")), "earlier backup");
}

// A file size limit makes the copy's writes fail part-way, as a full disk would.
class FileSizeLimit
{
public:
    // Lowers the limit for the whole process until the object is destroyed, so nothing else should
    // write large files in its scope. SIGXFSZ ends a process by default; with it ignored, the
    // write past the limit fails with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        // The copy keeps the hard limit and lowers just the soft one, since an unprivileged
        // process can't raise a hard limit again.
        struct rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so the process is at no moment under the
        // low limit with the signal's default action.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    struct rlimit previous
    {
    };
    void (*previousHandler)(int) = nullptr;
};

// The source has 600 KiB and the limit is 64 KiB, so the write fails after the copy has begun. The
// old destination can survive this only if the new content is written elsewhere and takes the name
// once complete.
TEST_F(FileOpsTest, CopyItemThatFailsLeavesNoTemporaryAndTheOldDestination)
{
    writeFile(path("source"), patternBytes(600 * 1024));
    writeFile(path("destination"), "previous version");
    // Declared outside the block, so the errno is saved before the limit's destructor makes its
    // own system calls and is checked after the limit is lifted.
    int error = 0;
    {
        FileSizeLimit limit(64 * 1024);
        error = errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "source", "destination"));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile(path("destination")), "previous version");
    EXPECT_EQ(folderEntries(root), names({ "destination", "source" }));
}

// ---- temporary files ----

TEST_F(FileOpsTest, TemporaryFilesAreHiddenUniqueAndBesideTheTarget)
{
    const std::string target = str(path("folder/Manifest.db"));
    makeFolder("folder");
    char *first = nullptr;
    char *second = nullptr;
    // Two temporaries for one target are open at once, as with two writers, and must get different
    // names.
    int a = engine_open_temporary_beside(target.c_str(), &first);
    int b = engine_open_temporary_beside(target.c_str(), &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The names are heap strings the caller owns. The CStrings free them when the test ends, so
    // the raw pointers stay readable until then.
    CString firstName(first);
    CString secondName(second);
    ::close(a);
    ::close(b);
    EXPECT_STRNE(first, second);
    for (const char *name : { first, second }) {
        QFileInfo info(QString::fromUtf8(name));
        EXPECT_EQ(info.absolutePath(), path("folder"));
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral(".Manifest.db."))) << name;
        struct stat status
        {
        };
        ASSERT_EQ(::stat(name, &status), 0);
        // The umask can take bits away from 0600 but not add any: with 022 the mode stays 0600,
        // and group and others have no access under any umask.
        EXPECT_EQ(status.st_mode & 0777, 0600u & ~umaskValue()) << "a backup's files are the owner's alone";
    }
    EXPECT_FALSE(QFileInfo::exists(path("folder/Manifest.db")));

    // On failure the name stays null, so there is nothing for the caller to free.
    char *none = nullptr;
    errno = 0;
    EXPECT_EQ(engine_open_temporary_beside(str(path("missing/file")).c_str(), &none), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(none, nullptr);
}

} // namespace
