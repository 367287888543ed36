// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupPageFixture.h"
#include "FakeFileChooser.h"

#include "Backup/Page/BackupTexts.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <QTemporaryDir>

#include <QThread>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

// A phone whose profile reports its backup encryption.
ConnectedDevice encryptedPhone(std::optional<bool> encrypted)
{
    // Apart from the encryption report this is the phone of pagePhone(), so estimates and udid
    // stay comparable between tests. An empty value stands for a phone that has not said.
    ConnectedDevice device = pagePhone();
    device.info.profile.backupEncrypted = encrypted;
    return device;
}

// The estimate of pagePhone() without sized apps: used less system.
constexpr qint64 storageEstimate = 50'000'000'000;

} // namespace

TEST(BackupCard, FirstBackupAsksFirstWithDestinationAndEstimate)
{
    PageFixture f;
    f.card().startBackup(QRectF(10, 20, 90, 28));
    // The dialog depends on facts about the drive that are read on a worker, so it is not up yet
    // when startBackup() returns and has to be awaited.
    ASSERT_NE(f.awaitDialog(), nullptr);
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.preflightTitle"));
    // The passcode warning is part of the message, which wraps, so none of it is cut.
    EXPECT_EQ(f.dialogMessage(),
        localized(u"backup.preflightHint", QStringLiteral("50.0 GB")) + u' ' + localized(u"backup.preflightUnlock"));
    ASSERT_EQ(f.dialog()->items.size(), 1);
    EXPECT_EQ(f.dialog()->items[0].value, QStringLiteral("Phone Backups"));
    ASSERT_TRUE(f.presenter.dialogAnchor());
    EXPECT_EQ(f.presenter.dialogAnchor()->rect, QRectF(10, 20, 90, 28));
    // Asking must not start anything by itself; the backup begins with the confirm that follows.
    EXPECT_TRUE(f.backupsStarted.isEmpty());
    f.confirm();
    EXPECT_EQ(f.backupsStarted, QStringList { pageUdid });

    // Never laid out: centred.
    f.card().startBackup(QRectF());
    ASSERT_NE(f.awaitDialog(), nullptr);
    EXPECT_FALSE(f.presenter.dialogAnchor());
}

