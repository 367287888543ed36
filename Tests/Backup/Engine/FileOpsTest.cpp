// The guard on phone-supplied paths and the local file operations the
// engine's request handlers build on, on a real temporary folder.
#include "Backup/Engine/engine_internal.h"

#include "EngineState.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// What a file operation's -1 left in errno; 0 when it succeeded.
static int errorOf(int result)
{
    return result == 0 ? 0 : errno;
}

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
        savedTarget = runState()->target_udid;
        savedSource = runState()->source_udid;
    }
    void TearDown() override
    {
        runState()->target_udid = savedTarget;
        runState()->source_udid = savedSource;
    }

    // The relative result, or the errno.
    std::optional<std::string> resolve(const char *name, int *error)
    {
        errno = 0;
        CString result(engine_phone_backup_path(runState(), str(root).c_str(), name));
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
    runState()->target_udid = "TARGET";
    runState()->source_udid = "SOURCE";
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
    runState()->target_udid = "TARGET";
    runState()->source_udid = nullptr;
    int error = 0;
    EXPECT_FALSE(resolve("SOURCE/file", &error).has_value());
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(resolve("TARGET/file", &error).has_value());

    runState()->target_udid = nullptr;
    EXPECT_FALSE(resolve("TARGET/file", &error).has_value());
    EXPECT_EQ(error, EINVAL);
    EXPECT_TRUE(resolve("_unback_", &error).has_value());

    runState()->target_udid = ""; // an empty UDID never matches an empty first component
    EXPECT_FALSE(resolve("/x", &error).has_value());
}

TEST_F(PhoneBackupPathTest, LinkInsideAnAllowedFolderIsStillRefused)
{
    runState()->target_udid = "TARGET";
    runState()->source_udid = "TARGET";
    makeFolder("TARGET");
    makeLink(QStringLiteral("/tmp"), "TARGET/escape");
    int error = 0;
    EXPECT_FALSE(resolve("TARGET/escape/x", &error).has_value());
    EXPECT_EQ(error, ELOOP);
}

// ---- engine_open_backup_parent_from ----

