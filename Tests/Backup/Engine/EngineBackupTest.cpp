// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against the virtual phone's backup service, end to end: what a
// backup leaves in its folder, what an incremental run changes, what a
// restore hands the phone, and the smaller commands.
#include "EngineRun.h"
#include "PrintTo.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

// A lower-case UDID, so the upper-case "Unique Identifier" is told apart.
const QString lowerUdid = QStringLiteral("00008130-001a2b3c4d5e6f70");
// Another phone's folder name, for restores from a copied backup.
const QString otherUdid = QStringLiteral("00008101-00FFEEDDCCBBAA99");

// A file that can't be opened yields a marker text instead of an empty array, so a comparison can
// tell a missing file from one that is truly empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// A plist whose root is not a dictionary becomes an empty map, so callers look up keys without
// checking first and get invalid values, which then fail their comparisons.
QVariantMap readPlist(const QString &path)
{
    return Plist::parse(readAll(path)).toVariant().toMap();
}

// The path is relative to the phone's folder: an id starting with "ab" is stored as "ab/ab…". The
// id keeps its first two characters in the file name as well. Callers put the UDID or the full
// folder path in front.
QString storedName(const BackupEntry &entry)
{
    return entry.fileId.left(2) + QLatin1Char('/') + entry.fileId;
}

// Every regular file below root, relative path → bytes, and every folder.
struct Tree
{
    std::map<QString, QByteArray> files;
    std::set<QString> folders;
    // Kept in addition to the two containers above: a file whose name starts with a dot appears
    // both here and in files.
    QStringList hidden; // names that start with "."
};

// Reads the whole tree into memory, so two states of a folder can be compared with plain map
// equality. A root that doesn't exist gives an empty tree, so callers need some check of their own
// that content was expected.
Tree treeOf(const QString &root)
{
    Tree tree;
    // Hidden and system entries are not part of AllEntries. Without the extra flags a leftover dot
    // file would go unnoticed and the hidden list would stay empty.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(path);
        // Looks at the entry's own name, not its parents: "x/.tmp" counts as hidden, while "a"
        // inside ".tmp" does not, though ".tmp" itself does.
        if (info.fileName().startsWith(QLatin1Char('.')))
            tree.hidden.append(relative);
        if (info.isDir())
            tree.folders.insert(relative);
        else
            tree.files[relative] = readAll(path);
    }
    return tree;
}

// The inode number tells a replaced file from one rewritten in place: the same number under the
// same name means the same file on disk. Failure gives 0, so two missing files would compare as
// equal. Callers check separately that the files exist.
ino_t inodeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// What the phone's trace says it uploaded as stored files ("<UDID>/xx/<id>"),
// leaving out Status.plist and the manifests.
QStringList uploadedStoredFiles(Phone &phone)
{
    QStringList paths;
    for (const Received &record : phone.received(QLatin1String(Services::backup))) {
        // The trace holds messages of several kinds in order of arrival, and only the upload
        // records carry the path looked up below.
        if (record.command != QLatin1String("UploadedFile"))
            continue;
        const QString path = record.message.toMap().value(QStringLiteral("Path")).toString();
        // Two slashes pick out "<UDID>/ab/ab…". Something like "<UDID>/Status.plist" has just one
        // slash and is left out.
        if (path.count(QLatin1Char('/')) == 2)
            paths.append(path);
    }
    // The order of upload is no part of what the tests promise, so the paths are sorted and
    // callers sort their expected list in the same way.
    paths.sort();
    return paths;
}

// The request body of the last message of this name in the trace.
QVariantMap lastRequest(Phone &phone, const QString &name)
{
    // Stays empty when no message of that name was received. The test of the refused restore
    // relies on this to show that no request reached the phone.
    QVariantMap body;
    for (const Received &record : phone.received(QLatin1String(Services::backup))) {
        // There is no early exit, so a later message overwrites an earlier one. The message is a
        // list with its body at index 1; a shorter list gives an empty map rather than an error.
        if (record.command == name)
            body = record.message.toList().value(1).toMap();
    }
    return body;
}

