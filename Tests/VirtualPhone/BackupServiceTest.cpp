// SPDX-License-Identifier: GPL-3.0-or-later
// The phone's backup service through the real client: the exchange, the
// requests, the faults and the hostile messages a host must refuse.
#include "BackupServiceFixture.h"

namespace PhoneBackupTests {

// Checks both ends of a backup conversation: what the phone asks of the host, and what the phone
// records of it. After the first two tests, which deal with opening the service, the pattern is
// the same: ready gives a connected client, a request goes out, MemoryHost::serve answers until
// the phone finishes, and errorCode reduces the outcome to a number. Faults and injected messages
// are set on the phone before the request, since serve then runs the whole exchange in one call.
// The phone's record grows over a test, so tests clear it where they need to look at a single
// request.
TEST_F(BackupServiceTest, VersionExchangeAgreesOnTheNewestCommonVersion)
{
    const struct
    {
        const char *name;
        std::vector<double> offered;
        mobilebackup2_error_t result;
        double agreed;
    } cases[] = {
        { "both", { 2.0, 2.1 }, MOBILEBACKUP2_E_SUCCESS, 2.1 },
        { "older only", { 2.0 }, MOBILEBACKUP2_E_SUCCESS, 2.0 },
        { "none in common", { 3.0 }, MOBILEBACKUP2_E_NO_COMMON_VERSION, 0 },
    };
    // The exchange belongs to the start of a connection, so each case opens the service anew.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackupClient client = start();
        ASSERT_TRUE(client);
        // The table is const but the library takes a plain double pointer, hence the copy; it also
        // takes the count as a char.
        std::vector<double> offered = c.offered;
        double remote = 0;
        EXPECT_EQ(
            mobilebackup2_version_exchange(client.get(), offered.data(), char(offered.size()), &remote), c.result);
        // Without a common version there is nothing to compare, so the 0 in the last row is not
        // checked.
        if (c.result == MOBILEBACKUP2_E_SUCCESS) {
            EXPECT_DOUBLE_EQ(remote, c.agreed);
        }
    }
    // The device-link start as the client performs it, then Hello.
    const QStringList commands = subject().commands(backupService);
    // The first four entries come from the first case's connection; the later connections are
    // recorded behind them.
    EXPECT_EQ(commands.mid(0, 4),
        (QStringList { QStringLiteral("DLMessageVersionExchange"), QStringLiteral("DLVersionsOk"),
            QStringLiteral("DLMessageDeviceReady"), QStringLiteral("Hello") }));
}

// Lockdownd itself turns the start down without the escrow bag, so no client is ever created in
// the first attempt.
TEST_F(BackupServiceTest, StartsOnlyWithTheEscrowBag)
{
    // Seeded with a code that neither check expects: start leaves result alone when the handshake
    // fails, and that must not pass for an answer.
    lockdownd_error_t result = LOCKDOWN_E_UNKNOWN_ERROR;
    EXPECT_FALSE(start(&result, false));
    EXPECT_EQ(result, LOCKDOWN_E_ESCROW_LOCKED);
    EXPECT_TRUE(start(&result, true));
    EXPECT_EQ(result, LOCKDOWN_E_SUCCESS);
}

