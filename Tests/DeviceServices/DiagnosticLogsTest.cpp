// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DiagnosticLogs.h"

#include "LocalAfc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Qivo;
using namespace Qivo::DiagnosticLogs;
using QivoTest::LocalAfc;

namespace {

// Checks how crash reports on a phone are counted and removed, using a temporary folder on this
// computer that LocalAfc serves as the crash area. The fixture's tests write files with put(),
// then compare the Summary, a file count followed by a byte count, that a walk or a removal gives.
// An empty optional means the walk failed as a whole, which differs from a Summary of zeros for an
// empty area. Two tests subclass LocalAfc to fake the info of entries while the listing still
// comes from the real folder. The last test uses no fixture and calls the public functions with no
// phone to reach.
class CrashArea : public ::testing::Test
{
protected:
    // The parent folders are made first because QFile::open does not create them. A failed ASSERT
    // here ends only this helper, and the test goes on.
    void put(const QString &path, qsizetype size)
    {
        QDir().mkpath(QFileInfo(afc.local(path)).absolutePath());
        QFile file(afc.local(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'c'));
    }
    std::optional<Summary> sum() { return walkCrashDirectory(afc, QStringLiteral("/"), 0); }

    // Must stay declared before afc, whose initializer reads dir.path(): members are built in
    // declaration order.
    QTemporaryDir dir;
    LocalAfc afc { dir.path() };
};

} // namespace

TEST_F(CrashArea, AnEmptyAreaSumsToZeroBeforeAndAfterRemoval)
{
    EXPECT_EQ(sum(), (Summary { 0, 0 }));
    EXPECT_EQ(removeCrashReports(afc), (Summary { 0, 0 }));
}

TEST_F(CrashArea, SumsRegularFilesAndSkipsLinks)
{
    put(QStringLiteral("/Maps-2024-01-01.ips"), 1000);
    put(QStringLiteral("/Retired/JetsamEvent.ips"), 24);
    put(QStringLiteral("/Retired/Deeper/x.ips"), 1);
    // The target is a real file, so a walk that followed the link would change the count or the
    // bytes.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(afc.local(QStringLiteral("/link"))).constData()), 0);
    // A listed name holding a slash is passed over without failing the walk, so the sum stays 3
    // files and 1000 + 24 + 1 = 1025 bytes.
    afc.extraNames[QStringLiteral("/")] = { QStringLiteral("a/b") };
    EXPECT_EQ(sum(), (Summary { 3, 1025 }));
}

TEST_F(CrashArea, NestsFifteenLevelsAndNoDeeper)
{
    QString path;
    for (int i = 1; i <= 15; ++i)
        path += QStringLiteral("/d%1").arg(i);
    put(path + QStringLiteral("/log.ips"), 7);
    EXPECT_EQ(sum(), (Summary { 1, 7 }));
    // The sixteenth folder is empty, yet its presence alone turns the whole sum into none: the
    // limit applies to folders, whether or not they hold a report.
    ASSERT_TRUE(QDir().mkpath(afc.local(path + QStringLiteral("/d16"))));
    EXPECT_EQ(sum(), std::nullopt);
}

TEST_F(CrashArea, OneUnreadableEntryMakesTheWholeSummaryNone)
{
    put(QStringLiteral("/a.ips"), 5);
    struct Case
    {
        const char *name;
        QHash<QByteArray, QByteArray> info;
        std::optional<Entry::Kind> kind;
    };
    // Through the entry reader directly: what each kind of info gives.
    const Case cases[] = {
        { "file", { { "st_ifmt", "S_IFREG" }, { "st_size", "12" } }, Entry::Kind::File },
        { "file without size", { { "st_ifmt", "S_IFREG" } }, std::nullopt },
        { "file with bad size", { { "st_ifmt", "S_IFREG" }, { "st_size", "12k" } }, std::nullopt },
        { "no type", { { "st_size", "12" } }, std::nullopt },
        { "link", { { "st_ifmt", "S_IFLNK" } }, Entry::Kind::Other },
        { "folder", { { "st_ifmt", "S_IFDIR" } }, Entry::Kind::Directory },
    };
    struct OneInfo final : LocalAfc
    {
        using LocalAfc::LocalAfc;
        QHash<QByteArray, QByteArray> answer;
        // Gives the same answer for whatever path is asked, so each file the walk lists appears
        // with the faked type and size.
        afc_error_t fileInfo(const QString &, QHash<QByteArray, QByteArray> &info) override
        {
            info = answer;
            return AFC_E_SUCCESS;
        }
    };
    OneInfo fake(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer = c.info;
        const auto entry = crashEntryKind(fake, QStringLiteral("/a.ips"));
        EXPECT_EQ(entry.has_value(), c.kind.has_value());
        if (entry && c.kind) {
            EXPECT_EQ(entry->kind, *c.kind);
        }
    }
    fake.answer = { { "st_ifmt", "S_IFREG" }, { "st_size", "-1" } };
    EXPECT_EQ(walkCrashDirectory(fake, QStringLiteral("/"), 0), std::nullopt);
    // The largest qint64 is a valid size for one file. The second file, b.ips, makes the walk add
    // it twice, and a total that would overflow gives none.
    fake.answer = { { "st_ifmt", "S_IFREG" }, { "st_size", "9223372036854775807" } };
    put(QStringLiteral("/b.ips"), 1);
    EXPECT_EQ(walkCrashDirectory(fake, QStringLiteral("/"), 0), std::nullopt);

    // A report the phone removed between listing and reading is skipped.
    afc.extraNames[QStringLiteral("/")] = { QStringLiteral("gone.ips") };
    // Back on the plain afc, real sizes count again: 5 + 1 = 6 bytes in two files.
    EXPECT_EQ(sum(), (Summary { 2, 6 }));
}