// Reads the total from the engine's printed summary. A missing line gives -1, which can't be
// mistaken for a run that printed 0 files.
int receivedCount(const QString &output)
{
    const auto match = QRegularExpression(QStringLiteral("Received (\\d+) files from device\\.")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The callbacks of one run.
struct Reports
{
    // One pair for each call, in calling order: the path reported and the running number that came
    // with it. Duplicates are kept, so a file reported twice shows up in the size.
    std::vector<std::pair<std::string, uint32_t>> files;
    std::vector<double> percents;

    // Static, because the engine takes a plain function pointer; the Reports object travels
    // through the context argument. Here the context comes first, while in onFile it comes last.
    static void onProgress(void *context, double percent)
    {
        static_cast<Reports *>(context)->percents.push_back(percent);
    }
    static void onFile(const char *path, uint32_t count, void *context)
    {
        // The path is copied into a std::string, so the record doesn't depend on how long the
        // engine's pointer stays valid.
        static_cast<Reports *>(context)->files.emplace_back(path, count);
    }
};

// Registers the callbacks for the length of a scope. They are set through free functions with no
// handle for a run, so one left registered would carry over into the next run and point at a dead
// Reports. The Reports object must therefore be declared before this one and outlive it.
class Hooked
{
public:
    explicit Hooked(Reports &reports)
    {
        backup_engine_set_progress_callback(&Reports::onProgress, &reports);
        backup_engine_set_file_callback(&Reports::onFile, &reports);
    }
    // Also runs when an ASSERT leaves the scope early, so a failed test doesn't leave its
    // callbacks behind for the next one.
    ~Hooked()
    {
        backup_engine_set_progress_callback(nullptr, nullptr);
        backup_engine_set_file_callback(nullptr, nullptr);
    }
};

// A phone, a backup folder and what the phone backs up, with a mirror of its
// content so the tests know each file's bytes after changing some.
class EngineBackupTest : public ::testing::Test
{
protected:
    // The mirror is built from the profile the running phone reports, so both start with the same
    // content. This uses harness while the members are still being set up, which works because
    // harness is declared before mirror.
    explicit EngineBackupTest(const Profile &profile = quickProfile())
        : harness(profile)
        , mirror(harness.phone().profile())
    {
    }

    // The checks sit here and not in the constructor because ASSERT macros need a function that
    // returns void. A fatal failure here also keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        ASSERT_TRUE(folder.isValid());
    }

    Phone &phone() { return harness.phone(); }
    QString udid() { return phone().udid(); }
    QString phoneFolder() { return folder.path() + QLatin1Char('/') + udid(); }
    QString stored(const BackupEntry &entry) { return phoneFolder() + QLatin1Char('/') + storedName(entry); }

    // The backup folder goes last, after the command and its options: backup({"--full"}) becomes
    // "backup --full <folder>". Commands that take no folder, such as cloud, call runEngine
    // directly.
    EngineResult run(QStringList arguments)
    {
        arguments.append(folder.path());
        return runEngine(arguments);
    }

    // Clears the phone's trace first, so uploadedStoredFiles and lastRequest afterwards describe
    // this run alone. Other commands go through run, which clears nothing, so tests that inspect
    // their trace must clear it themselves.
    EngineResult backup(const QStringList &options = {})
    {
        phone().clearReceived();
        return run(QStringList { QStringLiteral("backup") } + options);
    }

    // Changes the phone and the mirror together. A change made on the phone alone would leave the
    // mirror with old bytes, and expectFolderMatchesThePhone would then compare against the wrong
    // content.
    void setFile(const QString &domain, const QString &path, const QByteArray &bytes)
    {
        phone().setBackupFile(domain, path, bytes);
        mirror.setFile(domain, path, bytes);
    }
    void removeFile(const QString &domain, const QString &path)
    {
        phone().removeBackupFile(domain, path);
        mirror.removeFile(domain, path);
    }

    // The entries with flag value 1 are the ones that have bytes in the backup folder; folder
    // entries appear in the manifest but have no stored file. The list is built anew on each call,
    // so it follows setFile and removeFile.
    QList<BackupEntry> files()
    {
        QList<BackupEntry> result;
        for (const BackupEntry &entry : phone().backupEntries()) {
            if (entry.flags == 1)
                result.append(entry);
        }
        return result;
    }

    // The phone folder holds exactly the stored files with the phone's bytes
    // and the four files of a backup, and no folder but the stored files'.
    void expectFolderMatchesThePhone()
    {
        // A snapshot taken once, so the checks on files and folders below look at the same moment.
        const Tree tree = treeOf(phoneFolder());
        std::map<QString, QByteArray> expected;
        std::set<QString> folders;
        for (const BackupEntry &entry : files()) {
            expected[storedName(entry)] = mirror.data(entry);
            folders.insert(entry.fileId.left(2));
        }
        // A copy, because the loop below takes the backup's own four files out of it and leaves
        // just the stored files to compare.
        std::map<QString, QByteArray> storedFiles = tree.files;
        for (const char *name : { "Info.plist", "Manifest.db", "Manifest.plist", "Status.plist" }) {
            // Erasing by key returns how many entries went, so this line both checks that the file
            // is present and removes it from the comparison.
            EXPECT_EQ(storedFiles.erase(QLatin1String(name)), 1u) << name;
        }
        // The two loops that follow name each file that is missing, different or left over; this
        // count gives the overall result first.
        EXPECT_EQ(storedFiles.size(), expected.size());
        for (const auto &[name, bytes] : expected) {
            const auto found = storedFiles.find(name);
            if (found == storedFiles.end())
                ADD_FAILURE() << "missing " << name.toStdString();
            else
                EXPECT_TRUE(found->second == bytes) << name.toStdString() << " holds other bytes";
        }
        for (const auto &[name, bytes] : storedFiles) {
            if (!expected.count(name))
                ADD_FAILURE() << "left over " << name.toStdString();
        }
        // A folder whose files were all removed may stay, empty.
        for (const QString &name : tree.folders) {
            // An unexpected folder is accepted as long as it is empty. One that still holds
            // something means files were left behind after their entries went away.
            if (!folders.count(name)) {
                EXPECT_TRUE(QDir(phoneFolder() + QLatin1Char('/') + name).isEmpty()) << name.toStdString();
            }
        }
        for (const QString &name : folders)
            EXPECT_TRUE(tree.folders.count(name)) << name.toStdString();
        // Searches from the backup root and not from the phone's folder, so temporary files left
        // beside that folder are found too.
        EXPECT_TRUE(treeOf(folder.path()).hidden.isEmpty())
            << qPrintable(treeOf(folder.path()).hidden.join(QLatin1Char(' ')));

        // Manifest.db lists every entry of the phone, folders too.
        const auto manifest = BackupContent::readManifestDb(readAll(phoneFolder() + QStringLiteral("/Manifest.db")));
        // A fatal failure returns from this helper alone; the test that called it carries on with
        // its next line.
        ASSERT_TRUE(manifest.has_value());
        using Row = std::tuple<std::string, std::string, std::string, int>;
        // Sets make the order of rows irrelevant. A row is the id, domain, path and flags; the
        // size is not compared here, but the test of the list command covers it.
        std::set<Row> listed;
        std::set<Row> wanted;
        for (const BackupEntry &entry : *manifest)
            listed.emplace(
                entry.fileId.toStdString(), entry.domain.toStdString(), entry.relativePath.toStdString(), entry.flags);
        for (const BackupEntry &entry : phone().backupEntries())
            wanted.emplace(
                entry.fileId.toStdString(), entry.domain.toStdString(), entry.relativePath.toStdString(), entry.flags);
        EXPECT_EQ(listed, wanted);
        // The snapshot state is the sign of a completed backup. When the phone leaves out the
        // finished status, a later restore from the folder is refused, as a test further down
        // shows.
        EXPECT_EQ(readPlist(phoneFolder() + QStringLiteral("/Status.plist")).value(QStringLiteral("SnapshotState")),
            QStringLiteral("finished"));
    }

    // Must stay ahead of mirror: members are initialised in the order of declaration, and mirror
    // reads its profile from the phone in here.
    Harness harness;
    BackupContent mirror;
    // The parent of the phone's folder, not the phone's folder itself. Being declared last it is
    // destroyed first, and its content is deleted with it.
    QTemporaryDir folder;
};

// ---- Full backup ----

class EngineBackupFullTest : public EngineBackupTest
{
protected:
    EngineBackupFullTest()
        : EngineBackupTest(quickProfile(lowerUdid))
    {
    }
};

TEST_F(EngineBackupFullTest, TheFolderHoldsThePhonesContentAndTheCallbacksFollowTheFiles)
{
    // Declared outside the inner scope so that it outlives the hooks and can be read once they are
    // gone.
    Reports reports;
    EngineResult result;
    {
        Hooked hooked(reports);
        result = backup();
    }
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("Full backup mode."))) << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("Backup Successful."))) << qPrintable(result.output);
    // The identifier checks below only mean something if the phone really took over the lower-case
    // UDID from the profile.
    ASSERT_EQ(udid(), lowerUdid);

    expectFolderMatchesThePhone();

    // Manifest.plist is the phone's: a plain backup of this phone.
    const QVariantMap manifest = readPlist(phoneFolder() + QStringLiteral("/Manifest.plist"));
    // The value comes from the phone's own manifest; no backup password was set in this test.
    EXPECT_EQ(manifest.value(QStringLiteral("IsEncrypted")), false);
    EXPECT_EQ(manifest.value(QStringLiteral("Lockdown")).toMap().value(QStringLiteral("UniqueDeviceID")), lowerUdid);

    // Every stored file and the four backup files arrived once; the
    // callback counted them one by one up to the total printed.
    const int fileCount = int(files().size());
    // With 10 stored files the engine would print 14: Info.plist, Manifest.db, Manifest.plist and
    // Status.plist count as well.
    EXPECT_EQ(receivedCount(result.output), fileCount + 4) << qPrintable(result.output);
    ASSERT_EQ(reports.files.size(), size_t(fileCount + 4));
    std::set<std::string> reported;
    for (size_t i = 0; i < reports.files.size(); ++i) {
        // The running number starts at 1 while the index starts at 0, so the first report carries
        // 1 and the last one the printed total.
        EXPECT_EQ(reports.files[i].second, uint32_t(i + 1));
        reported.insert(reports.files[i].first);
    }
    // The callback names files by domain and path, as in "HomeDomain/Library/SMS/sms.db", not by
    // the hashed name they have on disk. The set is enough here, since order and count were
    // checked above.
    for (const BackupEntry &entry : files())
        EXPECT_TRUE(reported.count((entry.domain + QLatin1Char('/') + entry.relativePath).toStdString()))
            << entry.relativePath.toStdString();
    ASSERT_FALSE(reports.percents.empty());
    // Equal neighbours are allowed, because progress may be reported again without having moved; a
    // step backwards is not.
    for (size_t i = 1; i < reports.percents.size(); ++i)
        EXPECT_GE(reports.percents[i], reports.percents[i - 1]);
    EXPECT_EQ(reports.percents.back(), 100.0);

    // The log shows each received file's progress: one bar as each file
    // ends, and one more per MiB within a longer file, never one per block.
    qsizetype extraAllowed = 0;
    // Whole-number division grants one extra bar for each full MiB: a file of 2.5 MiB adds 2, and
    // one below 1 MiB adds none.
    for (const auto &[name, bytes] : phone().backupFiles())
        extraAllowed += bytes.size() / (1 << 20);
    // Matches one drawn bar: a carriage return, 50 characters of "=" or blank in brackets, then
    // the percentage and an opening parenthesis. Counting matches counts redraws, since each of
    // them starts with its own carriage return.
    const qsizetype bars = result.output.count(QRegularExpression(QStringLiteral("\\r\\[[= ]{50}\\] +\\d+% \\(")));
    EXPECT_GE(bars, fileCount + 4) << qPrintable(result.output);
    EXPECT_LE(bars, fileCount + 4 + extraAllowed) << qPrintable(result.output);
}

