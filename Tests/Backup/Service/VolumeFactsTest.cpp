// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/VolumeFacts.h"
#include "Backup/Service/BackupFolderScan.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupService.h"
#include "BackupFolderFixture.h"
#include "FuseDrive.h"
#include "MessageCatcher.h"
#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include "Platform/Files/NoReplaceRename.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace Qivo;
using namespace Qivo::VolumeFacts;
using namespace QivoTest;

namespace {

// The drives people plug in, each mounted for this test alone, beside the
// test's own folder on a Linux file system.
TEST(VolumeFacts, PrivacyAndRenamesThatNeverReplaceOnEveryDrive)
{
    using Kind = FuseDrive::Kind;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    struct Case
    {
        std::optional<Kind> kind; // none: the test's own folder
        bool keepsPrivate;
    };
    // The local folder comes first, so its checks have already run if a later drive cannot be
    // mounted. The expected privacy answers differ between the mounted kinds and are pinned one by
    // one.
    const Case cases[] = { { std::nullopt, true }, { Kind::ExFat, false }, { Kind::Ntfs, false }, { Kind::Fat, true } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind ? FuseDrive::name(*c.kind) : "local");
        std::optional<FuseDrive> drive;
        QString root = temp.filePath(QStringLiteral("local"));
        if (c.kind) {
            drive.emplace(*c.kind, temp.path(), 16);
            // GTEST_SKIP returns from the whole test function, so one drive that cannot be mounted
            // also ends the cases after it.
            if (!drive->isMounted())
                GTEST_SKIP() << FuseDrive::name(*c.kind) << ": " << qPrintable(drive->whyNot());
            root = drive->path() + QStringLiteral("/work");
        }
        ASSERT_TRUE(QDir().mkpath(root));
        // The path does not exist yet, so the answer has to come from a folder above it.
        EXPECT_EQ(keepsFilesPrivate(root + QStringLiteral("/not made yet")), c.keepsPrivate);

        // A folder with a file in it and a file, each onto a free name and
        // onto a name that is taken.
        writeFile(root + QStringLiteral("/folder/inside"), patternBytes(5000));
        writeFile(root + QStringLiteral("/file"), patternBytes(300));
        writeFile(root + QStringLiteral("/taken-folder/theirs"), "theirs");
        writeFile(root + QStringLiteral("/taken-file"), "theirs");
        // The result is 0 on success or an errno value, kept here because the expected outcome
        // depends on the drive.
        const int folderMove
            = renameWithoutReplacing(root + QStringLiteral("/folder"), root + QStringLiteral("/moved"));
        // An empty optional compares unequal to Kind::Fat, so the local folder takes the else
        // branch with exFAT and NTFS.
        if (c.kind == Kind::Fat) {
            // fusefat loses a renamed folder's contents: the move is refused.
            EXPECT_EQ(folderMove, ENOTSUP);
            // A refused move has to leave the source complete under its old name.
            EXPECT_EQ(readFile(root + QStringLiteral("/folder/inside")), patternBytes(5000));
        } else {
            EXPECT_EQ(folderMove, 0);
            EXPECT_EQ(readFile(root + QStringLiteral("/moved/inside")), patternBytes(5000));
            // The folder now lives at /moved, so that is the source for the move onto a taken
            // name.
            EXPECT_EQ(renameWithoutReplacing(root + QStringLiteral("/moved"), root + QStringLiteral("/taken-folder")),
                EEXIST);
            EXPECT_EQ(readFile(root + QStringLiteral("/moved/inside")), patternBytes(5000));
        }
        EXPECT_EQ(readFile(root + QStringLiteral("/taken-folder/theirs")), QByteArray("theirs"));
        // The refused move comes first and must leave /file in place, because the next rename
        // moves that same file to a free name.
        EXPECT_EQ(renameWithoutReplacing(root + QStringLiteral("/file"), root + QStringLiteral("/taken-file")), EEXIST);
        EXPECT_EQ(readFile(root + QStringLiteral("/taken-file")), QByteArray("theirs"));
        EXPECT_EQ(renameWithoutReplacing(root + QStringLiteral("/file"), root + QStringLiteral("/free-file")), 0);
        EXPECT_EQ(readFile(root + QStringLiteral("/free-file")), patternBytes(300));
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/file")));
        // QDir::Hidden is needed for names that start with a dot; without it the list would be
        // empty even with a probe still there.
        EXPECT_EQ(QDir(root).entryList({ QStringLiteral(".qivo-*") }, QDir::AllEntries | QDir::Hidden), QStringList())
            << "no probe is left behind";
    }
}

