// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against a failing phone, end to end: the phone's error codes,
// a file a restore asks for that the backup lacks, and a connection lost in
// the middle of a file. Whatever the phone does, the run ends with the right
// result and nothing outside the phone's own folder is created, changed or
// removed.

#include "EngineFaultsFixture.h"

using namespace VirtualPhone;
using namespace QivoTest;
using namespace EngineFaultsTesting;

namespace {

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

} // namespace