TEST_F(EngineBackupFullTest, InfoPlistNamesThePhoneAndOnlyReinstallableApps)
{
    const EngineResult result = backup();
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    const QVariantMap info = readPlist(phoneFolder() + QStringLiteral("/Info.plist"));
    EXPECT_EQ(info.value(QStringLiteral("Target Identifier")), lowerUdid);
    // The same identifier in capitals: "…001a2b3c4d5e6f70" is expected as "…001A2B3C4D5E6F70". An
    // upper-case UDID could not show the difference between the two keys.
    EXPECT_EQ(info.value(QStringLiteral("Unique Identifier")), lowerUdid.toUpper());
    EXPECT_EQ(info.value(QStringLiteral("Target Type")), QStringLiteral("Device"));
    EXPECT_EQ(info.value(QStringLiteral("Product Version")), phone().value({}, QStringLiteral("ProductVersion")));
    EXPECT_EQ(info.value(QStringLiteral("Device Name")), phone().value({}, QStringLiteral("DeviceName")));

    // The tracker has no store data: listed as installed, not reinstallable.
    QStringList installed;
    // Collected in the order stored and compared without sorting, so the order of the installed
    // apps is part of the check.
    for (const QVariant &id : info.value(QStringLiteral("Installed Applications")).toList())
        installed.append(id.toString());
    EXPECT_EQ(installed,
        (QStringList { QStringLiteral("com.example.notes"), QStringLiteral("com.example.reader"),
            QStringLiteral("com.example.tracker") }));
    const QVariantMap applications = info.value(QStringLiteral("Applications")).toMap();
    // A QVariantMap returns its keys sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ(applications.keys(),
        (QStringList { QStringLiteral("com.example.notes"), QStringLiteral("com.example.reader") }));
    const QVariantMap notes = applications.value(QStringLiteral("com.example.notes")).toMap();
    EXPECT_FALSE(notes.value(QStringLiteral("ApplicationSINF")).toByteArray().isEmpty());
    EXPECT_FALSE(notes.value(QStringLiteral("iTunesMetadata")).toByteArray().isEmpty());
}

