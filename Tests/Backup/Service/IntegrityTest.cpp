// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupIntegrity.h"
#include "BackupFolderFixture.h"
#include "CraftedPlist.h"
#include "MessageCatcher.h"
#include "PrintTo.h"

#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupIntegrity;
using namespace QivoTest;

namespace {

// Checks how a backup folder is read, judged complete, copied beside itself, pruned and cleaned
// up, on real temporary folders. The usual path is to write a complete backup, change one thing,
// call one function and then look at both the result and what lies in the parent folder, since a
// refused copy must leave nothing behind. The copying tests mostly replace the clone and link
// calls with those of RecordingSharing, which can be told to fail with a chosen error and notes
// which files it was asked for. That object has to outlive the functions it hands out.
const QString info = QStringLiteral("Info.plist");
const QString status = QStringLiteral("Status.plist");
const QString manifest = QStringLiteral("Manifest.plist");
const QString database = QStringLiteral("Manifest.db");

// Tells a hard link from an independent copy: two names on one file system with the same inode are
// one file. lstat looks at a link itself, not its target, and 0 stands for a failed call, so a
// comparison means something only for paths that exist.
ino_t inode(const QString &path)
{
    struct stat st
    {
    };
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Gives each test its own empty folder to act as the backup folder. The copies under test are made
// beside the live backup, so they land in it too and vanish with it.
class Integrity : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    QString path(const QString &relative) const { return temp.path() + QLatin1Char('/') + relative; }
    // Named after the phone, because keepPreviousBackup is given the identifier and the parent
    // folder and has to find the backup from these two.
    QString live() const { return path(phoneUdid); }

    QTemporaryDir temp;
};

// --- metadata -------------------------------------------------------------

struct MetadataCase
{
    const char *name;
    // An invalid QVariant is the mark for leaving the file out, so an empty pair of braces in the
    // table below means the file is missing, not empty.
    QVariant info; // invalid: no Info.plist
    QVariant status; // invalid: no Status.plist
    std::optional<QString> udid; // none: no metadata expected
    // Compared only where an identifier is expected, so the refused cases can leave it unset.
    QDateTime date = {};
};

TEST_F(Integrity, MetadataFollowsIdentifierAndDateRules)
{
    const QString lower40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QDateTime statusDate = utc(2026, 5, 4);
    const QDateTime lastBackup = utc(2025, 1, 2);
    // Starts from a map that already has a date and lays the given values over it. The refused
    // cases built with it thus fail for their identifier and not for a missing date.
    auto infoWith = [&](const QVariantMap &values) {
        QVariantMap map { { QStringLiteral("Last Backup Date"), lastBackup } };
        map.insert(values);
        return map;
    };
    const QVariantMap withDate = statusPlist(statusDate);
    // Target Identifier decides as soon as it is there, even if it is too short or no text; Unique
    // Identifier is used only when the other is absent. The date is taken from Status.plist if it
    // is a real date there, then from Info.plist, and is distantPast() if neither has one. So with
    // 4 May 2026 in Status.plist and 2 January 2025 in Info.plist the former wins, while the text
    // "2026-05-04" is passed over.
    const MetadataCase cases[] = {
        { "15 hex digits", infoWith({ { QStringLiteral("Target Identifier"), QStringLiteral("0123456789abcde") } }), {},
            std::nullopt },
        { "40 lower-case hex digits", infoWith({ { QStringLiteral("Target Identifier"), lower40 } }), {}, lower40,
            lastBackup },
        { "65 characters", infoWith({ { QStringLiteral("Target Identifier"), QString(65, QLatin1Char('a')) } }), {},
            std::nullopt },
        { "underscore", infoWith({ { QStringLiteral("Target Identifier"), QStringLiteral("00008110_000A1B2C3D4E") } }),
            {}, std::nullopt },
        { "path characters",
            infoWith({ { QStringLiteral("Target Identifier"), QStringLiteral("../../0123456789abc") } }), {},
            std::nullopt },
        { "Unique Identifier only", infoWith({ { QStringLiteral("Unique Identifier"), phoneUdid } }), {}, phoneUdid,
            lastBackup },
        { "unusable Target Identifier is not replaced",
            infoWith({ { QStringLiteral("Target Identifier"), QStringLiteral("short") },
                { QStringLiteral("Unique Identifier"), phoneUdid } }),
            {}, std::nullopt },
        { "Target Identifier not a text",
            infoWith({ { QStringLiteral("Target Identifier"), 1234567890123456789LL },
                { QStringLiteral("Unique Identifier"), phoneUdid } }),
            {}, std::nullopt },
        { "no identifier", infoWith({}), {}, std::nullopt },
        { "Status.plist date wins", infoPlist(phoneUdid, lastBackup), withDate, phoneUdid, statusDate },
        { "Status.plist without date", infoPlist(phoneUdid, lastBackup),
            QVariantMap { { QStringLiteral("SnapshotState"), QStringLiteral("finished") } }, phoneUdid, lastBackup },
        { "Status.plist date as text", infoPlist(phoneUdid, lastBackup),
            QVariantMap { { QStringLiteral("Date"), QStringLiteral("2026-05-04") } }, phoneUdid, lastBackup },
        { "no date anywhere", QVariantMap { { QStringLiteral("Target Identifier"), phoneUdid } }, {}, phoneUdid,
            distantPast() },
        { "Info.plist root is a list", QVariantList { phoneUdid }, {}, std::nullopt },
        { "no Info.plist", {}, withDate, std::nullopt },
    };
    for (const MetadataCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a file left out here is not still there from the
        // case before.
        QTemporaryDir folder;
        // Two different names meet here: c.info is the content for this case, the plain info is
        // the file name from the top.
        if (c.info.isValid())
            writePlist(folder.filePath(info), c.info);
        if (c.status.isValid())
            writePlist(folder.filePath(status), c.status);
        const std::optional<Metadata> metadata = readMetadata(folder.path());
        // Fatal on a mismatch, so that the lines below never read an identifier the case does not
        // have.
        ASSERT_EQ(metadata.has_value(), c.udid.has_value());
        if (metadata) {
            EXPECT_EQ(metadata->udid, *c.udid);
            EXPECT_EQ(metadata->date, c.date);
        }
    }
}

TEST_F(Integrity, MetadataCarriesTextFieldsOnlyWhenTheyAreTexts)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    const auto full = readMetadata(live());
    ASSERT_TRUE(full);
    // The fields are compared in the order identifier, date, device name, product version, product
    // type.
    EXPECT_EQ(*full,
        (Metadata { phoneUdid, utc(2026, 5, 4), QStringLiteral("Ada's phone"), QStringLiteral("17.5.1"),
            QStringLiteral("iPhone16,1") }));