// Follows one first backup message by message on both sides, then repeats it against the same host
// to see when the phone reads the earlier manifest back.
TEST_F(BackupServiceTest, BackupDrivesTheHostAndRecordsBothSides)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    // Drops the records of the version exchange, so that the trace checked below starts with
    // "Backup".
    subject().clearReceived();
    ASSERT_TRUE(send(client.get(), "Backup"));
    const auto end = host.serve();
    ASSERT_TRUE(end);
    EXPECT_EQ(errorCode(end), 0);

    // The first backup: nothing to download; Status.plist, the phone's files
    // (if its profile has any), the manifests and the finished Status.plist.
    // Each stored-file folder "<UDID>/<xx>" is asked for before its first file.
    int files = 0;
    // A set, because files whose ids share their first two characters go into one folder, which is
    // asked for once.
    QSet<QString> folders;
    for (const BackupEntry &e : subject().backupEntries()) {
        files += e.flags == 1;
        if (e.flags == 1)
            folders.insert(e.fileId.left(2));
    }
    // The fixed opening of a first backup: free space, the root listing, the phone's own listing,
    // its folder, and the upload of the first Status.plist.
    QStringList expected { QStringLiteral("DLMessageGetFreeDiskSpace"), QStringLiteral("DLContentsOfDirectory"),
        QStringLiteral("DLContentsOfDirectory"), QStringLiteral("DLMessageCreateDirectory"),
        QStringLiteral("DLMessageUploadFiles") };
    // The expected list puts all folder requests before the remaining uploads, an order it assumes
    // only while the files fit into one message of 64.
    ASSERT_LE(files, 64) << "the default content fits one upload message";
    for (qsizetype i = 0; i < folders.size(); ++i)
        expected.append(QStringLiteral("DLMessageCreateDirectory"));
    // The 2 covers the manifests and the finished Status.plist; the rest is files divided by 64,
    // rounded up. No files give 2 messages, and 1 to 64 files give 3.
    for (int i = 0; i < 2 + (files + 63) / 64; ++i)
        expected.append(QStringLiteral("DLMessageUploadFiles"));
    expected.append(QStringLiteral("DLMessageProcessMessage"));
    EXPECT_EQ(host.received, expected);
    EXPECT_EQ(host.messages[1], (QVariantList { QStringLiteral("DLContentsOfDirectory"), QString() }));
    EXPECT_EQ(host.messages[2], (QVariantList { QStringLiteral("DLContentsOfDirectory"), subject().udid() }));
    EXPECT_EQ(host.messages[3], (QVariantList { QStringLiteral("DLMessageCreateDirectory"), subject().udid() }));
    for (const char *name : { "Status.plist", "Manifest.db", "Manifest.plist" })
        EXPECT_TRUE(host.files.count(folder(name))) << name;
    EXPECT_TRUE(host.refused.isEmpty());

    // Every message the phone sent but the last is followed by the host's answer, recorded as received.
    const QList<Received> trace = subject().received(backupService);
    // Stops here on an empty trace, since first() and last() below need an entry.
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_EQ(trace.first().command, QStringLiteral("Backup"));
    int answered = 0;
    for (qsizetype i = 0; i < trace.size(); ++i) {
        // Passes over records that are not device-link messages, such as "Backup", and over the
        // host's replies themselves.
        if (!trace[i].command.startsWith(QLatin1String("DL"))
            || trace[i].command == QLatin1String("DLMessageStatusResponse"))
            continue;
        ++answered;
        // Records such as "UploadedFile" stand between a message and its reply and are skipped.
        // "DLMessageUploadFiles" ends in "Files", so a following message is not skipped by
        // mistake.
        qsizetype next = i + 1;
        while (next < trace.size() && trace[next].command.endsWith(QLatin1String("File")))
            ++next;
        ASSERT_LT(next, trace.size()) << qPrintable(trace[i].command);
        EXPECT_EQ(trace[next].command, QStringLiteral("DLMessageStatusResponse")) << qPrintable(trace[i].command);
        // Element 1 of a status response is its code, as element 0 is the message name.
        EXPECT_EQ(trace[next].message.toList().value(1).toLongLong(), 0);
    }
    // One less than the host received, because the final process message gets no reply; the
    // phone's trace ends with "Finished" instead.
    EXPECT_EQ(answered, expected.size() - 1);
    // The 4 are the two manifests and Status.plist twice, once at the start and once in its
    // finished state.
    EXPECT_EQ(subject().commands(backupService).count(QStringLiteral("UploadedFile")), 4 + files);
    EXPECT_EQ(trace.last().command, QStringLiteral("Finished"));

    // The next backup finds the manifest in the phone's folder and reads it
    // back first; a forced full backup does not.
    for (const bool force : { false, true }) {
        // The host is the one from the first backup and still holds its files, which is what gives
        // the phone a manifest to find.
        SCOPED_TRACE(force ? "forced full" : "incremental");
        host.received.clear();
        ASSERT_TRUE(send(client.get(), "Backup", { { QStringLiteral("ForceFullBackup"), force } }));
        EXPECT_EQ(errorCode(host.serve()), 0);
        EXPECT_EQ(host.received.contains(QStringLiteral("DLMessageDownloadFiles")), !force);
        // Both kinds of backup list the root and the phone's folder; a full one merely does not
        // download what it finds.
        EXPECT_EQ(host.received.count(QStringLiteral("DLContentsOfDirectory")), 2);
    }

    // A host that will not list its root still has the phone's folder listed.
    host.refuseRootListing = true;
    host.received.clear();
    ASSERT_TRUE(send(client.get(), "Backup"));
    // The root listing is answered with -1 this time, yet the phone carries on and succeeds.
    EXPECT_EQ(errorCode(host.serve()), 0);
    EXPECT_TRUE(host.received.contains(QStringLiteral("DLMessageDownloadFiles")));
}

