// The engine against a failing or hostile phone, end to end: the phone's
// error codes, a file a restore asks for that the backup lacks, a connection
// lost in the middle of a file, hostile paths and malformed messages, and a
// phone that goes away. Whatever the phone does, the run ends with the right
// result and nothing outside the phone's own folder is created, changed or
// removed.
#include "EngineRun.h"
#include "NulPlists.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/Harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

const QString backupService = QLatin1String(Services::backup);
// A valid UDID of a phone that is not the one being backed up.
const QString otherUdid = QStringLiteral("00008101-0011223344556677");

// A run as the backup service starts one: the cancel flag a failed run left
// raised is cleared first.
EngineResult run(const QStringList &arguments)
{
    backup_engine_reset_cancel();
    return runEngine(arguments);
}

QStringList lines(const EngineResult &run)
{
    return run.output.split(QLatin1Char('\n'));
}

bool hasLine(const EngineResult &run, const QString &line)
{
    return lines(run).contains(line);
}

bool hasLineStarting(const EngineResult &run, const QString &prefix)
{
    for (const QString &line : lines(run)) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

QList<Received> records(const Phone &phone, const QString &command)
{
    QList<Received> found;
    for (const Received &record : phone.received(backupService)) {
        if (record.command == command)
            found.append(record);
    }
    return found;
}

// The host's status reply [DLMessageStatusResponse, code, text, value] to the
// first message the phone sent after its record `marker`.
std::optional<QVariantList> replyAfter(const Phone &phone, const QString &marker)
{
    bool seen = false;
    for (const Received &record : phone.received(backupService)) {
        if (record.command == marker)
            seen = true;
        else if (seen && record.command == QLatin1String("DLMessageStatusResponse"))
            return record.message.toList();
    }
    return std::nullopt;
}

QString traceOf(const Phone &phone)
{
    QString text;
    for (const Received &record : phone.received(backupService))
        text += record.command + QLatin1Char(' ');
    return text;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything below root, by relative path: kind, bytes or link target, and
// the modification time to the nanosecond; a folder's time changes when an
// entry was made or removed in it, even one that is gone again. Without
// folder times, for runs that legitimately make and remove temporaries.
std::map<QString, QString> snapshot(const QString &root, bool folderTimes = true)
{
    std::map<QString, QString> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        const QString when = QStringLiteral("%1.%2").arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
        QString what;
        if (S_ISLNK(status.st_mode))
            what = QStringLiteral("link ") + QFile::symLinkTarget(path);
        else if (S_ISDIR(status.st_mode))
            what = folderTimes ? QStringLiteral("folder ") + when : QStringLiteral("folder");
        else
            what = QStringLiteral("file ")
                + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex())
                + QLatin1Char(' ') + when;
        tree[QDir(root).relativeFilePath(path)] = what;
    }
    return tree;
}

QString describe(const std::map<QString, QString> &before, const std::map<QString, QString> &after)
{
    QString text;
    for (const auto &[path, what] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            text += QStringLiteral("removed %1\n").arg(path);
        else if (found->second != what)
            text += QStringLiteral("changed %1: %2 -> %3\n").arg(path, what, found->second);
    }
    for (const auto &[path, what] : after) {
        if (!before.count(path))
            text += QStringLiteral("created %1 (%2)\n").arg(path, what);
    }
    return text;
}

// Hidden files anywhere below root: a temporary the engine left behind.
QStringList hiddenFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1Char('.')))
            found.append(path);
    }
    return found;
}

QString storedPath(const QString &folder, const QString &fileId)
{
    return folder + QLatin1Char('/') + fileId.left(2) + QLatin1Char('/') + fileId;
}

// ---------------------------------------------------------------------------
// The phone's own error codes become the run's result.

struct PhoneErrorCase
{
    const char *name;
    void (*arrange)(Phone &phone);
    int result;
    const char *errorLine; // start of the "ErrorCode %d: %s" line, or null when none is printed
    const char *closingLine;
};

void PrintTo(const PhoneErrorCase &value, std::ostream *out)
{
    *out << value.name;
}

class EngineFaultsPhoneError : public testing::TestWithParam<PhoneErrorCase>
{
};