TEST(BackupCard, FreeSpaceEqualToTheEstimateIsEnoughAndOneByteLessIsNot)
{
    struct Case
    {
        const char *name;
        qint64 free;
        QString title;
    };
    // Both sides of the boundary: 50,000,000,000 bytes free is accepted, 49,999,999,999 is
    // refused. A change of the comparison from "less than" to "less than or equal" would fail the
    // first case.
    const Case cases[] = {
        { "equal", storageEstimate, localized(u"backup.preflightTitle") },
        { "one byte less", storageEstimate - 1, localized(u"backup.noSpaceTitle") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Data"), c.free };
        f.card().startBackup();
        EXPECT_EQ(f.dialogTitle(), c.title);
    }
    PageFixture f;
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Data"), 999'999'999 };
    f.card().startBackup();
    EXPECT_EQ(f.dialogMessage(),
        localized(
            u"backup.noSpaceMessage", QStringLiteral("50.0 GB"), QStringLiteral("Data"), byteCountText(999'999'999)));
}

TEST(BackupCard, ChoosingAnotherFolderStoresItAndAsksAgainForItsVolume)
{
    PageFixture f;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Neither of the last two path levels exists, so the search for a start folder has to climb
    // twice to reach the temporary directory.
    f.settings->setValue(SettingsKey::backupDirectory, home.filePath(QStringLiteral("Phone Backups/not made")));
    // With 1,000 bytes free the card raises the no-space dialog, whose confirm opens the folder
    // chooser instead of starting a backup.
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Small"), 1'000 };
    f.card().startBackup();
    f.confirm();
    BackupFolderChooser &chooser = *f.card().folderChooser();
    ASSERT_TRUE(chooser.isOpen());
    // A folder not made yet: the dialog opens at its nearest existing ancestor.
    EXPECT_EQ(chooser.currentFolder(), QUrl::fromLocalFile(home.path()));

    // Cancelled: nothing stored, no dialog.
    chooser.reject();
    EXPECT_FALSE(chooser.isOpen());
    EXPECT_EQ(f.dialog(), nullptr);

    f.card().startBackup();
    f.confirm();
    // The new volume has to be in place before the folder is accepted, because accepting makes the
    // card read the free space again. Twice the estimate is enough, so the ordinary confirmation
    // follows.
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Big"), storageEstimate * 2 };
    chooser.accept(QUrl::fromLocalFile(QStringLiteral("/media/big/Backups")));
    EXPECT_EQ(f.settings->stringValue(SettingsKey::backupDirectory), QStringLiteral("/media/big/Backups"));
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.preflightTitle"));
    // The destination is shown by its last path component, not by the whole path.
    EXPECT_EQ(f.dialog()->items[0].value, QStringLiteral("Backups"));
}

TEST(BackupCard, TheFolderChooserAsksTheDesktopChooserAndStoresWhatItAnswers)
{
    // Declared before the fixture and therefore destroyed after it, so the fake outlives the card
    // that sends it requests.
    QivoTest::FakeFileChooser desktop;
    PageFixture f;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    f.settings->setValue(SettingsKey::backupDirectory, home.filePath(QStringLiteral("Phone Backups/not made")));
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Small"), 1'000 };
    f.card().startBackup();
    f.confirm();
    ASSERT_EQ(desktop.requests.size(), 1);
    EXPECT_EQ(desktop.requests.last().kind, FileChoiceRequest::Kind::Folder);
    EXPECT_EQ(desktop.requests.last().startFolder, home.path());
    EXPECT_EQ(desktop.requests.last().acceptLabel, localized(u"settings.choose"));
    // An answer without a value is a cancelled chooser: it closes and the stored folder keeps its
    // old value, even though that folder does not exist.
    desktop.answer(std::nullopt);
    EXPECT_FALSE(f.card().folderChooser()->isOpen());
    EXPECT_EQ(
        f.settings->stringValue(SettingsKey::backupDirectory), home.filePath(QStringLiteral("Phone Backups/not made")));

    f.card().startBackup();
    f.confirm();
    // Room for two estimates keeps the no-space dialog, and with it another folder request, from
    // following the answer.
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Big"), storageEstimate * 2 };
    desktop.answer(QStringList { home.path() });
    EXPECT_EQ(f.settings->stringValue(SettingsKey::backupDirectory), home.path());
    EXPECT_FALSE(f.card().folderChooser()->isOpen());
}

TEST(BackupCard, ADialogConfirmedAfterTheConnectionChangedDoesNothing)
{
    PageFixture f;
    f.card().startBackup();
    ASSERT_NE(f.awaitDialog(), nullptr);
    // The dialog is already up when the connection changes. Its confirm is still delivered, so the
    // card has to notice by itself that the question belongs to an earlier connection.
    f.reconnect();
    f.confirm();
    EXPECT_TRUE(f.backupsStarted.isEmpty());

    // One free byte brings up the no-space dialog, to cover its confirm too: a folder asked for on
    // behalf of one phone must not be chosen while another is connected.
    f.volume = VolumeFacts::VolumeSpace { QStringLiteral("Small"), 1 };
    f.card().startBackup();
    ASSERT_NE(f.awaitDialog(), nullptr);
    f.setPhone(pagePhone(otherUdid));
    f.confirm();
    EXPECT_FALSE(f.card().folderChooser()->isOpen());

    // The phone changed while its backup folder was still being read: the
    // answer belongs to no phone on screen, and no dialog comes.
    f.volume.reset();
    f.card().startBackup();
    f.reconnect();
    EXPECT_EQ(f.awaitDialog(), nullptr);
    EXPECT_TRUE(f.backupsStarted.isEmpty());
}

TEST(BackupCard, StartWithAStoredBackupRunsAtOnceUnlessThePhoneOrBrowserMovedOn)
{
    PageFixture f;
    // A stored backup of this same phone is what skips the first-backup confirmation.
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    f.card().startBackup();
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_TRUE(f.backupsStarted.isEmpty()); // starts on the next turn
    f.drain();
    EXPECT_EQ(f.backupsStarted, QStringList { pageUdid });

    // Three starts that must all come to nothing. The first is pending when the phone reconnects,
    // the second is pending when the browser becomes busy, and the third is requested while the
    // browser is busy already. The count therefore stays at the one backup from before.
    f.card().startNow();
    f.reconnect();
    f.card().startNow();
    f.browserBusy = true;
    f.drain();
    f.card().startNow();
    f.drain();
    EXPECT_EQ(f.backupsStarted.size(), 1);

    f.browserBusy = false;
    // The browser is free again, so the missing phone is the sole reason that neither a backup nor
    // a dialog follows.
    f.setPhone(std::nullopt);
    f.card().startBackup();
    f.drain();
    EXPECT_EQ(f.backupsStarted.size(), 1);
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(BackupCard, CancelRaisesBothFlagsAndTheLogOpensWhereTheEngineWritesIt)
{
    PageFixture f;
    // One call has to reach two places: the service, which records the request, and the engine,
    // which is told to stop. Raising just one of them would leave the other side working on.
    f.card().cancelBackup();
    EXPECT_TRUE(f.service.cancelRequested());
    EXPECT_EQ(f.engineCancels, 1);
    const QString log = QStringLiteral("/home/ada/.cache/Qivo/Scratch/qivo-backup-engine.log");
    f.card().showLog();
    EXPECT_EQ(f.opened, QStringList { log });
    EXPECT_EQ(f.dialog(), nullptr);
    // No program for the file: the user is told, with where it is.
    f.opensFiles = false;
    f.card().showLog();
    f.drain();
    // The list records attempts, not successes, so the failed second try appears in it as well.
    EXPECT_EQ(f.opened, (QStringList { log, log }));
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.logNotOpenedTitle"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.logNotOpened", log));
    // No backup has been stored in this fixture, so there is nothing to reveal and the call passes
    // quietly.
    f.card().revealLastBackup();
    EXPECT_TRUE(f.revealed.isEmpty());
}