// Runs one fault at a time and checks three things: the final code, messages that must have come,
// and messages that must not have, which shows how far the backup got before it stopped.
TEST_F(BackupServiceTest, FaultsEndTheBackupAsAPhoneWould)
{
    const struct
    {
        const char *name;
        std::function<void(Phone &, MemoryHost &)> arrange;
        int errorCode; // -1000: no final process message
        QStringList phoneSends; // messages the host must have seen
        QStringList never; // and must not have
    } cases[] = {
        { "error 208", [](Phone &p, MemoryHost &) { p.failBackupRequests(208); }, 208, {},
            { QStringLiteral("DLMessageGetFreeDiskSpace") } },
        { "host too small for the claimed size",
            [](Phone &p, MemoryHost &h) {
                // One less than the claimed size is enough: 1000 against 999 free ends in error
                // 105 before the first upload.
                p.claimBackupSize(1000);
                h.freeBytes = 999;
            },
            105, { QStringLiteral("DLMessageGetFreeDiskSpace") }, { QStringLiteral("DLMessageUploadFiles") } },
        { "disconnect instead of finishing", [](Phone &p, MemoryHost &) { p.disconnectInsteadOfFinishing(); }, -1000,
            { QStringLiteral("DLMessageUploadFiles"), QStringLiteral("DLMessageDisconnect") }, {} },
        { "listing that is not a dictionary", [](Phone &, MemoryHost &h) { h.listingNotADictionary = true; }, 1,
            { QStringLiteral("DLContentsOfDirectory") }, { QStringLiteral("DLMessageCreateDirectory") } },
        // The host lists a Manifest.db (here a folder) but has no file to send.
        { "listed manifest the host cannot send",
            [](Phone &p, MemoryHost &h) { h.folders.insert(p.udid() + QStringLiteral("/Manifest.db")); }, 1,
            { QStringLiteral("DLMessageDownloadFiles") }, { QStringLiteral("DLMessageUploadFiles") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Client and host are new for each case, since one fault ends in a disconnect and files
        // left from an earlier case would change what the phone asks for.
        BackupClient client = ready();
        ASSERT_TRUE(client);
        MemoryHost host(client.get(), subject().udid());
        c.arrange(subject(), host);
        ASSERT_TRUE(send(client.get(), "Backup"));
        const auto end = host.serve();
        EXPECT_EQ(errorCode(end), c.errorCode);
        // After a disconnect there is no final message, so the description is read only when there
        // is one.
        if (end && c.errorCode != 0) {
            EXPECT_FALSE(end->value(QStringLiteral("ErrorDescription")).toString().isEmpty());
        }
        for (const QString &message : c.phoneSends)
            EXPECT_TRUE(host.received.contains(message)) << qPrintable(message);
        for (const QString &message : c.never)
            EXPECT_FALSE(host.received.contains(message)) << qPrintable(message);
        // A fault left in place would carry over into the next case.
        subject().clearFaults();
    }

    // 208 once: the request after it goes through; always: every request fails.
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    // Without a second argument the fault is used up by one request, so the first call below fails
    // and an identical one succeeds.
    subject().failBackupRequests(208);
    ASSERT_TRUE(send(client.get(), "EnableCloudBackup", { { QStringLiteral("CloudBackupState"), false } }));
    EXPECT_EQ(errorCode(host.serve()), 208);
    ASSERT_TRUE(send(client.get(), "EnableCloudBackup", { { QStringLiteral("CloudBackupState"), false } }));
    EXPECT_EQ(errorCode(host.serve()), 0);
    // The stored setting shows that the second request was carried out and not merely answered
    // with 0.
    EXPECT_EQ(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled")),
        QVariant(false));
    subject().failBackupRequests(208, true);
    // Two requests are needed, because a single failure would look the same as the one-time fault
    // above.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(send(client.get(), "Info"));
        EXPECT_EQ(errorCode(host.serve()), 208);
    }

    // Without the "finished" state the backup still reports success: only
    // the Status.plist left behind tells a host it is incomplete.
    subject().failBackupRequests(0);
    // The lasting 208 has been switched off just before, or the backup below would fail with it
    // instead of reaching its end.
    subject().skipFinishedStatus();
    // Clears the record so that the uploads counted below come from this backup alone.
    subject().clearReceived();
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_EQ(errorCode(host.serve()), 0);
    int statusUploads = 0;
    for (const Received &r : subject().received(backupService)) {
        if (r.command == QLatin1String("UploadedFile")
            && r.message.toMap().value(QStringLiteral("Path")).toString() == folder("Status.plist"))
            ++statusUploads;
    }
    // A complete backup uploads Status.plist twice; a count of 1 means that the finished one never
    // came.
    EXPECT_EQ(statusUploads, 1);
}

// Covers the two requests that read from the host: a restore whose source cannot be delivered, and
// Info once its file is in place.
TEST_F(BackupServiceTest, RestoreAndInfoReadFromTheHost)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());

    // A source folder the host does not have: both manifests come back as
    // error blocks under a multi status, and the restore fails.
    ASSERT_TRUE(send(client.get(), "Restore", {}, "OTHER-SOURCE"));
    const auto end = host.serve();
    EXPECT_NE(errorCode(end), 0);
    // Just the download request and the final process message. The test stops here on a different
    // count, since the next check indexes the list.
    ASSERT_EQ(host.messages.size(), 2);
    // These paths lie outside the phone's own folder, so acceptable turns them down and sendFiles
    // answers with the error block it also uses for a missing file.
    EXPECT_EQ(host.messages[0].value(1).toList(),
        (QVariantList { QStringLiteral("OTHER-SOURCE/Manifest.plist"), QStringLiteral("OTHER-SOURCE/Manifest.db") }));
    QStringList failed;
    qint64 multiStatus = 0;
    for (const Received &r : subject().received(backupService)) {
        if (r.command == QLatin1String("DownloadedFile") && !r.message.toMap().value(QStringLiteral("Ok")).toBool())
            failed.append(r.message.toMap().value(QStringLiteral("Path")).toString());
        // Overwritten at each status response, so it ends up holding the code of the last one.
        if (r.command == QLatin1String("DLMessageStatusResponse"))
            multiStatus = r.message.toList().value(1).toLongLong();
    }
    EXPECT_EQ(failed,
        (QStringList { QStringLiteral("OTHER-SOURCE/Manifest.plist"), QStringLiteral("OTHER-SOURCE/Manifest.db") }));
    EXPECT_EQ(multiStatus, -13);
    EXPECT_TRUE(subject().restoredFiles().empty());

    // Info reads the host's Info.plist of the phone's folder.
    host.files[folder("Info.plist")]
        = Plist::fromVariant(QVariantMap { { QStringLiteral("Device Name"), QStringLiteral("Test Phone") } }).toXml();
    // Uses the same connection as the failed restore, so the service has to stay usable after an
    // error.
    ASSERT_TRUE(send(client.get(), "Info"));
    const auto info = host.serve();
    EXPECT_EQ(errorCode(info), 0);
    // Looks only for the device name inside the returned text, which leaves the layout of the rest
    // open.
    EXPECT_TRUE(info->value(QStringLiteral("Content")).toString().contains(QLatin1String("Test Phone")));
}

