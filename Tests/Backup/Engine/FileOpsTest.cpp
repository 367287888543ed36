// The guard on phone-supplied paths and the local file operations the
// engine's request handlers build on, on a real temporary folder.
#include "Backup/Engine/engine_internal.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QivoTest;

namespace {

struct FreeDeleter
{
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

mode_t umaskValue()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QString::fromUtf8(name));
    return result;
}

std::string str(const QString &text)
{
    return text.toStdString();
}

class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The guard answers with resolved paths; compare against the same.
        root = QFileInfo(dir.path()).canonicalFilePath();
    }

    QString path(const char *relative) const { return root + QLatin1Char('/') + QString::fromUtf8(relative); }

    void makeFolder(const char *relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    void makeLink(const QString &target, const char *relative)
    {
        ASSERT_EQ(::symlink(str(target).c_str(), str(path(relative)).c_str()), 0);
    }

    QTemporaryDir dir;
    QString root;
};

// ---- engine_safe_backup_path ----

struct GuardCase
{
    const char *name;
    int error; // 0: accepted
    const char *expected; // relative to the root when accepted
};

void PrintTo(const GuardCase &c, std::ostream *out)
{
    *out << '"' << c.name << "\" -> " << (c.error ? std::strerror(c.error) : c.expected);
}

class SafeBackupPathTest : public FileOpsTest, public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(SafeBackupPathTest, RefusesEveryWayOutAndAcceptsNamesInside)
{
    makeFolder("UDID/folder");
    writeFile(path("UDID/file"), "data");
    makeLink(path("UDID/folder"), "UDID/folderlink");
    makeLink(path("UDID/file"), "UDID/filelink");
    makeLink(QStringLiteral("/tmp"), "UDID/outside");