    QVariantMap odd = infoPlist(phoneUdid);
    // Three ways for a text to be unusable: a number, a list and, below, no entry at all. Each
    // must leave just its own field empty.
    odd.insert(QStringLiteral("Device Name"), 42);
    odd.insert(QStringLiteral("Product Version"), QVariantList { QStringLiteral("17") });
    odd.remove(QStringLiteral("Product Type"));
    // Overwrites the fixture's Info.plist in binary form, so one read covers both the other format
    // and the wrong types.
    writePlist(live() + QLatin1Char('/') + info, odd, /*binary=*/true);
    const auto partial = readMetadata(live());
    ASSERT_TRUE(partial) << "a binary property list reads too";
    EXPECT_EQ(partial->deviceName, std::nullopt);
    EXPECT_EQ(partial->productVersion, std::nullopt);
    EXPECT_EQ(partial->productType, std::nullopt);
}

TEST_F(Integrity, GarbageAndLinkedPropertyListsGiveNoMetadata)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    // Shows that the backup is good before it is touched, so the refusals that follow come from
    // the changes made here.
    ASSERT_TRUE(isComplete(live()));

    // Info.plist replaced by a symbolic link to a valid one elsewhere.
    writePlist(path(QStringLiteral("elsewhere.plist")), infoPlist(phoneUdid));
    // The name has to be free first, since QFile::link does not replace an existing file. The link
    // leads to a valid list, so its being a link is the one reason to refuse it.
    ASSERT_TRUE(QFile::remove(live() + QLatin1Char('/') + info));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere.plist")), live() + QLatin1Char('/') + info));
    EXPECT_FALSE(readMetadata(live()));
    EXPECT_FALSE(isComplete(live()));

    // Removes the link, not the file it leads to. What comes next is XML that ends inside a key.
    ASSERT_TRUE(QFile::remove(live() + QLatin1Char('/') + info));
    writeFile(live() + QLatin1Char('/') + info, QByteArrayLiteral("<?xml version=\"1.0\"?><plist><dict><key>"));
    EXPECT_FALSE(readMetadata(live()));

    // A folder where the file should be.
    ASSERT_TRUE(QFile::remove(live() + QLatin1Char('/') + info));
    // Makes a folder named Info.plist, which exists under the right name but cannot be read as a
    // file.
    ASSERT_TRUE(QDir().mkpath(live() + QLatin1Char('/') + info));
    EXPECT_FALSE(readMetadata(live()));
    EXPECT_FALSE(readMetadata(path(QStringLiteral("missing"))));
}

// libplist aborts the whole application on a key or text holding U+0000: a
// backup folder holding one is not a backup, and the scan goes on.
TEST_F(Integrity, PropertyListsWithANulTextAreRefusedNotFatal)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    // Both identifiers are valid, so without the key that holds U+0000 this list would give
    // metadata.
    const QByteArray badInfo = craftedDictionary({ { QStringLiteral("Target Identifier"), phoneUdid },
        { QStringLiteral("Unique Identifier"), phoneUdid }, { withNul("Device", " Name"), QStringLiteral("x") } });
    const QByteArray badStatus = craftedDictionary({ { QStringLiteral("SnapshotState"), QStringLiteral("finished") },
        { withNul("Da", "te"), QStringLiteral("x") } });

    // Set up before the first read, because it has to be in place when the refusal is logged.
    MessageCatcher messages;
    writeFile(live() + QLatin1Char('/') + info, badInfo);
    EXPECT_FALSE(readMetadata(live()));
    EXPECT_FALSE(isComplete(live()));
    EXPECT_FALSE(messages.warningsIn("qivo.services").isEmpty()) << "the refusal is logged";

    // Puts a good Info.plist back, so the broken Status.plist is now the only fault. Its date, 1
    // March, differs from the 4 May of the first backup, which shows where the date below was
    // read.
    writePlist(live() + QLatin1Char('/') + info, infoPlist(phoneUdid, utc(2026, 3, 1)));
    writeFile(live() + QLatin1Char('/') + status, badStatus);
    const auto metadata = readMetadata(live());
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->date, utc(2026, 3, 1)) << "the date of Info.plist, as when Status.plist is missing";
    // Metadata can do without Status.plist, completeness cannot: the finished state is recorded
    // there.
    EXPECT_FALSE(isComplete(live()));
}