TEST(VolumeFacts, SpaceOfAFolderNotMadeYetIsItsAncestorsVolume)
{
    QTemporaryDir temp;
    const auto here = availableVolumeSpace(temp.path());
    ASSERT_TRUE(here);
    EXPECT_FALSE(here->name.isEmpty());
    EXPECT_GT(here->freeBytes, 0);

    // None of the three levels below the temporary folder exists. Just the name is compared with
    // the first answer, since free bytes can change between two calls.
    const auto later = availableVolumeSpace(temp.filePath(QStringLiteral("Qivo/Backups/not yet")));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->name, here->name);
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "asking creates nothing";
    EXPECT_TRUE(availableVolumeSpace(QStringLiteral("/no/such/folder/anywhere")).has_value()) << "the root answers";
}

TEST(VolumeFacts, FolderSizeCountsVisibleRegularFilesOnly)
{
    QTemporaryDir temp;
    QTemporaryDir outside;
    const QString folder = temp.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(backupFolderSize(folder), 0) << "empty";

    writeFile(folder + QStringLiteral("/Manifest.db"), patternBytes(1000));
    writeFile(folder + QStringLiteral("/ab/ab12"), patternBytes(234));
    // Nested folders count too: 1000 + 234 + 66 gives the 1300 expected below.
    writeFile(folder + QStringLiteral("/ab/cd/cd34"), patternBytes(66));
    writeFile(folder + QStringLiteral("/.hidden"), patternBytes(5000));
    // The file's own name is visible, but it sits in a hidden folder, so its 7000 bytes must stay
    // out as well.
    writeFile(folder + QStringLiteral("/.staging/inside"), patternBytes(7000));
    writeFile(outside.filePath(QStringLiteral("large")), patternBytes(100000));
    // Following either link, to the file or to its folder, would add 100000 bytes from outside the
    // backup.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("large")), folder + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/linked folder")));

    EXPECT_EQ(backupFolderSize(folder), 1300);
    // A missing folder gives 0, the same answer as an empty one, so callers cannot tell the two
    // apart by size.
    EXPECT_EQ(backupFolderSize(temp.filePath(QStringLiteral("missing"))), 0);
}

TEST(VolumeFacts, FolderSizeStopsWhenCancelled)
{
    QTemporaryDir temp;
    // Ten folders with one 100-byte file in each make twenty entries and 1000 bytes.
    for (int i = 0; i < 10; ++i)
        writeFile(temp.filePath(QStringLiteral("d%1/f").arg(i)), patternBytes(100));
    ASSERT_EQ(backupFolderSize(temp.path()), 1000);

    EXPECT_EQ(backupFolderSize(temp.path(), [] { return true; }), 0) << "cancelled before the first entry";
    int asked = 0;
    // The callback answers false six times and true on the seventh call. The walk then returns
    // what it has added up so far, which must be more than nothing and less than the full 1000.
    const qint64 partial = backupFolderSize(temp.path(), [&asked] { return ++asked > 6; });
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, 1000);
    // A count of 7 also shows that the callback is not asked again once it has said true.
    EXPECT_EQ(asked, 7) << "no entry is visited after the cancel";
}