// Walks one phone through turning encryption on, changing the password and turning it off. A new
// password alone turns it on, both passwords change it, and an old password alone turns it off.
TEST_F(BackupServiceTest, ChangePasswordChecksTheOldOneAndSetsWillEncrypt)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    const QString backupDomain = QStringLiteral("com.apple.mobile.backup");
    // A lambda, so that the setting is read again after each step.
    const auto willEncrypt = [&] { return subject().value(backupDomain, QStringLiteral("WillEncrypt")).toBool(); };
    const QString target = QStringLiteral("TargetIdentifier");
    // The code for a wrong password comes from the phone's profile, so the table below does not
    // fix a number.
    const int wrong = subject().profile().backup.wrongPasswordErrorCode;

    // The steps build on each other and cannot be reordered: "turn off with a wrong password" uses
    // "first", which is wrong only because the step before changed it to "second".
    const struct
    {
        const char *name;
        QVariantMap fields;
        int errorCode;
        bool encryptingAfter;
        QString passwordAfter;
    } steps[] = {
        { "turn on", { { QStringLiteral("NewPassword"), QStringLiteral("first") } }, 0, true, QStringLiteral("first") },
        { "turn on again", { { QStringLiteral("NewPassword"), QStringLiteral("other") } }, wrong, true,
            QStringLiteral("first") },
        { "change with a wrong old password",
            { { QStringLiteral("OldPassword"), QStringLiteral("nope") },
                { QStringLiteral("NewPassword"), QStringLiteral("second") } },
            wrong, true, QStringLiteral("first") },
        { "change",
            { { QStringLiteral("OldPassword"), QStringLiteral("first") },
                { QStringLiteral("NewPassword"), QStringLiteral("second") } },
            0, true, QStringLiteral("second") },
        { "turn off with a wrong password", { { QStringLiteral("OldPassword"), QStringLiteral("first") } }, wrong, true,
            QStringLiteral("second") },
        { "turn off", { { QStringLiteral("OldPassword"), QStringLiteral("second") } }, 0, false, QString() },
    };
    EXPECT_FALSE(willEncrypt());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        QVariantMap fields = step.fields;
        // The message goes out as given, so the target has to be added to the fields here.
        fields.insert(target, subject().udid());
        ASSERT_TRUE(sendMessage(client.get(), "ChangePassword", fields));
        const auto end = host.serve();
        EXPECT_EQ(errorCode(end), step.errorCode);
        if (step.errorCode != 0) {
            EXPECT_FALSE(end->value(QStringLiteral("ErrorDescription")).toString().isEmpty());
        }
        // Checked after failures too: a rejected step must leave both the setting and the password
        // as they were.
        EXPECT_EQ(willEncrypt(), step.encryptingAfter);
        EXPECT_EQ(subject().backupPassword(), step.passwordAfter);
    }
    // No password reaches the record.
    for (const Received &r : subject().received(backupService)) {
        // The whole message is turned into text, so a password nested deep inside a field would be
        // found as well.
        const QByteArray text = Plist::fromVariant(r.message).toXml();
        EXPECT_FALSE(text.contains("first") || text.contains("second") || text.contains("nope"));
    }
}

