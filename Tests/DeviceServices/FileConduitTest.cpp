// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/FileConduitDownload.h"
#include "DeviceServices/FileConduitUpload.h"

#include "LocalAfc.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qivo;
using namespace Qivo::FileConduit;
using QivoTest::folderEntries;
using QivoTest::LocalAfc;
using QivoTest::patternBytes;
using QivoTest::readFile;
using QivoTest::writeFile;

namespace {

// `root` followed by `levels` nested folders named "d".
QString nested(const QString &root, int levels)
{
    QString path = root;
    // The root folder comes on top of the count: nested("/Fits", 127) is a chain of 128 folders,
    // which is what puts the depth tests' 127 and 128 on either side of the limit.
    for (int i = 0; i < levels; ++i)
        path += QStringLiteral("/d");
    return path;
}

// One way of breaking a copy, set up before it runs.
struct FaultCase
{
    // Given to SCOPED_TRACE, so that a failure inside the loop tells which fault was set up.
    const char *name;
    // Run inside the case loop and not when the table is built, so it sees the counters as the
    // cases before it left them.
    std::function<void()> arrange;
};

// The target goes into the link as given, so a relative one such as "b.jpg" is resolved from the
// folder that holds the link. The assertion returns from this helper only: a failed link marks the
// test as failed, but the caller's next line still runs.
void symlinkAt(const QString &path, const char *target)
{
    ASSERT_EQ(::symlink(target, QFile::encodeName(path).constData()), 0);
}

// A phone area and a computer folder side by side, and a copy context with
// a clock the test moves.
class Conduit : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a folder that was
    // not created.
    void SetUp() override
    {
        ASSERT_TRUE(phoneDir.isValid());
        ASSERT_TRUE(macDir.isValid());
    }

    // Each call gives a context with an error of its own, while the reports, the clock and the id
    // counter stay the fixture's and carry on from one copy to the next. The token is taken when
    // this is called, so a test that swaps `cancellation` must ask for its context afterwards.
    CopyContext context()
    {
        // The clock stands still unless a test moves `now`, so a copy without an afterChunk hook
        // runs in no time at all and counts as being on a fast link. Ids count up from "1", which
        // makes the first upload's temporary ".qivo-1.upload".
        return CopyContext { afc, *cancellation,
            [this](qint64 copied, qint64 total) {
                reports.append({ copied, total });
            },
            [this] { return now; }, [this] { return QString::number(++ids); }, {}, {} };
    }

    // Turns a path as the phone sees it into the real path below phoneDir, for setting up and
    // checking files without going through the copier.
    QString phone(const QString &path) { return afc.local(path); }
    QString mac(const QString &name) { return macDir.filePath(name); }

    // Must stay declared above `afc`, whose initialiser reads this folder's path: members are
    // initialised in the order of their declaration, and the folder outlives the LocalAfc built on
    // it.
    QTemporaryDir phoneDir;
    QTemporaryDir macDir;
    LocalAfc afc { phoneDir.path() };
    // Held by pointer so that a test can put a new token in place of a raised one and go on with a
    // second copy.
    std::unique_ptr<TransferCancellation> cancellation = std::make_unique<TransferCancellation>();
    // Each progress call as a pair of bytes copied and total, in the order they came. A test that
    // makes several copies clears the list or looks at its last entry.
    QList<QPair<qint64, qint64>> reports;
    // Milliseconds, moved by hand from afterChunk: it decides both which progress reports are due
    // and whether the requests grow.
    qint64 now = 0;
    int ids = 0;
};

} // namespace

// Names from the phone become names on this computer, so those that would climb, stay in place or
// split into two parts are refused, while "..." is an ordinary name.
TEST(FileConduitNames, EntryNamesJoinsAndNumbering)
{
    struct NameCase
    {
        const char *name;
        bool valid;
    };
    const NameCase names[] = { { "DCIM", true }, { ".hidden", true }, { "", false }, { ".", false }, { "..", false },
        { "a/b", false }, { "...", true } };
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidEntryName(QString::fromUtf8(c.name)), c.valid);
    }
    // Kept out of the table because a C string ends at its first NUL: there the case would have
    // shrunk to the valid name "a".
    EXPECT_FALSE(isValidEntryName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));

    // The root already ends in a slash, so joining to it must not give "//DCIM"; a deeper folder
    // needs the slash added.
    EXPECT_EQ(joinRemotePath(QStringLiteral("/"), QStringLiteral("DCIM")), QStringLiteral("/DCIM"));
    EXPECT_EQ(joinRemotePath(QStringLiteral("/DCIM"), QStringLiteral("a.jpg")), QStringLiteral("/DCIM/a.jpg"));

    struct NumberCase
    {
        const char *name;
        int n;
        const char *expected;
    };
    // The number goes before the last dot only, so "archive.tar.gz" becomes "archive.tar 2.gz". A
    // dot that opens the name starts no extension, so ".profile" is numbered at its end.
    const NumberCase numbers[] = { { "photo.jpg", 2, "photo 2.jpg" }, { "notes", 2, "notes 2" },
        { "archive.tar.gz", 2, "archive.tar 2.gz" }, { "Trip", 3, "Trip 3" }, { ".profile", 2, ".profile 2" } };
    for (const NumberCase &c : numbers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numberedFileName(QString::fromUtf8(c.name), c.n), QString::fromUtf8(c.expected));
    }
}