TEST(BackupCard, TheFirstBackupsConfirmationSaysWhenAnyoneCouldReadAPlainBackup)
{
    const QString base
        = localized(u"backup.preflightHint", QStringLiteral("50.0 GB")) + u' ' + localized(u"backup.preflightUnlock");
    const QString warned = base + u' ' + localized(u"backup.preflightNotPrivate");
    struct Case
    {
        const char *name;
        bool keepsPrivate;
        std::optional<bool> encrypted; // none: the phone has not said
        QString message;
    };
    // The warning needs both conditions: a drive that does not keep files private and a phone that
    // has not reported encryption as on. An unknown state counts as not encrypted, so the third
    // case warns, while encryption alone is enough to silence it in the fourth.
    const Case cases[] = {
        { "a drive that keeps owners' rights", true, false, base },
        { "exFAT, not encrypted", false, false, warned },
        { "exFAT, encryption unknown", false, std::nullopt, warned },
        { "exFAT, encrypted", false, true, base },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.volumeKeepsFilesPrivate = c.keepsPrivate;
        // For the unknown case the fixture's own phone is kept, which reports nothing about
        // encryption.
        if (c.encrypted)
            f.setPhone(encryptedPhone(*c.encrypted));
        f.card().startBackup(QRectF());
        ASSERT_NE(f.awaitDialog(), nullptr);
        EXPECT_EQ(f.dialogTitle(), localized(u"backup.preflightTitle"));
        EXPECT_EQ(f.dialogMessage(), c.message);
        // The probe file and the free space are read on a worker: the drive
        // may be slow or asleep, and the window keeps drawing meanwhile.
        EXPECT_NE(f.volumeReadOn.load(), nullptr);
        // The null check before this one is needed: had the volume not been read at all, a null
        // pointer would also differ from the current thread and this line would pass.
        EXPECT_NE(f.volumeReadOn.load(), QThread::currentThread());
    }
}

