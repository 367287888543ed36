// The engine's control paths against the virtual phone, end to end: backup
// encryption and its passwords, the sync lock, a cancel from the phone or
// from the caller, and the passcode prompt.
#include "EngineRun.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupCrypto.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The shared cancel and passcode flags, which the test's clock waits on.
#include "Backup/Engine/engine_internal.h"

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

const QString backupService = QLatin1String(Services::backup);
const char nonInteractiveLine[] = "ERROR: Can't get password input in non-interactive mode. Either pass password(s) on "
                                  "the command line, or enable interactive mode with -i or --interactive.";

// Passwords no engine line could contain by chance.
const QString firstPassword = QStringLiteral("Kumquat-71-secret");
const QString secondPassword = QStringLiteral("Rhubarb-38-secret");
const QString wrongPassword = QStringLiteral("Quince-05-secret");

Profile passcodeProfile(const QString &version)
{
    Profile profile = quickProfile();
    profile.root.insert(QStringLiteral("ProductVersion"), version);
    profile.root.insert(QStringLiteral("PasswordProtected"), true);
    return profile;
}

::testing::AssertionResult printed(const EngineResult &run, const char *text)
{
    if (run.output.contains(QLatin1String(text)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the output:\n" << run.output.toStdString();
}

::testing::AssertionResult showsNoSecret(const EngineResult &run)
{
    for (const QString &secret : { firstPassword, secondPassword, wrongPassword }) {
        if (run.output.contains(secret))
            return ::testing::AssertionFailure() << "a password in the output:\n" << run.output.toStdString();
    }
    return ::testing::AssertionSuccess();
}

int countOf(const Phone &phone, const QString &service, const QString &command)
{
    return int(phone.commands(service).count(command));
}

bool willEncrypt(const Phone &phone)
{
    return phone.value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool();
}

// What the engine posted to the notification proxy, in order, once the phone
// has read the expected number: a post has no answer, so the run may be over
// before the phone has read its last one.
QStringList postedNotifications(Phone &phone, qsizetype expected)
{
    EXPECT_TRUE(
        phone.waitForRequest(QLatin1String(Services::notification), QStringLiteral("PostNotification"), int(expected)));
    QStringList names;
    for (const Received &request : phone.received(QLatin1String(Services::notification))) {
        if (request.command == QLatin1String("PostNotification"))
            names.append(request.message.toMap().value(QStringLiteral("Name")).toString());
    }
    return names;
}

const QStringList syncNotifications {
    QStringLiteral("com.apple.itunes-mobdev.syncWillStart"),
    QStringLiteral("com.apple.itunes-mobdev.syncLockRequest"),
    QStringLiteral("com.apple.itunes-mobdev.syncDidStart"),
    QStringLiteral("com.apple.itunes-mobdev.syncDidFinish"),
};

// The host's status responses to the phone's messages: [code, text].
QList<QVariantList> statusResponses(const Phone &phone, qsizetype from = 0)
{
    QList<QVariantList> responses;
    const QList<Received> trace = phone.received(backupService);
    for (qsizetype i = from; i < trace.size(); ++i) {
        if (trace[i].command == QLatin1String("DLMessageStatusResponse"))
            responses.append(trace[i].message.toList().mid(1, 2));
    }
    return responses;
}

qsizetype indexOf(const Phone &phone, const QString &command)
{
    const QList<Received> trace = phone.received(backupService);
    for (qsizetype i = 0; i < trace.size(); ++i) {
        if (trace[i].command == command)
            return i;
    }
    return -1;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantMap readPlist(const QString &path)
{
    return Plist::parse(readFile(path)).toVariant().toMap();
}

// Every file below the folder, hidden ones included, by relative path.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The phone's files as its backup service sends them: fileID → plain bytes.
std::map<QString, QByteArray> phoneFiles(const Profile &profile)
{
    const BackupContent content(profile);
    std::map<QString, QByteArray> files;
    for (const BackupEntry &entry : content.entries()) {
        if (entry.flags == 1)
            files[entry.fileId] = content.data(entry);
    }
    return files;
}

QString storedName(const QString &fileId)
{
    return fileId.left(2) + QLatin1Char('/') + fileId;
}

// --- the test's clock and the file report ---

// Waits for a flag another thread of the engine raises or clears; a give-up
// bound instead of a sleep, so a broken engine fails instead of hanging.
template <typename Atomic> bool awaitFlag(const Atomic &flag, bool raised)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((flag.load() != 0) != raised) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

template <typename Atomic> bool awaitRaised(const Atomic &flag)
{
    return awaitFlag(flag, true);
}

// The files the engine reported as received, in order.
class FileReport
{
public:
    FileReport() { backup_engine_set_file_callback(&FileReport::callback, this); }
    ~FileReport() { backup_engine_set_file_callback(nullptr, nullptr); }
    FileReport(const FileReport &) = delete;
    FileReport &operator=(const FileReport &) = delete;

    QStringList paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    // Blocks until the engine has reported this many files.
    void awaitCount(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_paths.size() >= count; });
    }

private:
    static void callback(const char *path, uint32_t, void *context)
    {
        auto *self = static_cast<FileReport *>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_paths.append(QString::fromUtf8(path));
        self->m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_paths;
};

// Sets environment variables for one test and removes them afterwards.
class Environment
{
public:
    Environment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }
    ~Environment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    void set(const char *name, const QString &value) { qputenv(name, value.toUtf8()); }
    void unset(const char *name) { qunsetenv(name); }

private:
    static constexpr const char *names[] = { "BACKUP_PASSWORD", "BACKUP_PASSWORD_NEW" };
};

} // namespace

