// SPDX-License-Identifier: GPL-3.0-or-later
// Rename, Wi-Fi sync, restart and shut down over the virtual phone.
#include "PhoneToolsFixture.h"

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::PhoneToolsTest;
using VirtualPhone::Services::diagnostics;
using VirtualPhone::Services::lockdown;

// Goes from the prompt through the held command to the value stored on the phone, then once more
// with a phone that refuses the new name.
TEST_F(PhoneToolsTest, RenameSendsTheTrimmedNameAndKeepsTheButtonOffForAnEmptyOrUnchangedOne)
{
    const QString current = connectedDevice(coordinator->state())->info.name;
    tools().rename(QRectF());
    ASSERT_EQ(dialogTitle(), localized(u"device.renameTitle"));
    DesignSystem::ActionInterceptForm *form = presenter().dialogForm();
    // Two inputs are nothing but white space, one is the present name, and one is that name with
    // spaces around it, which shows that the comparison is made after trimming.
    for (const QString &typed : { QStringLiteral("   "), QStringLiteral("\n\t"), current,
             QStringLiteral("  ") + current + QStringLiteral(" ") }) {
        form->setText(typed);
        EXPECT_FALSE(form->primaryEnabled()) << typed.toStdString();
    }
    // Counted before the answer, as the base for the check below. That check leaves room for one
    // session for the rename itself: from 4, a count of 5 would not do, and 6 shows that the phone
    // was read again.
    const int polls = int(phone().commands(QLatin1String(lockdown)).count(QStringLiteral("StartSession")));
    answer(QStringLiteral("  Kitchen phone \n"));
    EXPECT_EQ(state->deviceActionCount(), 1) << "counted while the command runs";
    finishCommands();
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")), QStringLiteral("Kitchen phone"));
    EXPECT_EQ(dialogTitle(), QString()) << "a rename that worked says nothing";
    EXPECT_GT(phone().commands(QLatin1String(lockdown)).count(QStringLiteral("StartSession")), polls + 1)
        << "and the phone is read again at once";

    // Lockdown now refuses the write, so the second rename gets as far as the phone and comes back
    // with an error.
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    tools().rename(QRectF());
    answer(QStringLiteral("Other"));
    finishCommands();
    EXPECT_EQ(dialogTitle(), localized(u"device.renameFailedTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"device.error.permissionDenied")) << "the phone's own reason";
}

// Each command that the phone turns down says why, from the one table of
// causes, and falls back on its own advice when the phone gave no reason.
TEST_F(PhoneToolsTest, ARefusedCommandSaysThePhonesReason)
{
    const struct
    {
        const char *name;
        QString request; // the lockdown request the phone refuses
        QString error; // and the error it answers with
        // The text expected in the dialog. Left empty, it stands for the command's own advice, as
        // for an error that has no text of its own.
        QString shown;
    } faults[] = {
        { "locked", QStringLiteral("SetValue"), QStringLiteral("PasswordProtected"),
            localized(u"device.error.locked") },
        { "not trusted", QStringLiteral("SetValue"), QStringLiteral("InvalidHostID"),
            localized(u"device.error.notTrusted") },
        { "prohibited", QStringLiteral("SetValue"), QStringLiteral("SetProhibited"),
            localized(u"device.error.permissionDenied") },
        { "no reason", QStringLiteral("SetValue"), QStringLiteral("SomethingElse"), {} },
        { "service locked", QStringLiteral("StartService"), QStringLiteral("PasswordProtected"),
            localized(u"device.error.locked") },
    };
    const struct
    {
        const char *name;
        // Picks the faults that can touch this command: true pairs it with the SetValue faults,
        // false with the StartService one.
        bool writesAValue;
        std::function<void(PhoneToolsTest &)> run;
        QString title;
        QString advice;
    } commands[] = {
        { "rename", true,
            [](PhoneToolsTest &t) {
                t.tools().rename(QRectF());
                t.answer(QStringLiteral("Other"));
            },
            localized(u"device.renameFailedTitle"), localized(u"device.renameFailed") },
        { "Wi-Fi sync", true, [](PhoneToolsTest &t) { t.tools().enableWifiSync(true); },
            localized(u"device.wifiFailedTitle"), localized(u"device.wifiFailed") },
        { "restart", false,
            [](PhoneToolsTest &t) {
                t.tools().confirmPowerAction(false);
                // The power command is sent only once its question is answered, so the question is
                // answered here as part of the run.
                t.presenter().dialogForm()->answerPrimary();
            },
            localized(u"device.powerFailedTitle"), localized(u"device.powerFailed") },
    };
    // Nine pairs are run: rename and Wi-Fi sync with each of the four SetValue faults, and restart
    // with the one StartService fault.
    for (const auto &command : commands) {
        for (const auto &fault : faults) {
            // The power command writes no value; it starts the relay.
            if (command.writesAValue != (fault.request == QStringLiteral("SetValue")))
                continue;
            SCOPED_TRACE(std::string(command.name) + ", " + fault.name);
            // Set before the command starts and cleared at the end of the pass, so each pair meets
            // its own fault and no other.
            phone().failLockdownRequest(fault.request, fault.error);
            command.run(*this);
            finishCommands();
            EXPECT_EQ(dialogTitle(), command.title);
            // For example, rename with SomethingElse shows device.renameFailed, while rename with
            // PasswordProtected shows device.error.locked.
            EXPECT_EQ(dialogMessage(), fault.shown.isEmpty() ? command.advice : fault.shown);
            // A dialog left open could pass for the next pair's, since the title is the same for
            // each fault of a command.
            closeDialog();
            phone().clearFaults();
        }
    }
}

// Checks both the value on the phone and the one in the coordinator's state, then the dialog,
// which differs between on and off only when the command succeeds.
TEST_F(PhoneToolsTest, WifiSyncOnIsReportedOffIsSilentAndARefusalIsReportedBothWays)
{
    const QString domain = QStringLiteral("com.apple.mobile.wireless_lockdown");
    const QString key = QStringLiteral("EnableWifiConnections");
    tools().enableWifiSync(true);
    finishCommands();
    EXPECT_EQ(phone().value(domain, key), QVariant(true));
    EXPECT_EQ(dialogTitle(), localized(u"device.wifiOnTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"device.wifiOn"));
    // The test itself does not poll between the command and this check, so the new value can only
    // come from a read that the command set off.
    EXPECT_EQ(connectedDevice(coordinator->state())->wifiConnectionsEnabled, true) << "read back at once";
    closeDialog();

    // The dialog from switching on was closed above, so an empty title here means that switching
    // off opened none.
    tools().enableWifiSync(false);
    finishCommands();
    EXPECT_EQ(phone().value(domain, key), QVariant(false));
    EXPECT_EQ(dialogTitle(), QString());

    // The fault stays in force for both passes of the loop.
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    for (const bool enabled : { true, false }) {
        SCOPED_TRACE(enabled);
        tools().enableWifiSync(enabled);
        finishCommands();
        EXPECT_EQ(dialogTitle(), localized(u"device.wifiFailedTitle"));
        // Closed in each pass, so that the second one has to open a dialog of its own.
        closeDialog();
    }
}

TEST_F(PhoneToolsTest, RestartAndShutDownAskWithThePhonesNameAndSayNothingWhenSent)
{
    // The name is part of both titles, so it is read before the table is built and while the phone
    // is still connected.
    const QString name = connectedDevice(coordinator->state())->info.name;
    const struct
    {
        const char *name;
        bool shutDown;
        QString title;
        QString action;
        const char *command;
    } cases[] = {
        { "restart", false, localized(u"device.restartTitle", name), localized(u"device.restart"), "Restart" },
        { "shut down", true, localized(u"device.shutDownTitle", name), localized(u"device.shutDown"), "Shutdown" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets what the phone received before, so that the first diagnostics command found
        // below belongs to this case.
        phone().clearReceived();
        tools().confirmPowerAction(c.shutDown);
        const DesignSystem::ActionInterceptRequest *dialog = presenter().dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title, c.title);
        EXPECT_EQ(dialog->primaryTitle, c.action);
        EXPECT_EQ(dialog->secondaryTitle, localized(u"common.cancel"));
        EXPECT_EQ(dialog->role, DesignSystem::ActionInterceptRole::Normal);
        presenter().dialogForm()->answerPrimary();
        // The command is still held by the worker here, so the flag must be set by the answer
        // itself and drop only when the command has finished.
        EXPECT_TRUE(state->isSendingPower());
        finishCommands();
        EXPECT_FALSE(state->isSendingPower());
        // value(0) gives an empty string when nothing was received, so a missing command fails the
        // comparison instead of reading past the end of the list.
        EXPECT_EQ(phone().commands(QLatin1String(diagnostics)).value(0), QLatin1String(c.command));
        EXPECT_EQ(dialogTitle(), QString());
        // Shutting down takes the virtual phone off the cable; after a restart it is still
        // attached.
        EXPECT_EQ(phone().isAttached(VirtualPhone::Transport::Usb), !c.shutDown);
        // Brings the phone back after a shut down. The next case, and the refusal after the loop,
        // call tools(), which needs a connected device.
        phone().attach(VirtualPhone::Transport::Usb);
        poll();
    }

    // This time the diagnostics service itself answers with an error, where the refusals in the
    // test above come from lockdown.
    phone().answerError(QLatin1String(diagnostics), QStringLiteral("Failure"));
    tools().confirmPowerAction(false);
    presenter().dialogForm()->answerPrimary();
    finishCommands();
    EXPECT_EQ(dialogTitle(), localized(u"device.powerFailedTitle"));
}

TEST_F(PhoneToolsTest, UnpluggingDuringAnActionEndsItWithoutADialog)
{
    // Between them the two faults cover all three cases: rename and Wi-Fi sync fail at SetValue,
    // restart at the diagnostics service. Without them, silence would prove nothing, as a rename
    // or restart that works is silent too.
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    phone().answerError(QLatin1String(diagnostics), QStringLiteral("Failure"));
    const struct
    {
        const char *name;
        std::function<void(PhoneToolsTest &)> start;
    } cases[] = {
        { "rename",
            [](PhoneToolsTest &t) {
                t.tools().rename(QRectF());
                t.answer(QStringLiteral("New"));
            } },
        { "Wi-Fi", [](PhoneToolsTest &t) { t.tools().enableWifiSync(true); } },
        { "restart",
            [](PhoneToolsTest &t) {
                t.tools().confirmPowerAction(false);
                t.presenter().dialogForm()->answerPrimary();
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.start(*this);
        // One held command shows that the action has started and has not yet reached the phone, so
        // the unplugging falls in between.
        ASSERT_EQ(worker.pending->size(), 1);
        phone().detach();
        // The coordinator has to notice that the phone is gone before the command's result is
        // delivered.
        poll();
        finishCommands(); // each would fail, and report it, on the same phone
        EXPECT_EQ(dialogTitle(), QString());
        // The action must still be counted off and the power flag cleared, though its phone is no
        // longer there.
        EXPECT_EQ(state->deviceActionCount(), 0);
        EXPECT_FALSE(state->isSendingPower());
        // Plugged in again for the next case, whose call to tools() needs a connected device.
        phone().attach(VirtualPhone::Transport::Usb);
        poll();
    }
}

// The three actions are refused at different points: the power action before its question, Wi-Fi
// sync when it is called, and rename after its prompt has been answered.
TEST_F(PhoneToolsTest, ABusyPhoneRefusesTheActionsAndSaysSo)
{
    // Backup maintenance serves as the other work that makes the state busy; no real backup is
    // run.
    state->backup()->setMaintainingBackup(true);
    ASSERT_TRUE(state->isBusy());
    tools().confirmPowerAction(true);
    EXPECT_EQ(presenter().dialog(), nullptr) << "no question while busy";

    tools().enableWifiSync(true);
    settle();
    EXPECT_EQ(dialogTitle(), localized(u"device.busyTitle"));
    closeDialog();

    // The phone is free while the prompt opens and busy again before it is answered, so the
    // refusal must come from a check made at the answer.
    state->backup()->setMaintainingBackup(false);
    tools().rename(QRectF());
    state->backup()->setMaintainingBackup(true);
    answer(QStringLiteral("Later"));
    settle();
    EXPECT_EQ(dialogTitle(), localized(u"device.busyTitle")) << "the prompt was answered, then refused";
    // settle() does not run held commands, so an empty queue shows that neither Wi-Fi sync nor
    // rename handed one to the worker.
    EXPECT_TRUE(worker.pending->isEmpty());
    state->backup()->setMaintainingBackup(false);
}