// --- completeness ---------------------------------------------------------

struct CompletenessCase
{
    const char *name;
    // Changes a complete backup in one respect. It gets the folder as an argument because each
    // case has a folder of its own.
    std::function<void(const QString &folder)> spoil;
    bool complete;
};

TEST_F(Integrity, CompletenessNeedsEveryPart)
{
    // The inner functions capture by value, since they are called from the table long after the
    // parameters of the outer one are gone.
    const auto put = [](const QString &file, const QVariant &value) {
        return [=](const QString &folder) { writePlist(folder + QLatin1Char('/') + file, value); };
    };
    const auto drop = [](const QString &file) {
        // A failed ASSERT leaves only this small function, not the test; the failure is still
        // counted.
        return [=](const QString &folder) { ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + file)); };
    };
    const auto linkOut = [](const QString &file) {
        return [=](const QString &folder) {
            // The file moves out beside the backup folder and a link takes its place. The same
            // bytes can still be reached through the old name, so the case tests the link and not
            // the content.
            const QString target = folder + QStringLiteral("/../outside-") + file;
            ASSERT_TRUE(QFile::rename(folder + QLatin1Char('/') + file, target));
            ASSERT_TRUE(QFile::link(target, folder + QLatin1Char('/') + file));
        };
    };
    QVariantMap unfinished = statusPlist(utc(2026, 1, 1));
    // Starts from a good Status.plist and changes the one entry, so the date stays valid in both
    // this case and the one without a state.
    unfinished.insert(QStringLiteral("SnapshotState"), QStringLiteral("uploading"));
    QVariantMap noState = statusPlist(utc(2026, 1, 1));
    noState.remove(QStringLiteral("SnapshotState"));
    // The first row leaves the backup as written and must be complete. Without it, all the rows
    // expecting false could pass on a fixture that was never complete.
    const CompletenessCase cases[] = {
        { "as written", [](const QString &) {}, true },
        { "encrypted", put(manifest, QVariantMap { { QStringLiteral("IsEncrypted"), true } }), true },
        { "snapshot uploading", put(status, unfinished), false },
        { "snapshot state missing", put(status, noState), false },
        { "no Status.plist", drop(status), false },
        { "Status.plist linked", linkOut(status), false },
        { "Manifest.plist without IsEncrypted", put(manifest, QVariantMap { { QStringLiteral("Version"), 10 } }),
            false },
        { "IsEncrypted as text", put(manifest, QVariantMap { { QStringLiteral("IsEncrypted"), QStringLiteral("NO") } }),
            false },
        { "Manifest.plist linked", linkOut(manifest), false },
        { "Manifest.db empty", [](const QString &folder) { writeFile(folder + QLatin1Char('/') + database, {}); },
            false },
        { "no Manifest.db", drop(database), false },
        { "Manifest.db linked", linkOut(database), false },
        { "Manifest.db a folder",
            [](const QString &folder) {
                ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + database));
                // The extra level leaves the folder named Manifest.db with an entry in it, so it
                // is not an empty folder that could be taken for an empty file.
                ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + database + QStringLiteral("/x")));
            },
            false },
        { "no identity", put(info, QVariantMap { { QStringLiteral("Device Name"), QStringLiteral("x") } }), false },
    };
    for (const CompletenessCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The linked cases put a file beside the backup folder, so the parent must be new for each
        // case too, or a second run would find the name taken.
        QTemporaryDir parent;
        const QString folder = parent.filePath(phoneUdid);
        writeCompleteBackup(folder, phoneUdid, utc(2026, 1, 1));
        c.spoil(folder);
        EXPECT_EQ(isComplete(folder), c.complete);
    }
}

// --- preserved copies -----------------------------------------------------

// Sharing functions that record their calls; the clone makes an independent
// copy so that the test can tell it from a hard link.
struct RecordingSharing
{
    // The source of each call, noted before the result is decided, so failed attempts are in the
    // lists as well.
    QStringList cloned;
    QStringList linked;
    // 0 lets the call do its work; any other value is returned as the error number and no file is
    // made.
    int cloneResult = 0;
    int linkResult = 0;

    FileSharing functions()
    {
        // Captures this, so the functions are valid only as long as this object, and changing
        // cloneResult or linkResult later still takes effect.
        return { [this](const QString &source, const QString &target) {
                    cloned.append(source);
                    if (cloneResult != 0)
                        return cloneResult;
                    // QFile::copy does not overwrite, so a target that already exists counts as a
                    // failure too.
                    return QFile::copy(source, target) ? 0 : EIO;
                },
            [this](const QString &source, const QString &target) {
                linked.append(source);
                if (linkResult != 0)
                    return linkResult;
                // The link is a real one made by the system, which lets the tests compare inodes
                // afterwards.
                return systemFileSharing().link(source, target);
            },
            {} };
    }
};

