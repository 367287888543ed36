// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against a hostile phone, end to end: hostile paths and
// malformed messages, and a phone that goes away while the engine waits.
// The run ends with the right result and nothing outside the phone's own
// folder is created, changed or removed.

#include "EngineFaultsFixture.h"

#include "BoundPlists.h"

using namespace VirtualPhone;
using namespace QivoTest;
using namespace EngineFaultsTesting;

namespace {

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

// Device-link messages past the gate's bounds, mid-backup: nested past the
// limit in every container kind (up to the 100,000 levels at which
// libplist's binary reader overflowed the stack), and with texts that are
// not UTF-8. The library's receive never parses them; the run ends as
// unreadable with the gate's cause, and the backup folder is as it was.
TEST(EngineFaultsBounds, EndsTheRunWithTheCauseAndTouchesNothing)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    HostileTree tree(phone.udid());
    ASSERT_TRUE(tree.ok);
    const std::map<QString, QString> before = tree.state();
    QList<std::pair<BoundCase, int>> cases;
    for (const DeepCase &deep : deepCases({ QIVO_PLIST_MAX_DEPTH + 1, 100'000 }))
        cases.append({ { deep.name, deep.bytes }, QIVO_PLIST_TOO_DEEP });
    const QVariantList move { QStringLiteral("DLMessageMoveItems"),
        QVariantMap { { phone.udid() + QStringLiteral("/a"), phone.udid() + QStringLiteral("/b") } } };
    for (const BoundCase &bad : invalidUtf8Cases(move)) {
        // Two forms at one position keep the runs few; every form at every
        // position is the gate's own test.
        if (bad.name.contains("-alone-") && (bad.name.contains("byte-ff") || bad.name.contains("high-surrogate")))
            cases.append({ bad, QIVO_PLIST_NOT_UTF8 });
    }
    for (const auto &[message, verdict] : cases) {
        SCOPED_TRACE(message.name.constData());
        phone.clearReceived();
        BackupInjection injection;
        injection.kind = BackupInjection::Kind::RawMessage;
        injection.raw = message.bytes;
        phone.injectBackupMessage(injection);
        const EngineResult backup = run({ QStringLiteral("backup"), tree.directory });
        EXPECT_EQ(backup.result, -1) << qPrintable(backup.output);
        EXPECT_EQ(backup.cause, BACKUP_ENGINE_UNREADABLE_REPLY) << qPrintable(backup.output);
        EXPECT_EQ(backup.replyVerdict, verdict) << qPrintable(backup.output);
        EXPECT_FALSE(replyAfter(phone, QStringLiteral("Injection"))) << "the message was not acted on";
        EXPECT_EQ(describe(before, tree.state()), QString());
        EXPECT_EQ(hiddenFiles(tree.root.path()), QStringList());
    }
    EXPECT_GT(cases.size(), 20);
}

} // namespace