// ---------------------------------------------------------------------------
// Encryption

TEST(EngineControlEncryption, EnablingEncryptsTheNextBackupUnderThePassword)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    Environment environment;

    const EngineResult enable = runEngine({ QStringLiteral("encryption"), QStringLiteral("on"), firstPassword });
    EXPECT_EQ(enable.result, 0) << qPrintable(enable.output);
    EXPECT_TRUE(printed(enable, "Backup encryption has been enabled successfully."));
    EXPECT_TRUE(showsNoSecret(enable));
    EXPECT_TRUE(willEncrypt(phone));
    EXPECT_EQ(phone.backupPassword(), firstPassword);

    QTemporaryDir folder;
    const EngineResult backup = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(backup.result, 0) << qPrintable(backup.output);
    EXPECT_TRUE(printed(backup, "Backup will be encrypted."));
    EXPECT_TRUE(printed(backup, "Backup Successful."));

    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    const QVariantMap manifest = readPlist(stored + QStringLiteral("/Manifest.plist"));
    EXPECT_TRUE(manifest.value(QStringLiteral("IsEncrypted")).toBool());
    const QByteArray bagBytes = manifest.value(QStringLiteral("BackupKeyBag")).toByteArray();
    const QByteArray manifestKey = manifest.value(QStringLiteral("ManifestKey")).toByteArray();
    ASSERT_FALSE(bagBytes.isEmpty());
    ASSERT_FALSE(manifestKey.isEmpty());
    EXPECT_FALSE(BackupCrypto::unlockKeybag(bagBytes, wrongPassword).has_value());
    const auto bag = BackupCrypto::unlockKeybag(bagBytes, firstPassword);
    ASSERT_TRUE(bag.has_value());

    // Manifest.db is stored under the manifest key, every file under its own key.
    const QByteArray storedDb = readFile(stored + QStringLiteral("/Manifest.db"));
    EXPECT_FALSE(BackupContent::readManifestDb(storedDb).has_value()) << "Manifest.db is stored in plain";
    const auto dbKey = BackupCrypto::unwrapFileKey(*bag, manifestKey);
    ASSERT_TRUE(dbKey.has_value());
    const auto plainDb = BackupCrypto::decrypt(*dbKey, storedDb);
    ASSERT_TRUE(plainDb.has_value());
    const auto entries = BackupContent::readManifestDb(*plainDb);
    ASSERT_TRUE(entries.has_value());

    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    qsizetype checked = 0;
    for (const BackupEntry &entry : *entries) {
        if (entry.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(entry.domain + QLatin1Char('/') + entry.relativePath));
        const QByteArray cipher = readFile(stored + QLatin1Char('/') + storedName(entry.fileId));
        const auto key = BackupCrypto::unwrapFileKey(*bag, entry.encryptionKey);
        ASSERT_TRUE(key.has_value());
        const auto plain = BackupCrypto::decrypt(*key, cipher);
        ASSERT_TRUE(plain.has_value());
        ASSERT_EQ(expected.count(entry.fileId), 1u);
        EXPECT_EQ(*plain, expected.at(entry.fileId));
        EXPECT_NE(cipher, expected.at(entry.fileId));
        ++checked;
    }
    EXPECT_EQ(checked, qsizetype(expected.size()));
}

// Requests the phone's state makes pointless are refused before anything is sent.
TEST(EngineControlEncryption, RefusalsSendNothing)
{
    struct Case
    {
        const char *name;
        QString phonePassword; // "" the phone does not encrypt
        QStringList arguments;
        const char *line;
    };
    const Case cases[] = {
        { "on when already on", firstPassword, { QStringLiteral("encryption"), QStringLiteral("on"), secondPassword },
            "ERROR: Backup encryption is already enabled. Aborting." },
        { "off when off", QString(), { QStringLiteral("encryption"), QStringLiteral("off"), firstPassword },
            "ERROR: Backup encryption is not enabled. Aborting." },
        { "changepw when off", QString(), { QStringLiteral("changepw"), firstPassword, secondPassword },
            "ERROR: Backup encryption is not enabled so can't change password. Aborting." },
    };
    Environment environment;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        phone.setBackupPassword(c.phonePassword);

        const EngineResult run = runEngine(c.arguments);
        EXPECT_EQ(run.result, -1) << qPrintable(run.output);
        EXPECT_TRUE(printed(run, c.line));
        EXPECT_TRUE(showsNoSecret(run));
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("ChangePassword")), 0);
        EXPECT_EQ(phone.backupPassword(), c.phonePassword);
        EXPECT_EQ(willEncrypt(phone), !c.phonePassword.isEmpty());
    }
}