// The limit counts UTF-8 bytes, not QChars. The number and the extension are kept and the stem is
// shortened to what remains, a whole character at a time.
TEST(FileConduitNames, NumberedNamesFitTheLimitOnAWholeCharacter)
{
    const QString e = QStringLiteral("\u00e9"); // two bytes
    const QString clef = QStringLiteral("\U0001D11E"); // four bytes, a surrogate pair
    // In the surrogate case " 7.m4a" takes 6 of the 40 bytes and leaves 34: eight clefs fill 32, a
    // ninth would need 36, so two bytes stay unused. In the last case the extension cannot be
    // kept, so " 3" takes 2 of 20 bytes and the first 18 of the name remain, "a." and sixteen
    // letters.
    const struct
    {
        const char *name;
        QString given;
        int n;
        int limit;
        QString expected;
    } cases[] = {
        { "fits as is", QStringLiteral("photo.jpg"), 2, 255, QStringLiteral("photo 2.jpg") },
        { "255 ASCII bytes lose two before the extension", QString(251, u'a') + QStringLiteral(".jpg"), 2, 255,
            QString(249, u'a') + QStringLiteral(" 2.jpg") },
        { "no extension", QString(255, u'b'), 12, 255, QString(252, u'b') + QStringLiteral(" 12") },
        { "a two-byte letter is never cut in half", QStringLiteral("x") + e.repeated(125) + QStringLiteral(".txt"), 2,
            255, QStringLiteral("x") + e.repeated(124) + QStringLiteral(" 2.txt") },
        { "a surrogate pair stays whole", clef.repeated(10) + QStringLiteral(".m4a"), 7, 40,
            clef.repeated(8) + QStringLiteral(" 7.m4a") },
        { "an extension too long to keep is numbered with the name", QStringLiteral("a.") + QString(20, u'z'), 3, 20,
            QStringLiteral("a.") + QString(16, u'z') + QStringLiteral(" 3") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString numbered = numberedFileName(c.given, c.n, c.limit);
        EXPECT_EQ(numbered, c.expected);
        EXPECT_LE(numbered.toUtf8().size(), c.limit);
        // A surrogate left without its other half has no valid UTF-8 form and would not survive
        // this round trip, so the check finds a cut the byte count alone would miss.
        EXPECT_EQ(QString::fromUtf8(numbered.toUtf8()), numbered);
    }
}

// The values arrive as text. One that is missing or does not parse as a whole leaves its field at
// the default, so "12abc" is size 0 and not 12, and neither it nor a bad time makes the parse
// fail.
TEST(FileConduitNames, ReadsSizeKindAndModificationTime)
{
    struct Case
    {
        const char *name;
        QHash<QByteArray, QByteArray> info;
        qint64 size;
        QByteArray kind;
        std::optional<QDateTime> date;
    };
    // The time is in nanoseconds since 1970: 1700000000000000000 is 1700000000 seconds, which is
    // 22:13:20 UTC on 14 November 2023. A negative time gives no date instead of one before 1970.
    const Case cases[] = {
        { "file", { { "st_size", "1234" }, { "st_ifmt", "S_IFREG" }, { "st_mtime", "1700000000000000000" } }, 1234,
            "S_IFREG", QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc()) },
        { "signed size", { { "st_size", "+12" } }, 12, "", std::nullopt },
        { "empty size", { { "st_size", "" }, { "st_ifmt", "S_IFDIR" } }, 0, "S_IFDIR", std::nullopt },
        { "garbage", { { "st_size", "12abc" }, { "st_mtime", "soon" } }, 0, "", std::nullopt },
        { "negative time", { { "st_mtime", "-5" } }, 0, "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteInfo info = parseRemoteInfo(c.info);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.modificationDate, c.date);
    }
}

// The same tree is listed as the media area and as an app's area, so the difference between the
// two results is exactly what the media root hides.
TEST_F(Conduit, ListingHidesSystemFoldersAtTheMediaRootOnlyAndSorts)
{
    for (const char *folder :
        { "DCIM", "PhotoData", "Photos", "iTunes_Control", "com.apple.foo", "COM.APPLE.Bar", "MUSIC", "cherry" })
        ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/") + QLatin1String(folder))));
    for (const char *file : { "/Banana", "/apple", "/.dotfile", "/cherry/x" })
        writeFile(phone(QLatin1String(file)), "x");

    const auto media = readDirectory(afc, TransferSource::media(), QStringLiteral("/"));
    ASSERT_TRUE(media);
    QStringList names;
    for (const TransferItem &item : *media)
        names << item.name;
    // Folders come before files and each group is ordered without regard to case, so "cherry"
    // stands before "DCIM", which a comparison by character code would turn round. Six of the
    // eight folders are hidden, "COM.APPLE.Bar" among them, so case does not matter for hiding
    // either.
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("cherry"), QStringLiteral("DCIM"), QStringLiteral(".dotfile"),
            QStringLiteral("apple"), QStringLiteral("Banana") }));
    // Index 3 relies on the order just checked: two folders, then ".dotfile", then "apple".
    const TransferItem &apple = media->at(3);
    EXPECT_EQ(apple.id, QStringLiteral("/apple"));
    EXPECT_EQ(apple.path, QStringLiteral("/apple"));
    EXPECT_EQ(apple.size, 1);
    EXPECT_FALSE(apple.isDirectory);
    EXPECT_TRUE(apple.modificationDate.has_value());
    EXPECT_TRUE(media->at(0).isDirectory);

    const auto app = readDirectory(afc, TransferSource::app(QStringLiteral("com.example.notes")), QStringLiteral("/"));
    ASSERT_TRUE(app);
    // Nothing is hidden in an app's area: the 8 folders and the 3 files at the root make 11.
    EXPECT_EQ(app->size(), 11);

    const auto sub = readDirectory(afc, TransferSource::media(), QStringLiteral("/cherry"));
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->size(), 1);
    EXPECT_EQ(sub->at(0).path, QStringLiteral("/cherry/x"));
}

// A name that could not be used as one path component makes the whole reply suspect, so the good
// a.jpg beside it is not returned either.
TEST_F(Conduit, AListingWithOneBadEntryFailsWhole)
{
    writeFile(phone(QStringLiteral("/DCIM/a.jpg")), "x");
    struct Case
    {
        const char *name;
        QString extra;
        DeviceError::Kind expected;
    };
    using Kind = DeviceError::Kind;
    const Case cases[] = { { "slash", QStringLiteral("../../etc/passwd"), Kind::InvalidReply },
        { "empty", QString(), Kind::InvalidReply } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning replaces the previous case's list, so each listing holds a single bad name.
        afc.extraNames[QStringLiteral("/DCIM")] = QStringList { c.extra };
        const auto listing = readDirectory(afc, TransferSource::media(), QStringLiteral("/DCIM"));
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind, c.expected);
    }
    // A folder that does not exist keeps its own cause, apart from a folder whose reply could not
    // be believed.
    const auto missing = readDirectory(afc, TransferSource::media(), QStringLiteral("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::NotFound);
}

// Every answer a phone can give to one entry's info, in each walk: 8 (the
// entry vanished after its folder was read) and 20 (a name the phone lists
// but cannot describe) leave the entry out and the walk goes on; any other
// fails the walk with that answer as its cause.
TEST_F(Conduit, OnlyAVanishedOrUndescribableEntryIsLeftOutOfAWalk)
{
    // The three sizes differ so that a sum shows which entry was dropped: 123 in all, 103 without
    // b.jpg, 120 without Maps.
    writeFile(phone(QStringLiteral("/Trip/a.jpg")), QByteArray(100, 'a'));
    writeFile(phone(QStringLiteral("/Trip/b.jpg")), QByteArray(20, 'b'));
    writeFile(phone(QStringLiteral("/Trip/Maps/c.png")), QByteArray(3, 'c'));
    // Answers for one chosen path with a chosen code and passes the other questions on to the real
    // folder, so exactly one entry of the walk goes wrong. The info is left untouched when the
    // code is returned.
    struct OneAnswer final : LocalAfc
    {
        using LocalAfc::LocalAfc;
        QString path;
        afc_error_t answer = AFC_E_SUCCESS;
        afc_error_t fileInfo(const QString &asked, QHash<QByteArray, QByteArray> &info) override
        {
            if (asked == path)
                return answer;
            return LocalAfc::fileInfo(asked, info);
        }
    };
    // The library's codes but success: 1 to 23 and 30 to 33.
    std::vector<int> answers;
    for (int value = AFC_E_UNKNOWN_ERROR; value <= AFC_E_DIR_NOT_EMPTY; ++value) {
        // Skips the gap between the two ranges of codes, which leaves 27 answers to try on each of
        // the two entries.
        if (value <= AFC_E_INTERNAL_ERROR || value >= AFC_E_MUX_ERROR)
            answers.push_back(value);
    }
    OneAnswer one(phoneDir.path());
    // Gives each copy a destination of its own, since the successful ones stay on disk and a
    // download refuses a name that is taken.
    int copies = 0;
    for (const QString &entry : { QStringLiteral("/Trip/b.jpg"), QStringLiteral("/Trip/Maps") }) {
        for (const int value : answers) {
            const auto code = afc_error_t(value);
            SCOPED_TRACE(entry.toStdString() + " answered " + std::to_string(value));
            one.path = entry;
            one.answer = code;
            const bool leftOut = value == AFC_E_OBJECT_NOT_FOUND || value == AFC_E_IO_ERROR;
            // The rule itself is checked beside the three walks that depend on it: the listing,
            // the size and the folder download.
            EXPECT_EQ(isLeftOutOfWalk(code), leftOut);

            const auto listing = readDirectory(one, TransferSource::media(), QStringLiteral("/Trip"));
            ASSERT_EQ(bool(listing), leftOut);
            if (listing) {
                EXPECT_EQ(listing->size(), 2);
            } else {
                // The whole error is compared, so the operation must name the entry that failed
                // and not the folder being walked.
                EXPECT_EQ(listing.error(), deviceError(code, QStringLiteral("afc_get_file_info ") + entry));
            }

            const qint64 rest = entry.endsWith(u"b.jpg") ? 103 : 120;
            // A size that misses an entry for another reason is given as no size at all, never as
            // a partial sum.
            EXPECT_EQ(sizeOfPath(one, QStringLiteral("/Trip")), leftOut ? std::optional<qint64>(rest) : std::nullopt);

            const QString into = mac(QStringLiteral("copy %1").arg(++copies));
            // The progress callback is left empty here, so the copier has to work without one.
            CopyContext ctx { one, *cancellation, {}, [this] { return now; }, [this] { return QString::number(++ids); },
                {}, {} };
            EXPECT_EQ(downloadItem(ctx, QStringLiteral("/Trip"), true, into), leftOut);
            // A failed folder download must not leave its destination behind, not even with the
            // files that were read before the failure.
            EXPECT_EQ(QFileInfo::exists(into), leftOut);
            if (leftOut) {
                // Dropping the 5 characters of "/Trip" turns "/Trip/Maps" into "/Maps", the
                // entry's place below the copy.
                EXPECT_FALSE(QFileInfo::exists(into + entry.mid(5)));
                EXPECT_EQ(readFile(into + QStringLiteral("/a.jpg")), QByteArray(100, 'a'));
            } else {
                ASSERT_TRUE(ctx.error.has_value());
                // The phone's own code has to reach the caller unchanged, not only the kind of
                // error it maps to.
                EXPECT_EQ(ctx.error->code, value);
            }
        }
    }
}

// A path without a usable size is simply absent from the result and does not spoil the others:
// here the plain file, the tree that is too deep and the missing path.
TEST_F(Conduit, SizesSumFoldersAndLeaveOutFilesAndTooDeepTrees)
{
    writeFile(phone(QStringLiteral("/DCIM/100APPLE/a.jpg")), QByteArray(1000, 'a'));
    writeFile(phone(QStringLiteral("/DCIM/b.jpg")), QByteArray(24, 'b'));
    ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/Empty"))));
    // Following this link would add the sizes of this computer's /etc to the 1024 bytes expected
    // for /DCIM.
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(phone(QStringLiteral("/DCIM/link"))).constData()), 0);

    // One level apart: /Deep with 128 folders below it is over the limit and gets no size, /Fits
    // with 127 is still walked to the 5-byte file at its bottom.
    const QString deep = nested(QStringLiteral("/Deep"), 128);
    ASSERT_TRUE(QDir().mkpath(phone(deep)));
    const QString fits = nested(QStringLiteral("/Fits"), 127);
    writeFile(phone(fits + QStringLiteral("/f")), "12345");

    const auto sizes = sizeOfPaths(afc,
        { QStringLiteral("/DCIM"), QStringLiteral("/DCIM/b.jpg"), QStringLiteral("/Empty"), QStringLiteral("/Deep"),
            QStringLiteral("/Fits"), QStringLiteral("/missing") });
    EXPECT_EQ(sizes,
        (QHash<QString, qint64> {
            { QStringLiteral("/DCIM"), 1024 }, { QStringLiteral("/Empty"), 0 }, { QStringLiteral("/Fits"), 5 } }));
}