TEST(BackupCard, ActionsAndControlsFollowThePhaseThePhoneAndTheBrowser)
{
    PageFixture f;
    EXPECT_EQ(f.card().actions(), BackupCardModel::Actions::Idle);
    // Without an encryption report the card offers no control, since it could not tell whether to
    // offer turning it on or changing the password.
    EXPECT_EQ(f.card().encryptionControl(), BackupCardModel::EncryptionControl::None);
    f.setPhone(encryptedPhone(false));
    EXPECT_EQ(f.card().encryptionControl(), BackupCardModel::EncryptionControl::TurnOn);
    f.setPhone(encryptedPhone(true));
    EXPECT_EQ(f.card().encryptionControl(), BackupCardModel::EncryptionControl::PasswordMenu);
    EXPECT_EQ(f.card().badgeText(), localized(u"backup.encrypted"));

    EXPECT_FALSE(f.card().controlsLocked());
    f.browserBusy = true;
    // The browser flag is a plain value in the fixture, so the card has to be told that it
    // changed. The service changes below are followed by drain() instead, which lets pending
    // events reach the card.
    f.changed();
    EXPECT_TRUE(f.card().controlsLocked());
    f.browserBusy = false;
    f.service.setMaintainingBackup(true);
    f.drain();
    EXPECT_TRUE(f.card().controlsLocked());
    // Cleared before the phases are tested, so that maintenance does not affect what the card
    // shows for them.
    f.service.setMaintainingBackup(false);

    f.service.setPhase(DesignSystem::OperationPhase::running());
    f.drain();
    EXPECT_EQ(f.card().actions(), BackupCardModel::Actions::RunningBackup);
    EXPECT_TRUE(f.card().isRunning());
    EXPECT_EQ(f.card().headline(), localized(u"backup.category.preparing"));
    // Without any progress yet the two texts differ on purpose: the small one stays empty, the
    // large one starts at 0%.
    EXPECT_EQ(f.card().percentText(), QString());
    EXPECT_EQ(f.card().largePercentText(), QStringLiteral("0%"));
    f.service.setPhase(DesignSystem::OperationPhase::failed(QStringLiteral("No luck.")));
    f.drain();
    EXPECT_EQ(f.card().actions(), BackupCardModel::Actions::Failed);
    // The failure's own message closes the detail text, whatever the card puts in front of it.
    EXPECT_TRUE(f.card().detail().endsWith(QStringLiteral("No luck.")));
    f.card().resetStatus();
    f.drain();
    EXPECT_EQ(f.card().actions(), BackupCardModel::Actions::Idle);
}

TEST(BackupCard, FirstRunTextTellsTheEstimate)
{
    PageFixture f;
    EXPECT_EQ(f.card().detail(),
        BackupTexts::joined({ BackupPageContext::modelName(pagePhone().info),
            localized(u"backup.card.firstRun", QStringLiteral("50.0 GB")) }));
    ConnectedDevice full = pagePhone();
    // Used less system is now zero, so there is no estimate to tell. The detail drops the
    // first-run sentence and keeps the model name, without a dangling separator.
    full.storage->usedBytes = full.storage->systemBytes.value();
    f.setPhone(full);
    EXPECT_EQ(f.card().detail(), BackupPageContext::modelName(pagePhone().info));
}

