// SPDX-License-Identifier: GPL-3.0-or-later
// Folders and text files of the exports: numbered names, nothing existing
// touched, partial output removed when a write fails.

#include "Backup/Archive/ExportFiles.h"

#include "ContentsTestValues.h"
#include "SmallDisk.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::folderEntries;
using QivoTest::modifiedOf;
using QivoTest::readFile;
using QivoTest::utc;

namespace {

// Runs the export functions against real temporary folders and then checks what is on disk: which
// names were taken, which bytes and dates the files hold, and that older entries survived. Most
// tests seed a folder with put, call makeUniqueFolder, writeTextFile, writeRecordFile or
// writeTextFiles, and read the returned path back. Failures and races are injected through
// ExportFileSystem, whose write hook stands in for the system call and whose beforeCreate hook
// runs just ahead of a create. The last test needs no hook, as it fills a small real disk.
void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // NewOnly fails if the path already exists, so a test can't overwrite its own setup unnoticed.
    // A failed ASSERT_TRUE returns from put alone; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::NewOnly));
    file.write(bytes);
}

// Writes up to `allowed` bytes in all, then fails with `error` as a full disk
// (or a failing one) does.
ExportFileSystem failingAfter(std::shared_ptr<size_t> allowed, int error)
{
    ExportFileSystem fs;
    // The budget sits behind a shared_ptr, so it is one running total across calls and across
    // copies of the hook, not a fresh allowance for each file.
    fs.write = [allowed, error](int fd, const char *data, size_t size) -> ssize_t {
        // Tested before writing, so the call that uses up the budget still succeeds as a short
        // write and the next one fails. With 5000 allowed and 20000 bytes asked for, the first
        // call returns 5000 and the second returns -1.
        if (*allowed == 0) {
            errno = error;
            return -1;
        }
        const size_t now = std::min(size, *allowed);
        *allowed -= now;
        return ::write(fd, data, now);
    };
    return fs;
}

} // namespace

// Each case runs for a folder and for a text file, with the same expected name: both follow one
// numbering rule, and a folder name with a dot is split like a file name.
TEST(BackupContentsExportFiles, TakenNamesAreNumberedBeforeTheExtension)
{
    struct Case
    {
        const char *name;
        QStringList taken;
        QString requested;
        QString expected;
    };
    // Numbering starts at 2 and takes the lowest free number, so "Photos" and "Photos 3" lead to
    // "Photos 2". The number goes before the last dot: "a.tar.gz" splits into "a.tar" and ".gz",
    // and "Mr. Smith" into "Mr" and ". Smith".
    const QList<Case> cases {
        { "free name", {}, QStringLiteral("Photos"), QStringLiteral("Photos") },
        { "folder name", { QStringLiteral("Photos") }, QStringLiteral("Photos"), QStringLiteral("Photos 2") },
        { "third", { QStringLiteral("Photos"), QStringLiteral("Photos 2") }, QStringLiteral("Photos"),
            QStringLiteral("Photos 3") },
        { "a gap is filled", { QStringLiteral("Photos"), QStringLiteral("Photos 3") }, QStringLiteral("Photos"),
            QStringLiteral("Photos 2") },
        { "extension", { QStringLiteral("Notes.txt") }, QStringLiteral("Notes.txt"), QStringLiteral("Notes 2.txt") },
        { "last dot", { QStringLiteral("a.tar.gz") }, QStringLiteral("a.tar.gz"), QStringLiteral("a.tar 2.gz") },
        { "title with a dot", { QStringLiteral("Mr. Smith") }, QStringLiteral("Mr. Smith"),
            QStringLiteral("Mr 2. Smith") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool asFolder : { true, false }) {
            // A new folder for each pass; otherwise the folder made in the first pass would occupy
            // the name the file pass expects.
            QTemporaryDir parent;
            for (const QString &taken : c.taken)
                put(parent.filePath(taken), "taken");
            const std::optional<QString> made = asFolder
                ? makeUniqueFolder(c.requested, parent.path())
                : writeTextFile(QStringLiteral("x"), c.requested, parent.path());
            ASSERT_TRUE(made);
            EXPECT_EQ(*made, parent.filePath(c.expected));
            EXPECT_EQ(QFileInfo(*made).isDir(), asFolder);
            // The taken names are plain files in both passes, so this also shows that a file
            // blocks a folder of the same name and keeps its content.
            for (const QString &taken : c.taken)
                EXPECT_EQ(readFile(parent.filePath(taken)), "taken");
        }
    }
}