TEST_F(Conduit, DownloadsAFileUnderATemporaryNameAndReportsProgress)
{
    const qint64 request = requestSize;
    // Three full requests and 100 bytes: the last request is a short one, whose reply also shows
    // that the file ends there.
    const QByteArray data = patternBytes(3 * request + 100);
    writeFile(phone(QStringLiteral("/DCIM/clip.mov")), data);
    // The clock moves 50 ms per request: the 2nd is too soon, the 3rd is
    // due, the last is always reported.
    afc.afterChunk = [this] { now += 50; };
    auto ctx = context();
    ASSERT_TRUE(downloadItem(ctx, QStringLiteral("/DCIM/clip.mov"), false, mac(QStringLiteral("clip.mov"))));
    EXPECT_EQ(readFile(mac(QStringLiteral("clip.mov"))), data);
    // The temporary name must be gone once the file has its final one.
    EXPECT_EQ(folderEntries(macDir.path()), QStringList { QStringLiteral("clip.mov") });
    const qint64 total = data.size();
    // The first request is reported at once. The second comes 50 ms later, too soon, and the third
    // 100 ms after the first report, so the list jumps from one request to three.
    EXPECT_EQ(reports, (QList<QPair<qint64, qint64>> { { request, total }, { 3 * request, total }, { total, total } }));
    EXPECT_EQ(afc.reads, 4) << "no read that finds the end";
    EXPECT_EQ(afc.openHandles(), 0);

    // An empty file copies without any report.
    reports.clear();
    // Zero bytes need no progress, and a report of 0 out of 0 would leave the receiver with a
    // division by zero to guard against.
    writeFile(phone(QStringLiteral("/empty")), QByteArray());
    auto again = context();
    ASSERT_TRUE(downloadItem(again, QStringLiteral("/empty"), false, mac(QStringLiteral("empty"))));
    EXPECT_TRUE(reports.isEmpty());
}

// Covers both kinds of destination: a file that is taken, and a folder that is taken and must be
// neither replaced nor merged into.
TEST_F(Conduit, ADownloadNeverReplacesWhatIsThere)
{
    writeFile(phone(QStringLiteral("/a.txt")), "new");
    writeFile(mac(QStringLiteral("a.txt")), "old");
    ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/Trip"))));
    writeFile(phone(QStringLiteral("/Trip/x")), "x");
    writeFile(mac(QStringLiteral("Trip/keep")), "keep");

    auto ctx = context();
    EXPECT_FALSE(downloadItem(ctx, QStringLiteral("/a.txt"), false, mac(QStringLiteral("a.txt"))));
    EXPECT_FALSE(downloadItem(ctx, QStringLiteral("/Trip"), true, mac(QStringLiteral("Trip"))));
    EXPECT_EQ(readFile(mac(QStringLiteral("a.txt"))), "old");
    EXPECT_EQ(folderEntries(mac(QStringLiteral("Trip"))), QStringList { QStringLiteral("keep") });
    // Both refusals must also clean up after themselves: the two old names are the whole contents
    // of the folder.
    EXPECT_EQ(folderEntries(macDir.path()), (QStringList { QStringLiteral("Trip"), QStringLiteral("a.txt") }));
}

TEST_F(Conduit, AFailedFolderDownloadLeavesNothing)
{
    writeFile(phone(QStringLiteral("/Trip/day1/a.jpg")), "a");
    writeFile(phone(QStringLiteral("/Trip/b.jpg")), "b");
    // The three faults strike at different points: an entry of a kind that is not copied, a name
    // refused in a subfolder's listing, and a read that fails. The read counter is not reset
    // between cases, so the failing read is set relative to the reads made so far.
    const FaultCase cases[] = {
        { "a link inside", [&] { symlinkAt(phone(QStringLiteral("/Trip/zz-link")), "b.jpg"); } },
        { "a name that climbs out",
            [&] { afc.extraNames[QStringLiteral("/Trip/day1")] = { QStringLiteral("../../evil") }; } },
        { "the phone vanishes mid-copy", [&] { afc.failReadAt = afc.reads + 2; } },
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault has to be in place before the copy starts, as nothing else runs between here
        // and the result.
        c.arrange();
        auto ctx = context();
        EXPECT_FALSE(downloadItem(ctx, QStringLiteral("/Trip"), true, mac(QStringLiteral("Trip"))));
        EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
        EXPECT_EQ(afc.openHandles(), 0);
        // Undo this case's fault for the next one.
        QFile::remove(phone(QStringLiteral("/Trip/zz-link")));
        afc.extraNames.clear();
        afc.failReadAt = 0;
    }
    // With the faults undone the same destination works, so the failed attempts left nothing that
    // stands in the way of a retry.
    auto ctx = context();
    EXPECT_TRUE(downloadItem(ctx, QStringLiteral("/Trip"), true, mac(QStringLiteral("Trip"))));
    EXPECT_EQ(readFile(mac(QStringLiteral("Trip/day1/a.jpg"))), "a");
}