// The walks of one upload message start at the phone's folder once it is
// open: each lands where a walk from the root does, a link below it is
// refused all the same, and a name in another folder walks from the root.
TEST_F(FileOpsTest, WalksFromThePhoneFolderLandWhereWalksFromTheRootDo)
{
    makeFolder("TARGET/ab");
    makeFolder("TARGET/cd");
    makeFolder("OTHER/ab");
    makeLink(QStringLiteral("/tmp"), "TARGET/escape");
    const std::string top = str(root);
    engine_walk_start start { -1, nullptr };
    struct Case
    {
        const char *name;
        const char *folder; // where the leaf is, relative to the root; null: refused
        int error;
    };
    const Case cases[] = {
        { "TARGET/ab/one", "TARGET/ab", 0 }, // fills the start
        { "TARGET/cd/two", "TARGET/cd", 0 },
        { "TARGET/Status.plist", "TARGET", 0 }, // the leaf in the start's own folder
        { "TARGET/escape/x", nullptr, ELOOP },
        { "TARGET/missing/x", nullptr, ENOENT },
        { "TARGET/../OTHER/ab/x", nullptr, EINVAL },
        { "OTHER/ab/three", "OTHER/ab", 0 }, // from the root, the start kept
        { "TARGET/ab/four", "TARGET/ab", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char *leaf = nullptr;
        errno = 0;
        const int folder = engine_open_backup_parent_from(runState(), &start, top.c_str(), c.name, 0, &leaf);
        const CString kept(leaf);
        if (!c.folder) {
            EXPECT_EQ(folder, -1);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            continue;
        }
        ASSERT_GE(folder, 0) << std::strerror(errno);
        struct stat opened
        {
        };
        struct stat expected
        {
        };
        ASSERT_EQ(::fstat(folder, &opened), 0);
        ASSERT_EQ(::stat(str(path(c.folder)).c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        EXPECT_EQ(QString::fromUtf8(leaf), QString::fromUtf8(std::strrchr(c.name, '/') + 1));
        ::close(folder);
        ASSERT_NE(start.name, nullptr);
        EXPECT_STREQ(start.name, "TARGET");
    }
    engine_walk_start_clear(&start);
    EXPECT_EQ(start.fd, -1);
    EXPECT_EQ(start.name, nullptr);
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

    EXPECT_EQ(errorOf(engine_remove_tree(str(path("tree")).c_str())), 0);
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(readFile(path("keep/precious")), "outside");
    EXPECT_EQ(errorOf(engine_remove_tree(str(path("tree")).c_str())), ENOENT);
}

TEST_F(FileOpsTest, RemoveFileReportsTheErrno)
{
    writeFile(path("file"), "x");
    EXPECT_EQ(errorOf(engine_remove_file(str(path("file")).c_str())), 0);
    EXPECT_FALSE(QFileInfo::exists(path("file")));
    EXPECT_EQ(errorOf(engine_remove_file(str(path("file")).c_str())), ENOENT);
}

// The engine's output as text, for the one line a refused link leaves.
class CapturedOutput
{
public:
    CapturedOutput()
        : m_stream(open_memstream(&m_buffer, &m_size))
    {
        backup_engine_set_output(m_stream);
    }
    ~CapturedOutput()
    {
        backup_engine_set_output(nullptr);
        std::fclose(m_stream);
        std::free(m_buffer);
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    QString text()
    {
        std::fflush(m_stream);
        return QString::fromUtf8(m_buffer, static_cast<qsizetype>(m_size));
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    FILE *m_stream;
};

// ---- engine_copy_backup_item: the phone's copy request ----

TEST_F(FileOpsTest, CopyItemCopiesFoldersAndFiles)
{
    const QByteArray big = patternBytes(700 * 1024 + 17);
    writeFile(path("src/big"), big);
    writeFile(path("src/sub/small"), "small");
    writeFile(path("src/sub/empty-file"), "");
    makeFolder("src/sub/empty-folder");
    writeFile(path("dst/existing"), "stays");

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
    CapturedOutput output;
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "missing", "dst")), ENOENT);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "src", "file")), ENOTDIR);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "folder")), EINVAL);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "link", "copy")), ELOOP);
    EXPECT_EQ(errorOf(engine_copy_backup_item(runState(), str(root).c_str(), "file", "link")), ELOOP);
    EXPECT_EQ(readFile(path("file")), "x");
    EXPECT_FALSE(QFileInfo::exists(path("copy")));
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

TEST_F(FileOpsTest, CopyItemThatFailsLeavesNoTemporaryAndTheOldDestination)
{
    writeFile(path("source"), patternBytes(600 * 1024));
    writeFile(path("destination"), "previous version");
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

// ---- opens walked from the backup's descriptor ----

// Every file below a folder with its contents, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        QFile file(entry);
        files.insert(QDir(folder).relativeFilePath(entry),
            QFileInfo(entry).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<folder>"));
    }
    return files;
}

// Writes through fd, as a request would: 0, or -1 with errno.
int writeThrough(int fd)
{
    if (fd < 0)
        return -1;
    const bool written = ::write(fd, "hostile", 7) == 7;
    return ::close(fd) == 0 && written ? 0 : -1;
}

class WalkedOpenTest : public FileOpsTest
{
protected:
    void SetUp() override
    {
        FileOpsTest::SetUp();
        ASSERT_TRUE(outsideDir.isValid());
        outside = QFileInfo(outsideDir.path()).canonicalFilePath();
        makeTrees(root, outside);
    }

    // A backup with UDID/sub/file, and a folder beside it that must stay as it is.
    static void makeTrees(const QString &backup, const QString &other)
    {
        ASSERT_TRUE(QDir().mkpath(backup + QStringLiteral("/UDID/sub")));
        writeFile(backup + QStringLiteral("/UDID/sub/file"), "inside");
        ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/sub")));
        writeFile(other + QStringLiteral("/sub/file"), "outside");
        writeFile(other + QStringLiteral("/file"), "outside");
    }