// ---- Incremental backup ----

TEST_F(EngineBackupTest, IncrementalBackupReceivesOnlyWhatChangedAndReplacesRatherThanRewrites)
{
    // The folder is empty at this point, so the engine has no earlier backup to build on and must
    // choose full mode. The second run then finds this one.
    const EngineResult first = backup();
    ASSERT_EQ(first.result, 0) << qPrintable(first.output);
    EXPECT_TRUE(first.output.contains(QLatin1String("Full backup mode."))) << qPrintable(first.output);

    const QString changedDomain = QStringLiteral("HomeDomain");
    const QString changedPath = QStringLiteral("Library/SMS/sms.db");
    const QString removedDomain = QStringLiteral("CameraRollDomain");
    const QString removedPath = QStringLiteral("Media/DCIM/100APPLE/IMG_0002.JPG");
    BackupEntry changed;
    BackupEntry removed;
    for (const BackupEntry &entry : files()) {
        if (entry.domain == changedDomain && entry.relativePath == changedPath)
            changed = entry;
        if (entry.domain == removedDomain && entry.relativePath == removedPath)
            removed = entry;
    }
    // An entry that wasn't found keeps its empty id. Stopping here avoids building paths from it
    // and comparing files that don't exist.
    ASSERT_FALSE(changed.fileId.isEmpty());
    ASSERT_FALSE(removed.fileId.isEmpty());
    const QByteArray oldBytes = readAll(stored(changed));
    // Fixes the starting point: unless the first run stored the right bytes, a later difference
    // would prove nothing about the second run.
    ASSERT_EQ(oldBytes, mirror.data(changed));
    const QByteArray removedBytes = readAll(stored(removed));
    ASSERT_EQ(removedBytes, mirror.data(removed));

    // The app keeps its previous backup as hard links of the files.
    QTemporaryDir preserved;
    // Keyed by the path relative to the phone's folder, the same form storedName gives, so the
    // look-ups after the second run find their entry.
    std::map<QString, ino_t> inodes;
    for (const auto &[name, bytes] : treeOf(phoneFolder()).files) {
        const QString from = phoneFolder() + QLatin1Char('/') + name;
        const QString to = preserved.path() + QLatin1Char('/') + name;
        // A hard link does not create its parent folders, so the two-character folder has to exist
        // before the call below.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        // Both names now lead to the same bytes on disk. If the engine wrote into a stored file in
        // place, the preserved copy would change with it, and the checks at the end of this test
        // look for exactly that.
        ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0) << errno;
        inodes[name] = inodeOf(from);
    }

    // The literal has a zero byte in its middle. QByteArrayLiteral takes its length from the array
    // and not from the first zero, so the text after it is kept.
    const QByteArray newBytes = QByteArrayLiteral("SQLite format 3\0 changed since the last backup");
    // One change of each kind follows: this file gets new bytes, another is removed and a third is
    // added. All go through the fixture's helpers so the mirror stays in step.
    setFile(changedDomain, changedPath, newBytes);
    removeFile(removedDomain, removedPath);
    setFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/Groceries.txt"), QByteArrayLiteral("eggs\n"));
    const QString added
        = BackupContent::fileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/Groceries.txt"));

    const EngineResult second = backup();
    ASSERT_EQ(second.result, 0) << qPrintable(second.output);
    EXPECT_TRUE(second.output.contains(QLatin1String("Incremental backup mode."))) << qPrintable(second.output);
    EXPECT_FALSE(second.output.contains(QLatin1String("Full backup mode."))) << qPrintable(second.output);

    // Only the changed and the added file came, beside the backup's own four.
    QStringList wanted { udid() + QLatin1Char('/') + storedName(changed),
        udid() + QLatin1Char('/') + added.left(2) + QLatin1Char('/') + added };
    wanted.sort();
    EXPECT_EQ(uploadedStoredFiles(phone()), wanted);
    // The changed and the added file plus the backup's own four make 6. The removal brings no file
    // and must not raise the count.
    EXPECT_EQ(receivedCount(second.output), 2 + 4) << qPrintable(second.output);

    EXPECT_FALSE(QFileInfo::exists(stored(removed)));
    EXPECT_TRUE(readAll(stored(changed)) == newBytes) << "the changed file holds other bytes";
    expectFolderMatchesThePhone();

    // Unchanged files were left alone; the changed one is a new file, so the
    // preserved copy still has the old bytes.
    for (const BackupEntry &entry : files()) {
        // The two files that arrived are skipped. The added one has no inode from before: looking
        // it up would insert a 0 into the map and the comparison would fail.
        if (entry.fileId == changed.fileId || entry.fileId == added)
            continue;
        EXPECT_EQ(inodeOf(stored(entry)), inodes[storedName(entry)]) << entry.relativePath.toStdString();
    }
    // The preserved link keeps the old inode in use, so the file system can't hand its number to
    // the new file. A different number is therefore certain if the file was replaced.
    EXPECT_NE(inodeOf(stored(changed)), inodes[storedName(changed)]);
    EXPECT_TRUE(readAll(preserved.path() + QLatin1Char('/') + storedName(changed)) == oldBytes)
        << "the preserved copy of the changed file was rewritten";
    EXPECT_TRUE(readAll(preserved.path() + QLatin1Char('/') + storedName(removed)) == removedBytes)
        << "the preserved copy of the removed file was lost";
}