// This computer's disk refuses a write (the file size limit stands in for a
// full disk): in a file of one request and in one whose writes run beside
// the next read, the copy fails with this computer's cause and leaves nothing.
TEST_F(Conduit, ADiskThatRefusesAWriteFailsTheDownloadAndLeavesNothing)
{
    struct Case
    {
        const char *name;
        qsizetype size;
    };
    const Case cases[] = { { "one request", 300000 }, { "writes beside the reads", 3 * qsizetype(requestSize) + 7 } };
    // Writing past the size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, which is what a full disk looks like
    // to the copier.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the limit is lowered, because the limit holds for the whole process and
        // would cut the phone's file as well.
        writeFile(phone(QStringLiteral("/big.bin")), patternBytes(c.size));
        // Half the file's size. For the larger case that is 6 MiB and 3 bytes, so the first 4 MiB
        // request is written and a later write is refused while reads are under way. The hard
        // limit is kept, since a process without privileges could not raise it again.
        const rlimit limit { rlim_t(c.size / 2), before.rlim_max };
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        auto ctx = context();
        const bool copied = downloadItem(ctx, QStringLiteral("/big.bin"), false, mac(QStringLiteral("big.bin")));
        // Put back before the first assertion: a fatal one returns from the test, and a limit
        // still in force would break the writes of the tests after it.
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_FALSE(copied);
        ASSERT_TRUE(ctx.error);
        // The cause must be the local write, not the phone or the cancelled reads that follow from
        // it.
        EXPECT_TRUE(ctx.error->operation.startsWith(QLatin1String("write "))) << describe(*ctx.error).toStdString();
        EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
        EXPECT_EQ(afc.openHandles(), 0);
    }
    std::signal(SIGXFSZ, previous);
}

TEST_F(Conduit, CancellingBetweenChunksLeavesNoTemporaryOnEitherSide)
{
    // Four requests at the first size, so a cancel at the second leaves work undone in both
    // directions.
    const QByteArray data = patternBytes(4 * qsizetype(requestSize));
    writeFile(phone(QStringLiteral("/big.bin")), data);
    writeFile(mac(QStringLiteral("up.bin")), data);
    ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/In"))));
    // One hook serves both copies: the download moves `reads`, the upload moves `writes`, and the
    // token is raised at the second request of either.
    afc.afterChunk = [this] {
        if (afc.reads == 2 || afc.writes == 2)
            cancellation->cancel();
    };
    auto down = context();
    EXPECT_FALSE(downloadItem(down, QStringLiteral("/big.bin"), false, mac(QStringLiteral("big.bin"))));
    ASSERT_TRUE(down.error);
    EXPECT_EQ(down.error->kind, DeviceError::Kind::Cancelled);
    // Exactly two reads: the token is looked at before a further request goes out.
    EXPECT_EQ(afc.reads, 2);
    EXPECT_EQ(folderEntries(macDir.path()), QStringList { QStringLiteral("up.bin") });

    // A raised token stays raised, so the upload needs a new one, put in place before its context
    // is built.
    cancellation = std::make_unique<TransferCancellation>();
    // The download left this at 2. Without the reset the hook's first condition would still hold,
    // and the upload would be cancelled at its first write and not its second.
    afc.reads = 0;
    auto up = context();
    EXPECT_FALSE(uploadItem(up, mac(QStringLiteral("up.bin")), QStringLiteral("/In")));
    EXPECT_EQ(afc.writes, 2);
    EXPECT_TRUE(folderEntries(phone(QStringLiteral("/In"))).isEmpty());
    EXPECT_EQ(afc.openHandles(), 0);
}

// A phone on which every name but our own temporaries is taken, counting
// the questions about them and the requests that confirm their answers;
// `gone`: the connection is cut after the last answer.
class CrowdedAfc : public LocalAfc
{
public:
    using LocalAfc::LocalAfc;
    int asked = 0;
    int confirms = 0;
    bool gone = false;
    // Stands for the extra request that shows whether the connection was still whole when the
    // answers before it were read.
    afc_error_t confirmAnswers() override
    {
        ++confirms;
        return gone ? AFC_E_MUX_ERROR : AFC_E_SUCCESS;
    }
    afc_error_t fileInfo(const QString &path, QHash<QByteArray, QByteArray> &info) override
    {
        // The copier's own temporaries are answered from the real folder. An upload that gets as
        // far as checking its temporary must see the size really written, or it would fail before
        // it reaches the search for a name.
        if (path.section(QLatin1Char('/'), -1).startsWith(QLatin1String(".qivo-")))
            return LocalAfc::fileInfo(path, info);
        ++asked;
        // Any name looks like an existing one-byte file, so no numbered name is ever free.
        info.insert("st_ifmt", "S_IFREG");
        info.insert("st_size", "1");
        return AFC_E_SUCCESS;
    }
};

TEST_F(Conduit, TheFreeNameSearchGivesUpAfterItsBound)
{
    CrowdedAfc crowded(phoneDir.path());
    // Without a bound this search would not end, as each number tried is reported as taken.
    const auto path = availableRemotePath(crowded, QStringLiteral("/"), QStringLiteral("a.txt"));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind, DeviceError::Kind::AlreadyExists);
    // One request a name; only the refusal waits for a confirmation.
    EXPECT_EQ(crowded.asked, freeNameAttempts);
    EXPECT_EQ(crowded.confirms, 1);

    // Every "taken" may have been read from a reply the connection cut.
    crowded.gone = true;
    const auto cut = availableRemotePath(crowded, QStringLiteral("/"), QStringLiteral("a.txt"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, DeviceError::Kind::ConnectionLost);
    crowded.gone = false;

    // An upload onto that phone fails with the same cause and leaves no temporary.
    writeFile(mac(QStringLiteral("a.txt")), "a");
    // The two searches above have both added to the count.
    crowded.asked = 0;
    // A constant id is enough because this upload makes a single temporary, ".qivo-t.upload" or
    // the like.
    CopyContext ctx { crowded, *cancellation, {}, [] { return qint64(0); }, [] { return QStringLiteral("t"); }, {},
        {} };
    EXPECT_FALSE(uploadItem(ctx, mac(QStringLiteral("a.txt")), QStringLiteral("/")));
    ASSERT_TRUE(ctx.error);
    EXPECT_EQ(ctx.error->kind, DeviceError::Kind::AlreadyExists);
    EXPECT_EQ(crowded.asked, freeNameAttempts);
    // By the time the search gives up the file has been sent in full, so the temporary has to be
    // removed on this path too.
    EXPECT_TRUE(folderEntries(phoneDir.path()).isEmpty());
    EXPECT_EQ(crowded.openHandles(), 0);
}

