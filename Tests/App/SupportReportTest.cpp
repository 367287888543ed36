// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "App/LiveCoordinator.h"
#include "App/SupportReport.h"
#include "Apps/Model/AppsViewModel.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qivo;

// Covers the support report from its fixed text up to the dialog that copies it. The first tests
// feed set values to SupportReport::text and describeLogDestination, so they don't depend on the
// machine. Later ones build a state and call SupportReport::current, which reads the state afresh
// on each call. Logging rules, the clipboard and USBMUXD_SOCKET_ADDRESS belong to the whole
// process, so the tests that change the rules or the address finish by clearing or restoring them.
TEST(SupportReport, TheTextHasEightLinesAndNoFinalLineFeed)
{
    SupportReport report;
    report.appVersion = QStringLiteral("2.3.1");
    report.build = QStringLiteral("231");
    report.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm), Linux 6.1.0");
    report.language = QStringLiteral("zh-Hans");
    report.connected = true;
    report.phoneService = QStringLiteral("running (/var/run/usbmuxd)");
    report.logDestination = QStringLiteral("/home/ana/.xsession-errors");
    EXPECT_EQ(report.text(),
        QStringLiteral("Qivo 2.3.1 (231)\n"
                       "Debian GNU/Linux 12 (bookworm), Linux 6.1.0\n"
                       "Language: zh-Hans\n"
                       "iPhone connected: true\n"
                       "Phone service: running (/var/run/usbmuxd)\n"
                       "Operation running: false\n"
                       "Log: /home/ana/.xsession-errors\n"
                       "Debug lines: off (start Qivo with "
                       "QT_LOGGING_RULES=\"qivo.*.debug=true\" to turn them on)"));

    // A non-empty list replaces the whole "off" hint with the names joined by a comma and a space.
    // The leading line feed in the expected ending shows that these names make up the entire last
    // line.
    report.debugCategories = QStringList { QStringLiteral("qivo.device"), QStringLiteral("qivo.services") };
    EXPECT_TRUE(report.text().endsWith(QStringLiteral("\nDebug lines: on for qivo.device, qivo.services")));

    // Missing versions give empty texts, never a failure.
    EXPECT_TRUE(SupportReport {}.text().startsWith(QStringLiteral("Qivo  ()\n")));
}

TEST(SupportReport, TheLogLineNamesWhatStandardErrorLeadsTo)
{
    struct Case
    {
        const char *name;
        QString linkTarget;
        bool terminal;
        QString expected;
    };
    // The terminal flag, not the path, selects the first text, so /dev/pts/3 itself is never
    // shown. Linux gives sockets and pipes as link targets such as socket:[48213], and the
    // bracketed number is dropped from the description. An empty target still yields a usable
    // phrase.
    const QList<Case> cases {
        { "a terminal", QStringLiteral("/dev/pts/3"), true, QStringLiteral("the terminal Qivo was started from") },
        { "a file", QStringLiteral("/home/ana/.xsession-errors"), false, QStringLiteral("/home/ana/.xsession-errors") },
        { "discarded", QStringLiteral("/dev/null"), false,
            QStringLiteral("nowhere (standard error is /dev/null); start Qivo from a terminal to see it") },
        { "the session's journal", QStringLiteral("socket:[48213]"), false,
            QStringLiteral("standard error, a socket: the journal under a systemd session (journalctl --user -b)") },
        { "a pipe", QStringLiteral("pipe:[9917]"), false,
            QStringLiteral("standard error, a pipe to the program that started Qivo") },
        { "unreadable", QString(), false, QStringLiteral("standard error") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeLogDestination(c.linkTarget, c.terminal), c.expected);
    }
}

