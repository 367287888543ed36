// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppLanguage.h"

#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QProcess>

namespace Qivo {

// Keeps the user's choice of interface language and restarts the application so that it takes
// hold. The choice is stored as a raw text, read back through the list of languages, and written
// as the language list for the next launch. A restart goes through a detached shell that outlives
// this process and waits for its end.
const QList<AppLanguage> &allAppLanguages()
{
    static const QList<AppLanguage> languages { AppLanguage::Auto, AppLanguage::En, AppLanguage::ZhHans,
        AppLanguage::ZhHant, AppLanguage::De, AppLanguage::Fr, AppLanguage::Es, AppLanguage::It };
    return languages;
}

QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::Auto:
        return QStringLiteral("auto");
    case AppLanguage::En:
        return QStringLiteral("en");
    case AppLanguage::ZhHans:
        return QStringLiteral("zh-Hans");
    case AppLanguage::ZhHant:
        return QStringLiteral("zh-Hant");
    case AppLanguage::De:
        return QStringLiteral("de");
    case AppLanguage::Fr:
        return QStringLiteral("fr");
    case AppLanguage::Es:
        return QStringLiteral("es");
    case AppLanguage::It:
        return QStringLiteral("it");
    }
    return {};
}

std::optional<AppLanguage> appLanguageFromRaw(const QString &raw)
{
    // Searches by rawValue(), so reading and writing cannot drift apart; a language left out of
    // allAppLanguages() would never be read back.
    for (AppLanguage language : allAppLanguages()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

QString displayName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::Auto:
        return localized(u"settings.language.auto");
    case AppLanguage::En:
        return QStringLiteral("English");
    case AppLanguage::ZhHans:
        return QStringLiteral("简体中文");
    case AppLanguage::ZhHant:
        return QStringLiteral("繁體中文");
    case AppLanguage::De:
        return QStringLiteral("Deutsch");
    case AppLanguage::Fr:
        return QStringLiteral("Français");
    case AppLanguage::Es:
        return QStringLiteral("Español");
    case AppLanguage::It:
        return QStringLiteral("Italiano");
    }
    return {};
}

AppLanguage storedAppLanguage(const Settings &settings)
{
    // A text such as "EN" matches no raw value and so becomes Auto.
    return appLanguageFromRaw(settings.appLanguage()).value_or(AppLanguage::Auto);
}

void applyLanguagePreference(Settings &settings)
{
    const AppLanguage language = storedAppLanguage(settings);
    if (language == AppLanguage::Auto)
        settings.remove(SettingsKey::appleLanguages);
    else
        settings.setValue(SettingsKey::appleLanguages, QStringList { rawValue(language) });
}

QString relaunchScript()
{
    // kill -0 sends no signal, it only asks whether the process is there. The second test tells
    // the loop's two ends apart: process gone, or all 50 attempts used. exec puts the application
    // in the shell's place, so no shell stays behind.
    return QStringLiteral("pid=\"$1\"; app=\"$2\"; attempts=50; "
                          "while /bin/kill -0 \"$pid\" 2>/dev/null && [ \"$attempts\" -gt 0 ]; do "
                          "attempts=$((attempts - 1)); /bin/sleep 0.1; done; "
                          "if /bin/kill -0 \"$pid\" 2>/dev/null; then exit 0; fi; "
                          "exec \"$app\"");
}

RelaunchCommand relaunchCommand(qint64 pid, const QString &executablePath)
{
    // The shell takes the first argument after the script as $0, so "qivo-relaunch" fills that
    // place and the process id and path land in $1 and $2.
    return { QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), relaunchScript(), QStringLiteral("qivo-relaunch"), QString::number(pid),
            executablePath } };
}

LanguageRelauncher LanguageRelauncher::forThisProcess(Settings &settings)
{
    // confirmQuitIfBusy and showMainWindow stay empty here; until the caller sets them, relaunch()
    // asks nobody.
    LanguageRelauncher relauncher;
    relauncher.settings = &settings;
    relauncher.startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    relauncher.terminate = [] { QCoreApplication::quit(); };
    relauncher.processId = QCoreApplication::applicationPid();
    relauncher.executablePath = QCoreApplication::applicationFilePath();
    return relauncher;
}

void LanguageRelauncher::relaunch() const
{
    if (confirmQuitIfBusy && !confirmQuitIfBusy()) {
        if (showMainWindow)
            showMainWindow();
        return;
    }
    if (settings)
        applyLanguagePreference(*settings);
    // Started before the quit, since nothing of this process is left to do it afterwards.
    const RelaunchCommand command = relaunchCommand(processId, executablePath);
    if (startDetached)
        startDetached(command.program, command.arguments);
    if (terminate)
        terminate();
}

} // namespace Qivo