// The phone decides: a right old password changes or clears it, a wrong one
// fails with the phone's own code and changes nothing.
TEST(EngineControlEncryption, PasswordChangesFollowThePhone)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    const int wrongCode = phone.profile().backup.wrongPasswordErrorCode;
    const std::string wrongCodeLine = "ErrorCode " + std::to_string(wrongCode) + ":";
    phone.setBackupPassword(firstPassword);
    Environment environment;

    const EngineResult change = runEngine({ QStringLiteral("changepw"), firstPassword, secondPassword });
    EXPECT_EQ(change.result, 0) << qPrintable(change.output);
    EXPECT_TRUE(printed(change, "Backup encryption password has been changed successfully."));
    EXPECT_TRUE(showsNoSecret(change));
    EXPECT_EQ(phone.backupPassword(), secondPassword);

    const EngineResult wrongChange = runEngine({ QStringLiteral("changepw"), wrongPassword, firstPassword });
    EXPECT_EQ(wrongChange.result, -wrongCode) << qPrintable(wrongChange.output);
    EXPECT_TRUE(printed(wrongChange, wrongCodeLine.c_str()));
    EXPECT_TRUE(printed(wrongChange, "Could not change backup encryption password."));
    EXPECT_TRUE(showsNoSecret(wrongChange));
    EXPECT_EQ(phone.backupPassword(), secondPassword);

    const EngineResult wrongOff = runEngine({ QStringLiteral("encryption"), QStringLiteral("off"), wrongPassword });
    EXPECT_EQ(wrongOff.result, -wrongCode) << qPrintable(wrongOff.output);
    EXPECT_TRUE(printed(wrongOff, wrongCodeLine.c_str()));
    EXPECT_TRUE(printed(wrongOff, "Could not disable backup encryption."));
    EXPECT_TRUE(showsNoSecret(wrongOff));
    EXPECT_TRUE(willEncrypt(phone));

    const EngineResult off = runEngine({ QStringLiteral("encryption"), QStringLiteral("off"), secondPassword });
    EXPECT_EQ(off.result, 0) << qPrintable(off.output);
    EXPECT_TRUE(printed(off, "Backup encryption has been disabled successfully."));
    EXPECT_TRUE(showsNoSecret(off));
    EXPECT_FALSE(willEncrypt(phone));
    EXPECT_EQ(phone.backupPassword(), QString());

    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("ChangePassword")), 4);
}

TEST(EngineControlEncryption, WithoutPasswordsNonInteractiveRunsAskNobody)
{
    struct Case
    {
        const char *name;
        QString phonePassword;
        QStringList arguments;
    };
    const Case cases[] = {
        { "encryption on", QString(), { QStringLiteral("encryption"), QStringLiteral("on") } },
        { "encryption off", firstPassword, { QStringLiteral("encryption"), QStringLiteral("off") } },
        { "changepw", firstPassword, { QStringLiteral("changepw") } },
    };
    Environment environment;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        phone.setBackupPassword(c.phonePassword);

        const EngineResult run = runEngine(c.arguments);
        EXPECT_EQ(run.result, -1) << qPrintable(run.output);
        EXPECT_TRUE(printed(run, nonInteractiveLine));
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("ChangePassword")), 0);
        EXPECT_EQ(phone.backupPassword(), c.phonePassword);
    }
}

// BACKUP_PASSWORD_NEW stands in for a missing new password, BACKUP_PASSWORD
// for a missing old one.
TEST(EngineControlEncryption, PasswordsComeFromTheEnvironmentWhenNotGiven)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    Environment environment;

    environment.set("BACKUP_PASSWORD_NEW", firstPassword);
    const EngineResult enable = runEngine({ QStringLiteral("encryption"), QStringLiteral("on") });
    EXPECT_EQ(enable.result, 0) << qPrintable(enable.output);
    EXPECT_TRUE(printed(enable, "Backup encryption has been enabled successfully."));
    EXPECT_TRUE(showsNoSecret(enable));
    EXPECT_EQ(phone.backupPassword(), firstPassword);

    environment.set("BACKUP_PASSWORD", firstPassword);
    environment.set("BACKUP_PASSWORD_NEW", secondPassword);
    const EngineResult change = runEngine({ QStringLiteral("changepw") });
    EXPECT_EQ(change.result, 0) << qPrintable(change.output);
    EXPECT_TRUE(printed(change, "Backup encryption password has been changed successfully."));
    EXPECT_TRUE(showsNoSecret(change));
    EXPECT_EQ(phone.backupPassword(), secondPassword);

    environment.unset("BACKUP_PASSWORD_NEW");
    environment.set("BACKUP_PASSWORD", secondPassword);
    const EngineResult off = runEngine({ QStringLiteral("encryption"), QStringLiteral("off") });
    EXPECT_EQ(off.result, 0) << qPrintable(off.output);
    EXPECT_TRUE(printed(off, "Backup encryption has been disabled successfully."));
    EXPECT_TRUE(showsNoSecret(off));
    EXPECT_FALSE(willEncrypt(phone));
}