TEST_P(EngineFaultsPhoneError, EndsWithThePhonesCode)
{
    const PhoneErrorCase &c = GetParam();
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    c.arrange(phone);
    QTemporaryDir folder;
    const EngineResult backup = run({ QStringLiteral("backup"), folder.path() });

    EXPECT_EQ(backup.result, c.result) << qPrintable(backup.output);
    if (c.errorLine) {
        EXPECT_TRUE(hasLineStarting(backup, QLatin1String(c.errorLine))) << qPrintable(backup.output);
    } else {
        EXPECT_FALSE(hasLineStarting(backup, QStringLiteral("ErrorCode "))) << qPrintable(backup.output);
    }
    EXPECT_TRUE(hasLine(backup, QLatin1String(c.closingLine))) << qPrintable(backup.output);
    EXPECT_FALSE(backup.output.contains(QLatin1String("Backup Successful."))) << qPrintable(backup.output);
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineFaultsPhoneError,
    testing::Values(
        // The phone's backup service is busy.
        PhoneErrorCase { "Busy", [](Phone &phone) { phone.failBackupRequests(208); }, -208,
            "ErrorCode 208: ", "Backup Failed (Error Code 208)." },
        // The phone claims more than the computer's free space.
        PhoneErrorCase { "NoSpace", [](Phone &phone) { phone.claimBackupSize(std::numeric_limits<qint64>::max()); },
            -105, "ErrorCode 105: ", "Backup Failed (Error Code 105)." },
        // The phone reports success but its snapshot never finished.
        PhoneErrorCase { "Unfinished", [](Phone &phone) { phone.skipFinishedStatus(); }, -1, nullptr,
            "Backup Failed (Error Code 1)." },
        // The phone hangs up instead of sending its outcome.
        PhoneErrorCase { "Disconnect", [](Phone &phone) { phone.disconnectInsteadOfFinishing(); }, -1, nullptr,
            "Backup Failed (Error Code 1)." }),
    [](const testing::TestParamInfo<PhoneErrorCase> &info) { return std::string(info.param.name); });