TEST(BackupContentsExportFiles, NothingThatExistsIsOpenedOrFollowed)
{
    QTemporaryDir parent;
    QTemporaryDir elsewhere;
    put(parent.filePath(QStringLiteral("file.txt")), "old");
    ASSERT_TRUE(QDir(parent.path()).mkdir(QStringLiteral("folder.txt")));
    // A link to a file that does not exist yet: following it would create
    // a file outside the destination.
    const QString outside = elsewhere.filePath(QStringLiteral("planted"));
    // Qt's exists checks follow links and report a dangling one as absent. A name search relying
    // on them alone would take "link.txt" for free, so this case needs a create that refuses the
    // link itself.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                  QFile::encodeName(parent.filePath(QStringLiteral("link.txt"))).constData()),
        0);

    for (const char *name : { "file.txt", "folder.txt", "link.txt" }) {
        SCOPED_TRACE(name);
        const std::optional<QString> written
            = writeTextFile(QStringLiteral("new"), QString::fromLatin1(name), parent.path());
        ASSERT_TRUE(written);
        // Each name has exactly one dot, so the replacement gives the expected numbered name:
        // "file.txt" becomes "file 2.txt".
        EXPECT_EQ(QFileInfo(*written).fileName(), QString::fromLatin1(name).replace(u'.', QStringLiteral(" 2.")));
        EXPECT_EQ(readFile(*written), "new");
    }
    EXPECT_EQ(readFile(parent.filePath(QStringLiteral("file.txt"))), "old");
    EXPECT_TRUE(QFileInfo(parent.filePath(QStringLiteral("folder.txt"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(outside));
    // The folder path gets the same dangling link. Only the missing outside target matters here,
    // as "link 2.txt" is already taken by the loop above.
    ASSERT_TRUE(makeUniqueFolder(QStringLiteral("link.txt"), parent.path()));
    EXPECT_FALSE(QFileInfo::exists(outside));
}

TEST(BackupContentsExportFiles, AFileMadeBeforeTheCreateIsLeftAloneAndTheNextNameTaken)
{
    QTemporaryDir parent;
    ExportFileSystem fs;
    QStringList seen;
    // Someone else creates each first candidate just before our create.
    fs.beforeCreate = [&seen](const QString &path) {
        seen.append(QFileInfo(path).fileName());
        // Only unnumbered candidates are occupied. The hook leaves "a 2.txt" and "Notes 2" alone,
        // so the second attempt can succeed and the search ends.
        if (!path.contains(QStringLiteral(" 2"))) {
            QFile file(path);
            // NewOnly also proves the order: it would fail if the export had created the file
            // before calling the hook.
            ASSERT_TRUE(file.open(QIODevice::NewOnly));
            file.write("theirs");
        }
    };
    const std::optional<QString> written
        = writeTextFile(QStringLiteral("ours"), QStringLiteral("a.txt"), parent.path(), fs);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, parent.filePath(QStringLiteral("a 2.txt")));
    EXPECT_EQ(readFile(*written), "ours");
    EXPECT_EQ(readFile(parent.filePath(QStringLiteral("a.txt"))), "theirs");

    const std::optional<QString> folder = makeUniqueFolder(QStringLiteral("Notes"), parent.path(), fs);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, parent.filePath(QStringLiteral("Notes 2")));
    EXPECT_EQ(readFile(parent.filePath(QStringLiteral("Notes"))), "theirs");
    // The list spans both calls, as they share the hook. It shows one hook call per candidate, and
    // that a lost race moves on to the next number instead of retrying the same name.
    EXPECT_EQ(seen,
        (QStringList {
            QStringLiteral("a.txt"), QStringLiteral("a 2.txt"), QStringLiteral("Notes"), QStringLiteral("Notes 2") }));
}

TEST(BackupContentsExportFiles, NamesThatLeaveTheFolderAndMissingFoldersMakeNothing)
{
    QTemporaryDir parent;
    // QStringLiteral keeps the embedded NUL, so the last name is five characters long. Passed on
    // as a C string it would end at the NUL and create "nul", a name nobody asked for.
    for (const QString &name : { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
             QStringLiteral("../escape"), QStringLiteral("nul\0x") }) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(writeTextFile(QStringLiteral("x"), name, parent.path()));
        EXPECT_FALSE(makeUniqueFolder(name, parent.path()));
    }
    EXPECT_TRUE(folderEntries(parent.path()).isEmpty());
    // A missing destination is an error and is not created on the way, which the second check for
    // an empty parent confirms.
    EXPECT_FALSE(writeTextFile(QStringLiteral("x"), QStringLiteral("a.txt"), parent.filePath(QStringLiteral("gone"))));
    EXPECT_FALSE(makeUniqueFolder(QStringLiteral("a"), parent.filePath(QStringLiteral("gone"))));
    EXPECT_TRUE(folderEntries(parent.path()).isEmpty());
}