TEST(EngineControlEncryption, EncryptedBackupNeedsItsPasswordToRestoreOrUnback)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.setBackupPassword(firstPassword);
    Environment environment;
    QTemporaryDir folder;
    const EngineResult backup = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(backup.result, 0) << qPrintable(backup.output);

    const EngineResult restore = runEngine({ QStringLiteral("restore"), folder.path() });
    EXPECT_EQ(restore.result, -1) << qPrintable(restore.output);
    EXPECT_TRUE(printed(restore, "This is an encrypted backup."));
    EXPECT_TRUE(
        printed(restore, "ERROR: a backup password is required to restore an encrypted backup. Cannot continue."));
    const EngineResult unback = runEngine({ QStringLiteral("unback"), folder.path() });
    EXPECT_EQ(unback.result, -1) << qPrintable(unback.output);
    EXPECT_TRUE(
        printed(unback, "ERROR: a backup password is required to unback an encrypted backup. Cannot continue."));
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Restore")), 0);
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Unback")), 0);

    const int wrongCode = phone.profile().backup.wrongPasswordErrorCode;
    const EngineResult wrong
        = runEngine({ QStringLiteral("restore"), QStringLiteral("--password"), wrongPassword, folder.path() });
    EXPECT_EQ(wrong.result, -wrongCode) << qPrintable(wrong.output);
    EXPECT_TRUE(printed(wrong, "Restore Failed"));
    EXPECT_TRUE(showsNoSecret(wrong));

    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    const EngineResult restored
        = runEngine({ QStringLiteral("restore"), QStringLiteral("--password"), firstPassword, folder.path() });
    EXPECT_EQ(restored.result, 0) << qPrintable(restored.output);
    EXPECT_TRUE(printed(restored, "Backup password: Yes"));
    EXPECT_TRUE(printed(restored, "Restore Successful."));
    EXPECT_TRUE(showsNoSecret(restored));
    const std::map<QString, QByteArray> sent = phone.restoredFiles();
    for (const auto &[fileId, bytes] : expected) {
        SCOPED_TRACE(qPrintable(fileId));
        const QString path = phone.udid() + QLatin1Char('/') + storedName(fileId);
        ASSERT_EQ(sent.count(path), 1u);
        EXPECT_EQ(sent.at(path), readFile(folder.path() + QLatin1Char('/') + path));
    }

    const EngineResult unpacked
        = runEngine({ QStringLiteral("unback"), QStringLiteral("--password"), firstPassword, folder.path() });
    EXPECT_EQ(unpacked.result, 0) << qPrintable(unpacked.output);
    EXPECT_TRUE(printed(unpacked, "Unback Successful."));
    EXPECT_TRUE(showsNoSecret(unpacked));
    const BackupContent content(profile);
    for (const BackupEntry &entry : content.entries()) {
        if (entry.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(entry.domain + QLatin1Char('/') + entry.relativePath));
        EXPECT_EQ(readFile(folder.path() + QStringLiteral("/_unback_/") + entry.domain + QLatin1Char('/')
                      + entry.relativePath),
            content.data(entry));
    }
}

// ---------------------------------------------------------------------------
// Sync lock

TEST(EngineControlSyncLock, BusyLockGivesUpAfterFiftyTries)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    ASSERT_TRUE(phone.holdSyncLock(true));
    QTemporaryDir folder;

    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "ERROR: timeout while locking for sync"));
    EXPECT_EQ(EngineWaits::taken(), std::vector<unsigned>(50, 200));
    EXPECT_EQ(postedNotifications(phone, 2), syncNotifications.mid(0, 2));
    // Nothing of the backup happened: no request, no Info.plist.
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Backup")), 0);
    EXPECT_TRUE(filesBelow(folder.path()).isEmpty()) << qPrintable(filesBelow(folder.path()).join(QLatin1Char(' ')));
}

TEST(EngineControlSyncLock, BackupTakesAndReleasesTheLockBetweenItsNotifications)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;

    const EngineResult first = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(first.result, 0) << qPrintable(first.output);
    EXPECT_EQ(postedNotifications(phone, syncNotifications.size()), syncNotifications);
    for (const unsigned wait : EngineWaits::taken())
        EXPECT_NE(wait, 200u) << "the free lock was waited for";

    // Released: the phone can take it, and the next backup can again.
    EXPECT_TRUE(phone.holdSyncLock(true));
    EXPECT_TRUE(phone.holdSyncLock(false));
    const EngineResult second = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(second.result, 0) << qPrintable(second.output);
    EXPECT_TRUE(printed(second, "Backup Successful."));
    EXPECT_EQ(postedNotifications(phone, 2 * syncNotifications.size()), syncNotifications + syncNotifications);
}

