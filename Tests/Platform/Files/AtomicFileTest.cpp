// SPDX-License-Identifier: GPL-3.0-or-later
// Atomic writes on a scratch folder, with the file size limit standing in
// for a full disk.
#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestFiles.h"

#include <csignal>
#include <sys/resource.h>

using namespace Qivo;
using QivoTest::readFile;
using QivoTest::writeFile;

namespace {

// Lowers the limit on the size of any file this process writes for its life.
class FileSizeLimit
{
public:
    // The limit covers the whole process, so it should be held only around the write under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lowered = m_saved;
        // Only the soft limit is lowered: an unprivileged process could not raise the hard one
        // again in the destructor.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved {};
};

} // namespace

TEST(AtomicFile, AWriteThatDoesNotFitLeavesTheOldFileWhole)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("state.json"));
    const QByteArray old(100, 'a');
    writeFile(path, old);
    QString error;
    {
        // 200 bytes cannot fit in 16. The block lifts the limit before the same write is expected
        // to succeed below.
        FileSizeLimit limit(16);
        EXPECT_FALSE(writeFileAtomically(path, QByteArray(200, 'b'), &error));
    }
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(path), old) << "never a truncated file in the old one's place";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { QStringLiteral("state.json") });

    EXPECT_TRUE(writeFileAtomically(path, QByteArray(200, 'b')));
    EXPECT_EQ(readFile(path), QByteArray(200, 'b'));
    EXPECT_FALSE(writeFileAtomically(folder.filePath(QStringLiteral("missing/state.json")), "x"));
}

TEST(AtomicFile, AnUnreadableFileIsCopiedAsideUnderAFreeName)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("state.json"));
    writeFile(path, "{broken");
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 5, 7, 300), QTimeZone::utc());
    // The name takes the time to the second, so 09:05:07.300 becomes 090507. The second copy finds
    // that name taken and gets -1.
    EXPECT_EQ(copyAside(path, now), path + QStringLiteral(".unreadable-20260301T090507Z"));
    EXPECT_EQ(copyAside(path, now), path + QStringLiteral(".unreadable-20260301T090507Z-1"));
    EXPECT_EQ(readFile(path + QStringLiteral(".unreadable-20260301T090507Z-1")), QByteArray("{broken"));
    EXPECT_EQ(readFile(path), QByteArray("{broken")) << "the original stays";
    // With no file to copy there is no name to return.
    EXPECT_EQ(copyAside(folder.filePath(QStringLiteral("none")), now), std::nullopt);
}