TEST_F(EngineBackupTest, FullOptionMakesTheNextBackupFullAgain)
{
    ASSERT_EQ(backup().result, 0);
    // Nothing changed on the phone since the first run, so each stored file that arrives again is
    // due to the option alone.
    const EngineResult forced = backup({ QStringLiteral("--full") });
    ASSERT_EQ(forced.result, 0) << qPrintable(forced.output);
    EXPECT_TRUE(forced.output.contains(QLatin1String("Enforcing full backup from device.")))
        << qPrintable(forced.output);
    // Checks the request as the phone received it, not just the engine's message. The trace holds
    // the second run alone, because backup clears it beforehand.
    EXPECT_EQ(lastRequest(phone(), QStringLiteral("Backup"))
                  .value(QStringLiteral("Options"))
                  .toMap()
                  .value(QStringLiteral("ForceFullBackup")),
        true);

    QStringList everything;
    for (const BackupEntry &entry : files())
        everything.append(udid() + QLatin1Char('/') + storedName(entry));
    everything.sort();
    EXPECT_EQ(uploadedStoredFiles(phone()), everything);
    EXPECT_EQ(receivedCount(forced.output), int(everything.size()) + 4) << qPrintable(forced.output);
    expectFolderMatchesThePhone();
}

// ---- Two runs in one process ----

TEST_F(EngineBackupTest, ASecondRunStartsWithZeroedCounters)
{
    // The first run gets its own record, so leftovers in the engine's counters can only show up in
    // the second one.
    Reports firstReports;
    {
        Hooked hooked(firstReports);
        ASSERT_EQ(backup().result, 0);
    }
    ASSERT_FALSE(firstReports.percents.empty());
    ASSERT_EQ(firstReports.percents.back(), 100.0);

    // A single changed file keeps the second run small enough to predict each report: one sent,
    // then five received.
    setFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), QByteArrayLiteral("one change"));
    Reports reports;
    EngineResult second;
    {
        Hooked hooked(reports);
        second = backup();
    }
    ASSERT_EQ(second.result, 0) << qPrintable(second.output);
    // The last Manifest.db went to the phone first (the first file sent),
    // then one stored file and the backup's four came: counted from 1 again.
    EXPECT_EQ(receivedCount(second.output), 1 + 4) << qPrintable(second.output);
    // One report for the Manifest.db that was sent plus five for the files received. The printed
    // total leaves out the sent file and stays at 5.
    ASSERT_EQ(reports.files.size(), 1u + 5u);
    EXPECT_EQ(reports.files[0], std::make_pair((udid() + QStringLiteral("/Manifest.db")).toStdString(), 1u));
    // The number starts over with the first received file: the reports carry 1, then 1, 2, 3, 4,
    // 5. Counters kept from the run before would continue from its total instead.
    for (size_t i = 1; i < reports.files.size(); ++i)
        EXPECT_EQ(reports.files[i].second, uint32_t(i));
    // Index 2 is the second file received, so one of the backup's own files arrives ahead of the
    // stored file.
    EXPECT_EQ(reports.files[2].first, "HomeDomain/Library/SMS/sms.db");
    // The first report of the run is its own progress, not the last run's 100.
    ASSERT_FALSE(reports.percents.empty());
    EXPECT_EQ(reports.percents.front(), 0.0);
    EXPECT_EQ(reports.percents.back(), 100.0);
}