TEST_F(Conduit, AFileThatGrowsPastItsSizeFailsAtOnceAndLeavesNothing)
{
    // The phone announces a little over two requests, then the file keeps
    // growing as it is read, like a log being written or a phone that never
    // says "end".
    const QString growing = phone(QStringLiteral("/log.txt"));
    // The announced size is 8 MiB and 5 bytes. The clock does not move in this test, so the
    // requests are free to grow.
    writeFile(growing, patternBytes(2 * qsizetype(requestSize) + 5));
    // Appends after each read, so the file is always ahead of the size given at the start. Reading
    // until the phone says "end" would never finish.
    afc.afterChunk = [&] {
        QFile file(growing);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(patternBytes(65536));
    };
    auto ctx = context();
    EXPECT_FALSE(downloadItem(ctx, QStringLiteral("/log.txt"), false, mac(QStringLiteral("log.txt"))));
    ASSERT_TRUE(ctx.error);
    EXPECT_EQ(ctx.error->kind, DeviceError::Kind::InvalidReply);
    // 4 MiB, then (the request grown to 8 MiB) what is left and a byte more.
    EXPECT_EQ(afc.reads, 2) << "the last request, asking one byte past the announced size, ends the copy";
    EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
    EXPECT_EQ(afc.openHandles(), 0);

    // Inside a folder the whole download goes.
    afc.reads = 0;
    writeFile(phone(QStringLiteral("/Logs/a.txt")), "a");
    // Longer than one request, so that what the hook appends after the first read of this file is
    // there for its second read to find.
    writeFile(phone(QStringLiteral("/Logs/b.txt")), patternBytes(qsizetype(requestSize) + 10));
    const QString growingInFolder = phone(QStringLiteral("/Logs/b.txt"));
    afc.afterChunk = [&] {
        QFile file(growingInFolder);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    };
    auto folder = context();
    EXPECT_FALSE(downloadItem(folder, QStringLiteral("/Logs"), true, mac(QStringLiteral("Logs"))));
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->kind, DeviceError::Kind::InvalidReply);
    // a.txt had nothing wrong with it, but a folder download is all or nothing.
    EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
}

TEST_F(Conduit, AFileShorterThanTheSizeGivenFailsAsChangedAndLeavesNothing)
{
    // A size read earlier (a camera listing) and a file cut down since:
    // the phone says "end" first. Only a close it still answers makes that
    // a changed file rather than a lost connection.
    writeFile(phone(QStringLiteral("/DCIM/a.jpg")), patternBytes(1000));
    // Claims 12 MiB and 9 bytes for a file of 1000. Passed along with the copy, it takes the place
    // of asking the phone, which would have given the true size.
    const RemoteInfo listed { "S_IFREG", 3 * qint64(requestSize) + 9, std::nullopt };
    struct Case
    {
        const char *name;
        bool closeFails;
        DeviceError::Kind expected;
    };
    // Both cases see the same early end of the file and differ only in how the close is answered,
    // which is what decides the kind of error.
    for (const Case &c : { Case { "the phone answers the close", false, DeviceError::Kind::InvalidReply },
             Case { "the connection is gone", true, DeviceError::Kind::ConnectionLost } }) {
        SCOPED_TRACE(c.name);
        afc.closeFails = c.closeFails;
        auto ctx = context();
        // Called directly because downloadItem has no place for a size known beforehand.
        EXPECT_FALSE(copyFileToLocal(
            ctx, LocalFileCopy { QStringLiteral("/DCIM/a.jpg"), mac(QStringLiteral("a.jpg")), listed }));
        ASSERT_TRUE(ctx.error);
        EXPECT_EQ(ctx.error->kind, c.expected) << describe(*ctx.error).toStdString();
        EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
        EXPECT_EQ(afc.openHandles(), 0);
    }
}

