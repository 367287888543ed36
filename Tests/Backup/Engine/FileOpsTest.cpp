// SPDX-License-Identifier: GPL-3.0-or-later
// The guard on phone-supplied paths, on a real temporary folder: the names
// it refuses, the phone folders a run allows, and the walks it opens.
#include "FileOpsFixture.h"

using namespace QivoTest;

namespace {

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

} // namespace