// The phone, the tag, a date of eight digits, a time of six and eight upper-case hex digits, as in
// "-auto-20260504-120000-0A1B2C3D" after the identifier.
const QRegularExpression automaticName(QStringLiteral("^%1-auto-\\d{8}-\\d{6}-[0-9A-F]{8}$").arg(phoneUdid));
// The form without a tag. A name with "-auto-" does not match it, because a digit must follow the
// identifier and its hyphen, so the two patterns tell the kinds of copy apart.
const QRegularExpression userName(QStringLiteral("^%1-\\d{8}-\\d{6}-[0-9A-F]{8}$").arg(phoneUdid));

TEST_F(Integrity, TheSweepOfAStoppedProcessLeavesTheCopyThisOneIsMaking)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    // What a killed process left: a staging folder and a probe.
    const QString staleStaging = temp.filePath(QStringLiteral(".qivo-preserving-stale"));
    writeFile(staleStaging + QStringLiteral("/ab/ab12cd34"), patternBytes(100));
    writeFile(temp.filePath(QStringLiteral(".qivo-clone-probe-stale")), QByteArrayLiteral("probe"));
    RecordingSharing sharing;
    FileSharing functions = sharing.functions();
    int sweeps = 0;
    // The start-up sweep runs on its own worker: here it lands in the middle
    // of this process's copy, at every file.
    functions.clone = [&, clone = functions.clone](const QString &source, const QString &target) {
        // Runs before each file is cloned, when the staging folder of the copy in progress already
        // exists and looks just like a leftover by its name.
        removeLeftovers(temp.path());
        ++sweeps;
        return clone(source, target);
    };

    const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"), functions);

    // The message is put together only if the check fails, so std::get<Error> is not reached while
    // the result holds a path.
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << describe(std::get<Error>(result)).toStdString();
    // More than one sweep means that at least one came after the first file was in the staging
    // folder, which is the moment when removing it would lose data.
    EXPECT_GT(sweeps, 1);
    const QString copy = std::get<QString>(result);
    EXPECT_TRUE(isComplete(copy));
    EXPECT_EQ(readFile(copy + QStringLiteral("/ab/ab12cd34")), patternBytes(10000));
    // Also shows that the copy's own staging folder did not remain under its temporary name.
    EXPECT_EQ(folderEntries(temp.path()), (QStringList { phoneUdid, QFileInfo(copy).fileName() }))
        << "the stopped process's staging folder and probe are gone";
}

// A staging folder is this process's own only while its copy is being made:
// one that could not be removed afterwards goes with the next sweep, for a
// copy that worked, one that failed and one that put a backup back.
TEST_F(Integrity, AStagingFolderOfAFinishedCopyIsSweptLikeAnyLeftover)
{
    enum class Path { Preserved, CopyFailed, PutBack };
    // The variable hides the fixture's path() in this loop, which is why the file names below are
    // built with temp.filePath.
    for (const Path path : { Path::Preserved, Path::CopyFailed, Path::PutBack }) {
        SCOPED_TRACE(int(path));
        // The three cases share one temporary folder, so it is emptied and made again at the same
        // place.
        QDir(temp.path()).removeRecursively();
        QDir().mkpath(temp.path());
        writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
        QString copy;
        if (path == Path::PutBack) {
            // Putting a backup back needs a kept copy to take it from. It is dated a day before
            // the live one.
            copy = temp.filePath(phoneUdid + QStringLiteral("-auto-20260504-000000-0000ABCD"));
            writeCompleteBackup(copy, phoneUdid, utc(2026, 5, 3));
        }
        RecordingSharing sharing;
        // Both ways of sharing must fail for the copy to fail, since a clone that is refused is
        // tried again as a hard link.
        sharing.cloneResult = path == Path::CopyFailed ? EIO : 0;
        sharing.linkResult = sharing.cloneResult;
        FileSharing functions = sharing.functions();
        QStringList stagingNames;
        functions.clone = [&, clone = functions.clone](const QString &source, const QString &target) {
            // The first part of the target's path relative to the backup folder: for
            // ".qivo-preserving-X/ab/ab12cd34" this is ".qivo-preserving-X". It is noted before
            // the clone is called, so the failing case gives a name as well.
            const QString name = QDir(temp.path()).relativeFilePath(target).section(u'/', 0, 0);
            if (name.startsWith(QStringLiteral(".qivo-preserving-")) && !stagingNames.contains(name))
                stagingNames.append(name);
            return clone(source, target);
        };
        if (path == Path::PutBack) {
            // No value means that the backup was put back without an error.
            EXPECT_EQ(undoPartialRun(live(), copy, false, functions), std::nullopt);
        } else {
            const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"), functions);
            EXPECT_EQ(std::holds_alternative<QString>(result), path == Path::Preserved);
        }
        // Fatal because first() below needs an entry. It also shows that one copy works in one
        // staging folder.
        ASSERT_EQ(stagingNames.size(), 1);

        // The same name left behind, as a drive that refused the removal leaves it.
        writeFile(temp.filePath(stagingNames.first() + QStringLiteral("/ab/ab12cd34")), patternBytes(100));
        // Would keep the folder if its name were still held as in use after the copy had ended, so
        // this checks that the mark is dropped on all three ways out.
        removeLeftovers(temp.path());
        EXPECT_FALSE(QFileInfo::exists(temp.filePath(stagingNames.first())));
    }
}