TEST(VolumeFacts, EncryptionFlagIsTheBooleanInTheManifest)
{
    struct Case
    {
        const char *name;
        QVariant manifest; // invalid: no file
        bool encrypted;
    };
    // QVariant::toBool() would turn both the text "true" and the number 1 into true, so those rows
    // prove that the stored type is checked and not just converted. A list at the root has no keys
    // to look up.
    const Case cases[] = {
        { "true", QVariantMap { { QStringLiteral("IsEncrypted"), true } }, true },
        { "false", QVariantMap { { QStringLiteral("IsEncrypted"), false } }, false },
        { "missing key", QVariantMap { { QStringLiteral("Version"), QStringLiteral("10.0") } }, false },
        { "text", QVariantMap { { QStringLiteral("IsEncrypted"), QStringLiteral("true") } }, false },
        { "number", QVariantMap { { QStringLiteral("IsEncrypted"), 1 } }, false },
        { "root list", QVariantList { true }, false },
        { "no file", {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps an earlier manifest from answering for the "no file"
        // row.
        QTemporaryDir folder;
        if (c.manifest.isValid())
            writePlist(folder.filePath(QStringLiteral("Manifest.plist")), c.manifest);
        EXPECT_EQ(isBackupEncrypted(folder.path()), c.encrypted);
    }

    QTemporaryDir folder;
    QTemporaryDir outside;
    // The link's target says true, so following it would give true; the expected false can't come
    // from the target's content.
    writePlist(
        outside.filePath(QStringLiteral("Manifest.plist")), QVariantMap { { QStringLiteral("IsEncrypted"), true } });
    ASSERT_TRUE(QFile::link(
        outside.filePath(QStringLiteral("Manifest.plist")), folder.filePath(QStringLiteral("Manifest.plist"))));
    EXPECT_FALSE(isBackupEncrypted(folder.path())) << "a linked manifest is not followed";
}

// The empty subclass gives these tests the phone(), udid() and lockdownLabels() of PhoneTest under
// a suite name of their own.
class FindMy : public PhoneTest
{
};

TEST_F(FindMy, AnswersTheBooleanTheLockdownServes)
{
    struct Case
    {
        const char *name;
        QVariant value; // invalid: the key is removed
        bool associated;
        int warnings;
    };
    // A real false is silent, while a value of the wrong type or a missing key also gives false
    // but logs one warning. The log is what separates "off" from "could not tell".
    const Case cases[] = {
        { "on", true, true, 0 },
        { "off", false, false, 0 },
        { "text", QStringLiteral("true"), false, 1 },
        { "number", 1, false, 1 },
        { "missing", {}, false, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same phone serves all the rows, so the key must be removed explicitly or the number
        // from the row before would still be there.
        if (c.value.isValid())
            phone().setValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"), c.value);
        else
            phone().removeValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"));
        // Created inside the loop, after the phone is set up, so that the count belongs to this
        // one query.
        MessageCatcher messages;
        EXPECT_EQ(isFindMyAssociated(udid()), c.associated);
        EXPECT_EQ(messages.warningsIn("qivo.backup").size(), c.warnings);
    }
    EXPECT_TRUE(lockdownLabels().contains(QStringLiteral("qivo")));
}

TEST_F(FindMy, AbsentOrInvalidPhonesAreNotAsked)
{
    // Lockdown traffic is counted before the three calls and compared after them, which shows that
    // the connected phone heard nothing.
    const qsizetype before = phone().received(QLatin1String(VirtualPhone::Services::lockdown)).size();
    MessageCatcher messages;
    EXPECT_FALSE(isFindMyAssociated(QStringLiteral("00008110-0000000000000BAD")));
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
    // This ends in the connected phone's real identifier, so it must be rejected as a whole and
    // not matched by its tail.
    EXPECT_FALSE(isFindMyAssociated(QStringLiteral("../") + udid()));
    EXPECT_FALSE(isFindMyAssociated(QString()));
    EXPECT_EQ(phone().received(QLatin1String(VirtualPhone::Services::lockdown)).size(), before);
}

TEST_F(FindMy, AnUntrustingPhoneAnswersFalse)
{
    // With the stored value set to true, the false below has to come from the phone's refusal and
    // not from the value.
    phone().setValue(QStringLiteral("com.apple.fmip"), QStringLiteral("IsAssociated"), true);
    phone().forgetHosts();
    phone().deny();
    MessageCatcher messages;
    EXPECT_FALSE(isFindMyAssociated(udid()));
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
}

} // namespace

namespace {

// A btrfs image loop-mounted for one test (root, the kernel's btrfs and
// mkfs.btrfs needed; scripts/install-deps installs btrfs-progs).
class BtrfsDrive
{
public:
    // Failures do not throw: they leave m_mounted false and a reason in m_whyNot, so callers check
    // isMounted() before they use path().
    explicit BtrfsDrive(const QString &folder)
        : m_image(folder + QStringLiteral("/btrfs.img"))
        , m_mountPoint(folder + QStringLiteral("/btrfs"))
    {
        // Checked before anything is created, so an ordinary user's run leaves no image file to
        // clean up.
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("mounting a drive image needs root");
            return;
        }
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(128) * 1024 * 1024)) {
            m_whyNot = QStringLiteral("no room for the drive image");
            return;
        }
        image.close();
        QDir().mkpath(m_mountPoint);
        // The mount is tried only if formatting succeeded, and run() has already stored the reason
        // when either command fails.
        if (!run(QStringLiteral("mkfs.btrfs"), { QStringLiteral("-q"), m_image })
            || !run(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint }))
            return;
        m_mounted = true;
    }
    ~BtrfsDrive()
    {
        // Unmounting comes first because a mount point in use cannot be removed. QDir::rmdir
        // deletes only an empty folder, so it never deletes a mounted drive's contents.
        if (m_mounted)
            run(QStringLiteral("umount"), { m_mountPoint });
        QFile::remove(m_image);
        QDir().rmdir(m_mountPoint);
    }
    // A copy would unmount the same drive and remove the same image a second time.
    BtrfsDrive(const BtrfsDrive &) = delete;
    BtrfsDrive &operator=(const BtrfsDrive &) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_mountPoint; }