// ---- Restore ----

struct RestoreCase
{
    // Becomes part of the test's name, where GoogleTest accepts no blanks or punctuation.
    const char *name;
    QStringList options;
    QVariantMap requestOptions; // what the phone's Restore message carries
    // Each must appear in the output up to its line end, so a "No" followed by more text would not
    // match.
    QStringList lines;
    bool reboots;
};

// GoogleTest finds this overload through the type's namespace and uses it in its messages;
// otherwise it would fall back to printing the object's raw bytes.
void PrintTo(const RestoreCase &c, std::ostream *out)
{
    *out << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through the
// interface class. TestWithParam would add a second Test base.
class EngineBackupRestoreTest : public EngineBackupTest, public ::testing::WithParamInterface<RestoreCase>
{
};

TEST_P(EngineBackupRestoreTest, OptionsReachThePhoneAndItGetsTheStoredFiles)
{
    const RestoreCase &c = GetParam();
    ASSERT_EQ(backup().result, 0);
    // Removes the messages of the preparing backup, so the trace describes the restore.
    phone().clearReceived();
    const EngineResult result = run(QStringList { QStringLiteral("restore") } + c.options);
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    for (const QString &line : c.lines)
        EXPECT_TRUE(result.output.contains(line + QLatin1Char('\n'))) << qPrintable(line) << "\n"
                                                                      << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("Restore Successful."))) << qPrintable(result.output);
    // Checks both directions: the line must appear when a reboot is expected and be absent
    // otherwise.
    EXPECT_EQ(result.output.contains(QLatin1String("The device should reboot now.")), c.reboots);

    const QVariantMap request = lastRequest(phone(), QStringLiteral("Restore"));
    // Compares the whole map, so an option too many fails as much as one missing.
    // RestoreShouldReboot, for example, is absent by default and sent as false with --no-reboot.
    EXPECT_EQ(request.value(QStringLiteral("Options")).toMap(), c.requestOptions);
    EXPECT_EQ(request.value(QStringLiteral("SourceIdentifier")), udid());

    // The phone got every stored file, byte for byte.
    std::map<QString, QByteArray> expected;
    // Takes the expected bytes from the backup folder, since a restore has to hand over what is
    // stored there. The keys carry the UDID in front, as in the phone's own record.
    for (const BackupEntry &entry : files())
        expected[udid() + QLatin1Char('/') + storedName(entry)] = readAll(stored(entry));
    // Compared inside EXPECT_TRUE, so a failure does not print the content of all the files.
    EXPECT_TRUE(phone().restoredFiles() == expected);

    // The app list goes to the phone unless the apps are skipped.
    const QString list = phone().mediaFolder() + QStringLiteral("/iTunesRestore/RestoreApplications.plist");
    if (c.options.contains(QStringLiteral("--skip-apps"))) {
        // Not even the folder may exist, which is stricter than looking for the plist alone.
        EXPECT_FALSE(QFileInfo::exists(phone().mediaFolder() + QStringLiteral("/iTunesRestore")));
        EXPECT_TRUE(result.output.contains(
            QLatin1String("Not writing RestoreApplications.plist - apps will not be re-installed after restore")));
    } else {
        const QVariantMap written = Plist::parse(readAll(list)).toVariant().toMap();
        const QVariantMap info = readPlist(phoneFolder() + QStringLiteral("/Info.plist"));
        EXPECT_EQ(written.keys(),
            (QStringList { QStringLiteral("com.example.notes"), QStringLiteral("com.example.reader") }));
        // The list must equal the Applications part of the stored Info.plist in full, including
        // the store data of each app.
        EXPECT_TRUE(written == info.value(QStringLiteral("Applications")).toMap());
        EXPECT_TRUE(result.output.contains(QLatin1String("Wrote RestoreApplications.plist")));
    }
}

// Builds the expected options with real boolean values. An option that should not be sent is
// simply left out of the list, because the test compares whole maps.
QVariantMap options(std::initializer_list<std::pair<const char *, bool>> values)
{
    QVariantMap map;
    for (const auto &[key, value] : values)
        map.insert(QLatin1String(key), value);
    return map;
}