TEST_F(Integrity, PreserveClonesEveryFileIntoANamedCopy)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    // A hidden folder with a folder inside it: a walk that skips names starting with a dot would
    // lose this file without any error.
    writeFile(live() + QStringLiteral("/.hidden/inner/deep"), QByteArrayLiteral("hidden"));
    // An empty folder has no file that would cause it to be made in the copy, so it has to be
    // created for its own sake.
    ASSERT_TRUE(QDir().mkpath(live() + QStringLiteral("/empty")));
    RecordingSharing sharing;

    const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"), sharing.functions());
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << describe(std::get<Error>(result)).toStdString();
    const QString copy = std::get<QString>(result);
    EXPECT_EQ(QFileInfo(copy).path(), temp.path());
    EXPECT_TRUE(automaticName.match(QFileInfo(copy).fileName()).hasMatch()) << copy.toStdString();
    // The fixture writes five files, the three property lists, the database and ab/ab12cd34; the
    // hidden one makes six. Folders are not cloned.
    EXPECT_EQ(sharing.cloned.size(), 6);
    EXPECT_TRUE(sharing.linked.isEmpty());

    EXPECT_TRUE(isComplete(copy));
    EXPECT_EQ(readFile(copy + QStringLiteral("/ab/ab12cd34")), patternBytes(10000));
    EXPECT_EQ(readFile(copy + QStringLiteral("/.hidden/inner/deep")), QByteArrayLiteral("hidden"));
    EXPECT_TRUE(QFileInfo(copy + QStringLiteral("/empty")).isDir());
    EXPECT_EQ(readMetadata(copy), readMetadata(live()));
    // Two entries, the backup and its copy, so the staging folder is gone once the copy has its
    // final name.
    EXPECT_EQ(folderEntries(temp.path()), (QStringList { phoneUdid, QFileInfo(copy).fileName() }));
}

TEST_F(Integrity, PreserveFallsBackToHardLinksWhenTheVolumeCannotClone)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    RecordingSharing sharing;
    // This error says that the volume cannot clone at all, unlike a failure of one file, and so
    // decides for the rest of the copy.
    sharing.cloneResult = EOPNOTSUPP;

    // No tag is given, so the name must have the form of a copy the user asked for.
    const PreserveResult result = preserveBackup(live(), phoneUdid, std::nullopt, sharing.functions());
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    const QString copy = std::get<QString>(result);
    EXPECT_TRUE(userName.match(QFileInfo(copy).fileName()).hasMatch()) << copy.toStdString();
    EXPECT_EQ(sharing.cloned.size(), 1) << "a volume that cannot clone is not asked again";
    // All five files, including the first one, whose clone was refused: it must be linked after
    // all and not be left out.
    EXPECT_EQ(sharing.linked.size(), 5);
    // The same inode proves that the file is shared and takes no second 10000 bytes.
    EXPECT_EQ(inode(copy + QStringLiteral("/ab/ab12cd34")), inode(live() + QStringLiteral("/ab/ab12cd34")));
    EXPECT_TRUE(isComplete(copy));
}

TEST_F(Integrity, PreserveWithoutCloneOrLinkLeavesNothing)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    RecordingSharing sharing;
    sharing.cloneResult = EOPNOTSUPP;
    sharing.linkResult = EXDEV;
    MessageCatcher messages;

    const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"), sharing.functions());
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    // The number comes from the link, the last thing tried, and not from the clone that was
    // refused before it with EOPNOTSUPP.
    EXPECT_EQ(std::get<Error>(result), (Error { Failure::CloneUnavailable, EXDEV }));
    EXPECT_EQ(folderEntries(temp.path()), QStringList { phoneUdid });
    // The failed copy must not have touched the backup it was made from.
    EXPECT_TRUE(isComplete(live()));
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
}

TEST_F(Integrity, PreserveRetriesCloningAfterAOneFileFailure)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    RecordingSharing sharing;
    FileSharing functions = sharing.functions();
    // Keeps the recording function so that the replacement below can pass the other files on to
    // it.
    const auto clone = functions.clone;
    functions.clone = [clone](const QString &source, const QString &target) {
        // Refuses a single file with an error that says nothing about the volume. It returns
        // before the recording function is called, so this file does not appear among the cloned
        // ones.
        return source.endsWith(QStringLiteral("/ab/ab12cd34")) ? EIO : clone(source, target);
    };

    const PreserveResult result = preserveBackup(live(), phoneUdid, {}, functions);
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    const QString copy = std::get<QString>(result);
    EXPECT_EQ(sharing.linked, QStringList { live() + QStringLiteral("/ab/ab12cd34") });
    // Five files less the one refused above. A copy that gave up cloning after the first error
    // would show fewer here and more links.
    EXPECT_EQ(sharing.cloned.size(), 4) << "the volume can clone, so the other files still are";
    EXPECT_EQ(inode(copy + QStringLiteral("/ab/ab12cd34")), inode(live() + QStringLiteral("/ab/ab12cd34")));
    // The fake clone makes a separate file, so a different inode shows that the database was
    // cloned and not linked.
    EXPECT_NE(inode(copy + QLatin1Char('/') + database), inode(live() + QLatin1Char('/') + database));
}