// With a passcode set, the password change must wait at a prompt. The test watches the prompt
// through the notification proxy while a second thread keeps serving the backup connection.
TEST_F(BackupServiceTest, PasscodePromptHoldsTheChangeUntilThePasscodeIsTyped)
{
    // The fixture's SetUp turns the passcode off, so this test has to turn it on.
    subject().setPasscode(true);
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    const char *names[]
        = { "com.apple.LocalAuthentication.ui.presented", "com.apple.LocalAuthentication.ui.dismissed", nullptr };
    // The null at the end of names marks the end of the list for the library.
    ASSERT_EQ(np_observe_notifications(np, names), NP_E_SUCCESS);
    // Waits until the phone has recorded both observe requests; otherwise the prompt could appear
    // before the phone knows that anyone is listening.
    ASSERT_TRUE(
        subject().waitForRequest(QLatin1String(Services::notification), QStringLiteral("ObserveNotification"), 2));
    NotificationInbox inbox;
    ASSERT_EQ(inbox.listen(np), NP_E_SUCCESS);

    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(sendMessage(client.get(), "ChangePassword",
        { { QStringLiteral("TargetIdentifier"), subject().udid() },
            { QStringLiteral("NewPassword"), QStringLiteral("pw") } }));
    std::optional<QVariantMap> end;
    // serve does not return before the final message, and that waits for the passcode, so it runs
    // on its own thread while this one types. end is written there and read here only after join.
    std::thread waiter([&] { end = host.serve(); });
    ASSERT_TRUE(subject().waitForRequest(backupService, QStringLiteral("PasscodePrompt")));
    EXPECT_EQ(inbox.waitFor(), QStringList { QLatin1String(names[0]) });
    // Read while the prompt is still open: the change must not have taken effect yet.
    EXPECT_FALSE(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool());
    subject().enterPasscode();
    // Joining before the passcode is entered would wait for a message that cannot come.
    waiter.join();
    EXPECT_EQ(errorCode(end), 0);
    EXPECT_TRUE(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool());
    // Two notifications are expected by now, and the later one reports that the prompt is gone.
    EXPECT_EQ(inbox.waitFor(2).last(), QLatin1String(names[1]));
    // This client has no owning wrapper here, so it is released by hand.
    np_client_free(np);
}