TEST(EngineControlSyncLock, LockFreedDuringTheRetriesIsTaken)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    ASSERT_TRUE(phone.holdSyncLock(true));
    QTemporaryDir folder;

    int lockWaits = 0;
    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() }, [&](unsigned wait) {
        if (wait == 200 && ++lockWaits == 3)
            phone.holdSyncLock(false);
    });
    EXPECT_EQ(run.result, 0) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "Backup Successful."));
    EXPECT_EQ(lockWaits, 3);
    EXPECT_EQ(postedNotifications(phone, syncNotifications.size()), syncNotifications);
}

// ---------------------------------------------------------------------------
// Lockdown sessions and the notification client

int sessionsStarted(const Phone &phone)
{
    return countOf(phone, QLatin1String(Services::lockdown), QStringLiteral("StartSession"));
}

// The library sleeps in every session's TLS start: a backup opens the
// set-up's session, one that the sync notifications and the Info.plist's
// reads and service starts share, and the closing notification's.
TEST(EngineControlSessions, ABackupOpensThreeLockdownSessions)
{
    struct Case
    {
        const char *name;
        bool lockBusy;
        int sessions;
        QStringList posted;
    };
    const Case cases[] = {
        { "backup", false, 3, syncNotifications },
        // Without the lock no Info.plist is made and nothing closes the sync.
        { "busy sync lock", true, 2, syncNotifications.mid(0, 2) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        if (c.lockBusy) {
            ASSERT_TRUE(phone.holdSyncLock(true));
        }
        QTemporaryDir folder;
        const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
        EXPECT_EQ(run.result, c.lockBusy ? -1 : 0) << qPrintable(run.output);
        EXPECT_EQ(sessionsStarted(phone), c.sessions);
        EXPECT_EQ(postedNotifications(phone, c.posted.size()), c.posted);
        if (!c.lockBusy) {
            // The Info.plist's services started on the shared session.
            const QVariantMap info = readPlist(folder.filePath(phone.udid() + QStringLiteral("/Info.plist")));
            EXPECT_FALSE(info.value(QStringLiteral("Installed Applications")).toList().isEmpty());
            EXPECT_FALSE(info.value(QStringLiteral("Applications")).toMap().isEmpty());
        }
        engine_wait_for_released_observers();
    }
}

// Holds the worker that frees a run's notification client until opened.
class HeldRelease
{
public:
    HeldRelease()
    {
        // Clients that earlier tests let go are freed first, never held here.
        engine_wait_for_released_observers();
        held() = this;
        engine_before_observer_free = &HeldRelease::wait;
    }
    ~HeldRelease()
    {
        open();
        engine_wait_for_released_observers();
        engine_before_observer_free = nullptr;
        held() = nullptr;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    static HeldRelease *&held()
    {
        static HeldRelease *current = nullptr;
        return current;
    }
    static void wait()
    {
        HeldRelease *self = held();
        std::unique_lock lock(self->m_mutex);
        self->m_changed.wait(lock, [self] { return self->m_open; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The library joins its notification thread when the client is freed, which
// sleeps a second after every half-second look at the phone: the run hands
// the client to a worker and ends without that wait; a notification that
// arrives after the run reaches no run, and the client is still freed.
TEST(EngineControlSessions, TheRunEndsBeforeItsNotificationClientIsFreed)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    const QString notifications = QLatin1String(Services::notification);
    QTemporaryDir folder;
    HeldRelease release;

    const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(run.result, 0) << qPrintable(run.output);
    // Each posted notification's client has shut down; the observer's has not.
    EXPECT_EQ(countOf(phone, notifications, QStringLiteral("Shutdown")), 4);
    phone.postNotification(QStringLiteral("com.apple.itunes-client.syncCancelRequest"));

    release.open();
    engine_wait_for_released_observers();
    EXPECT_EQ(countOf(phone, notifications, QStringLiteral("Shutdown")), 5);
    EXPECT_EQ(engine_shared()->cancel_flag.load(), 0) << "a notification after the run cancelled nothing";
    const EngineResult next = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(next.result, 0) << qPrintable(next.output);
    EXPECT_FALSE(next.output.contains(QLatin1String("User has cancelled"))) << qPrintable(next.output);
}

// A phone unplugged mid-backup: the run ends as a lost connection, its
// notification client and phone handle are still let go, and the phone
// plugged in again backs up.
TEST(EngineControlSessions, APhoneUnpluggedMidRunStillLetsItsClientGo)
{
    Harness harness(quickProfile());
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    phone.stallBackupBeforeFile(2);
    QTemporaryDir folder;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    phone.detach();
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_FALSE(run.output.contains(QLatin1String("Backup Successful.")));
    engine_wait_for_released_observers();
    // The loop stopped itself with the cancel flag; the runner clears it before a run.
    backup_engine_reset_cancel();

    phone.attach(Transport::Usb);
    const EngineResult again = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(again.result, 0) << qPrintable(again.output);
    engine_wait_for_released_observers();
}

// ---------------------------------------------------------------------------
// Cancel

// The phone's cancel arrives while files stream in: what was complete stays,
// the file in flight and everything after it is left out, nothing
// half-written or temporary remains.
TEST(EngineControlCancel, PhoneCancelMidUploadKeepsOnlyCompletedFiles)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    // The client library relays notifications about once a second, so the
    // phone holds its next file back until the engine has taken the cancel
    // in, as a phone that stops sending after a cancel would.
    constexpr int cancelAfter = 3;
    phone.cancelBackupAfterFiles(cancelAfter);
    phone.stallBackupBeforeFile(cancelAfter);
    QTemporaryDir folder;
    FileReport report;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    EXPECT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    EXPECT_TRUE(awaitRaised(engine_shared()->cancel_flag));
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "User has cancelled the backup process on the device."));
    EXPECT_TRUE(printed(run, "Backup Aborted."));
    EXPECT_FALSE(run.output.contains(QLatin1String("Backup Successful.")));
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Cancel")), 1);

    // Status.plist ("new") came in a message of its own before the files;
    // at most the files before the cancel followed it.
    const QStringList reported = report.paths();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.first(), phone.udid() + QStringLiteral("/Status.plist"));
    EXPECT_LE(reported.size(), 1 + cancelAfter);
    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    QSet<QString> expectedFiles { QStringLiteral("Info.plist"), QStringLiteral("Status.plist") };
    for (const QString &path : reported.mid(1)) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString fileId = BackupContent::fileId(path.left(slash), path.mid(slash + 1));
        expectedFiles.insert(storedName(fileId));
        ASSERT_EQ(expected.count(fileId), 1u) << qPrintable(path);
        EXPECT_EQ(readFile(stored + QLatin1Char('/') + storedName(fileId)), expected.at(fileId)) << qPrintable(path);
    }
    for (const QString &file : filesBelow(folder.path()))
        EXPECT_TRUE(file.startsWith(phone.udid() + QLatin1Char('/'))) << qPrintable(file);
    const QStringList present = filesBelow(stored);
    EXPECT_EQ(QSet<QString>(present.cbegin(), present.cend()), expectedFiles)
        << qPrintable(present.join(QLatin1Char(' ')));
    EXPECT_EQ(readPlist(stored + QStringLiteral("/Status.plist")).value(QStringLiteral("SnapshotState")).toString(),
        QStringLiteral("new"));
}