TEST_F(Integrity, PreserveReportsFileSystemErrorsAndLeavesNothing)
{
    // The staging folder's name is longer than the UDID, so a folder whose
    // path just fits in the backup cannot be made in the staging copy.
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    // How many characters a path grows when the staging name takes the place of the identifier.
    // The prefix has 17, so an identifier of 25 characters would give 17 + 36 - 25 = 28.
    const qsizetype stagingLonger = qsizetype(std::strlen(".qivo-preserving-")) + 36 - phoneUdid.size();
    QString deep = live();
    // Half of the growth is left free below the limit. With a PATH_MAX of 4096 and a growth of 28
    // the path is 4081 long, which fits; in the staging folder it would be 4109, which does not.
    const qsizetype wanted = PATH_MAX - 1 - stagingLonger / 2;
    // Adds folder names of at most 200 characters, below the usual limit of 255 for one name. The
    // last one is cut to what is left after its slash, so the path ends at exactly the wanted
    // length.
    while (deep.size() < wanted)
        deep += QLatin1Char('/') + QString(std::min<qsizetype>(200, wanted - deep.size() - 1), QLatin1Char('d'));
    // The folder must really exist in the backup, or the copy would have nothing to fail on.
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_LT(deep.size(), PATH_MAX);
    RecordingSharing sharing;
    MessageCatcher messages;

    const PreserveResult result = preserveBackup(live(), phoneUdid, {}, sharing.functions());
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    // A path that cannot be made is a file system error with its own number, kept apart from a
    // volume that can neither clone nor link.
    EXPECT_EQ(std::get<Error>(result), (Error { Failure::FileSystem, ENAMETOOLONG }));
    EXPECT_EQ(folderEntries(temp.path()), QStringList { phoneUdid });
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
}

TEST_F(Integrity, PreserveRefusesLinksAndSpecialFilesInsideTheBackup)
{
    struct Case
    {
        const char *name;
        // Puts the entry into the ab folder of a complete backup, so it is met in the middle of
        // the walk and not at the top.
        std::function<void(const QString &folder, const QString &outside)> plant;
    };
    const Case cases[] = {
        { "file link",
            [](const QString &folder, const QString &outside) {
                ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), folder + QStringLiteral("/ab/link")));
            } },
        { "folder link",
            [](const QString &folder, const QString &outside) {
                ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/ab/outside")));
            } },
        { "named pipe",
            [](const QString &folder, const QString &) {
                // A pipe without a writer blocks whoever opens it to read, so a copy has to refuse
                // it by its kind and not by trying.
                ASSERT_EQ(mkfifo(QFile::encodeName(folder + QStringLiteral("/ab/pipe")).constData(), 0600), 0);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir parent;
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("secret")), QByteArrayLiteral("not for the copy"));
        const QString folder = parent.filePath(phoneUdid);
        writeCompleteBackup(folder, phoneUdid, utc(2026, 5, 4));
        c.plant(folder, outside.path());
        RecordingSharing sharing;
        MessageCatcher messages;

        const PreserveResult result = preserveBackup(folder, phoneUdid, QStringLiteral("auto"), sharing.functions());
        ASSERT_TRUE(std::holds_alternative<Error>(result));
        // Only the kind of failure is compared, as the error number is not part of what this test
        // fixes.
        EXPECT_EQ(std::get<Error>(result).failure, Failure::CloneUnavailable);
        EXPECT_EQ(folderEntries(parent.path()), QStringList { phoneUdid });
        // The folder the links lead to has neither lost its file nor gained one.
        EXPECT_EQ(folderEntries(outside.path()), QStringList { QStringLiteral("secret") });
        // No file may be cloned from a path below the outside folder, which is what following the
        // folder link to its target would give.
        for (const QString &source : sharing.cloned)
            EXPECT_FALSE(source.startsWith(outside.path())) << source.toStdString();
        EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
    }
}

TEST_F(Integrity, PreserveOfAnIncompleteBackupWritesNothing)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    writeFile(live() + QLatin1Char('/') + database, {});
    RecordingSharing sharing;
    MessageCatcher messages;

    const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"), sharing.functions());
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    // The 0 says that no system call failed: the backup was judged and turned down.
    EXPECT_EQ(std::get<Error>(result), (Error { Failure::Incomplete, 0 }));
    // The refusal comes before the first file is shared, so there is no staging folder to clean up
    // either.
    EXPECT_TRUE(sharing.cloned.isEmpty());
    EXPECT_EQ(folderEntries(temp.path()), QStringList { phoneUdid });
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);

    // A folder that does not exist gets the same answer as an incomplete one, not a file system
    // error.
    EXPECT_EQ(std::get<Error>(preserveBackup(path(QStringLiteral("missing")), phoneUdid, {}, sharing.functions())),
        (Error { Failure::Incomplete, 0 }));
}