    const GuardCase &c = GetParam();
    errno = 0;
    CString result(engine_safe_backup_path(str(root).c_str(), c.name));
    if (c.error != 0) {
        EXPECT_EQ(result, nullptr) << result.get();
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    } else {
        ASSERT_NE(result, nullptr) << std::strerror(errno);
        EXPECT_EQ(std::string(result.get()), str(path(c.expected)));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SafeBackupPathTest,
    ::testing::Values(GuardCase { "/etc/passwd", EINVAL, nullptr }, GuardCase { "", EINVAL, nullptr },
        GuardCase { "a/../b", EINVAL, nullptr }, GuardCase { "..", EINVAL, nullptr },
        GuardCase { "UDID/..", EINVAL, nullptr }, GuardCase { "./a", EINVAL, nullptr },
        GuardCase { "UDID/./file", EINVAL, nullptr }, GuardCase { "a//b", EINVAL, nullptr },
        GuardCase { "a\\b", EINVAL, nullptr }, GuardCase { "..\\..\\etc", EINVAL, nullptr },
        // A link on the way or at the end, even one that stays inside.
        GuardCase { "UDID/folderlink/x", ELOOP, nullptr }, GuardCase { "UDID/filelink", ELOOP, nullptr },
        GuardCase { "UDID/outside/x", ELOOP, nullptr },
        // A request may create the folders that are missing.
        GuardCase { "UDID/new/deeper/file", 0, "UDID/new/deeper/file" }, GuardCase { "missing", 0, "missing" },
        GuardCase { "UDID/file/x", ENOTDIR, nullptr }, GuardCase { "UDID/file", 0, "UDID/file" },
        GuardCase { "UDID/folder", 0, "UDID/folder" }, GuardCase { "UDID/", 0, "UDID" },
        GuardCase { "UDID/folder/", 0, "UDID/folder" }, GuardCase { "UDID/file/", ENOTDIR, nullptr }));

TEST_F(FileOpsTest, GuardResolvesTheRootAndRefusesMissingArguments)
{
    makeFolder("real/UDID");
    makeLink(path("real"), "alias");
    CString result(engine_safe_backup_path(str(path("alias")).c_str(), "UDID/x"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result.get()), str(path("real/UDID/x")));

    errno = 0;
    EXPECT_EQ(engine_safe_backup_path(nullptr, "UDID"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(engine_safe_backup_path(str(root).c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(engine_safe_backup_path(str(path("no-such-root")).c_str(), "UDID"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// ---- engine_phone_backup_path ----

class PhoneBackupPathTest : public FileOpsTest
{
protected:
    void SetUp() override
    {
        FileOpsTest::SetUp();
        savedTarget = engine_target_udid;
        savedSource = engine_source_udid;
    }
    void TearDown() override
    {
        engine_target_udid = savedTarget;
        engine_source_udid = savedSource;
    }

    // The relative result, or the errno.
    std::optional<std::string> resolve(const char *name, int *error)
    {
        errno = 0;
        CString result(engine_phone_backup_path(str(root).c_str(), name));
        *error = result ? 0 : errno;
        if (!result)
            return std::nullopt;
        return std::string(result.get()).substr(str(root).size() + 1);
    }

    const char *savedTarget = nullptr;
    const char *savedSource = nullptr;
};

TEST_F(PhoneBackupPathTest, FirstComponentMustBeOneOfTheRunsPhoneFolders)
{
    engine_target_udid = "TARGET";
    engine_source_udid = "SOURCE";
    struct
    {
        const char *name;
        int error;
    } cases[] = {
        { "TARGET", 0 },
        { "TARGET/Manifest.db", 0 },
        { "SOURCE/Info.plist", 0 },
        { "_unback_/file", 0 },
        { "OTHER/file", EINVAL },
        { "TARGETX/file", EINVAL },
        { "TARGE", EINVAL },
        { "target/file", EINVAL },
        { "Info.plist", EINVAL },
        { "TARGET/../SOURCE", EINVAL }, // the guard still applies
        { "/TARGET/file", EINVAL },
    };
    for (const auto &c : cases) {
        int error = -1;
        auto result = resolve(c.name, &error);
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error == 0) {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(*result, c.name);
        }
    }
}

TEST_F(PhoneBackupPathTest, AnUnsetUdidAllowsNothing)
{
    engine_target_udid = "TARGET";
    engine_source_udid = nullptr;
    int error = 0;
    EXPECT_FALSE(resolve("SOURCE/file", &error).has_value());
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(resolve("TARGET/file", &error).has_value());

    engine_target_udid = nullptr;
    EXPECT_FALSE(resolve("TARGET/file", &error).has_value());
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(resolve("_unback_", &error).has_value());

    engine_target_udid = ""; // an empty UDID never matches an empty first component
    EXPECT_FALSE(resolve("/x", &error).has_value());
}

TEST_F(PhoneBackupPathTest, LinkInsideAnAllowedFolderIsStillRefused)
{
    engine_target_udid = "TARGET";
    engine_source_udid = "TARGET";
    makeFolder("TARGET");
    makeLink(QStringLiteral("/tmp"), "TARGET/escape");
    int error = 0;
    EXPECT_FALSE(resolve("TARGET/escape/x", &error).has_value());
    EXPECT_EQ(error, ELOOP);
}

// ---- engine_mkdir_with_parents ----

TEST_F(FileOpsTest, MkdirWithParentsCreatesTheChainAndAcceptsAnExistingFolder)
{
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/c")).c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/c")).c_str()), 0);
    EXPECT_EQ(engine_mkdir_with_parents(str(path("a/b/d/")).c_str()), 0);
    EXPECT_TRUE(QFileInfo(path("a/b/d")).isDir());
}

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
    writeFile(path("keep/precious"), "outside");
    writeFile(path("tree/a/b/c/deep"), "1");
    writeFile(path("tree/a/file"), "2");
    writeFile(path("tree/.hidden"), "3");
    makeFolder("tree/empty");
    makeLink(path("keep"), "tree/a/link-to-folder");
    makeLink(path("keep/precious"), "tree/link-to-file");

    EXPECT_EQ(engine_remove_tree(str(path("tree")).c_str()), 0);
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(readFile(path("keep/precious")), "outside");
    EXPECT_EQ(engine_remove_tree(str(path("tree")).c_str()), ENOENT);
}

TEST_F(FileOpsTest, RemoveFileReportsTheErrno)
{
    writeFile(path("file"), "x");
    EXPECT_EQ(engine_remove_file(str(path("file")).c_str()), 0);
    EXPECT_FALSE(QFileInfo::exists(path("file")));
    EXPECT_EQ(engine_remove_file(str(path("file")).c_str()), ENOENT);
}

// ---- engine_copy_tree ----

TEST_F(FileOpsTest, CopyTreeCopiesFoldersAndFiles)
{
    const QByteArray big = patternBytes(700 * 1024 + 17);
    writeFile(path("src/big"), big);
    writeFile(path("src/sub/small"), "small");
    writeFile(path("src/sub/empty-file"), "");
    makeFolder("src/sub/empty-folder");
    writeFile(path("dst/existing"), "stays");

    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("dst")).c_str()), 0);
    EXPECT_EQ(readFile(path("dst/big")), big);
    EXPECT_EQ(readFile(path("dst/sub/small")), "small");
    EXPECT_TRUE(QFileInfo(path("dst/sub/empty-file")).isFile());
    EXPECT_TRUE(QFileInfo(path("dst/sub/empty-folder")).isDir());
    EXPECT_EQ(readFile(path("dst/existing")), "stays");
    EXPECT_EQ(folderEntries(path("dst/sub")), names({ "empty-file", "empty-folder", "small" }));
}

