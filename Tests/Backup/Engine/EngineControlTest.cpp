// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's backup encryption and its passwords against the virtual
// phone, end to end.

#include "EngineControlFixture.h"

using namespace VirtualPhone;
using namespace QivoTest;
using namespace EngineControlTesting;

// ---------------------------------------------------------------------------
// Encryption

TEST(EngineControlEncryption, EnablingEncryptsTheNextBackupUnderThePassword)
{
    // The profile is kept in a variable because phoneFiles() below derives the expected plain
    // files from the same profile the phone was built with.
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    Environment environment;

    // Enabling has to come before the backup, since the backup run is given no password of its own
    // and depends on the one the phone now holds.
    const EngineResult enable = runEngine({ QStringLiteral("encryption"), QStringLiteral("on"), firstPassword });
    EXPECT_EQ(enable.result, 0) << qPrintable(enable.output);
    EXPECT_TRUE(printed(enable, "Backup encryption has been enabled successfully."));
    EXPECT_TRUE(showsNoSecret(enable));
    EXPECT_TRUE(willEncrypt(phone));
    EXPECT_EQ(phone.backupPassword(), firstPassword);

    QTemporaryDir folder;
    const EngineResult backup = runEngine({ QStringLiteral("backup"), folder.path() });
    // An assertion rather than an expectation, because everything after it reads the files this
    // run left in the folder.
    ASSERT_EQ(backup.result, 0) << qPrintable(backup.output);
    EXPECT_TRUE(printed(backup, "Backup will be encrypted."));
    EXPECT_TRUE(printed(backup, "Backup Successful."));

    // The backup lies in a subfolder named after the phone's UDID, not directly in the folder
    // passed to the engine.
    const QString stored = folder.path() + QLatin1Char('/') + phone.udid();
    const QVariantMap manifest = readPlist(stored + QStringLiteral("/Manifest.plist"));
    EXPECT_TRUE(manifest.value(QStringLiteral("IsEncrypted")).toBool());
    const QByteArray bagBytes = manifest.value(QStringLiteral("BackupKeyBag")).toByteArray();
    const QByteArray manifestKey = manifest.value(QStringLiteral("ManifestKey")).toByteArray();
    ASSERT_FALSE(bagBytes.isEmpty());
    ASSERT_FALSE(manifestKey.isEmpty());
    // The wrong password is tried first: if the key bag opened under it too, the successful unlock
    // that follows would prove nothing about the password.
    EXPECT_FALSE(BackupCrypto::unlockKeybag(bagBytes, wrongPassword).has_value());
    const auto bag = BackupCrypto::unlockKeybag(bagBytes, firstPassword);
    ASSERT_TRUE(bag.has_value());

    // Manifest.db is stored under the manifest key, every file under its own key.
    const QByteArray storedDb = readFile(stored + QStringLiteral("/Manifest.db"));
    EXPECT_FALSE(BackupContent::readManifestDb(storedDb).has_value()) << "Manifest.db is stored in plain";
    // Keys are reached in a chain: the password unlocks the key bag, the bag unwraps ManifestKey,
    // that key decrypts Manifest.db, and the rows of the database carry the wrapped keys of the
    // individual files. Each step is asserted because the next one dereferences its result.
    const auto dbKey = BackupCrypto::unwrapFileKey(*bag, manifestKey);
    ASSERT_TRUE(dbKey.has_value());
    const auto plainDb = BackupCrypto::decrypt(*dbKey, storedDb);
    ASSERT_TRUE(plainDb.has_value());
    const auto entries = BackupContent::readManifestDb(*plainDb);
    ASSERT_TRUE(entries.has_value());

    // Maps each file ID to the plain bytes the phone holds for it.
    const std::map<QString, QByteArray> expected = phoneFiles(profile);
    // Counts the compared files, since a manifest without matching rows would let the loop pass
    // without checking anything.
    qsizetype checked = 0;
    for (const BackupEntry &entry : *entries) {
        // Only rows with flags 1 have stored bytes and a key to compare; the others are passed
        // over and do not count.
        if (entry.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(entry.domain + QLatin1Char('/') + entry.relativePath));
        const QByteArray cipher = readFile(stored + QLatin1Char('/') + storedName(entry.fileId));
        const auto key = BackupCrypto::unwrapFileKey(*bag, entry.encryptionKey);
        ASSERT_TRUE(key.has_value());
        const auto plain = BackupCrypto::decrypt(*key, cipher);
        ASSERT_TRUE(plain.has_value());
        // Guards the at() calls below, which would throw for a file ID the phone does not have.
        ASSERT_EQ(expected.count(entry.fileId), 1u);
        EXPECT_EQ(*plain, expected.at(entry.fileId));
        // The stored bytes must also differ from the plain ones, so the file on disk is shown to
        // be encrypted and not merely readable.
        EXPECT_NE(cipher, expected.at(entry.fileId));
        ++checked;
    }
    // Catches files missing from the manifest: the loop only proves that the listed rows are
    // right, not that the list is complete.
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
        // The refusal the engine is expected to print for this state and request.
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
        // Each case gets its own phone, so neither the password nor the recorded messages of one
        // case can reach the next, and a count of 0 speaks for this run alone.
        Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        Phone &phone = harness.phone();
        // Sets the state on the phone directly instead of through the engine, so the setup adds no
        // ChangePassword message to the count below.
        phone.setBackupPassword(c.phonePassword);

        const EngineResult run = runEngine(c.arguments);
        // A refusal by the host is -1, unlike one by the phone, which comes back as the phone's
        // own error code negated.
        EXPECT_EQ(run.result, -1) << qPrintable(run.output);
        EXPECT_TRUE(printed(run, c.line));
        EXPECT_TRUE(showsNoSecret(run));
        EXPECT_EQ(countOf(phone, backupService, QStringLiteral("ChangePassword")), 0);
        EXPECT_EQ(phone.backupPassword(), c.phonePassword);
        // The phone encrypts exactly when it has a password: true for the first case, false for
        // the two that start without one.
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
    // Taken from the profile so the expectations follow it: with a code of 5, the runs would
    // return -5 and print a line with "ErrorCode 5:".
    const int wrongCode = phone.profile().backup.wrongPasswordErrorCode;
    const std::string wrongCodeLine = "ErrorCode " + std::to_string(wrongCode) + ":";
    // The runs below build on each other: the password goes from first to second, survives two
    // wrong attempts, and is then cleared. Reordering them breaks the expectations.
    phone.setBackupPassword(firstPassword);
    Environment environment;

    const EngineResult change = runEngine({ QStringLiteral("changepw"), firstPassword, secondPassword });
    EXPECT_EQ(change.result, 0) << qPrintable(change.output);
    EXPECT_TRUE(printed(change, "Backup encryption password has been changed successfully."));
    EXPECT_TRUE(showsNoSecret(change));
    EXPECT_EQ(phone.backupPassword(), secondPassword);

    // The new password offered here differs from the current one, so a change that went through
    // despite the wrong old password would show up in the check of backupPassword().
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

    // Needs the second password, as that is the one in force since the first run.
    const EngineResult off = runEngine({ QStringLiteral("encryption"), QStringLiteral("off"), secondPassword });
    EXPECT_EQ(off.result, 0) << qPrintable(off.output);
    EXPECT_TRUE(printed(off, "Backup encryption has been disabled successfully."));
    EXPECT_TRUE(showsNoSecret(off));
    EXPECT_FALSE(willEncrypt(phone));
    EXPECT_EQ(phone.backupPassword(), QString());

    // All four runs reached the phone, the two with a wrong password included: the engine cannot
    // judge the password itself and leaves that to the phone.
    EXPECT_EQ(countOf(phone, backupService, QStringLiteral("ChangePassword")), 4);
}