// A folder that is a link to a backup elsewhere is never followed: its copy
// would land beside the link's target, outside the backup folder.
TEST_F(Integrity, PreserveThroughALinkIsRefusedAndWritesNothingBesideItsTarget)
{
    // A second temporary folder holds the real backup, so anything written beside the link's
    // target shows up apart from what is written beside the link.
    QTemporaryDir real;
    const QString folder = real.filePath(phoneUdid);
    writeCompleteBackup(folder, phoneUdid, utc(2026, 5, 4));
    ASSERT_TRUE(QFile::link(folder, path(QStringLiteral("alias"))));
    RecordingSharing sharing;

    QivoTest::MessageCatcher messages;
    const PreserveResult result = preserveBackup(path(QStringLiteral("alias")), phoneUdid, {}, sharing.functions());
    // The backup behind the link is complete, so this answer is about the link.
    EXPECT_EQ(std::get<Error>(result), (Error { Failure::Incomplete, 0 }));
    EXPECT_EQ(folderEntries(real.path()), QStringList { phoneUdid });
    EXPECT_EQ(folderEntries(temp.path()), QStringList { QStringLiteral("alias") });
    EXPECT_EQ(messages.warningsIn("qivo.backup").size(), 1);
}

TEST_F(Integrity, PreserveWithTheSystemCallsOnThisVolume)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    const CloneSupport support = volumeSupportsCloning(temp.path());
    ASSERT_NE(support, CloneSupport::None) << "a temporary folder can at least hard-link";

    // No functions are passed, so the system's own clone and link calls do the work here, and the
    // outcome depends on the volume that holds the temporary folder.
    const PreserveResult result = preserveBackup(live(), phoneUdid, QStringLiteral("auto"));
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << describe(std::get<Error>(result)).toStdString();
    const QString copy = std::get<QString>(result);
    EXPECT_TRUE(isComplete(copy));
    EXPECT_EQ(readFile(copy + QStringLiteral("/ab/ab12cd34")), patternBytes(10000));
    const bool shared = inode(copy + QStringLiteral("/ab/ab12cd34")) == inode(live() + QStringLiteral("/ab/ab12cd34"));
    // A clone is a new file with its own inode, a hard link is not. What the probe said about the
    // volume must agree with what the copy then did.
    EXPECT_EQ(shared, support == CloneSupport::HardLinks);
    EXPECT_EQ(folderEntries(temp.path()).size(), 2);
}

// --- automatic copies -----------------------------------------------------

TEST_F(Integrity, KeepPreviousBackupCopiesEachBackupOnce)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    RecordingSharing sharing;

    const PreserveResult first = keepPreviousBackup(phoneUdid, temp.path(), sharing.functions());
    ASSERT_TRUE(std::holds_alternative<QString>(first));
    const QString copy = std::get<QString>(first);
    EXPECT_TRUE(automaticName.match(QFileInfo(copy).fileName()).hasMatch());
    EXPECT_EQ(automaticCopies(phoneUdid, temp.path()), QStringList { copy });

    const PreserveResult again = keepPreviousBackup(phoneUdid, temp.path(), sharing.functions());
    // The result has three forms: the path of a new copy, an empty string when there was nothing
    // to do, and an error. Callers must not take the empty string for a path.
    EXPECT_EQ(again, PreserveResult(QString())) << "the same backup date is already kept";

    // Moving the date of Status.plist on by one day is enough to make this another backup, since
    // that date goes before the one in Info.plist.
    writePlist(live() + QLatin1Char('/') + status, statusPlist(utc(2026, 5, 5)));
    const PreserveResult next = keepPreviousBackup(phoneUdid, temp.path(), sharing.functions());
    ASSERT_TRUE(std::holds_alternative<QString>(next));
    // Newest first: the copy dated 5 May stands before the one dated 4 May.
    EXPECT_EQ(automaticCopies(phoneUdid, temp.path()), (QStringList { std::get<QString>(next), copy }));

    QTemporaryDir empty;
    // A folder without any backup, an identifier with path characters and a phone that has no
    // backup here all count as nothing to keep, not as errors.
    EXPECT_EQ(keepPreviousBackup(phoneUdid, empty.path(), sharing.functions()), PreserveResult(QString()));
    EXPECT_EQ(keepPreviousBackup(QStringLiteral("../") + phoneUdid, temp.path(), sharing.functions()),
        PreserveResult(QString()));
    EXPECT_EQ(keepPreviousBackup(QStringLiteral("0000000000000000"), temp.path(), sharing.functions()),
        PreserveResult(QString()));
}

TEST_F(Integrity, KeepPreviousBackupPassesPreserveErrorsOn)
{
    writeCompleteBackup(live(), phoneUdid, utc(2026, 5, 4));
    RecordingSharing sharing;
    sharing.cloneResult = EOPNOTSUPP;
    sharing.linkResult = EPERM;
    MessageCatcher messages;
    // Both the kind and the number arrive just as preserveBackup reports them, which lets the
    // caller tell this from the empty result.
    EXPECT_EQ(keepPreviousBackup(phoneUdid, temp.path(), sharing.functions()),
        PreserveResult(Error { Failure::CloneUnavailable, EPERM }));
    EXPECT_EQ(folderEntries(temp.path()), QStringList { phoneUdid });
}