private:
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        // Merging the channels lets readAll() pick up what the tool wrote to standard error, which
        // then goes into m_whyNot.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // The exit code means something only after a normal exit, so a crash is ruled out first. A
        // program that cannot be started fails at waitForFinished().
        const bool ok = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (!ok)
            m_whyNot = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()).trimmed()
                + process.errorString();
        return ok;
    }

    QString m_image;
    QString m_mountPoint;
    QString m_whyNot;
    bool m_mounted = false;
};

} // namespace

// On btrfs a kept copy is a clone: its files are inodes of their own whose
// extents the live backup's files share. The folder scan counts those bytes
// once, so the page's total is what the volume holds, not twice that.
TEST(VolumeFacts, ACloneOnBtrfsCountsItsSharedExtentsOnce)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Declared after scratch and so destroyed before it: the drive is unmounted before the
    // temporary folder is deleted.
    const BtrfsDrive drive(scratch.path());
    if (!drive.isMounted())
        GTEST_SKIP() << qPrintable(drive.whyNot());
    const QString folder = drive.path() + QStringLiteral("/Backups");
    const QString live = folder + u'/' + phoneUdid;
    writeCompleteBackup(live, phoneUdid, QDateTime::currentDateTimeUtc());
    const QByteArray big = patternBytes(4 * 1024 * 1024);
    writeFile(live + QStringLiteral("/ab/ab00000000000000000000000000000000000000"), big);
    // Without this precondition the test could go on with a kept copy that shares no extents, and
    // the totals below would mean nothing.
    ASSERT_EQ(BackupIntegrity::volumeSupportsCloning(folder), BackupIntegrity::CloneSupport::Clones);
    const BackupIntegrity::PreserveResult kept = BackupIntegrity::preserveBackup(live, phoneUdid, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<QString>(kept));
    ::sync();

    // Btrfs allocates extents when data is written back, so the sync has to come before the scan
    // that looks for shared ones.
    const QList<BackupRecord> records = scanBackupFolder(folder, BackupService::systemFolderReaders());
    ASSERT_EQ(records.size(), 2);
    qint64 unique = 0;
    for (const BackupRecord &record : records) {
        // The full size is still reported for both records; sharing lowers only uniqueBytes.
        EXPECT_GE(record.sizeBytes, big.size());
        ASSERT_TRUE(record.uniqueBytes);
        unique += *record.uniqueBytes;
    }
    // The small files btrfs keeps inline in its metadata are not shared.
    EXPECT_GE(unique, records.first().sizeBytes);
    // The large file is 4194304 bytes and the allowance 262144, so counting the clone's copy again
    // would overshoot the limit by far.
    EXPECT_LT(unique, records.first().sizeBytes + 256 * 1024) << "the clone's bytes were counted again";

    // A plain copy shares nothing and counts in full.
    SeenFiles seen;
    // The pair holds the full size and the bytes not yet recorded in seen. Seen starts empty, so
    // both must be equal for the live backup, and it is then carried into the next call.
    const auto [all, first] = countedFolderSize(live, seen);
    const QString copy = folder + QStringLiteral("/copy");
    writeFile(copy + QStringLiteral("/big"), big);
    ::sync();
    // The copy has the same content as a file already in seen but was written separately, so its
    // 4194304 bytes still count: extents decide, not content.
    EXPECT_EQ(countedFolderSize(copy, seen).second, big.size());
    EXPECT_EQ(first, all);
}