// Some switches change a value and others change which keys are sent: --settings turns
// RestorePreserveSettings to false, --copy drops RestoreDontCopyBackup, and --no-reboot adds
// RestoreShouldReboot. The last case combines --skip-apps with --system and --no-reboot and keeps
// the defaults for the rest.
INSTANTIATE_TEST_SUITE_P(Options, EngineBackupRestoreTest,
    ::testing::Values(
        RestoreCase { "Defaults", {},
            options({ { "RestoreSystemFiles", false }, { "RestoreDontCopyBackup", true },
                { "RestorePreserveSettings", true }, { "RemoveItemsNotRestored", false } }),
            { QStringLiteral("Restoring system files: No"), QStringLiteral("Rebooting after restore: Yes"),
                QStringLiteral("Don't copy backup: Yes"), QStringLiteral("Preserve settings of device: Yes"),
                QStringLiteral("Remove items that are not restored: No"), QStringLiteral("Backup password: No") },
            true },
        RestoreCase { "SkipApps", { QStringLiteral("--skip-apps") },
            options({ { "RestoreSystemFiles", false }, { "RestoreDontCopyBackup", true },
                { "RestorePreserveSettings", true }, { "RemoveItemsNotRestored", false } }),
            { QStringLiteral("Restoring system files: No") }, true },
        RestoreCase { "EveryOption",
            { QStringLiteral("--system"), QStringLiteral("--no-reboot"), QStringLiteral("--remove"),
                QStringLiteral("--settings"), QStringLiteral("--copy") },
            options({ { "RestoreSystemFiles", true }, { "RestoreShouldReboot", false },
                { "RestorePreserveSettings", false }, { "RemoveItemsNotRestored", true } }),
            { QStringLiteral("Restoring system files: Yes"), QStringLiteral("Rebooting after restore: No"),
                QStringLiteral("Don't copy backup: No"), QStringLiteral("Preserve settings of device: No"),
                QStringLiteral("Remove items that are not restored: Yes") },
            false },
        RestoreCase { "EveryOptionSkippingApps",
            { QStringLiteral("--system"), QStringLiteral("--no-reboot"), QStringLiteral("--skip-apps") },
            options(
                { { "RestoreSystemFiles", true }, { "RestoreShouldReboot", false }, { "RestoreDontCopyBackup", true },
                    { "RestorePreserveSettings", true }, { "RemoveItemsNotRestored", false } }),
            { QStringLiteral("Restoring system files: Yes"), QStringLiteral("Rebooting after restore: No") }, false }),
    [](const ::testing::TestParamInfo<RestoreCase> &info) { return std::string(info.param.name); });

TEST_F(EngineBackupTest, RestoreFromAnotherPhonesFolderReadsThatFolder)
{
    ASSERT_EQ(backup().result, 0);
    // The backup copied under another phone's name, the original gone.
    const QString other = folder.path() + QLatin1Char('/') + otherUdid;
    // A rename leaves no folder under the phone's own UDID, so the engine can't quietly read from
    // there and still pass.
    ASSERT_TRUE(QDir().rename(phoneFolder(), other));
    phone().clearReceived();

    // The -s option names the folder to read from; the phone to restore is still the connected
    // one. That is why source and target differ in the request below.
    const EngineResult result = run({ QStringLiteral("-s"), otherUdid, QStringLiteral("restore") });
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    const QVariantMap request = lastRequest(phone(), QStringLiteral("Restore"));
    EXPECT_EQ(request.value(QStringLiteral("SourceIdentifier")), otherUdid);
    EXPECT_EQ(request.value(QStringLiteral("TargetIdentifier")), udid());

    std::map<QString, QByteArray> expected;
    // The mirror supplies the bytes here because stored() points into the phone's own folder,
    // which no longer exists.
    for (const BackupEntry &entry : files())
        expected[otherUdid + QLatin1Char('/') + storedName(entry)] = mirror.data(entry);
    EXPECT_TRUE(phone().restoredFiles() == expected);
    // The restore must not create a folder under the connected phone's name either.
    EXPECT_FALSE(QFileInfo::exists(phoneFolder()));
}

TEST_F(EngineBackupTest, RestoreRefusesABackupThatNeverFinished)
{
    // The phone leaves out the closing status, so the files arrive but the backup is never marked
    // as finished. The run must report this as a failure.
    phone().skipFinishedStatus();
    const EngineResult unfinished = backup();
    ASSERT_EQ(unfinished.result, -1) << qPrintable(unfinished.output);
    EXPECT_TRUE(unfinished.output.contains(QLatin1String("Backup Failed (Error Code 1).")))
        << qPrintable(unfinished.output);
    // With the fault gone, the refusal below can only come from the state of the folder and not
    // from the phone misbehaving again.
    phone().clearFaults();
    phone().clearReceived();

    const EngineResult result = run({ QStringLiteral("restore") });
    EXPECT_EQ(result.result, -1);
    EXPECT_TRUE(
        result.output.contains(QLatin1String("ERROR: Cannot ensure we restore from a successful backup. Aborting.\n")))
        << qPrintable(result.output);
    // An empty map means that no Restore message arrived: the engine has to stop before it asks
    // the phone for anything.
    EXPECT_TRUE(lastRequest(phone(), QStringLiteral("Restore")).isEmpty());
    EXPECT_TRUE(phone().restoredFiles().empty());
    // The app list must not be written ahead of the check on the backup, or a refused restore
    // would still leave something on the phone.
    EXPECT_FALSE(QFileInfo::exists(phone().mediaFolder() + QStringLiteral("/iTunesRestore")));
}

// ---- info, list, unback, cloud ----

TEST_F(EngineBackupTest, InfoPrintsTheStoredInfoPlistAndNothingElse)
{
    ASSERT_EQ(backup().result, 0);
    const EngineResult result = run({ QStringLiteral("info") });
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    // Quiet: the content alone, which is the stored Info.plist.
    EXPECT_FALSE(result.output.contains(QLatin1String("Content:"))) << qPrintable(result.output);
    EXPECT_FALSE(result.output.contains(QLatin1String("Backup directory is"))) << qPrintable(result.output);
    // The output is parsed as a whole, so it has to be a plist on its own. Comparing the parsed
    // maps leaves the formatting free.
    const QVariantMap printed = Plist::parse(result.output.toUtf8()).toVariant().toMap();
    EXPECT_FALSE(printed.isEmpty()) << qPrintable(result.output);
    EXPECT_TRUE(printed == readPlist(phoneFolder() + QStringLiteral("/Info.plist")));
}