TEST(BackupContentsExportFiles, AFailedWriteRemovesItsPartialFileAndIsNoSuccess)
{
    struct Case
    {
        const char *name;
        size_t allowed;
        int error;
    };
    // With 0 bytes allowed the first write already fails, so an empty file has to be removed as
    // well. The 20000 ASCII characters below are 20000 bytes in UTF-8, more than any allowance
    // here.
    const QList<Case> cases {
        { "disk full at once", 0, ENOSPC },
        { "disk full part-way", 5000, ENOSPC },
        { "i/o error part-way", 100, EIO },
        { "quota", 10, EDQUOT },
    };
    const QString text(20000, u'x');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir parent;
        put(parent.filePath(QStringLiteral("kept.txt")), "kept");
        const ExportFileSystem fs = failingAfter(std::make_shared<size_t>(c.allowed), c.error);
        EXPECT_FALSE(writeTextFile(text, QStringLiteral("big.txt"), parent.path(), fs));
        EXPECT_EQ(folderEntries(parent.path()), QStringList { QStringLiteral("kept.txt") });
        Record record;
        // The record asks for a name that is taken, so its partial file would carry a numbered
        // name. Cleanup has to remove that one and leave "kept.txt" alone. The budget is spent by
        // now, so the first write of this call fails.
        record.fileName = QStringLiteral("kept.txt");
        record.fileText = text;
        EXPECT_FALSE(writeRecordFile(record, parent.path(), fs));
        EXPECT_EQ(folderEntries(parent.path()), QStringList { QStringLiteral("kept.txt") });
        EXPECT_EQ(readFile(parent.filePath(QStringLiteral("kept.txt"))), "kept");
    }
}

TEST(BackupContentsExportFiles, WritesShortWritesToTheEndAsUtf8WithoutByteOrderMark)
{
    QTemporaryDir parent;
    ExportFileSystem fs;
    // Three bytes per call cut characters apart: the first call ends after "Gr" and the first byte
    // of "ü". The writer has to continue at the byte offset reached, not at a character.
    fs.write = [](int fd, const char *data, size_t size) { return ::write(fd, data, std::min<size_t>(size, 3)); };
    const QString text = QStringLiteral("Grüße 😀\r\n");
    const std::optional<QString> written = writeTextFile(text, QStringLiteral("a.txt"), parent.path(), fs);
    ASSERT_TRUE(written);
    EXPECT_EQ(readFile(*written), text.toUtf8());
    EXPECT_FALSE(readFile(*written).startsWith("\xEF\xBB\xBF"));
}

TEST(BackupContentsExportFiles, RecordFilesCarryTheRecordsDate)
{
    QTemporaryDir parent;
    Record record;
    record.fileName = QStringLiteral("Anna.vcf");
    record.fileText = QStringLiteral("card");
    // The second date is half a second before 1970, or -500 ms. As a file time that is second -1
    // plus 500 ms; plain truncation towards zero would give second 0 and a negative fraction.
    for (const QDateTime &date : { utc(2023, 4, 5, 6, 7, 8, 250), utc(1969, 12, 31, 23, 59, 59, 500) }) {
        SCOPED_TRACE(date.toString(Qt::ISODateWithMs).toStdString());
        record.modified = date;
        const std::optional<QString> written = writeRecordFile(record, parent.path());
        ASSERT_TRUE(written);
        EXPECT_EQ(modifiedOf(*written), date);
        EXPECT_EQ(readFile(*written), "card");
    }
    // No date: the file keeps the time it was written.
    record.modified.reset();
    // The minute of slack absorbs small differences between the clock and file times, yet still
    // tells a fresh time from the 2023 and 1969 dates used above.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    const std::optional<QString> undated = writeRecordFile(record, parent.path());
    ASSERT_TRUE(undated);
    // The two dated passes left "Anna.vcf" and "Anna 2.vcf" in the same folder, hence number 3.
    EXPECT_EQ(QFileInfo(*undated).fileName(), QStringLiteral("Anna 3.vcf"));
    EXPECT_GT(modifiedOf(*undated), before);
}