// The caller cancels while the phone holds back a file: the engine answers
// the phone's transfer with a cancellation, and refuses to run again until
// the flag is reset.
TEST(EngineControlCancel, CallerCancelDuringAStallAbortsAndTheFlagStays)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    constexpr int stallBefore = 3;
    phone.stallBackupBeforeFile(stallBefore);
    QTemporaryDir folder;
    FileReport report;

    EngineThread engine({ QStringLiteral("backup"), folder.path() });
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    // Status.plist and the files before the stall are in.
    report.awaitCount(1 + stallBefore);
    const qsizetype stalledAt = indexOf(phone, QStringLiteral("Stall"));
    backup_engine_request_cancel();
    phone.releaseBackupStall();
    const EngineResult run = engine.result();
    EXPECT_EQ(run.result, -1) << qPrintable(run.output);
    EXPECT_TRUE(printed(run, "Backup Aborted."));
    EXPECT_FALSE(run.output.contains(QLatin1String("User has cancelled")));

    // The phone heard the cancellation as the answer to its upload.
    ASSERT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Finished")));
    const QList<QVariantList> answers = statusResponses(phone, stalledAt);
    ASSERT_EQ(answers.size(), 1) << "the host's answer to the stalled upload";
    EXPECT_EQ(answers.first().value(0).toInt(), -1);
    // "Backup cancelled" between files, the system's text for ECANCELED within one.
    EXPECT_TRUE(QStringList({ QStringLiteral("Backup cancelled"), QString::fromLocal8Bit(strerror(ECANCELED)) })
                    .contains(answers.first().value(1).toString()))
        << qPrintable(answers.first().value(1).toString());

    // The files before the stall are kept whole, nothing else.
    const QStringList reported = report.paths();
    ASSERT_EQ(reported.size(), 1 + stallBefore);
    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    QSet<QString> expectedFiles { QStringLiteral("Info.plist"), QStringLiteral("Status.plist") };
    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    for (const QString &path : reported.mid(1)) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString fileId = BackupContent::fileId(path.left(slash), path.mid(slash + 1));
        expectedFiles.insert(storedName(fileId));
        EXPECT_EQ(readFile(stored + QLatin1Char('/') + storedName(fileId)), expected.at(fileId)) << qPrintable(path);
    }
    const QStringList present = filesBelow(stored);
    EXPECT_EQ(QSet<QString>(present.cbegin(), present.cend()), expectedFiles)
        << qPrintable(present.join(QLatin1Char(' ')));

    // Refused while the flag stays raised: nothing printed, the phone not asked.
    const int hellos = countOf(phone, backupService, QStringLiteral("Hello"));
    const EngineResult refused = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.output, QString());
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("Hello")), hellos);

    backup_engine_reset_cancel();
    const EngineResult again = runEngine({ QStringLiteral("backup"), folder.path() });
    EXPECT_EQ(again.result, 0) << qPrintable(again.output);
    EXPECT_TRUE(printed(again, "Backup Successful."));
}