// The prompt depends on the system version and on the passcode together, so the cases vary both.
TEST_F(BackupServiceTest, BackupPromptsForThePasscodeFrom16Point1)
{
    // 16.0.3 and 16.1 lie on either side of the limit, and the last two rows share a version,
    // which shows that the version alone does not bring up the prompt.
    const struct
    {
        const char *version;
        bool passcode;
        bool prompts;
    } cases[] = {
        { "16.0.3", true, false },
        { "16.1", true, true },
        { "17.5.1", true, true },
        { "17.5.1", false, false },
    };
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.passcode ? " with passcode" : " without"));
        // Set on a service that is already connected: the phone has to look at the version when a
        // backup starts, not when the service does.
        subject().setValue({}, QStringLiteral("ProductVersion"), QLatin1String(c.version));
        subject().setPasscode(c.passcode);
        // Leaves only this case's commands in the record, which the search for the prompt and the
        // order check rely on.
        subject().clearReceived();
        // Typed ahead: the prompt, if any, is answered as soon as it shows.
        subject().enterPasscode();
        // serve blocks this thread until the backup ends, so nobody could type the passcode later;
        // that is why it is entered before the request.
        ASSERT_TRUE(send(client.get(), "Backup"));
        EXPECT_EQ(errorCode(host.serve()), 0);
        const QStringList commands = subject().commands(backupService);
        EXPECT_EQ(commands.contains(QStringLiteral("PasscodePrompt")), c.prompts);
        // The prompt comes before the phone asks the host anything.
        if (c.prompts) {
            // indexOf gives -1 for a missing entry, which would also count as smaller; the check
            // above has already established that the prompt is there.
            EXPECT_LT(commands.indexOf(QStringLiteral("PasscodePrompt")),
                commands.indexOf(QStringLiteral("DLMessageGetFreeDiskSpace")));
        }
    }
}