TEST(BackupContentsExportFiles, TextFilesGoIntoANewFolderAndAFailedOneKeepsTheOthers)
{
    QTemporaryDir destination;
    // The repeated "First" forces a numbered file, and " .. " leaves nothing usable as a name, so
    // that entry becomes "Untitled.txt".
    const QList<TextFileEntry> entries {
        { QStringLiteral("First"), QStringLiteral("one"), utc(2022, 1, 2, 3, 4, 5) },
        { QStringLiteral("Second"), QStringLiteral("two"), utc(2022, 2, 2) },
        { QStringLiteral("First"), QStringLiteral("three"), utc(2021, 3, 3) },
        { QStringLiteral(" .. "), QStringLiteral("four"), std::nullopt },
    };
    const std::optional<QString> folder = writeTextFiles(BackupContentKind::Notes, destination.path(), entries);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, destination.filePath(QStringLiteral("Notes")));
    EXPECT_EQ(folderEntries(*folder),
        (QStringList { QStringLiteral("First 2.txt"), QStringLiteral("First.txt"), QStringLiteral("Second.txt"),
            QStringLiteral("Untitled.txt") }));
    EXPECT_EQ(readFile(*folder + QStringLiteral("/First 2.txt")), "three");
    EXPECT_EQ(modifiedOf(*folder + QStringLiteral("/First.txt")), utc(2022, 1, 2, 3, 4, 5));

    // The second file's write fails: the export is no success, the first
    // and third files stay with their dates, the second leaves nothing.
    auto calls = std::make_shared<int>(0);
    ExportFileSystem fs;
    fs.write = [calls](int fd, const char *data, size_t size) -> ssize_t {
        // Counting calls picks out the second file because each of these short texts goes out in
        // one write: "one" is call 1, "two" call 2, "three" call 3.
        if (++*calls == 2) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    };
    EXPECT_FALSE(writeTextFiles(BackupContentKind::Notes, destination.path(), entries.mid(0, 3), fs));
    const QString second = destination.filePath(QStringLiteral("Notes 2"));
    EXPECT_EQ(folderEntries(second), (QStringList { QStringLiteral("First 2.txt"), QStringLiteral("First.txt") }));
    EXPECT_EQ(readFile(second + QStringLiteral("/First 2.txt")), "three");
    EXPECT_EQ(modifiedOf(second + QStringLiteral("/First 2.txt")), utc(2021, 3, 3));

    // No entries: no folder.
    EXPECT_FALSE(writeTextFiles(BackupContentKind::Messages, destination.path(), {}));
    EXPECT_EQ(folderEntries(destination.path()), (QStringList { QStringLiteral("Notes"), QStringLiteral("Notes 2") }));
}

// A real full disk: a 64 KiB tmpfs.
TEST(BackupContentsExportFiles, AFullDiskLeavesNoPartialFile)
{
    QTemporaryDir parent;
    const QString folder = parent.path();
    // 1 MiB of one-byte characters, sixteen times the size of the disk.
    const QString big(1 << 20, u'x');
    const QList<TextFileEntry> entries {
        { QStringLiteral("a"), QStringLiteral("small"), std::nullopt },
        { QStringLiteral("b"), big, std::nullopt },
        { QStringLiteral("c"), QStringLiteral("small"), std::nullopt },
    };
    const QString notesFolder = folder + u'/' + title(BackupContentKind::Notes);
    // The callback reports through its return code, a different number for each step, which comes
    // back as the status checked below.
    const int status = QivoTest::inSmallDisk(folder, "64k", [&] {
        if (writeTextFile(big, QStringLiteral("big.txt"), folder))
            return 10;
        if (!folderEntries(folder).isEmpty())
            return 11;
        if (writeTextFiles(BackupContentKind::Notes, folder, entries))
            return 12;
        // "c.txt" can only be written if the space taken by the partial "b.txt" was released
        // first, so its presence checks the cleanup as well as the carrying on.
        if (folderEntries(notesFolder) != QStringList { QStringLiteral("a.txt"), QStringLiteral("c.txt") })
            return 13;
        return 0;
    });
    if (status == QivoTest::smallDiskUnavailable)
        GTEST_SKIP() << "no private tmpfs can be mounted here; the injected full-disk cases still run";
    // 10: a write to the full disk reported success; 11: it left its partial
    // file; 12: the notes export reported success; 13: the files around the
    // failed one are not both there.
    EXPECT_EQ(status, 0);
}