TEST_F(FileOpsTest, CopyTreeIntoItselfOrItsOwnSubfolderCopiesNothing)
{
    writeFile(path("src/file"), "x");
    makeFolder("src/sub");
    const QStringList before = folderEntries(path("src"));

    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("src")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("src/sub")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("src/sub/new")).c_str()), EINVAL);
    EXPECT_EQ(folderEntries(path("src")), before);
    EXPECT_TRUE(folderEntries(path("src/sub")).isEmpty());
}

TEST_F(FileOpsTest, CopyTreeRefusesBadSourcesAndDestinations)
{
    writeFile(path("file"), "x");
    writeFile(path("src/a"), "a");
    EXPECT_EQ(engine_copy_tree(str(path("file")).c_str(), str(path("dst")).c_str()), ENOTDIR);
    EXPECT_EQ(engine_copy_tree(str(path("missing")).c_str(), str(path("dst")).c_str()), ENOENT);
    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("file")).c_str()), ENOTDIR);
    EXPECT_EQ(readFile(path("file")), "x");

    // A link inside the tree is neither followed nor copied: the guard on the
    // child's path refuses it.
    makeLink(QStringLiteral("/tmp"), "src/link");
    EXPECT_EQ(engine_copy_tree(str(path("src")).c_str(), str(path("dst2")).c_str()), ELOOP);
    EXPECT_FALSE(QFileInfo::exists(path("dst2/link")));
}

// ---- engine_copy_file ----

TEST_F(FileOpsTest, CopyFileCopiesLargeFilesWhole)
{
    const QByteArray data = patternBytes(3 * 256 * 1024 + 12345);
    writeFile(path("source"), data);
    writeFile(path("old"), "an older and longer destination text");
    EXPECT_EQ(engine_copy_file(str(path("source")).c_str(), str(path("new")).c_str()), 0);
    EXPECT_EQ(engine_copy_file(str(path("source")).c_str(), str(path("old")).c_str()), 0);
    EXPECT_EQ(readFile(path("new")), data);
    EXPECT_EQ(readFile(path("old")), data);
    EXPECT_EQ(folderEntries(root), names({ "new", "old", "source" })); // no temporary left
}