    // Replaces backup/relative, a folder or a file, with a link to target.
    static void swapForLink(const QString &backup, const char *relative, const QString &target)
    {
        const QString entry = backup + QLatin1Char('/') + QString::fromUtf8(relative);
        if (QFileInfo(entry).isDir())
            ASSERT_TRUE(QDir(entry).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(entry));
        ASSERT_EQ(::symlink(str(target).c_str(), str(entry).c_str()), 0);
    }

    QTemporaryDir outsideDir;
    QString outside;
};

TEST_F(WalkedOpenTest, ALinkSwappedInAfterTheCheckIsRefusedWhereverItIs)
{
    struct Spot
    {
        const char *what;
        const char *swapped; // the component replaced by a link
        const char *target; // where the link leads, below the outside folder
    };
    const Spot spots[] = {
        { "the phone folder", "UDID", "" },
        { "a folder on the way", "UDID/sub", "/sub" },
        { "the file itself", "UDID/sub/file", "/sub/file" },
    };
    struct Operation
    {
        const char *what;
        int (*run)(const char *root, const char *name); // 0, or -1 with errno
        bool refusedAtTheEnd; // also a link as the last component
    };
    const Operation operations[] = {
        { "read",
            [](const char *root, const char *name) {
                int fd = engine_open_backup_file(runState(), root, name, O_RDONLY | O_NONBLOCK);
                return fd < 0 ? -1 : ::close(fd);
            },
            true },
        { "write",
            [](const char *root, const char *name) {
                return writeThrough(engine_open_backup_file(runState(), root, name, O_WRONLY | O_TRUNC));
            },
            true },
        { "create",
            [](const char *root, const char *name) {
                return writeThrough(engine_open_backup_file(runState(), root, name, O_WRONLY | O_CREAT | O_EXCL));
            },
            true },
        { "upload",
            [](const char *root, const char *name) {
                char *leaf = nullptr;
                int folder = engine_open_backup_parent(runState(), root, name, 0, &leaf);
                if (folder < 0)
                    return -1;
                char *temporary = nullptr;
                int fd = engine_open_temporary_at(folder, leaf, &temporary);
                int result = fd < 0 ? -1 : 0;
                if (fd >= 0) {
                    result = ::write(fd, "hostile", 7) == 7 ? 0 : -1;
                    ::close(fd);
                    result = result == 0 ? ::renameat(folder, temporary, folder, leaf) : -1;
                }
                std::free(temporary);
                std::free(leaf);
                ::close(folder);
                return result;
            },
            false }, // the link itself is replaced by the new file
        { "make folder",
            [](const char *root, const char *name) { return engine_make_backup_folder(runState(), root, name); },
            true },
        { "remove",
            [](const char *root, const char *name) {
                int error = errorOf(engine_remove_backup_item(runState(), root, name));
                errno = error;
                return error == 0 ? 0 : -1;
            },
            false }, // the link itself is removed
        // The phone's copy request, from the name and onto it.
        { "copy from",
            [](const char *root, const char *name) {
                int error = errorOf(engine_copy_backup_item(runState(), root, name, "UDID/copied"));
                errno = error;
                return error == 0 ? 0 : -1;
            },
            true },
        { "copy onto",
            [](const char *root, const char *name) {
                writeFile(QString::fromUtf8(root) + QStringLiteral("/source"), "hostile");
                int error = errorOf(engine_copy_backup_item(runState(), root, "source", name));
                errno = error;
                return error == 0 ? 0 : -1;
            },
            true },
    };
    int serial = 0;
    for (const Spot &spot : spots) {
        for (const Operation &operation : operations) {
            SCOPED_TRACE(std::string(operation.what) + " through a link at " + spot.what);
            // Each case on trees of its own.
            const QString suffix = QStringLiteral("/case%1").arg(++serial);
            const QString backup = root + suffix;
            const QString other = outside + suffix;
            makeTrees(backup, other);
            const auto before = snapshot(other);
            // The name passes the guard while the tree is still real.
            CString checked(engine_safe_backup_path(str(backup).c_str(), "UDID/sub/file"));
            ASSERT_NE(checked, nullptr);
            swapForLink(backup, spot.swapped, other + QString::fromUtf8(spot.target));

            const bool lastComponent = std::strcmp(spot.swapped, "UDID/sub/file") == 0;
            CapturedOutput output;
            errno = 0;
            const int result = operation.run(str(backup).c_str(), "UDID/sub/file");
            const int error = errno;
            EXPECT_EQ(snapshot(other), before) << "nothing outside the backup is touched";
            if (lastComponent && !operation.refusedAtTheEnd) {
                EXPECT_EQ(result, 0) << std::strerror(error);
                EXPECT_FALSE(QFileInfo(backup + QStringLiteral("/UDID/sub/file")).isSymLink());
                EXPECT_EQ(output.text(), QString());
                continue;
            }
            EXPECT_EQ(result, -1);
            EXPECT_EQ(error, ELOOP) << std::strerror(error);
            EXPECT_EQ(
                output.text(), QStringLiteral("ERROR: Refused a symbolic link in the backup path 'UDID/sub/file'\n"));
        }
    }
}