// Every answer a phone can give to one entry's info: 8 (removed after its
// folder was read) and 20 (a name it lists but cannot describe) skip the
// entry; any other makes the whole summary none.
TEST_F(CrashArea, OnlyAVanishedOrUndescribableEntryIsSkipped)
{
    put(QStringLiteral("/a.ips"), 5);
    put(QStringLiteral("/Retired/b.ips"), 6);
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
    OneAnswer one(dir.path());
    for (const QString &entry : { QStringLiteral("/a.ips"), QStringLiteral("/Retired") }) {
        // The library's codes but success: 1 to 23 and 30 to 33.
        for (int value = AFC_E_UNKNOWN_ERROR; value <= AFC_E_DIR_NOT_EMPTY; ++value) {
            if (value > AFC_E_INTERNAL_ERROR && value < AFC_E_MUX_ERROR)
                continue;
            SCOPED_TRACE(entry.toStdString() + " answered " + std::to_string(value));
            one.path = entry;
            one.answer = afc_error_t(value);
            const bool skipped = value == AFC_E_OBJECT_NOT_FOUND || value == AFC_E_IO_ERROR;
            const auto entryKind = crashEntryKind(one, entry);
            ASSERT_EQ(entryKind.has_value(), skipped);
            if (entryKind) {
                // A skipped entry gets the same kind as a link, so the walk neither counts it nor
                // enters it.
                EXPECT_EQ(entryKind->kind, Entry::Kind::Other);
            }
            // Skipping a.ips leaves b.ips with 6 bytes. Skipping the folder Retired takes b.ips
            // with it and leaves a.ips with 5.
            const Summary rest = entry == QLatin1String("/a.ips") ? Summary { 1, 6 } : Summary { 1, 5 };
            EXPECT_EQ(walkCrashDirectory(one, QStringLiteral("/"), 0), skipped ? std::optional(rest) : std::nullopt);
        }
    }
}

TEST_F(CrashArea, RemovalReportsWhatThePhoneKept)
{
    put(QStringLiteral("/a.ips"), 5);
    put(QStringLiteral("/Retired/b.ips"), 6);
    put(QStringLiteral("/Locked/c.ips"), 7);
    afc.undeletable = { QStringLiteral("/Locked") };
    // The result sums what is still there after the removal, not what was deleted: c.ips with 7
    // bytes.
    EXPECT_EQ(removeCrashReports(afc), (Summary { 1, 7 }));
    EXPECT_FALSE(QFile::exists(afc.local(QStringLiteral("/a.ips"))));
    EXPECT_FALSE(QFile::exists(afc.local(QStringLiteral("/Retired"))));
}

TEST(DiagnosticLogs, WithoutThePhoneGivesNone)
{
    QTemporaryDir dir;
    // Points the usbmuxd client library at a socket that does not exist in the fresh folder, so a
    // phone attached to this computer cannot affect the result. It must be set before the calls
    // below.
    qputenv("USBMUXD_SOCKET_ADDRESS", (QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("none.sock"))).toUtf8());
    for (const DeviceResult<Summary> &result : { summary(QStringLiteral("00008101-000000000000001E")),
             deleteAll(QStringLiteral("00008101-000000000000001E")) }) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, DeviceError::Kind::NoDevice) << qPrintable(describe(result.error()));
    }
}