// A file's info is acted on before the phone answers one more request (the
// open, the folder's own question): a reply cut by a lost connection is
// whatever the library read, so what follows must end as a lost connection,
// never as the refusal the cut answer would earn, and leave nothing.
TEST_F(Conduit, AnInfoAnswerTheConnectionCutIsALostConnectionWhateverItRead)
{
    writeFile(phone(QStringLiteral("/Trip/a.txt")), "a");
    writeFile(phone(QStringLiteral("/Trip/b.txt")), "b");
    writeFile(phone(QStringLiteral("/single.txt")), "s");
    struct Case
    {
        const char *name;
        QString phonePath;
        bool isFolder;
        QString cutAt;
        QByteArray readAs;
    };
    // Each kind sends the copier down another path: a link would be refused, a folder listed, a
    // file opened. All of them must arrive at the same lost connection.
    const Case cases[] = {
        { "a file in a folder read as a link", QStringLiteral("/Trip"), true, QStringLiteral("/Trip/b.txt"),
            "S_IFLNK" },
        { "a file in a folder read as a folder", QStringLiteral("/Trip"), true, QStringLiteral("/Trip/b.txt"),
            "S_IFDIR" },
        { "a file in a folder read as a file", QStringLiteral("/Trip"), true, QStringLiteral("/Trip/b.txt"),
            "S_IFREG" },
        { "a single file read as a folder", QStringLiteral("/single.txt"), false, QStringLiteral("/single.txt"),
            "S_IFDIR" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cut outlasts the copy that met it, so it is cleared before the next case; otherwise
        // that one would start on a dead connection.
        afc.cut = false;
        afc.cutInInfoOf = c.cutAt;
        afc.cutKind = c.readAs;
        auto ctx = context();
        EXPECT_FALSE(downloadItem(ctx, c.phonePath, c.isFolder, mac(QStringLiteral("out"))));
        ASSERT_TRUE(ctx.error);
        EXPECT_EQ(ctx.error->kind, DeviceError::Kind::ConnectionLost) << describe(*ctx.error).toStdString();
        EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
        EXPECT_EQ(afc.openHandles(), 0);
    }
    afc.cut = false;
    afc.cutInInfoOf.clear();
}

// The size check of an upload is confirmed by the free-name question after
// it, and a taken name's answer by the question about the next name; a size
// that differs is confirmed before it is reported. Cut in either, the
// upload is a lost connection and nothing lands.
TEST_F(Conduit, AnUploadsSizeCheckOrNameQuestionCutIsALostConnection)
{
    writeFile(mac(QStringLiteral("a.txt")), "abc");
    // The name is taken so that the upload has to ask about "a 2.txt" next, the question that
    // would confirm the answer about "a.txt".
    writeFile(phone(QStringLiteral("/a.txt")), "taken");
    struct Case
    {
        const char *name;
        QString cutAt;
        QByteArray readAs;
    };
    const Case cases[] = {
        { "the size check, a size of 7 and not 3", QStringLiteral("/.qivo-1.upload"), "S_IFREG" },
        { "the taken name's question", QStringLiteral("/a.txt"), "S_IFREG" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case names the temporary by its id, so each round must start counting again to
        // get ".qivo-1.upload".
        ids = 0;
        afc.cut = false;
        afc.cutInInfoOf = c.cutAt;
        afc.cutKind = c.readAs;
        auto ctx = context();
        // Has to exist before the upload starts, as it collects what uploads could not remove
        // while it is alive. A new one for each case begins with an empty list.
        UploadLeftovers leftovers;
        EXPECT_FALSE(uploadItem(ctx, mac(QStringLiteral("a.txt")), QStringLiteral("/")));
        ASSERT_TRUE(ctx.error);
        EXPECT_EQ(ctx.error->kind, DeviceError::Kind::ConnectionLost) << describe(*ctx.error).toStdString();
        // Once the connection is gone the temporary can no longer be deleted on the phone, so its
        // path must be recorded for a later cleanup instead of being forgotten.
        EXPECT_EQ(leftovers.paths(), QStringList { QStringLiteral("/.qivo-1.upload") });
        EXPECT_EQ(readFile(phone(QStringLiteral("/a.txt"))), "taken");
        // The next free name must stay unused: an answer that was cut may not lead to a file
        // landing beside the old one.
        EXPECT_FALSE(QFileInfo::exists(phone(QStringLiteral("/a 2.txt"))));
        // Clears what the cut left, so the next case can use the same temporary name.
        QFile::remove(phone(QStringLiteral("/.qivo-1.upload")));
    }
    afc.cut = false;
    afc.cutInInfoOf.clear();
}

// The files of a folder are synced in one pass before the folder lands:
// one that cannot be synced then (here gone from the hidden tree) fails the
// folder, and nothing shows under its name.
TEST_F(Conduit, AFolderLandsOnlyOnceEveryFileIsSynced)
{
    writeFile(phone(QStringLiteral("/Trip/a.txt")), "a");
    writeFile(phone(QStringLiteral("/Trip/b.txt")), "b");
    auto ctx = context();
    // A plain run first, to show that the tree downloads when its files stay where they were put.
    ASSERT_TRUE(downloadItem(ctx, QStringLiteral("/Trip"), true, mac(QStringLiteral("Trip"))));
    EXPECT_EQ(readFile(mac(QStringLiteral("Trip/a.txt"))), "a");
    EXPECT_EQ(readFile(mac(QStringLiteral("Trip/b.txt"))), "b");

    // While the second file is read, the first one's copy goes.
    afc.afterChunk = [this] {
        // The hidden tree's name starts with a dot, so QDir lists it only when QDir::Hidden is
        // asked for.
        for (const QString &tree :
            QDir(macDir.path()).entryList({ QStringLiteral(".qivo-*") }, QDir::Dirs | QDir::Hidden)) {
            const QString folder = macDir.filePath(tree);
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                // A file still under a temporary name is left alone, so that only a copy already
                // finished under its own name disappears.
                if (!name.startsWith(QLatin1String(".qivo-")))
                    QFile::remove(folder + u'/' + name);
            }
        }
    };
    auto again = context();
    EXPECT_FALSE(downloadItem(again, QStringLiteral("/Trip"), true, mac(QStringLiteral("Trip again"))));
    ASSERT_TRUE(again.error);
    // The reads all succeeded, so the failure has to come from opening the vanished file again for
    // the sync; a folder that landed without that pass would be short of a file with no error
    // told.
    EXPECT_EQ(again.error->kind, DeviceError::Kind::NotFound) << describe(*again.error).toStdString();
    EXPECT_TRUE(again.error->operation.startsWith(QLatin1String("open "))) << describe(*again.error).toStdString();
    EXPECT_EQ(folderEntries(macDir.path()), QStringList { QStringLiteral("Trip") });
}

TEST_F(Conduit, UploadsTakeTheFirstFreeName)
{
    ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/DCIM"))));
    writeFile(phone(QStringLiteral("/DCIM/photo.jpg")), "one");
    writeFile(phone(QStringLiteral("/DCIM/photo 2.jpg")), "two");
    // One byte over 64 KiB, so the content ends off any round boundary.
    const QByteArray data = patternBytes(65536 + 1);
    writeFile(mac(QStringLiteral("photo.jpg")), data);

    auto ctx = context();
    ASSERT_TRUE(uploadItem(ctx, mac(QStringLiteral("photo.jpg")), QStringLiteral("/DCIM")));
    // "photo.jpg" and "photo 2.jpg" are both taken, so the search goes on to 3.
    EXPECT_EQ(readFile(phone(QStringLiteral("/DCIM/photo 3.jpg"))), data);
    EXPECT_EQ(readFile(phone(QStringLiteral("/DCIM/photo.jpg"))), "one");
    EXPECT_EQ(folderEntries(phone(QStringLiteral("/DCIM"))),
        (QStringList { QStringLiteral("photo 2.jpg"), QStringLiteral("photo 3.jpg"), QStringLiteral("photo.jpg") }));
    // The last report gives the full size, however few reports came before it.
    EXPECT_EQ(reports.last(), (QPair<qint64, qint64> { data.size(), data.size() }));
}

// An upload's requests grow while each one takes well under the progress
// interval (a fast link), up to the largest, and stay at the first size on
// a link that needs longer for one; the bytes are the same either way.
TEST_F(Conduit, UploadRequestsGrowOnlyOnALinkThatTakesThemQuickly)
{
    struct Case
    {
        const char *name;
        qint64 msPerWrite;
        int writes;
    };
    const qint64 request = requestSize;
    // The read ahead keeps one request of the size before: 4, 4, 8, 16 MiB and the rest.
    const QByteArray data = patternBytes(qsizetype(2 * request + 2 * request + largestRequest + 7));
    writeFile(mac(QStringLiteral("up.bin")), data);
    const Case cases[]
        = { { "a fast link", 10, 5 }, { "a link that needs half the progress interval for one", 40, 9 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second upload would find the name taken and land as "up 2.bin", and the
        // check below would read the first one's file. It also succeeds on the first round, when
        // the folder does not exist yet.
        ASSERT_TRUE(QDir(phone(QStringLiteral("/In"))).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(phone(QStringLiteral("/In"))));
        afc.writes = 0;
        // The hook is all that passes time here, so the growth depends on these numbers and not on
        // how fast the test machine is.
        afc.afterChunk = [this, &c] { now += c.msPerWrite; };
        auto ctx = context();
        ASSERT_TRUE(uploadItem(ctx, mac(QStringLiteral("up.bin")), QStringLiteral("/In")));
        EXPECT_EQ(afc.writes, c.writes);
        EXPECT_EQ(readFile(phone(QStringLiteral("/In/up.bin"))), data);
    }
}

// A download's requests grow the same way, up to the most one read of a
// phone answers, and stay at the first size on a slower link.
TEST_F(Conduit, DownloadRequestsGrowOnlyOnALinkThatTakesThemQuickly)
{
    struct Case
    {
        const char *name;
        qint64 msPerRead;
        int reads;
    };
    const qint64 request = requestSize;
    // 4, 8, 16 and 16 MiB, then the 7 bytes left and the one past them.
    const QByteArray data = patternBytes(qsizetype(request + 2 * request + 2 * qint64(largestRequest) + 7));
    writeFile(phone(QStringLiteral("/clip.mov")), data);
    // Caps what the phone returns for one read, so a request past this size would come back short.
    afc.mostRead = largestRequest;
    const Case cases[]
        = { { "a fast link", 10, 5 }, { "a link that needs half the progress interval for one", 40, 12 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A download refuses a name that is taken, so the first case's file has to go.
        QFile::remove(mac(QStringLiteral("clip.mov")));
        afc.reads = 0;
        afc.afterChunk = [this, &c] { now += c.msPerRead; };
        auto ctx = context();
        ASSERT_TRUE(downloadItem(ctx, QStringLiteral("/clip.mov"), false, mac(QStringLiteral("clip.mov"))));
        EXPECT_EQ(afc.reads, c.reads);
        EXPECT_EQ(readFile(mac(QStringLiteral("clip.mov"))), data);
    }
}

// Whatever its size, a file is read to exactly the size the phone gave,
// and one that holds a byte more is refused: the last request asks past the
// size even where the requests have grown to the most a phone answers.
TEST_F(Conduit, EverySizeIsReadExactlyAndAByteMoreIsRefused)
{
    constexpr qint64 mib = 1 << 20;
    // Where the grown requests end (4, 12, 28, 44 MiB) and where one
    // request is exactly the most a read answers, with a byte either side.
    QList<qint64> sizes { 0, 1, 2 };
    // Each edge is tried one byte below, on it and one byte above, because the extra byte asked
    // for may fit in the last request, fill it exactly or need one of its own.
    for (const qint64 edge : { 4 * mib, 12 * mib, 16 * mib, 28 * mib, 44 * mib })
        sizes << edge - 1 << edge << edge + 1;
    // Must come before the sort, while the last entry is still the largest size, 44 MiB and 1. One
    // byte more is needed for the case that holds a byte too many.
    const QByteArray data = patternBytes(qsizetype(sizes.last() + 1));
    const QString onPhone = phone(QStringLiteral("/clip.mov"));
    writeFile(onPhone, data);
    afc.mostRead = largestRequest;
    // Largest first, so the phone's file only ever shrinks. Growing it with resize would fill the
    // new part with zeros, and the bytes would no longer match the pattern.
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    for (const qint64 size : sizes) {
        // The longer file comes first for the same reason: size + 1, then size.
        for (const bool aByteMore : { true, false }) {
            SCOPED_TRACE(QStringLiteral("%1 bytes%2")
                             .arg(size)
                             .arg(aByteMore ? QStringLiteral(", a byte more") : QString())
                             .toStdString());
            ASSERT_TRUE(QFile::resize(onPhone, size + (aByteMore ? 1 : 0)));
            const QString destination = mac(QStringLiteral("clip.mov"));
            QFile::remove(destination);
            auto ctx = context();
            // The size is given with the copy and stays the same for both runs, so the byte more
            // is something only the reading can discover.
            const bool copied = copyFileToLocal(ctx,
                LocalFileCopy {
                    QStringLiteral("/clip.mov"), destination, RemoteInfo { "S_IFREG", size, std::nullopt } });
            EXPECT_EQ(copied, !aByteMore);
            EXPECT_EQ(afc.openHandles(), 0);
            if (aByteMore) {
                ASSERT_TRUE(ctx.error);
                EXPECT_EQ(ctx.error->kind, DeviceError::Kind::InvalidReply) << describe(*ctx.error).toStdString();
                EXPECT_TRUE(folderEntries(macDir.path()).isEmpty());
            } else {
                EXPECT_EQ(QFileInfo(destination).size(), size);
                EXPECT_TRUE(readFile(destination) == data.left(qsizetype(size)));
            }
        }
    }
}

// The files of a folder are written under their own names inside its hidden
// tree, asking the phone about a name only when it may fold onto one given
// already; whatever the names, and whether or not the phone folds them,
// every file arrives and none is written over.
TEST_F(Conduit, AFolderUploadNeverWritesOneFileOverAnother)
{
    // Names that fold alike on a phone that folds case (and further outside
    // ASCII: normalisation, "ß" and "ss", the Kelvin sign), and that a
    // numbered name may meet.
    const QStringList pool { QStringLiteral("photo.jpg"), QStringLiteral("Photo.jpg"), QStringLiteral("PHOTO.JPG"),
        QStringLiteral("photo 2.jpg"), QStringLiteral("Photo 2.JPG"), QStringLiteral("photo 3.jpg"),
        QStringLiteral("key.txt"), QStringLiteral("Key.txt"), QString::fromUtf8("\u212Aey.txt"),
        QString::fromUtf8("stra\u00dfe.txt"), QStringLiteral("strasse.txt"), QStringLiteral("STRASSE.txt"),
        QString::fromUtf8("caf\u00e9.txt"), QString::fromUtf8("cafe\u0301.txt"), QStringLiteral("CAFE.txt"),
        QStringLiteral("notes"), QStringLiteral("Notes") };
    // Makes names equal that such a phone would treat as one: the Kelvin sign decomposes to a
    // plain K and gives "key.txt", both spellings of "café" end as e and a combining accent, and
    // "ß" becomes "ss". "CAFE.txt" has no accent and stays apart from them.
    const auto fullFold = [](const QString &path) {
        return path.normalized(QString::NormalizationForm_D)
            .toCaseFolded()
            .replace(QString::fromUtf8("\u00df"), QStringLiteral("ss"))
            .normalized(QString::NormalizationForm_D);
    };
    // A fixed seed gives the same names in each run, so a round that fails can be repeated.
    QRandomGenerator random(58);
    for (int round = 0; round < 40; ++round) {
        const bool folds = round % 2 == 0;
        SCOPED_TRACE(QStringLiteral("round %1, %2")
                         .arg(round)
                         .arg(folds ? QStringLiteral("a folding phone") : QStringLiteral("a plain phone"))
                         .toStdString());
        QDir(mac(QStringLiteral("Pics"))).removeRecursively();
        afc.foldNames = {};
        QDir(phone(QStringLiteral("/"))).removeRecursively();
        // Emptying the phone's root removed the root folder itself as well.
        QDir().mkpath(phone(QStringLiteral("/")));
        QStringList names;
        for (const QString &name : pool) {
            // Keeps about two names in three, so the rounds meet different mixes of names that
            // clash and numbered names that are already in use.
            if (random.bounded(3) != 0)
                names.append(name);
        }
        QSet<QByteArray> sent;
        for (const QString &name : names) {
            // The content carries the original name, so a file can be recognised after it was
            // renamed on the phone, and the round, so a file left from an earlier round would not
            // pass as new.
            const QByteArray content = name.toUtf8() + QByteArray::number(round);
            // This needs a file system that keeps such names apart. On one that folds case,
            // "notes" and "Notes" would be a single file here, and fewer contents would arrive
            // than were noted as sent.
            writeFile(mac(QStringLiteral("Pics/") + name), content);
            sent.insert(content);
        }
        if (folds)
            afc.foldNames = fullFold;
        auto ctx = context();
        ASSERT_TRUE(uploadItem(ctx, mac(QStringLiteral("Pics")), QStringLiteral("/")))
            << describe(*ctx.error).toStdString();
        QStringList landed;
        ASSERT_EQ(afc.readDirectory(QStringLiteral("/Pics"), landed), AFC_E_SUCCESS);
        // The raw listing includes these two, which would spoil the count below.
        landed.removeAll(QStringLiteral("."));
        landed.removeAll(QStringLiteral(".."));
        QSet<QByteArray> arrived;
        for (const QString &name : landed)
            arrived.insert(readFile(afc.local(QStringLiteral("/Pics/") + name)));
        // The count and the set check different things: a file written over another lowers the
        // count, and a file sent twice under two names would keep the set equal but raise it.
        EXPECT_EQ(landed.size(), names.size());
        EXPECT_EQ(arrived, sent);
        if (!folds) {
            landed.sort();
            names.sort();
            EXPECT_EQ(landed, names) << "a phone that keeps every name gets every name as it was";
        }
    }
    afc.foldNames = {};
}

TEST_F(Conduit, AFolderUploadIsNeverMergedAndCopiesHiddenFiles)
{
    // The taken name makes the whole folder go to "Trip 2", including its subfolder; the old
    // folder must not gain a single file.
    writeFile(phone(QStringLiteral("/Trip/old.jpg")), "old");
    writeFile(mac(QStringLiteral("Trip/a.jpg")), "a");
    writeFile(mac(QStringLiteral("Trip/.hidden")), "h");
    writeFile(mac(QStringLiteral("Trip/day2/b.jpg")), "b");

    auto ctx = context();
    ASSERT_TRUE(uploadItem(ctx, mac(QStringLiteral("Trip")), QStringLiteral("/")));
    EXPECT_EQ(folderEntries(phone(QStringLiteral("/Trip"))), QStringList { QStringLiteral("old.jpg") });
    EXPECT_EQ(folderEntries(phone(QStringLiteral("/Trip 2"))),
        (QStringList { QStringLiteral(".hidden"), QStringLiteral("a.jpg"), QStringLiteral("day2") }));
    EXPECT_EQ(readFile(phone(QStringLiteral("/Trip 2/day2/b.jpg"))), "b");
}

TEST_F(Conduit, AFailedFolderUploadLeavesNothingUnderItsNameAndNoTemporary)
{
    // One fault lies in what is read from this computer, the other in what is written to the
    // phone. The write counter runs on between cases, so the failing write is the next one from
    // here.
    const FaultCase cases[] = {
        { "a link inside",
            [&] {
                writeFile(mac(QStringLiteral("Up/a.jpg")), "a");
                symlinkAt(mac(QStringLiteral("Up/link")), "a.jpg");
            } },
        { "a write fails",
            [&] {
                writeFile(mac(QStringLiteral("Up/a.jpg")), "a");
                afc.failWriteAt = afc.writes + 1;
            } },
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are emptied so that the link of the first case does not make the second fail
        // for the wrong reason.
        QDir(mac(QStringLiteral("Up"))).removeRecursively();
        QDir(phone(QStringLiteral("/Up"))).removeRecursively();
        c.arrange();
        auto ctx = context();
        EXPECT_FALSE(uploadItem(ctx, mac(QStringLiteral("Up")), QStringLiteral("/")));
        for (const QString &name : folderEntries(phone(QStringLiteral("/Up"))))
            EXPECT_FALSE(name.startsWith(QLatin1String(".qivo-"))) << qPrintable(name);
        // The tree was built under a hidden name that went with the failure.
        EXPECT_FALSE(QFileInfo::exists(phone(QStringLiteral("/Up"))));
        for (const QString &name : folderEntries(phone(QStringLiteral("/"))))
            EXPECT_FALSE(name.startsWith(QLatin1String(".qivo-"))) << qPrintable(name);
        EXPECT_EQ(afc.openHandles(), 0);
        afc.failWriteAt = 0;
    }
}

TEST_F(Conduit, AFolderTooDeepFailsADownloadButAFileThereDoesNot)
{
    const QString fits = nested(QStringLiteral("/Fits"), 127);
    writeFile(phone(fits + QStringLiteral("/f")), "12345");
    auto ctx = context();
    EXPECT_TRUE(downloadItem(ctx, QStringLiteral("/Fits"), true, mac(QStringLiteral("Fits"))));
    // The leading slash is dropped because QTemporaryDir::filePath expects a relative name.
    EXPECT_EQ(readFile(mac(fits.mid(1) + QStringLiteral("/f"))), "12345");

    // One empty folder more, the 129th counting /Fits itself, is enough to fail the download,
    // though it holds no file. A tree cut off at the limit would look complete without being so.
    ASSERT_TRUE(QDir().mkpath(phone(fits + QStringLiteral("/d"))));
    EXPECT_FALSE(downloadItem(ctx, QStringLiteral("/Fits"), true, mac(QStringLiteral("Again"))));
    EXPECT_EQ(folderEntries(macDir.path()), QStringList { QStringLiteral("Fits") });
}

TEST_F(Conduit, AFileTooDeepFailsAnUpload)
{
    // The same depth that a download accepts: the folders are 128 in all, and it is the file
    // inside the last one that goes over the limit of an upload.
    const QString deep = nested(QStringLiteral("Deep"), 127);
    writeFile(mac(deep + QStringLiteral("/f")), "x");
    auto ctx = context();
    EXPECT_FALSE(uploadItem(ctx, mac(QStringLiteral("Deep")), QStringLiteral("/")));
}

// A plain rename replaces an existing file, and an empty folder too, so both are tried as the
// destination.
TEST(FileConduitMove, NeverReplacesAFileOrAFolder)
{
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("kept")), "kept");
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("from")), "new");
    writeFile(dir.filePath(QStringLiteral("to")), "old");
    EXPECT_FALSE(moveWithoutReplacing(dir.filePath(QStringLiteral("from")), dir.filePath(QStringLiteral("to"))));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("to"))), "old");

    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
    // Both folders are empty, the one case in which a plain rename of a folder onto another would
    // succeed.
    EXPECT_FALSE(moveWithoutReplacing(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))));

    EXPECT_TRUE(moveWithoutReplacing(dir.filePath(QStringLiteral("from")), dir.filePath(QStringLiteral("c"))));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("c"))), "new");
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("from"))));

    // Removing a folder deletes a link inside it, never what it points to.
    symlinkAt(dir.filePath(QStringLiteral("a/link")), QFile::encodeName(outside.path()).constData());
    removeItemQuietly(dir.filePath(QStringLiteral("a")));
    // Removing something that is not there must pass without an error, since cleanup runs after
    // failures at any stage.
    removeItemQuietly(dir.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a"))));
    EXPECT_EQ(readFile(outside.filePath(QStringLiteral("kept"))), "kept");
}