// ---------------------------------------------------------------------------
// Passcode

// What the engine told of its wait for the passcode, in order.
class PasscodeReport
{
public:
    PasscodeReport() { backup_engine_set_passcode_callback(&PasscodeReport::callback, this); }
    ~PasscodeReport() { backup_engine_set_passcode_callback(nullptr, nullptr); }
    PasscodeReport(const PasscodeReport &) = delete;
    PasscodeReport &operator=(const PasscodeReport &) = delete;

    std::vector<int> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Until the engine says it waits for the owner.
    void awaitWaiting()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_calls.empty(); });
    }

private:
    static void callback(int waiting, void *context)
    {
        auto *self = static_cast<PasscodeReport *>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_calls.push_back(waiting);
        self->m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_calls;
};

class EngineControlPasscode : public ::testing::TestWithParam<const char *>
{
};

// From 16.1 on a phone with a passcode asks for it before a backup; the
// engine sees the prompt, says so, and waits for the owner.
TEST_P(EngineControlPasscode, PromptIsAnnouncedAndWaitedFor)
{
    Harness harness(passcodeProfile(QLatin1String(GetParam())));
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    QTemporaryDir folder;
    PasscodeReport report;

    // A look for the prompt lasts until its notification has reached the
    // engine, as 100 ms would on a real line. The notification may also
    // come before the first look (the phone answers the request at once
    // while the engine's thread waits for a core): then the engine takes
    // no look at all.
    auto engine = std::async(std::launch::async, [&] {
        return runEngine({ QStringLiteral("backup"), folder.path() }, [](unsigned wait) {
            if (wait == 100)
                awaitRaised(engine_shared()->passcode_requested);
        });
    });
    EXPECT_TRUE(phone.waitForRequest(backupService, QStringLiteral("PasscodePrompt")));
    // The engine says it waits only once it has seen the prompt.
    report.awaitWaiting();
    EXPECT_EQ(report.calls(), std::vector<int> { 1 });
    const std::vector<unsigned> waits = EngineWaits::taken();
    EXPECT_LE(waits.size(), 20u);
    for (const unsigned wait : waits)
        EXPECT_EQ(wait, 100u);
    // The phone is still waiting for its owner: the backup has not begun.
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("DLMessageGetFreeDiskSpace")), 0);

    // Typed: the phone takes its prompt down and goes on; the engine hears
    // the prompt dismissed while the phone holds its first file back.
    phone.stallBackupBeforeFile(0);
    phone.enterPasscode();
    EXPECT_TRUE(phone.waitForRequest(backupService, QStringLiteral("Stall")));
    EXPECT_TRUE(awaitFlag(engine_shared()->passcode_requested, false))
        << "the prompt's dismissal never reached the engine";
    phone.releaseBackupStall();
    const EngineResult run = engine.get();
    EXPECT_EQ(run.result, 0) << qPrintable(run.output);
    EXPECT_EQ(report.calls(), (std::vector<int> { 1, 0 }));
    const qsizetype waiting
        = run.output.indexOf(QLatin1String("*** Waiting for passcode to be entered on the device ***"));
    EXPECT_GE(waiting, 0) << qPrintable(run.output);
    EXPECT_GT(run.output.indexOf(QLatin1String("Backup Successful.")), waiting) << qPrintable(run.output);
}