TEST(SupportReport, TheDebugLineFollowsTheLoggingRules)
{
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES in the environment overrides the rules this test sets";
    // Every category the sources declare, read from them.
    const QString root = qEnvironmentVariable("QIVO_SOURCES");
    ASSERT_FALSE(root.isEmpty());
    // Captures the quoted second argument: Q_LOGGING_CATEGORY(x, "qivo.device") gives qivo.device.
    // Each file is matched as one string, and \s* also accepts line breaks, so a declaration may
    // span lines. The raw string needs its own delimiter because the pattern contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    static const QRegularExpression declared(QStringLiteral(R"re(Q_LOGGING_CATEGORY\(\s*\w+\s*,\s*"([^"]+)")re"));
    QStringList everyCategory;
    QDirIterator files(root, { QStringLiteral("*.cpp") }, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = declared.globalMatch(text); it.hasNext();)
            everyCategory << it.next().captured(1);
    }
    // The directory walk has no set order, while the comparison below is between ordered lists, so
    // debugCategories() has to return its names sorted as well.
    everyCategory.sort();
    // A lower bound, so new categories don't break it. It stops a wrong folder or a pattern that
    // no longer matches from leaving a short list to compare with.
    ASSERT_GE(everyCategory.size(), 19);
    QStringList allButDesign = everyCategory;
    allButDesign.removeAll(QStringLiteral("qivo.design"));

    struct Case
    {
        const char *name;
        QString rules;
        QStringList expected;
    };
    // The first row needs each category to be declared with a level above debug, since Qt turns
    // debug on for one declared without a level. Later rules override earlier ones, which is how
    // the fourth row takes qivo.design out again. A name without an asterisk matches that category
    // alone: qivo.media.photolibrary doesn't switch on qivo.media, while qivo.media* matches both.
    const QList<Case> cases {
        { "no rules: warnings and information only", QString(), {} },
        { "one subsystem", QStringLiteral("qivo.device.debug=true"), { QStringLiteral("qivo.device") } },
        { "all of them", QStringLiteral("qivo.*.debug=true"), everyCategory },
        { "all but one", QStringLiteral("qivo.*.debug=true\nqivo.design.debug=false"), allButDesign },
        { "the network phones", QStringLiteral("qivo.network.debug=true"), { QStringLiteral("qivo.network") } },
        { "a category under another", QStringLiteral("qivo.media.photolibrary.debug=true"),
            { QStringLiteral("qivo.media.photolibrary") } },
        { "the media ones", QStringLiteral("qivo.media*.debug=true"),
            { QStringLiteral("qivo.media"), QStringLiteral("qivo.media.photolibrary") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QLoggingCategory::setFilterRules(c.rules);
        EXPECT_EQ(debugCategories(), c.expected);
    }
    QLoggingCategory::setFilterRules(QString());

    // The report made from the state carries both lines.
    auto [coordinator, state] = QivoTest::makeState();
    const SupportReport report = SupportReport::current(*state);
    EXPECT_EQ(report.logDestination, logDestination());
    EXPECT_FALSE(report.logDestination.isEmpty());
    // What this process's standard error is, never a made-up path under /proc.
    EXPECT_FALSE(report.logDestination.startsWith(QStringLiteral("/proc/")));
}

TEST(SupportReport, OnlyAReadablePhoneCountsAsConnectedAndAnyBusyStateAsRunning)
{
    struct Case
    {
        const char *name;
        DeviceState state;
        bool connected;
    };
    ConnectedDevice wireless;
    wireless.isWireless = true;
    const QList<Case> cases {
        { "nothing", DeviceStates::Disconnected {}, false },
        { "waiting for unlock", DeviceStates::Pairing { PairingStep::Unlock }, false },
        { "waiting for trust", DeviceStates::Pairing { PairingStep::Trust }, false },
        { "trust refused", DeviceStates::Pairing { PairingStep::Denied }, false },
        { "on the cable", DeviceStates::Connected { ConnectedDevice {} }, true },
        { "over the network", DeviceStates::Connected { wireless }, true },
    };
    // Each row gets its own state because the write count raised at the end of one would make the
    // next start with an operation running.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [coordinator, state] = QivoTest::makeState();
        coordinator->deviceState = c.state;
        EXPECT_EQ(SupportReport::current(*state).connected, c.connected);
        EXPECT_FALSE(SupportReport::current(*state).operationRunning);
        // One active write is enough, and it counts in the disconnected and pairing rows too:
        // operationRunning doesn't depend on connected.
        state->media()->setActiveWriteCount(1);
        EXPECT_TRUE(SupportReport::current(*state).operationRunning);
    }
}