TEST(EngineFaults, NoSpaceStoresNothing)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.claimBackupSize(std::numeric_limits<qint64>::max());
    QTemporaryDir folder;
    const EngineResult backup = run({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(backup.result, -105) << qPrintable(backup.output);
    EXPECT_TRUE(records(phone, QStringLiteral("UploadedFile")).isEmpty()) << qPrintable(traceOf(phone));
    // Only the engine's own Info.plist is there.
    EXPECT_EQ(QDir(folder.path() + QLatin1Char('/') + phone.udid())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Info.plist") });
}

TEST(EngineFaults, BusyOnceThenTheNextRunSucceeds)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.failBackupRequests(208);
    QTemporaryDir folder;

    const EngineResult busy = run({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(busy.result, -208) << qPrintable(busy.output);
    EXPECT_TRUE(hasLineStarting(busy, QStringLiteral("ErrorCode 208: "))) << qPrintable(busy.output);

    const EngineResult again = run({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(again.result, 0) << qPrintable(again.output);
    EXPECT_TRUE(hasLine(again, QStringLiteral("Backup Successful."))) << qPrintable(again.output);
    EXPECT_FALSE(hasLineStarting(again, QStringLiteral("ErrorCode "))) << qPrintable(again.output);
    const QString udidFolder = folder.path() + QLatin1Char('/') + phone.udid();
    EXPECT_TRUE(QFileInfo::exists(udidFolder + QStringLiteral("/Manifest.db")));
    EXPECT_TRUE(readFile(udidFolder + QStringLiteral("/Status.plist")).contains("finished"));
}

// ---------------------------------------------------------------------------
// A restore that asks for a file the backup does not hold.

struct RestoreErrorCase
{
    const char *name;
    QString (*path)(const QString &udid, const QString &folder); // the extra path the phone asks for
    int error; // errno the host reports for it
    qint64 deviceCode;
};

void PrintTo(const RestoreErrorCase &value, std::ostream *out)
{
    *out << value.name;
}

class EngineFaultsRestore : public testing::TestWithParam<RestoreErrorCase>
{
};

// The phone goes on without a file the host could not send and finishes;
// the engine waits for its word rather than leave it mid-restore.
TEST_P(EngineFaultsRestore, UnsendableFileGetsAnErrorBlockAndThePhoneFinishesWithoutIt)
{
    const RestoreErrorCase &c = GetParam();
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;
    const EngineResult backup = run({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(backup.result, 0) << qPrintable(backup.output);

    const QString missing = c.path(phone.udid(), folder.path());
    phone.requestOnRestore(missing);
    phone.clearReceived();
    const EngineResult restore = run({ QStringLiteral("restore"), folder.path() });

    EXPECT_EQ(restore.result, 0) << qPrintable(restore.output);
    EXPECT_FALSE(restore.output.contains(QLatin1String("Restore Successful."))) << qPrintable(restore.output);
    EXPECT_TRUE(
        hasLine(restore, QStringLiteral("Restore finished without 1 file that could not be read on this computer.")))
        << qPrintable(restore.output);

    // The phone got the file's name and the error block with the system's text.
    const QString text = QString::fromLocal8Bit(std::strerror(c.error));
    bool found = false;
    int sent = 0;
    for (const Received &record : records(phone, QStringLiteral("DownloadedFile"))) {
        const QVariantMap file = record.message.toMap();
        if (file.value(QStringLiteral("Path")).toString() == missing) {
            found = true;
            EXPECT_FALSE(file.value(QStringLiteral("Ok")).toBool());
            EXPECT_EQ(file.value(QStringLiteral("Error")).toString(), text);
            EXPECT_EQ(file.value(QStringLiteral("Size")).toLongLong(), 0);
        } else if (file.value(QStringLiteral("Ok")).toBool()) {
            ++sent;
        }
    }
    EXPECT_TRUE(found) << qPrintable(traceOf(phone));
    EXPECT_GT(sent, 0) << "the stored files asked for before it are sent";
    const QList<Received> finished = records(phone, QStringLiteral("Finished"));
    ASSERT_EQ(finished.size(), 1) << qPrintable(traceOf(phone));
    EXPECT_EQ(finished.first().message.toList().value(1).toMap().value(QStringLiteral("ErrorCode")).toInt(), 0);

    // The reply to that download: multi status with the file's entry alone.
    std::optional<QVariantList> multi;
    for (const Received &record : records(phone, QStringLiteral("DLMessageStatusResponse"))) {
        const QVariantList status = record.message.toList();
        if (status.value(1).toLongLong() != 0)
            multi = status;
    }
    ASSERT_TRUE(multi) << qPrintable(traceOf(phone));
    EXPECT_EQ(multi->value(1).toLongLong(), -13);
    EXPECT_EQ(multi->value(2).toString(), QStringLiteral("Multi status"));
    const QVariantMap errors = multi->value(3).toMap();
    EXPECT_EQ(errors.keys(), QStringList { missing });
    const QVariantMap entry = errors.value(missing).toMap();
    EXPECT_EQ(entry.value(QStringLiteral("DLFileErrorString")).toString(), text);
    EXPECT_EQ(entry.value(QStringLiteral("DLFileErrorCode")).toLongLong(), c.deviceCode);
}

INSTANTIATE_TEST_SUITE_P(Files, EngineFaultsRestore,
    testing::Values(
        RestoreErrorCase { "Missing",
            [](const QString &udid, const QString &) { return udid + QStringLiteral("/ff/not-in-this-backup"); },
            ENOENT, -6 },
        // A folder of the backup is no file to send.
        RestoreErrorCase { "Folder",
            [](const QString &udid, const QString &folder) {
                const QStringList subfolders
                    = QDir(folder + QLatin1Char('/') + udid).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                return udid + QLatin1Char('/') + subfolders.value(0);
            },
            EISDIR, -9 }),
    [](const testing::TestParamInfo<RestoreErrorCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The connection drops in the middle of a large file.

const QString bigDomain = QStringLiteral("AppDomain-com.example.big"); // sorts first: its file goes out first
const QString bigPath = QStringLiteral("Documents/blob.bin");
constexpr qsizetype bigSize = 512 * 1024;

QByteArray bigBytes(quint32 seed)
{
    QByteArray bytes(bigSize, Qt::Uninitialized);
    quint64 state = seed;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        bytes[i] = char(state >> 56);
    }
    return bytes;
}

struct DropCase
{
    const char *name;
    bool previous; // a finished backup holds the file already
    qint64 afterBytes; // where the phone's side of the connection ends
};

void PrintTo(const DropCase &value, std::ostream *out)
{
    *out << value.name;
}

class EngineFaultsDrop : public testing::TestWithParam<DropCase>
{
};

TEST_P(EngineFaultsDrop, LeavesNoPartialFileAndKeepsTheEarlierOne)
{
    const DropCase &c = GetParam();
    Profile profile = quickProfile();
    profile.backup.content[bigDomain + QLatin1Char('/') + bigPath] = bigBytes(1);
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;
    const QString udidFolder = folder.path() + QLatin1Char('/') + phone.udid();
    const QString stored = storedPath(udidFolder, BackupContent::fileId(bigDomain, bigPath));

    std::map<QString, QString> before;
    if (c.previous) {
        const EngineResult first = run({ QStringLiteral("backup"), folder.path() });
        ASSERT_EQ(first.result, 0) << qPrintable(first.output);
        ASSERT_EQ(readFile(stored), bigBytes(1));
        // The phone's file changes, so the next backup sends it again.
        phone.setBackupFile(bigDomain, bigPath, bigBytes(2));
        before = snapshot(udidFolder, false);
    }
    phone.clearReceived();
    phone.failAfterBytes(backupService, c.afterBytes);
    const EngineResult dropped = run({ QStringLiteral("backup"), folder.path() });

    EXPECT_EQ(dropped.result, -1) << qPrintable(dropped.output);
    EXPECT_EQ(dropped.cause, BACKUP_ENGINE_CONNECTION_LOST) << "a link cut mid-file is a lost connection";
    EXPECT_FALSE(dropped.output.contains(QLatin1String("Backup Successful."))) << qPrintable(dropped.output);
    // The drop came after the first Status.plist and before the big file was whole.
    bool statusSent = false;
    for (const Received &record : records(phone, QStringLiteral("UploadedFile"))) {
        const QString path = record.message.toMap().value(QStringLiteral("Path")).toString();
        EXPECT_NE(path, stored.mid(folder.path().size() + 1)) << "the file went out whole";
        statusSent |= path.endsWith(QLatin1String("/Status.plist"));
    }
    EXPECT_TRUE(statusSent) << qPrintable(traceOf(phone));
    // The phone was cut off while it streamed the message that carries the
    // big file, its first; everything before that is a few kilobytes.
    const QList<Received> trace = phone.received(backupService);
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_EQ(trace.last().command, QStringLiteral("DLMessageUploadFiles")) << qPrintable(traceOf(phone));

    EXPECT_EQ(hiddenFiles(folder.path()), QStringList());
    if (c.previous) {
        // The earlier backup's file is as it was, under its name and in its
        // place; so is everything else but the two files every run rewrites.
        EXPECT_EQ(readFile(stored), bigBytes(1));
        std::map<QString, QString> after = snapshot(udidFolder, false);
        for (auto *tree : { &before, &after }) {
            tree->erase(QStringLiteral("Info.plist"));
            tree->erase(QStringLiteral("Status.plist"));
        }
        EXPECT_EQ(describe(before, after), QString());
    } else {
        EXPECT_FALSE(QFileInfo::exists(stored));
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, EngineFaultsDrop,
    testing::Values(DropCase { "FirstBackupEarly", false, 20 * 1024 },
        DropCase { "FirstBackupHalfway", false, 256 * 1024 }, DropCase { "AfterBackupEarly", true, 20 * 1024 },
        DropCase { "AfterBackupHalfway", true, 256 * 1024 }, DropCase { "AfterBackupNearTheEnd", true, 500 * 1024 }),
    [](const testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile paths and malformed messages: the host refuses, the run ends and
// nothing outside the phone's folder is touched.

// The tree a hostile backup runs in:
//   <root>/backups            DIRECTORY
//   <root>/backups/<UDID>/    the phone's folder: an earlier Status.plist, canary.txt, sub/inner.txt
//   <root>/backups/<other>/   another phone's folder: canary.txt, sub/inner.txt
//   <root>/backups/canary.txt a stranger file beside the phone folders
//   <root>/outside/           a sibling of DIRECTORY: canary.txt, sub/inner.txt
struct HostileTree
{
    explicit HostileTree(const QString &phoneUdid)
        : udid(phoneUdid)
    {
        directory = root.path() + QStringLiteral("/backups");
        phoneFolder = directory + QLatin1Char('/') + udid;
        outside = root.path() + QStringLiteral("/outside");
        const QByteArray status = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>SnapshotState</key><string>finished</string></dict></plist>\n";
        ok = writeFile(phoneFolder + QStringLiteral("/Status.plist"), status);
        for (const QString &folder : { phoneFolder, directory + QLatin1Char('/') + otherUdid, outside }) {
            ok = ok && writeFile(folder + QStringLiteral("/canary.txt"), "canary of " + folder.toUtf8());
            ok = ok && writeFile(folder + QStringLiteral("/sub/inner.txt"), "inner of " + folder.toUtf8());
        }
        ok = ok && writeFile(directory + QStringLiteral("/canary.txt"), "a stranger file");
    }

    // The whole tree but what every backup rewrites: the phone folder's
    // Info.plist (and so the folder's own time).
    std::map<QString, QString> state() const
    {
        std::map<QString, QString> tree = snapshot(root.path());
        tree.erase(QStringLiteral("backups/") + udid + QStringLiteral("/Info.plist"));
        tree[QStringLiteral("backups/") + udid] = QStringLiteral("folder");
        return tree;
    }

    QString expand(QString pattern, const QString &name) const
    {
        return pattern.replace(QLatin1String("{ROOT}"), root.path())
            .replace(QLatin1String("{UDID}"), udid)
            .replace(QLatin1String("{OTHER}"), otherUdid)
            .replace(QLatin1String("{NAME}"), name);
    }

    QTemporaryDir root;
    QString udid;
    QString directory;
    QString phoneFolder;
    QString outside;
    bool ok = false;
};

// A device-link message that names a path, the name its hostile path ends
// in (something that exists for a read or a removal, something new for a
// write) and the codes the host answers: for a malformed path, and for a
// path through a symbolic link (ELOOP, -10, where the handler sends the
// guard's errno; -1 where it answers "Invalid backup path" or EINVAL, as
// removals, moves, copies and the files of a download do).
struct PathMessage
{
    const char *name;
    const char *message;
    const char *target;
    qint64 malformedCode;
    qint64 linkCode;
};

void PrintTo(const PathMessage &value, std::ostream *out)
{
    *out << value.name;
}

const PathMessage pathMessages[] = {
    { "CreateDirectory", "DLMessageCreateDirectory", "planted", -1, -10 },
    { "ContentsOfDirectory", "DLContentsOfDirectory", "sub", -1, -10 },
    { "RemoveItems", "DLMessageRemoveItems", "canary.txt", -1, -1 },
    { "DownloadFiles", "DLMessageDownloadFiles", "canary.txt", -1, -1 },
    { "MoveItems", "DLMessageMoveItems", "planted", -1, -1 },
    { "CopyItem", "DLMessageCopyItem", "planted", -1, -1 },
    { "UploadFiles", "DLMessageUploadFiles", "planted", -1, -10 },
};

struct HostilePath
{
    const char *name;
    const char *pattern; // {ROOT} the temporary tree, {UDID} the phone, {OTHER} another phone, {NAME} the target
};

void PrintTo(const HostilePath &value, std::ostream *out)
{
    *out << value.name;
}

const HostilePath malformedPaths[] = {
    { "Absolute", "/a" },
    { "AbsoluteIntoTheSibling", "{ROOT}/outside/{NAME}" },
    { "DotDot", "a/../b" },
    { "DotDotOutOfTheTree", "{UDID}/../../outside/{NAME}" },
    { "DotDotBesideThePhoneFolder", "{UDID}/../{NAME}" },
    { "Dot", "{UDID}/./{NAME}" },
    { "DoubleSlash", "a//b" },
    { "DoubleSlashInThePhoneFolder", "{UDID}//{NAME}" },
    { "Backslash", "a\\b" },
    { "BackslashClimb", "{UDID}/..\\{NAME}" },
    { "OtherPhone", "{OTHER}/{NAME}" },
};

const HostilePath linkPaths[] = {
    { "ThroughTheLink", "{UDID}/link/{NAME}" },
    { "TheLinkItself", "{UDID}/link" },
};

std::string caseName(const char *message, const char *path)
{
    return std::string(message) + "_" + path;
}

// Runs a backup whose phone sends the injected message right after it made
// its folder; checks that the host refused it with the expected code, that
// the run ended with -1 and that the tree is as before. The result is the
// engine's run, for further checks.
EngineResult expectRefused(Harness &harness, const HostileTree &tree, const BackupInjection &injection,
    qint64 expectedCode, const QString &expectedText = {})
{
    Phone &phone = harness.phone();
    const std::map<QString, QString> before = tree.state();
    phone.injectBackupMessage(injection);
    const EngineResult backup = run({ QStringLiteral("backup"), tree.directory });

    EXPECT_EQ(backup.result, -1) << qPrintable(backup.output);
    EXPECT_FALSE(backup.output.contains(QLatin1String("Backup Successful."))) << qPrintable(backup.output);
    const auto reply = replyAfter(phone, QStringLiteral("Injection"));
    EXPECT_TRUE(reply) << "no reply to the injected message: " << qPrintable(traceOf(phone)) << "\nthe engine said:\n"
                       << qPrintable(backup.output);
    if (reply) {
        if (injection.kind == BackupInjection::Kind::Path
            && injection.message == QLatin1String("DLMessageDownloadFiles")) {
            // The file is answered with an error block and the reply is a
            // multi status naming it with the device code.
            EXPECT_EQ(reply->value(1).toLongLong(), -13);
            const QVariantMap entry = reply->value(3).toMap().value(injection.path).toMap();
            EXPECT_EQ(entry.value(QStringLiteral("DLFileErrorCode")).toLongLong(), expectedCode)
                << qPrintable(traceOf(phone));
            const QList<Received> sent = records(phone, QStringLiteral("DownloadedFile"));
            EXPECT_EQ(sent.size(), 1);
            for (const Received &file : sent) {
                EXPECT_FALSE(file.message.toMap().value(QStringLiteral("Ok")).toBool());
                EXPECT_EQ(file.message.toMap().value(QStringLiteral("Size")).toLongLong(), 0);
            }
        } else {
            EXPECT_EQ(reply->value(1).toLongLong(), expectedCode) << qPrintable(reply->value(2).toString());
            if (!expectedText.isEmpty()) {
                EXPECT_EQ(reply->value(2).toString(), expectedText);
            }
        }
    }
    // The run ended there: nothing of the backup itself arrived.
    EXPECT_TRUE(records(phone, QStringLiteral("UploadedFile")).isEmpty()) << qPrintable(traceOf(phone));
    EXPECT_EQ(describe(before, tree.state()), QString());
    return backup;
}

class EngineFaultsMalformedPath : public testing::TestWithParam<std::tuple<PathMessage, HostilePath>>
{
};

TEST_P(EngineFaultsMalformedPath, IsRefusedAndTouchesNothing)
{
    const auto &[message, path] = GetParam();
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    BackupInjection injection;
    injection.message = QLatin1String(message.message);
    injection.path = tree.expand(QLatin1String(path.pattern), QLatin1String(message.target));
    expectRefused(harness, tree, injection, message.malformedCode);
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineFaultsMalformedPath,
    testing::Combine(testing::ValuesIn(pathMessages), testing::ValuesIn(malformedPaths)),
    [](const testing::TestParamInfo<std::tuple<PathMessage, HostilePath>> &info) {
        return caseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
    });

class EngineFaultsLinkOut : public testing::TestWithParam<std::tuple<PathMessage, HostilePath>>
{
};

TEST_P(EngineFaultsLinkOut, IsRefusedAndTheTargetIsUntouched)
{
    const auto &[message, path] = GetParam();
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    // A link inside the phone's own folder that leads out of DIRECTORY.
    ASSERT_EQ(::symlink(QFile::encodeName(tree.outside).constData(),
                  QFile::encodeName(tree.phoneFolder + QStringLiteral("/link")).constData()),
        0);
    BackupInjection injection;
    injection.message = QLatin1String(message.message);
    injection.path = tree.expand(QLatin1String(path.pattern), QLatin1String(message.target));
    expectRefused(harness, tree, injection, message.linkCode);
}

INSTANTIATE_TEST_SUITE_P(Links, EngineFaultsLinkOut,
    testing::Combine(testing::ValuesIn(pathMessages), testing::ValuesIn(linkPaths)),
    [](const testing::TestParamInfo<std::tuple<PathMessage, HostilePath>> &info) {
        return caseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
    });

TEST(EngineFaults, UploadNameAboveTheLimitEndsTheRun)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    BackupInjection injection;
    injection.kind = BackupInjection::Kind::LongUploadName;
    const EngineResult backup = expectRefused(harness, tree, injection, -1);
    EXPECT_TRUE(hasLine(backup, QStringLiteral("ERROR: mb2_receive_filename: too large filename length (4097)!")))
        << qPrintable(backup.output);
}

TEST(EngineFaults, UploadNameAtTheLimitIsReadWhole)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    // 4,096 bytes in the phone's folder: no file system holds a name that
    // long, so the host can only refuse it once it has read it whole.
    const QString prefix = tree.udid + QLatin1Char('/');
    BackupInjection injection;
    injection.message = QStringLiteral("DLMessageUploadFiles");
    injection.path = prefix + QString(4096 - prefix.size(), QLatin1Char('a'));
    ASSERT_EQ(injection.path.toUtf8().size(), 4096);
    const EngineResult backup = expectRefused(harness, tree, injection, -1, QStringLiteral("Invalid backup path"));
    EXPECT_FALSE(backup.output.contains(QLatin1String("too large filename length"))) << qPrintable(backup.output);
    EXPECT_FALSE(backup.output.contains(QLatin1String("could not read filename"))) << qPrintable(backup.output);
}

TEST(EngineFaults, FirstBlockWithTheRemoteErrorCodeKeepsTheEarlierFile)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    // The upload names the phone's Status.plist, which the tree already
    // holds: a file that fails is dropped and the earlier one stays.
    BackupInjection injection;
    injection.kind = BackupInjection::Kind::BadFirstBlock;
    expectRefused(harness, tree, injection, -11, QString::fromLocal8Bit(std::strerror(EIO)));
    EXPECT_EQ(hiddenFiles(tree.root.path()), QStringList());
}

TEST(EngineFaults, CopyWithoutTwoNamesIsRefused)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    HostileTree tree(harness.phone().udid());
    ASSERT_TRUE(tree.ok);
    BackupInjection injection;
    injection.kind = BackupInjection::Kind::CopyItemWithoutStrings;
    expectRefused(harness, tree, injection, -1, QStringLiteral("Invalid copy request"));
}

TEST(EngineFaults, ListingOfTheBackupFolderShowsOnlyThePhonesFolders)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    HostileTree tree(phone.udid());
    ASSERT_TRUE(tree.ok);
    // Outside the phone's folder nothing may change, however the backup goes.
    const auto outsidePhone = [&] {
        std::map<QString, QString> state = tree.state();
        const QString mine = QStringLiteral("backups/") + phone.udid() + QLatin1Char('/');
        for (auto it = state.begin(); it != state.end();)
            it = it->first.startsWith(mine) ? state.erase(it) : std::next(it);
        return state;
    };
    const std::map<QString, QString> before = outsidePhone();
    const EngineResult backup = run({ QStringLiteral("backup"), tree.directory });
    EXPECT_EQ(backup.result, 0) << qPrintable(backup.output);

    // The phone lists "" before anything else.
    std::optional<QVariantMap> listing;
    const QList<Received> trace = phone.received(backupService);
    for (qsizetype i = 0; i + 1 < trace.size() && !listing; ++i) {
        const QVariantList asked = trace[i].message.toList();
        if (trace[i].command == QLatin1String("DLContentsOfDirectory") && asked.value(1).toString().isEmpty()
            && trace[i + 1].command == QLatin1String("DLMessageStatusResponse")) {
            const QVariantList reply = trace[i + 1].message.toList();
            EXPECT_EQ(reply.value(1).toLongLong(), 0);
            listing = reply.value(3).toMap();
        }
    }
    ASSERT_TRUE(listing) << qPrintable(traceOf(phone));
    EXPECT_EQ(listing->keys(), QStringList { phone.udid() });
    EXPECT_EQ(listing->value(phone.udid()).toMap().value(QStringLiteral("DLFileType")).toString(),
        QStringLiteral("DLFileTypeDirectory"));
    EXPECT_EQ(describe(before, outsidePhone()), QString());
}

// ---------------------------------------------------------------------------
// The phone goes away while the engine waits for it.

struct CloseCase
{
    const char *name;
    const char *step; // closeBackupAfter
    bool previous; // a finished backup is there already (so the phone asks for its Manifest.db)
    bool receiveError; // the engine's next receive is what fails
};

void PrintTo(const CloseCase &value, std::ostream *out)
{
    *out << value.name;
}

class EngineFaultsClose : public testing::TestWithParam<CloseCase>
{
};

TEST_P(EngineFaultsClose, EndsCleanlyWithNothingHalfWritten)
{
    const CloseCase &c = GetParam();
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;
    const QString udidFolder = folder.path() + QLatin1Char('/') + phone.udid();
    if (c.previous) {
        const EngineResult first = run({ QStringLiteral("backup"), folder.path() });
        ASSERT_EQ(first.result, 0) << qPrintable(first.output);
    }
    std::map<QString, QString> before = snapshot(udidFolder);
    before.erase(QStringLiteral("Info.plist"));
    phone.clearReceived();
    phone.closeBackupAfter(QLatin1String(c.step));
    const EngineResult backup = run({ QStringLiteral("backup"), folder.path() });

    EXPECT_EQ(backup.result, -1) << qPrintable(backup.output);
    EXPECT_EQ(backup.cause, BACKUP_ENGINE_CONNECTION_LOST) << "a phone that closed the link is a lost connection";
    ASSERT_FALSE(records(phone, QStringLiteral("Close")).isEmpty()) << qPrintable(traceOf(phone));
    if (c.receiveError) {
        EXPECT_TRUE(hasLineStarting(backup, QStringLiteral("ERROR: Could not receive from mobilebackup2 (")))
            << qPrintable(backup.output);
    }
    EXPECT_TRUE(hasLine(backup, QStringLiteral("Backup Aborted."))
        || hasLineStarting(backup, QStringLiteral("Backup Failed (Error Code ")))
        << qPrintable(backup.output);
    EXPECT_FALSE(backup.output.contains(QLatin1String("Backup Successful."))) << qPrintable(backup.output);
    EXPECT_EQ(hiddenFiles(folder.path()), QStringList());
    std::map<QString, QString> after = snapshot(udidFolder);
    after.erase(QStringLiteral("Info.plist"));
    EXPECT_EQ(describe(before, after), QString());
}

INSTANTIATE_TEST_SUITE_P(Steps, EngineFaultsClose,
    testing::Values(CloseCase { "AfterTheRequest", "Backup", false, true },
        CloseCase { "AfterAskingForFreeSpace", "DLMessageGetFreeDiskSpace", false, false },
        CloseCase { "AfterAnnouncingFiles", "DLMessageUploadFiles", false, false },
        CloseCase { "AfterAskingForTheManifest", "DLMessageDownloadFiles", true, false }),
    [](const testing::TestParamInfo<CloseCase> &info) { return std::string(info.param.name); });

// Device-link messages of every kind the engine reads, as the phone sends
// them; the generator puts U+0000 in every name, key and text of each.
struct NulMessage
{
    const char *name;
    QVariantList (*shape)(const QString &udid);
};

void PrintTo(const NulMessage &value, std::ostream *out)
{
    *out << value.name;
}

const NulMessage nulMessages[] = {
    { "CreateDirectory",
        [](const QString &udid) {
            return QVariantList { QStringLiteral("DLMessageCreateDirectory"), udid + QStringLiteral("/made") };
        } },
    { "ContentsOfDirectory",
        [](const QString &udid) {
            return QVariantList { QStringLiteral("DLContentsOfDirectory"), udid };
        } },
    { "MoveItems",
        [](const QString &udid) {
            return QVariantList { QStringLiteral("DLMessageMoveItems"),
                QVariantMap { { udid + QStringLiteral("/canary.txt"), udid + QStringLiteral("/moved") } },
                QVariantMap(), qint64(0) };
        } },
    { "RemoveItems",
        [](const QString &udid) {
            return QVariantList { QStringLiteral("DLMessageRemoveItems"),
                QVariantList { udid + QStringLiteral("/canary.txt") }, QVariantMap(), qint64(0) };
        } },
    { "CopyItem",
        [](const QString &udid) {
            return QVariantList { QStringLiteral("DLMessageCopyItem"), udid + QStringLiteral("/canary.txt"),
                udid + QStringLiteral("/copied") };
        } },
    { "ProcessMessage",
        [](const QString &) {
            return QVariantList { QStringLiteral("DLMessageProcessMessage"),
                QVariantMap { { QStringLiteral("ErrorCode"), qint64(0) },
                    { QStringLiteral("ErrorDescription"), QStringLiteral("done") } } };
        } },
    { "GetFreeDiskSpace",
        [](const QString &) { return QVariantList { QStringLiteral("DLMessageGetFreeDiskSpace") }; } },
};

class EngineFaultsNul : public testing::TestWithParam<NulMessage>
{
};

// A message whose name, key or text holds U+0000, sent by the phone over the
// wire: the library's receive parses it before any code of the engine runs,
// so the gate refuses it there. The run ends at once with its own cause and
// line, nothing aborts, and the backup folder is as it was. Every slot in
// every form is sent; the encodings take turns (each form in one of them),
// which keeps the runs few: every encoding of every form is the gate's own
// test.
TEST_P(EngineFaultsNul, EndsTheRunAsUnreadableAndTouchesNothing)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    const QVariantList shape = GetParam().shape(phone.udid());
    {
        // The message itself, crafted as the cases are, is read and answered.
        HostileTree tree(phone.udid());
        ASSERT_TRUE(tree.ok);
        BackupInjection sound;
        sound.kind = BackupInjection::Kind::RawMessage;
        sound.raw = soundPlist(shape);
        phone.injectBackupMessage(sound);
        const EngineResult backup = run({ QStringLiteral("backup"), tree.directory });
        EXPECT_NE(backup.cause, BACKUP_ENGINE_UNREADABLE_REPLY) << qPrintable(backup.output);
        EXPECT_FALSE(backup.output.contains(QLatin1String("could not be read"))) << qPrintable(backup.output);
    }
    HostileTree tree(phone.udid());
    ASSERT_TRUE(tree.ok);
    const std::map<QString, QString> before = tree.state();
    const QList<NulCase> cases = nulPlistCases(shape);
    // The generator's encodings in its order; a raw NUL in XML is left out:
    // the library turns an XML reply's control bytes into spaces before it
    // parses it, so that one never reaches the parser from a phone.
    constexpr qsizetype encodings = 6;
    constexpr qsizetype sentEncodings[] = { 0, 1, 3, 4, 5 };
    int sent = 0;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const qsizetype form = i / encodings;
        if (i % encodings != sentEncodings[form % std::size(sentEncodings)])
            continue;
        ASSERT_FALSE(cases[i].name.endsWith("-xml-raw"));
        SCOPED_TRACE(cases[i].name.constData());
        phone.clearReceived();
        BackupInjection injection;
        injection.kind = BackupInjection::Kind::RawMessage;
        injection.raw = cases[i].bytes;
        phone.injectBackupMessage(injection);
        const EngineResult backup = run({ QStringLiteral("backup"), tree.directory });
        ++sent;
        EXPECT_EQ(backup.result, -1) << qPrintable(backup.output);
        EXPECT_EQ(backup.cause, BACKUP_ENGINE_UNREADABLE_REPLY) << qPrintable(backup.output);
        EXPECT_TRUE(hasLine(backup, QStringLiteral("ERROR: The phone sent a message that could not be read")))
            << qPrintable(backup.output);
        EXPECT_FALSE(replyAfter(phone, QStringLiteral("Injection"))) << "the message was not acted on";
        EXPECT_EQ(describe(before, tree.state()), QString());
        EXPECT_EQ(hiddenFiles(tree.root.path()), QStringList());
    }
    EXPECT_GE(sent, 5);
}

INSTANTIATE_TEST_SUITE_P(Messages, EngineFaultsNul, testing::ValuesIn(nulMessages),
    [](const testing::TestParamInfo<NulMessage> &info) { return std::string(info.param.name); });

} // namespace