INSTANTIATE_TEST_SUITE_P(FromSixteenOne, EngineControlPasscode, ::testing::Values("16.1", "17.5.1"),
    [](const ::testing::TestParamInfo<const char *> &info) {
        return QString::fromLatin1(info.param).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

// While the phone shows its passcode prompt nothing is read from it, so a
// cancel or an unplug ends the wait at once, not at the library's receive
// timeout; the phone's backup was never begun.
TEST(EngineControlPasscodeWait, ACancelOrAnUnplugEndsTheWaitForThePasscode)
{
    struct Case
    {
        const char *name;
        bool unplug;
        const char *line;
    };
    const Case cases[] = {
        { "cancel", false, "Backup Aborted." },
        { "unplug", true, "ERROR: The device went away while it waited for its passcode." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness(passcodeProfile(QStringLiteral("17.5.1")));
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        QTemporaryDir folder;
        PasscodeReport report;
        auto engine = std::async(std::launch::async, [&] {
            // The 2 s look for the prompt lasts until its notification arrived.
            return runEngine({ QStringLiteral("backup"), folder.path() }, [](unsigned wait) {
                if (wait == 100)
                    awaitRaised(engine_shared()->passcode_requested);
            });
        });
        report.awaitWaiting();
        EXPECT_EQ(report.calls(), std::vector<int> { 1 });
        if (c.unplug)
            phone.detach();
        else
            backup_engine_request_cancel();
        const EngineResult run = engine.get();
        backup_engine_reset_cancel();
        EXPECT_EQ(run.result, -1) << qPrintable(run.output);
        EXPECT_TRUE(printed(run, c.line));
        EXPECT_TRUE(printed(run, "*** Waiting for passcode to be entered on the device ***"));
        EXPECT_FALSE(run.output.contains(QLatin1String("Backup Successful.")));
        EXPECT_EQ(report.calls(), (std::vector<int> { 1, 0 }));
        EXPECT_TRUE(statusResponses(phone).isEmpty()) << "the engine answered nothing while the prompt showed";
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("DLMessageGetFreeDiskSpace")), 0);
    }
}

TEST(EngineControlPasscodeNone, NoPromptNoWaitingLine)
{
    struct Case
    {
        const char *name;
        const char *version;
        bool passcode;
        std::vector<unsigned> waits;
    };
    const Case cases[] = {
        // Before 16.1 there is no prompt before a backup to look for.
        { "16.0 with a passcode", "16.0", true, {} },
        // A phone that says it has no passcode shows no prompt: nothing to wait for.
        { "17.5.1 without a passcode", "17.5.1", false, {} },
        // One that does not say gets the prompt its 2 s, then the engine goes on.
        { "17.5.1 that does not say", "17.5.1", false, std::vector<unsigned>(20, 100) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = passcodeProfile(QLatin1String(c.version));
        profile.root.insert(QStringLiteral("PasswordProtected"), c.passcode);
        if (std::strstr(c.name, "does not say"))
            profile.root.remove(QStringLiteral("PasswordProtected"));
        Harness harness(profile);
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        QTemporaryDir folder;

        const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
        EXPECT_EQ(run.result, 0) << qPrintable(run.output);
        EXPECT_TRUE(printed(run, "Backup Successful."));
        EXPECT_FALSE(run.output.contains(QLatin1String("Waiting for passcode")));
        EXPECT_EQ(EngineWaits::taken(), c.waits);
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("PasscodePrompt")), 0);
    }
}

// From 13.0 on the engine asks the phone whether it has a passcode before a
// password change and tells the user to confirm there.
TEST(EngineControlPasscodeNone, PasswordChangeAsksForConfirmationOnThePhone)
{
    struct Case
    {
        const char *name;
        const char *version;
        bool passcode;
        QString phonePassword;
        QStringList arguments;
        const char *line; // null: no confirmation line
    };
    const QStringList enable { QStringLiteral("encryption"), QStringLiteral("on"), firstPassword };
    const Case cases[] = {
        { "enable on 17.5.1", "17.5.1", true, QString(), enable,
            "Please confirm enabling the backup encryption by entering the passcode on the device." },
        { "change on 17.5.1", "17.5.1", true, firstPassword,
            { QStringLiteral("changepw"), firstPassword, secondPassword },
            "Please confirm changing the backup password by entering the passcode on the device." },
        { "disable on 17.5.1", "17.5.1", true, firstPassword,
            { QStringLiteral("encryption"), QStringLiteral("off"), firstPassword },
            "Please confirm disabling the backup encryption by entering the passcode on the device." },
        { "enable on 13.0", "13.0", true, QString(), enable,
            "Please confirm enabling the backup encryption by entering the passcode on the device." },
        { "enable on 12.4", "12.4", true, QString(), enable, nullptr },
        { "enable without a passcode", "17.5.1", false, QString(), enable, nullptr },
    };
    Environment environment;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = passcodeProfile(QLatin1String(c.version));
        profile.root.insert(QStringLiteral("PasswordProtected"), c.passcode);
        Harness harness(profile);
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        phone.setBackupPassword(c.phonePassword);
        phone.setPasscodeEntry(PasscodeEntry::AtOnce);

        const EngineResult run = runEngine(c.arguments);
        EXPECT_EQ(run.result, 0) << qPrintable(run.output);
        EXPECT_TRUE(showsNoSecret(run));
        if (c.line)
            EXPECT_TRUE(printed(run, c.line));
        else
            EXPECT_FALSE(run.output.contains(QLatin1String("Please confirm"))) << qPrintable(run.output);
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("PasscodePrompt")), c.passcode ? 1 : 0);
        // The engine asks the phone only from 13.0 on.
        const bool asked = countOf(phone, QLatin1String(Services::diagnostics), QStringLiteral("MobileGestalt")) > 0;
        EXPECT_EQ(asked, QLatin1String(c.version) != QLatin1String("12.4"));
    }
}