TEST_F(WalkedOpenTest, FollowsTheGuardsRulesOnNames)
{
    struct
    {
        const char *name;
        int error;
        const char *leaf;
    } cases[] = {
        { "UDID/sub/file", 0, "file" },
        { "UDID/sub/", 0, "sub" },
        { "UDID", 0, "UDID" },
        { "UDID//", EINVAL, nullptr },
        { "UDID//sub", EINVAL, nullptr },
        { "UDID/../UDID/sub", EINVAL, nullptr },
        { "UDID/sub/..", EINVAL, nullptr },
        { "UDID/./sub", EINVAL, nullptr },
        { "/UDID", EINVAL, nullptr },
        { "UDID\\sub", EINVAL, nullptr },
        { "", EINVAL, nullptr },
        { "UDID/sub/file/x", ENOTDIR, nullptr },
        { "UDID/missing/x", ENOENT, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char *leaf = nullptr;
        errno = 0;
        int folder = engine_open_backup_parent(runState(), str(root).c_str(), c.name, 0, &leaf);
        CString leafName(leaf);
        if (c.error != 0) {
            EXPECT_EQ(folder, -1);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            EXPECT_EQ(leaf, nullptr);
            continue;
        }
        ASSERT_GE(folder, 0) << std::strerror(errno);
        EXPECT_STREQ(leaf, c.leaf);
        ::close(folder);
    }
}

TEST_F(WalkedOpenTest, MakesMissingFoldersPrivateAndRemovesATreeWithoutFollowingItsLinks)
{
    const mode_t saved = ::umask(022);
    EXPECT_EQ(engine_make_backup_folder(runState(), str(root).c_str(), "UDID/new/deeper/"), 0) << std::strerror(errno);
    EXPECT_EQ(engine_make_backup_folder(runState(), str(root).c_str(), "UDID/new/deeper"), 0)
        << "an existing folder is fine";
    ::umask(saved);
    for (const char *folder : { "UDID/new", "UDID/new/deeper" }) {
        struct stat status
        {
        };
        ASSERT_EQ(::lstat(str(path(folder)).c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    writeFile(path("UDID/sub/file"), "x");
    EXPECT_EQ(engine_make_backup_folder(runState(), str(root).c_str(), "UDID/sub/file"), -1);
    EXPECT_EQ(errno, ENOTDIR);

    makeLink(outside, "UDID/new/deeper/out");
    makeLink(outside + QStringLiteral("/file"), "UDID/new/outfile");
    writeFile(path("UDID/new/deeper/data"), "data");
    const auto before = snapshot(outside);
    EXPECT_EQ(errorOf(engine_remove_backup_item(runState(), str(root).c_str(), "UDID/new")), 0);
    EXPECT_FALSE(QFileInfo::exists(path("UDID/new")));
    EXPECT_TRUE(QFileInfo::exists(path("UDID/sub/file")));
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(errorOf(engine_remove_backup_item(runState(), str(root).c_str(), "UDID/new")), ENOENT);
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