TEST_F(FileOpsTest, CopyFileOntoItselfFailsAndLeavesTheFile)
{
    writeFile(path("file"), "original");
    ASSERT_EQ(::link(str(path("file")).c_str(), str(path("hardlink")).c_str()), 0);
    EXPECT_EQ(engine_copy_file(str(path("file")).c_str(), str(path("file")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_file(str(path("file")).c_str(), str(path("hardlink")).c_str()), EINVAL);
    EXPECT_EQ(readFile(path("file")), "original");
    EXPECT_EQ(folderEntries(root), names({ "file", "hardlink" }));
}

TEST_F(FileOpsTest, CopyFileReplacesAHardLinkedDestinationInsteadOfWritingThroughIt)
{
    // The destination shares its data with an earlier backup's file.
    writeFile(path("earlier/file"), "earlier backup");
    makeFolder("current");
    ASSERT_EQ(::link(str(path("earlier/file")).c_str(), str(path("current/file")).c_str()), 0);
    writeFile(path("source"), "new content");

    EXPECT_EQ(engine_copy_file(str(path("source")).c_str(), str(path("current/file")).c_str()), 0);
    EXPECT_EQ(readFile(path("current/file")), "new content");
    EXPECT_EQ(readFile(path("earlier/file")), "earlier backup");
}

TEST_F(FileOpsTest, CopyFileRefusesWhatIsNotARegularFile)
{
    writeFile(path("file"), "x");
    makeFolder("folder");
    makeLink(path("file"), "link");
    EXPECT_EQ(engine_copy_file(str(path("link")).c_str(), str(path("copy")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_file(str(path("folder")).c_str(), str(path("copy")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_file(str(path("missing")).c_str(), str(path("copy")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_file(str(path("file")).c_str(), str(path("folder")).c_str()), EINVAL);
    EXPECT_EQ(engine_copy_file(str(path("file")).c_str(), str(path("link")).c_str()), EINVAL);
    EXPECT_FALSE(QFileInfo::exists(path("copy")));
    EXPECT_EQ(engine_copy_file(str(path("file")).c_str(), str(path("no-folder/copy")).c_str()), ENOENT);
}

// A file size limit makes the copy's writes fail part-way, as a full disk would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    struct rlimit previous
    {
    };
    void (*previousHandler)(int) = nullptr;
};

TEST_F(FileOpsTest, CopyFileThatFailsLeavesNoTemporaryAndTheOldDestination)
{
    writeFile(path("source"), patternBytes(600 * 1024));
    writeFile(path("destination"), "previous version");
    int error = 0;
    {
        FileSizeLimit limit(64 * 1024);
        error = engine_copy_file(str(path("source")).c_str(), str(path("destination")).c_str());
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
    int a = engine_open_temporary_beside(target.c_str(), &first);
    int b = engine_open_temporary_beside(target.c_str(), &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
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
        EXPECT_EQ(status.st_mode & 0777, 0600u & ~umaskValue()) << "a backup's files are the owner's alone";
    }
    EXPECT_FALSE(QFileInfo::exists(path("folder/Manifest.db")));

    char *none = nullptr;
    errno = 0;
    EXPECT_EQ(engine_open_temporary_beside(str(path("missing/file")).c_str(), &none), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(none, nullptr);
}

// ---- device error codes ----

TEST(DeviceErrorFromErrno, MapsBySymbolicName)
{
    const struct
    {
        int error;
        int code;
    } cases[] = {
        { ENOENT, -6 },
        { EIO, -11 },
        { EEXIST, -7 },
        { ENOTDIR, -8 },
        { EISDIR, -9 },
        { ENOSPC, -15 },
        { ELOOP, -10 },
        { EACCES, -1 },
        { ENOMEM, -1 },
        { EINVAL, -1 },
        { ECANCELED, -1 },
        { EFBIG, -1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(engine_device_error_from_errno(c.error), c.code) << std::strerror(c.error);
}

} // namespace