TEST(FileConduitEntry, ARaisedTokenFailsBeforeAnySession)
{
    auto token = std::make_shared<TransferCancellation>();
    // Raised before the calls, so neither may get as far as looking for a phone or at the paths,
    // which do not exist.
    token->cancel();
    auto future = download(QStringLiteral("udid"), TransferSource::media(), QStringLiteral("/a"), false,
        QStringLiteral("/nonexistent/a"), token);
    // Checked without waiting: the future has to be finished when the call returns, which also
    // keeps result() below from blocking.
    ASSERT_TRUE(future.isFinished());
    EXPECT_FALSE(future.result());
    auto up = upload(
        QStringLiteral("udid"), TransferSource::media(), QStringLiteral("/nonexistent/a"), QStringLiteral("/"), token);
    ASSERT_TRUE(up.isFinished());
    EXPECT_FALSE(up.result());
}

TEST(FileConduitEntry, WithoutThePhoneEveryOperationFailsQuietly)
{
    QTemporaryDir dir;
    // Points the usbmuxd client at a socket that does not exist, so no phone is found even when
    // one is plugged into the test machine. The variable holds for the whole process and must be
    // set before the first call below.
    qputenv("USBMUXD_SOCKET_ADDRESS", (QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("none.sock"))).toUtf8());
    const QString udid = QStringLiteral("00008101-000000000000001E");

    auto listing = listDirectory(udid, TransferSource::media(), QStringLiteral("/"));
    listing.waitForFinished();
    // The listing carries its error beside an empty list, so a caller can tell a missing phone
    // from an empty folder.
    EXPECT_TRUE(listing.result().items.isEmpty());
    ASSERT_TRUE(listing.result().error.has_value());
    EXPECT_EQ(listing.result().error->kind, DeviceError::Kind::NoDevice);

    auto sizes = totalSize(udid, { QStringLiteral("/DCIM") });
    sizes.waitForFinished();
    // Sizes have no error to give: what could not be measured is just absent, and here that is
    // everything.
    EXPECT_TRUE(sizes.result().isEmpty());

    auto token = std::make_shared<TransferCancellation>();
    auto down = download(udid, TransferSource::app(QStringLiteral("com.example.notes")), QStringLiteral("/a"), false,
        dir.filePath(QStringLiteral("a")), token);
    down.waitForFinished();
    ASSERT_FALSE(down.result());
    EXPECT_EQ(down.result().error().kind, DeviceError::Kind::NoDevice);
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());

    // The flag tells the two kinds of false apart: the callback itself would return true, and it
    // must not be called without a connection to hand it.
    bool ran = false;
    EXPECT_FALSE(withPhotoLibraryAFC(udid, [&](afc_client_t) { return ran = true; }));
    EXPECT_FALSE(ran);
}