TEST_F(Integrity, PruneKeepsTheNewestAutomaticCopiesOnly)
{
    const QString otherUdid = QStringLiteral("00008110-00FFFFFFFFFFFFFF");
    writeCompleteBackup(live(), phoneUdid, utc(2026, 6, 1));
    QStringList copies; // newest first
    // Day 1 gets the name of 1 May and the date 5 May, day 5 the name of 5 May and the date 1 May,
    // so the list fills from the newest metadata to the oldest.
    for (int day = 1; day <= 5; ++day) {
        const QString name
            = QStringLiteral("%1-auto-202605%2-120000-ABCDEF0%2").arg(phoneUdid).arg(day, 2, 10, QLatin1Char('0'));
        // Names sort opposite to dates, so only the metadata can order them.
        const QString folder = path(name);
        writeCompleteBackup(folder, phoneUdid, utc(2026, 5, 6 - day));
        copies.append(folder);
    }
    // Older than all the automatic copies but without "-auto-" in its name. If age alone decided,
    // it would be removed early on.
    const QString userCopy = path(phoneUdid + QStringLiteral("-20260101-120000-12345678"));
    writeCompleteBackup(userCopy, phoneUdid, utc(2025, 1, 1));
    // Named like a copy of this phone, while its Info.plist belongs to another one. Pruning must
    // go by both, or it would delete a backup of a different phone.
    const QString foreign = path(phoneUdid + QStringLiteral("-auto-20250101-120000-87654321"));
    writeCompleteBackup(foreign, otherUdid, utc(2024, 1, 1));
    const QString hidden = path(QStringLiteral(".") + phoneUdid + QStringLiteral("-auto-20250101-120000-11111111"));
    writeCompleteBackup(hidden, phoneUdid, utc(2024, 1, 1));
    // A link with a fitting name that leads to the newest copy. If it were listed, it would take
    // up one of the places to keep.
    ASSERT_TRUE(QFile::link(copies.first(), path(phoneUdid + QStringLiteral("-auto-20270101-120000-22222222"))));

    EXPECT_EQ(automaticCopies(phoneUdid, temp.path()), copies);
    pruneAutomaticCopies(phoneUdid, temp.path(), 2);
    // Of five copies, those dated 5 and 4 May stay; those of 3, 2 and 1 May go.
    EXPECT_EQ(automaticCopies(phoneUdid, temp.path()), copies.mid(0, 2));
    for (const QString &removed : copies.mid(2))
        EXPECT_FALSE(QFileInfo::exists(removed)) << removed.toStdString();
    // The live backup and the three that are not automatic copies of this phone must be whole, not
    // just present.
    for (const QString &kept : { live(), userCopy, foreign, hidden })
        EXPECT_TRUE(isComplete(kept)) << kept.toStdString();

    // A negative number to keep acts like 0: all automatic copies go, and nothing else does.
    pruneAutomaticCopies(phoneUdid, temp.path(), -1);
    EXPECT_TRUE(automaticCopies(phoneUdid, temp.path()).isEmpty());
    EXPECT_TRUE(isComplete(live()));
    EXPECT_TRUE(isComplete(userCopy));
    // Neither a missing folder nor an identifier that is no valid one is an error here; both give
    // an empty list.
    EXPECT_TRUE(automaticCopies(phoneUdid, path(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(automaticCopies(QStringLiteral("."), temp.path()).isEmpty());
}

// --- clone support --------------------------------------------------------

TEST_F(Integrity, CloneSupportIsProbedInTheNearestExistingFolder)
{
    struct Case
    {
        const char *name;
        int cloneResult;
        int linkResult;
        CloneSupport expected;
    };
    // The three outcomes in the order they are tried: a hard link matters only once the clone has
    // failed, and None remains when both do.
    const Case cases[] = {
        { "clones", 0, 0, CloneSupport::Clones },
        { "hard links only", EOPNOTSUPP, 0, CloneSupport::HardLinks },
        { "neither", EOPNOTSUPP, EXDEV, CloneSupport::None },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSharing sharing;
        sharing.cloneResult = c.cloneResult;
        sharing.linkResult = c.linkResult;
        // None of the three folders in this path exists, so the probe has to go up to the
        // temporary folder to find one it can write in.
        EXPECT_EQ(volumeSupportsCloning(path(QStringLiteral("not/made/yet")), sharing.functions()), c.expected);
        // Fatal, because the next line reads the first entry.
        ASSERT_FALSE(sharing.cloned.isEmpty());
        EXPECT_EQ(QFileInfo(sharing.cloned.first()).path(), temp.path());
        // Also shows that the probe did not create the missing folders on its way.
        EXPECT_TRUE(folderEntries(temp.path()).isEmpty()) << "the scratch files are removed";
    }
    // An empty path names no folder to go up from, so the answer is that nothing can be shared.
    EXPECT_EQ(volumeSupportsCloning(QString()), CloneSupport::None);
}

} // namespace
