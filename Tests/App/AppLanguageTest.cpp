// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppLanguage.h"
#include "Platform/Settings/Settings.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Qivo::AppLanguage;
using Qivo::Settings;
namespace Key = Qivo::SettingsKey;

TEST(AppLanguage, RawValuesNamesAndOrder)
{
    const QStringList raw { QStringLiteral("auto"), QStringLiteral("en"), QStringLiteral("zh-Hans"),
        QStringLiteral("zh-Hant"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
        QStringLiteral("it") };
    const QStringList names { QStringLiteral("System Language"), QStringLiteral("English"), QStringLiteral("简体中文"),
        QStringLiteral("繁體中文"), QStringLiteral("Deutsch"), QStringLiteral("Français"), QStringLiteral("Español"),
        QStringLiteral("Italiano") };
    ASSERT_EQ(Qivo::allAppLanguages().size(), raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const AppLanguage language = Qivo::allAppLanguages()[i];
        EXPECT_EQ(Qivo::rawValue(language), raw[i]);
        EXPECT_EQ(Qivo::appLanguageFromRaw(raw[i]), language);
        EXPECT_EQ(Qivo::displayName(language), names[i]);
    }
    EXPECT_FALSE(Qivo::appLanguageFromRaw(QStringLiteral("pt")).has_value());
    EXPECT_FALSE(Qivo::appLanguageFromRaw(QStringLiteral("zh-hans")).has_value());
    EXPECT_FALSE(Qivo::appLanguageFromRaw(QString()).has_value());
}

TEST(AppLanguage, ThePreferenceBecomesTheLanguageListOfTheNextLaunch)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        { "absent", std::nullopt, std::nullopt },
        { "auto", QStringLiteral("auto"), std::nullopt },
        { "traditional chinese", QStringLiteral("zh-Hant"), QStringList { QStringLiteral("zh-Hant") } },
        { "german", QStringLiteral("de"), QStringList { QStringLiteral("de") } },
        { "unknown counts as auto", QStringLiteral("pt"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = Settings::inMemory();
        settings->registerLaunchDefaults();
        // A list left by an earlier choice must go when the choice is auto.
        settings->setValue(Key::appleLanguages, QStringList { QStringLiteral("fr") });
        if (c.stored)
            settings->setAppLanguage(*c.stored);
        Qivo::applyLanguagePreference(*settings);
        EXPECT_EQ(settings->contains(Key::appleLanguages), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(settings->stringListValue(Key::appleLanguages), c.expected);
        }
    }
}

TEST(Relaunch, TheShellGetsTheProcessIdInDecimalAndThePathUnchanged)
{
    const Qivo::RelaunchCommand command = Qivo::relaunchCommand(4711, QStringLiteral("/opt/My Apps/qivo"));
    EXPECT_EQ(command.program, QStringLiteral("/bin/sh"));
    EXPECT_EQ(command.arguments,
        (QStringList { QStringLiteral("-c"), Qivo::relaunchScript(), QStringLiteral("qivo-relaunch"),
            QStringLiteral("4711"), QStringLiteral("/opt/My Apps/qivo") }));
    const QString script = Qivo::relaunchScript();
    EXPECT_TRUE(script.contains(QLatin1String("attempts=50")));
    EXPECT_TRUE(script.contains(QLatin1String("/bin/sleep 0.1")));
    EXPECT_TRUE(script.contains(QLatin1String("/bin/kill -0 \"$pid\" 2>/dev/null")));
    // No unquoted use of either value.
    EXPECT_FALSE(script.contains(QLatin1String(" $pid")));
    EXPECT_FALSE(script.contains(QLatin1String(" $app")));
}

TEST(Relaunch, TheScriptStartsTheExecutableOnceTheOldProcessHasEnded)
{
    QTemporaryDir dir;
    // A stand-in for our executable, in a folder whose name has spaces.
    const QString folder = dir.filePath(QStringLiteral("with spaces"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString app = folder + QStringLiteral("/fake app");
    QFile script(app);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // A process that has already ended plays the old instance, so the wait
    // loop ends at once.
    QProcess old;
    old.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(old.waitForStarted());
    const qint64 oldPid = old.processId();
    ASSERT_TRUE(old.waitForFinished());

    const Qivo::RelaunchCommand command = Qivo::relaunchCommand(oldPid, app);
    QProcess shell;
    shell.start(command.program, command.arguments);
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(started.readAll(), QByteArray("started\n"));
}

namespace {

struct FakeApplication
{
    int busyDialogs = 0;
    int windowsShown = 0;
    int terminations = 0;
    bool busy = false;
    QList<QStringList> started;

    Qivo::LanguageRelauncher relauncher(Settings &settings)
    {
        Qivo::LanguageRelauncher r;
        r.settings = &settings;
        r.confirmQuitIfBusy = [this] {
            if (busy)
                ++busyDialogs;
            return !busy;
        };
        r.showMainWindow = [this] { ++windowsShown; };
        r.startDetached = [this](const QString &program, const QStringList &arguments) {
            started.append(QStringList { program } + arguments);
            return false; // a shell that cannot start changes nothing below
        };
        r.terminate = [this] { ++terminations; };
        r.processId = 321;
        r.executablePath = QStringLiteral("/usr/bin/qivo");
        return r;
    }
};

} // namespace

TEST(Relaunch, RefusedWhileBusy)
{
    const auto settings = Settings::inMemory();
    settings->setAppLanguage(QStringLiteral("it"));
    FakeApplication app;
    app.busy = true;
    app.relauncher(*settings).relaunch();
    EXPECT_EQ(app.busyDialogs, 1);
    EXPECT_EQ(app.windowsShown, 1);
    EXPECT_TRUE(app.started.isEmpty());
    EXPECT_EQ(app.terminations, 0);
    // The choice stays stored for the next start.
    EXPECT_EQ(settings->appLanguage(), QStringLiteral("it"));
}

TEST(Relaunch, WhenIdleAppliesTheChoiceStartsTheShellAndQuits)
{
    const auto settings = Settings::inMemory();
    settings->setAppLanguage(QStringLiteral("es"));
    FakeApplication app;
    app.relauncher(*settings).relaunch();
    EXPECT_EQ(settings->stringListValue(Key::appleLanguages), QStringList { QStringLiteral("es") });
    ASSERT_EQ(app.started.size(), 1);
    const Qivo::RelaunchCommand expected = Qivo::relaunchCommand(321, QStringLiteral("/usr/bin/qivo"));
    EXPECT_EQ(app.started.first(), QStringList { expected.program } + expected.arguments);
    EXPECT_EQ(app.terminations, 1);
    EXPECT_EQ(app.windowsShown, 0);
}