TEST(SupportReport, TheDialogShowsTheTextAsItWasAndCopiesItAlone)
{
    auto [coordinator, state] = QivoTest::makeState();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    showSupportReport(*state);
    const auto *dialog = state->menuCardPresenter()->dialog();
    ASSERT_NE(dialog, nullptr);
    // Copied before either handler runs, so that the clipboard is compared with what the dialog
    // showed when it opened.
    const QString shown = dialog->message;
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 8); // eight lines and the Wi-Fi phones' line
    EXPECT_TRUE(shown.contains(QStringLiteral("\nOperation running: false\nLog: ")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\nWi-Fi phones: ")));
    EXPECT_EQ(dialog->title, localized(u"support.report"));
    EXPECT_EQ(dialog->primaryTitle, std::optional<QString>(localized(u"support.copy")));
    EXPECT_EQ(dialog->secondaryTitle, localized(u"common.cancel"));
    EXPECT_FALSE(state->menuCardPresenter()->dialogAnchored());

    // Cancelling leaves the clipboard alone.
    dialog->onCancel();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // Later changes do not reach the text that is copied.
    state->media()->setActiveWriteCount(1);
    // A report made now would say "Operation running: true", but the copy must still say false.
    // Comparing for equality also shows that neither the title nor the button texts are copied
    // along.
    dialog->onConfirm();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
}

TEST(SupportReport, TheSystemLineNamesTheKernel)
{
    EXPECT_TRUE(systemDescription().contains(QStringLiteral(", Linux ")));
}

TEST(SupportReport, NamesThePhoneServiceStateOfTheNewestListing)
{
    // Kept apart from the value because qgetenv returns an empty array both for an unset variable
    // and for an empty one. Without it, the end of the test could leave a variable set that was
    // unset before.
    const bool hadAddress = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
    const QByteArray previous = qgetenv("USBMUXD_SOCKET_ADDRESS");
    // The expected lines show this address without its UNIX: prefix, as
    // /run/user/1000/usbmuxd-test.sock.
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/run/user/1000/usbmuxd-test.sock");
    DeviceCoordinator::PhoneService service = DeviceCoordinator::PhoneService::NoSocket;
    DeviceCoordinator::Functions functions = DeviceCoordinator::Functions::defaults();
    // Captures service by reference, so an assignment in the loop changes what the next listing
    // reports without a new coordinator. The variable must therefore outlive the coordinator's
    // functions. The future is already finished, so no worker thread has to answer before the
    // expectations run.
    functions.findDevices = [&service] {
        return QtFuture::makeReadyFuture(DeviceCoordinator::Listing { {}, service });
    };
    // Drops whatever the coordinator asks to have run later, so listings come from the explicit
    // pollOnce() calls and not from a timer in between.
    functions.schedule = [](DeviceCoordinator::Milliseconds, std::function<void()>) {};
    // Together with the empty store function below, this keeps the test from reading or changing a
    // preferred phone kept in real settings.
    functions.loadPreferredUDID = [] { return std::optional<QString>(); };
    functions.storePreferredUDID = [](const QString &) {};
    auto *coordinator = new DeviceCoordinator(functions, ScreenPictureStore(std::nullopt));
    AppState state(new LiveCoordinator(coordinator), new AppsViewModel, QivoTest::testEnvironment());
    const struct
    {
        DeviceCoordinator::PhoneService service;
        QString expected;
    } cases[] = {
        { DeviceCoordinator::PhoneService::NoSocket,
            QStringLiteral("Phone service: not running (no socket at /run/user/1000/usbmuxd-test.sock)") },
        { DeviceCoordinator::PhoneService::Refusing,
            QStringLiteral("Phone service: not answering (/run/user/1000/usbmuxd-test.sock refuses connections)") },
        { DeviceCoordinator::PhoneService::Answering,
            QStringLiteral("Phone service: running (/run/user/1000/usbmuxd-test.sock)") },
    };
    for (const auto &c : cases) {
        service = c.service;
        coordinator->pollOnce();
        // Splitting first makes the match cover a whole line; a plain search in the text would
        // also accept extra words around the expected ones.
        EXPECT_TRUE(SupportReport::current(state).text().split(QLatin1Char('\n')).contains(c.expected))
            << SupportReport::current(state).text().toStdString();
    }
    // A stand-in lists through no service of its own.
    auto [standIn, standInState] = QivoTest::makeState();
    EXPECT_EQ(SupportReport::current(*standInState).phoneService, QStringLiteral("not asked"));
    if (hadAddress)
        qputenv("USBMUXD_SOCKET_ADDRESS", previous);
    else
        qunsetenv("USBMUXD_SOCKET_ADDRESS");
}