// Each command is valid for its phone's state and lacks only its passwords, so the run fails for
// that reason and not with an "already enabled" or "not enabled" refusal. The environment must not
// supply BACKUP_PASSWORD or BACKUP_PASSWORD_NEW here, as they would stand in for the missing
// arguments.
TEST(EngineControlEncryption, WithoutPasswordsNonInteractiveRunsAskNobody)
{
    struct Case
    {
        const char *name;
        // Empty for turning encryption on, set for turning it off or changing the password, so
        // that the state check passes.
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

    // Enabling has no old password to prove, so the variable for the new one is enough.
    environment.set("BACKUP_PASSWORD_NEW", firstPassword);
    const EngineResult enable = runEngine({ QStringLiteral("encryption"), QStringLiteral("on") });
    EXPECT_EQ(enable.result, 0) << qPrintable(enable.output);
    EXPECT_TRUE(printed(enable, "Backup encryption has been enabled successfully."));
    EXPECT_TRUE(showsNoSecret(enable));
    EXPECT_EQ(phone.backupPassword(), firstPassword);

    // The old password must match what the previous run set on the phone, or the phone would
    // reject the change.
    environment.set("BACKUP_PASSWORD", firstPassword);
    environment.set("BACKUP_PASSWORD_NEW", secondPassword);
    const EngineResult change = runEngine({ QStringLiteral("changepw") });
    EXPECT_EQ(change.result, 0) << qPrintable(change.output);
    EXPECT_TRUE(printed(change, "Backup encryption password has been changed successfully."));
    EXPECT_TRUE(showsNoSecret(change));
    EXPECT_EQ(phone.backupPassword(), secondPassword);

    // With the new password's variable gone, turning encryption off can only draw on
    // BACKUP_PASSWORD, which has to follow the change to the second password.
    environment.unset("BACKUP_PASSWORD_NEW");
    environment.set("BACKUP_PASSWORD", secondPassword);
    const EngineResult off = runEngine({ QStringLiteral("encryption"), QStringLiteral("off") });
    EXPECT_EQ(off.result, 0) << qPrintable(off.output);
    EXPECT_TRUE(printed(off, "Backup encryption has been disabled successfully."));
    EXPECT_TRUE(showsNoSecret(off));
    EXPECT_FALSE(willEncrypt(phone));
}

// One encrypted backup is used throughout: without a password the host refuses, with a wrong one
// the restore fails with the phone's code, and with the right one both restore and unback succeed.
TEST(EngineControlEncryption, EncryptedBackupNeedsItsPasswordToRestoreOrUnback)
{
    const Profile profile = quickProfile();
    Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    Phone &phone = harness.phone();
    // Set before the backup, which is encrypted under it although the run names no password.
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
    // Has to be checked before the runs below, which do send these requests.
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
    // Keyed by the path relative to the backup folder, with the UDID in front.
    const std::map<QString, QByteArray> sent = phone.restoredFiles();
    for (const auto &[fileId, bytes] : expected) {
        SCOPED_TRACE(qPrintable(fileId));
        const QString path = phone.udid() + QLatin1Char('/') + storedName(fileId);
        ASSERT_EQ(sent.count(path), 1u);
        // Compared with the stored, still encrypted file and not with the plain bytes: a restore
        // hands the files over as they are on disk. The expected map only supplies the file IDs
        // here.
        EXPECT_EQ(sent.at(path), readFile(folder.path() + QLatin1Char('/') + path));
    }

    const EngineResult unpacked
        = runEngine({ QStringLiteral("unback"), QStringLiteral("--password"), firstPassword, folder.path() });
    EXPECT_EQ(unpacked.result, 0) << qPrintable(unpacked.output);
    EXPECT_TRUE(printed(unpacked, "Unback Successful."));
    EXPECT_TRUE(showsNoSecret(unpacked));
    // Built from the phone's profile, it supplies the plain contents to hold the unpacked files
    // against.
    const BackupContent content(profile);
    for (const BackupEntry &entry : content.entries()) {
        if (entry.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(entry.domain + QLatin1Char('/') + entry.relativePath));
        // Unpacked files lie under _unback_ by domain and relative path instead of by file ID, and
        // here the plain contents must match, which shows that unback really decrypted them.
        EXPECT_EQ(readFile(folder.path() + QStringLiteral("/_unback_/") + entry.domain + QLatin1Char('/')
                      + entry.relativePath),
            content.data(entry));
    }
}
