// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's passcode prompt against the virtual phone, end to end.

#include "EngineControlFixture.h"

using namespace VirtualPhone;
using namespace QivoTest;
using namespace EngineControlTesting;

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

// A look for the prompt (a wait of 100 ms) lasts until its notification has
// reached the engine, as it would on a real line.
namespace {
void lookUntilThePromptIsSeen(unsigned wait)
{
    if (wait == 100)
        awaitRaised(engine_shared()->passcode_requested);
}
} // namespace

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

    // The notification may also come before the first look (the phone
    // answers the request at once while the engine's thread waits for a
    // core): then the engine takes no look at all.
    EngineThread engine({ QStringLiteral("backup"), folder.path() }, lookUntilThePromptIsSeen);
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
    const EngineResult run = engine.result();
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
        EngineThread engine({ QStringLiteral("backup"), folder.path() }, lookUntilThePromptIsSeen);
        report.awaitWaiting();
        EXPECT_EQ(report.calls(), std::vector<int> { 1 });
        if (c.unplug)
            phone.detach();
        else
            backup_engine_request_cancel();
        const EngineResult run = engine.result();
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