TEST(BackupEncryption, TurnOnIsJudgedByWhatThePhoneReportsAfterwards)
{
    struct Case
    {
        const char *name;
        bool commandSucceeds;
        std::optional<bool> reportedAfter;
        QString title;
    };
    // What the phone reports outranks the command's result: the first case counts as done despite
    // a failed command, the second as not done despite a successful one. The command's result
    // decides in the last two cases, where the phone reports nothing.
    const Case cases[] = {
        { "failed command, phone reports on", false, true, localized(u"backup.encryption.onDoneTitle") },
        { "successful command, phone reports off", true, false, localized(u"backup.encryption.onTitle") },
        { "successful command, nothing reported", true, std::nullopt, localized(u"backup.encryption.onDoneTitle") },
        { "failed command, nothing reported", false, std::nullopt, localized(u"backup.encryption.onTitle") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.setPhone(encryptedPhone(false));
        f.encryptionAnswers = { c.commandSucceeds };
        // Runs as part of the refresh after the command, so the phone's state changes between the
        // command and the verdict. The captured references stay valid because the refresh happens
        // within the same loop pass.
        f.duringRefresh = [&f, &c] { f.state = DeviceStates::Connected { encryptedPhone(c.reportedAfter) }; };
        f.card().turnOnEncryption();
        EXPECT_EQ(f.dialogTitle(), localized(u"backup.encryption.onTitle"));
        EXPECT_TRUE(f.dialog()->confirmsPassword);
        f.confirm(QStringLiteral("s3cret"));
        ASSERT_EQ(f.commands.size(), 1);
        EXPECT_EQ(f.commands[0].password, QStringLiteral("s3cret"));
        EXPECT_EQ(f.refreshes, 1);
        EXPECT_EQ(f.dialogTitle(), c.title);
        // The title for failure is also the title of the question, so the title alone would not
        // show that the flow has ended. A dialog without a primary title is a plain notice.
        EXPECT_FALSE(f.dialog()->primaryTitle);
    }
}

TEST(BackupEncryption, TurnOffWithAWrongPasswordAsksAgainAsOftenAsTried)
{
    PageFixture f;
    f.setPhone(encryptedPhone(true));
    f.encryptionAnswers = { false, false, true };
    // Each command takes one answer off the list. After the first two, answers remain and the
    // phone still reports encryption on, which brings the refusal; after the third the list is
    // empty and the phone reports it off.
    f.duringRefresh
        = [&f] { f.state = DeviceStates::Connected { encryptedPhone(f.encryptionAnswers.isEmpty() ? false : true) }; };
    f.card().askEncryptionChange(false, false);
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.encryption.offMessage"));
    f.confirm(QStringLiteral("wrong"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.encryption.offRefused"));
    f.confirm(QStringLiteral("wrong again"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.encryption.offRefused"));
    f.confirm(QStringLiteral("right"));
    EXPECT_EQ(f.dialog(), nullptr); // the card shows the new state
    ASSERT_EQ(f.commands.size(), 3);
    EXPECT_EQ(f.commands[2].password, QStringLiteral("right"));
}

TEST(BackupEncryption, PasswordChangeStartsOverFromTheCurrentPasswordWhenRefused)
{
    PageFixture f;
    f.setPhone(encryptedPhone(true));
    // The first change is refused and the second accepted, which takes the flow through both
    // endings.
    f.encryptionAnswers = { false, true };
    f.card().askCurrentPassword(false);
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.password.currentMessage"));
    f.confirm(QStringLiteral("old"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.password.newMessage"));
    EXPECT_TRUE(f.dialog()->confirmsPassword);
    f.confirm(QStringLiteral("new"));
    // Exactly one command after two dialogs: the current password is held back until the new one
    // is known, and both go to the phone together.
    ASSERT_EQ(f.commands.size(), 1);
    EXPECT_EQ(f.commands[0].password, QStringLiteral("old"));
    EXPECT_EQ(f.commands[0].secondPassword, QStringLiteral("new"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.password.refused"));
    // After a refusal the flow is back at the first step, so it takes two confirms to send the
    // second command: one for the current password, one for the new.
    f.confirm(QStringLiteral("older"));
    f.confirm(QStringLiteral("newer"));
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.password.doneTitle"));
    EXPECT_EQ(f.refreshes, 0); // the phone is not read again
}

TEST(BackupEncryption, UnpluggedOrBusyBetweenTheDialogAndItsConfirmRunsNothing)
{
    PageFixture f;
    f.setPhone(encryptedPhone(true));
    f.card().askCurrentPassword(false);
    f.confirm(QStringLiteral("old"));
    // The phone goes away between the two password dialogs. The second confirm must drop the
    // change, including the current password already entered, and open no further dialog.
    f.setPhone(std::nullopt);
    f.confirm(QStringLiteral("new"));
    EXPECT_TRUE(f.commands.isEmpty());
    EXPECT_EQ(f.dialog(), nullptr);

    f.setPhone(encryptedPhone(false));
    f.card().turnOnEncryption();
    // Set without changed(), so the card gets no notice. The confirm has to look at the browser's
    // state at that moment instead of relying on what held when the dialog opened.
    f.browserBusy = true;
    f.confirm(QStringLiteral("pw"));
    EXPECT_TRUE(f.commands.isEmpty());
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(BackupEncryption, TheControlsDoNothingWhileTheServiceIsBusy)
{
    PageFixture f;
    f.setPhone(encryptedPhone(false));
    // The three blocks are tried one at a time: maintenance, a running backup, and no phone. Each
    // is lifted before the next, so a dialog that stays away can be put down to that one cause.
    f.service.setMaintainingBackup(true);
    f.card().turnOnEncryption();
    EXPECT_EQ(f.dialog(), nullptr);
    f.service.setMaintainingBackup(false);
    f.service.setPhase(DesignSystem::OperationPhase::running());
    f.card().askCurrentPassword(false);
    EXPECT_EQ(f.dialog(), nullptr);
    // Back to idle first, otherwise the running phase would still block the dialog and hide
    // whether the missing phone does.
    f.service.setPhase(DesignSystem::OperationPhase::idle());
    f.setPhone(std::nullopt);
    f.card().turnOnEncryption();
    EXPECT_EQ(f.dialog(), nullptr);
}