// Makes the phone send one bad message during a backup and checks that the host turns it down,
// stores nothing outside the accepted folders, and that the phone reports an error.
TEST_F(BackupServiceTest, HostileMessagesReachTheHostAsConfigured)
{
    using Kind = BackupInjection::Kind;
    // A well-formed path that fails only because its first part is not this phone's folder.
    const QString other = QStringLiteral("00008030-000000000000OTHER/x");
    // The path rows pair each kind of bad path with a different message, so the host's checks are
    // tried in several branches of answer. The other kinds need no path and leave those fields
    // empty.
    const struct
    {
        const char *name;
        BackupInjection injection;
        QString message; // what the host got
    } cases[] = {
        { "absolute path", { Kind::Path, QStringLiteral("DLMessageCreateDirectory"), QStringLiteral("/a"), {} },
            QStringLiteral("DLMessageCreateDirectory") },
        { "climbing path", { Kind::Path, QStringLiteral("DLMessageRemoveItems"), QStringLiteral("a/../b"), {} },
            QStringLiteral("DLMessageRemoveItems") },
        { "double slash", { Kind::Path, QStringLiteral("DLMessageUploadFiles"), QStringLiteral("a//b"), {} },
            QStringLiteral("DLMessageUploadFiles") },
        { "backslash", { Kind::Path, QStringLiteral("DLMessageMoveItems"), QStringLiteral("a\\b"), {} },
            QStringLiteral("DLMessageMoveItems") },
        { "another phone's folder", { Kind::Path, QStringLiteral("DLMessageCopyItem"), other, {} },
            QStringLiteral("DLMessageCopyItem") },
        { "download of another phone's file", { Kind::Path, QStringLiteral("DLMessageDownloadFiles"), other, {} },
            QStringLiteral("DLMessageDownloadFiles") },
        { "4,097-byte name", { Kind::LongUploadName, {}, {}, {} }, QStringLiteral("DLMessageUploadFiles") },
        { "0x0B first block", { Kind::BadFirstBlock, {}, {}, {} }, QStringLiteral("DLMessageUploadFiles") },
        { "CopyItem without strings", { Kind::CopyItemWithoutStrings, {}, {}, {} },
            QStringLiteral("DLMessageCopyItem") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection and an empty host per case, so that the backup runs as a first one and
        // the position checked below holds.
        BackupClient client = ready();
        ASSERT_TRUE(client);
        MemoryHost host(client.get(), subject().udid());
        subject().injectBackupMessage(c.injection);
        ASSERT_TRUE(send(client.get(), "Backup"));
        const auto end = host.serve();
        // The host refused and said so; the phone ended the backup there.
        EXPECT_EQ(host.refused.size(), 1);
        // A bad download is answered with -13 and a list of errors, the other cases with -1;
        // either way the phone must not report success.
        EXPECT_NE(errorCode(end), 0);
        // Index 4 follows the four opening messages of a first backup: free space, two listings
        // and the folder request. The size is checked first so that the index exists.
        ASSERT_GE(host.received.size(), 5);
        EXPECT_EQ(host.received[4], c.message);
        // Holds for uploads as well, because receiveFiles judges a name before it stores the
        // contents.
        for (const auto &[path, bytes] : host.files)
            EXPECT_TRUE(host.acceptable(path)) << qPrintable(path.left(80));
        // 4,097 bytes are over the limit of 1024 in acceptable, and with the backup ended at that
        // upload nothing else may have been stored.
        if (c.injection.kind == Kind::LongUploadName) {
            EXPECT_TRUE(host.files.empty());
        }
    }
}

} // namespace PhoneBackupTests