TEST_F(EngineBackupTest, ListPrintsEveryEntryAsCsv)
{
    ASSERT_EQ(backup().result, 0);
    const EngineResult result = run({ QStringLiteral("list") });
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    // Dropping empty parts removes the piece after the final line break, which would otherwise
    // count as a row.
    QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // Takes the header off before the rows are sorted; afterwards it could end up anywhere among
    // them.
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("Domain,RelativePath,FileID,Size,Flags")) << qPrintable(result.output);
    QStringList expected;
    // Uses all the phone's entries and not files(), so folders need a row too. A row looks like
    // "HomeDomain,Library/SMS/sms.db,<id>,<size>,1".
    for (const BackupEntry &entry : phone().backupEntries())
        expected.append(QStringLiteral("%1,%2,%3,%4,%5")
                            .arg(entry.domain, entry.relativePath, entry.fileId)
                            .arg(entry.size)
                            .arg(entry.flags));
    lines.sort();
    expected.sort();
    EXPECT_EQ(lines, expected);
}

TEST_F(EngineBackupTest, UnbackWritesEveryFileInPlainUnderItsDomain)
{
    ASSERT_EQ(backup().result, 0);
    const EngineResult result = run({ QStringLiteral("unback") });
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("Unback Successful."))) << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("Backup password: No"))) << qPrintable(result.output);

    // The folder lies beside the phone's folder, not inside it, so the check of the backup at the
    // end is not disturbed by it.
    const QString root = folder.path() + QStringLiteral("/_unback_");
    std::map<QString, QByteArray> expected;
    // Keys are readable paths such as "HomeDomain/Library/SMS/sms.db" instead of hashed names, and
    // the bytes come from the mirror.
    for (const BackupEntry &entry : files())
        expected[entry.domain + QLatin1Char('/') + entry.relativePath] = mirror.data(entry);
    const Tree tree = treeOf(root);
    // Compares files alone, so empty folders make no difference. The two counts give a first hint
    // without printing any content.
    EXPECT_TRUE(tree.files == expected) << tree.files.size() << " files, " << expected.size() << " expected";
    EXPECT_TRUE(tree.hidden.isEmpty()) << qPrintable(tree.hidden.join(QLatin1Char(' ')));
    // The backup itself stays as it was.
    expectFolderMatchesThePhone();
}

struct CloudCase
{
    const char *word;
    // Serves three times: its opposite is the starting state, and the value itself is expected
    // both in the request and on the phone afterwards.
    bool enabled;
    const char *closing;
};

void PrintTo(const CloudCase &c, std::ostream *out)
{
    *out << "cloud " << c.word;
}

class EngineBackupCloudTest : public EngineBackupTest, public ::testing::WithParamInterface<CloudCase>
{
};

TEST_P(EngineBackupCloudTest, SwitchesThePhonesCloudBackup)
{
    const CloudCase &c = GetParam();
    // Starts from the opposite state: for "on" the phone begins with false. A command that did
    // nothing would otherwise pass.
    phone().setValue(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled"), !c.enabled);
    const EngineResult result = runEngine({ QStringLiteral("cloud"), QLatin1String(c.word) });
    ASSERT_EQ(result.result, 0) << qPrintable(result.output);
    // The message has to be the last line of the output, so nothing may be printed after it.
    EXPECT_TRUE(result.output.endsWith(QLatin1String(c.closing) + QLatin1Char('\n'))) << qPrintable(result.output);
    EXPECT_EQ(
        phone().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled")), c.enabled);
    EXPECT_EQ(lastRequest(phone(), QStringLiteral("EnableCloudBackup"))
                  .value(QStringLiteral("Options"))
                  .toMap()
                  .value(QStringLiteral("CloudBackupState")),
        c.enabled);
}

// The word also serves as the test's name, so it must remain a plain word without blanks.
INSTANTIATE_TEST_SUITE_P(States, EngineBackupCloudTest,
    ::testing::Values(CloudCase { "on", true, "Cloud backup has been enabled successfully." },
        CloudCase { "off", false, "Cloud backup has been disabled successfully." }),
    [](const ::testing::TestParamInfo<CloudCase> &info) { return std::string(info.param.word); });

TEST_F(EngineBackupTest, ARefusedCloudSwitchSaysSoAndLeavesThePhone)
{
    // Sets a known starting state, so the last check can show that the refused request changed
    // nothing.
    phone().setValue(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled"), false);
    // The phone answers with error code 5. The engine prints that code and returns it negated, so
    // the result is -5.
    phone().failBackupRequests(5);
    const EngineResult result = runEngine({ QStringLiteral("cloud"), QStringLiteral("on") });
    EXPECT_EQ(result.result, -5) << qPrintable(result.output);
    EXPECT_TRUE(result.output.contains(QLatin1String("ErrorCode 5: "))) << qPrintable(result.output);
    EXPECT_TRUE(result.output.endsWith(QLatin1String("Could not enable cloud backup.\n"))) << qPrintable(result.output);
    EXPECT_EQ(phone().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled")), false);
}

} // namespace
