// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Qivo {

class Settings;

// The interface languages the user can choose, in the order the picker lists them.
enum class AppLanguage { Auto, En, ZhHans, ZhHant, De, Fr, Es, It };

const QList<AppLanguage> &allAppLanguages();
// "auto", "en", "zh-Hans", "zh-Hant", "de", "fr", "es", "it".
QString rawValue(AppLanguage language);
// None for any other text (case matters).
std::optional<AppLanguage> appLanguageFromRaw(const QString &raw);
// The picker's name: each language's own name, the same in every interface
// language; only Auto is looked up in the string tables.
QString displayName(AppLanguage language);

// The stored choice (`appLanguage`; unknown or absent texts count as Auto).
AppLanguage storedAppLanguage(const Settings &settings);

// Turns the stored choice into the per-application language list read at the
// next launch: AppleLanguages = [raw value], or removed for Auto and for any
// unknown stored text. The running process keeps its language.
void applyLanguagePreference(Settings &settings);

// The detached shell that starts the application again once this process has
// ended: it waits up to 50 × 0.1 s for `pid` to go, then starts
// `executablePath`; when the old process is still there it gives up silently.
struct RelaunchCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const RelaunchCommand &) const = default;
};
// The script run by the shell: $1 is the process id, $2 the executable; every
// use is quoted, so paths with spaces work.
QString relaunchScript();
RelaunchCommand relaunchCommand(qint64 pid, const QString &executablePath);

// The restart after a language change. Every outside effect is a function so
// that tests drive it without quitting or starting anything.
struct LanguageRelauncher
{
    Settings *settings = nullptr;
    // True when nothing runs; when something does it shows the busy dialog
    // and answers false. Empty when there is no application state to ask.
    std::function<bool()> confirmQuitIfBusy;
    std::function<void()> showMainWindow;
    // Starts a detached process; answers whether it started.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    // Asks the application to quit through its normal quit path.
    std::function<void()> terminate;
    qint64 processId = 0;
    QString executablePath;

    // The defaults of a running application: this process, its executable,
    // QProcess::startDetached and QCoreApplication::quit.
    static LanguageRelauncher forThisProcess(Settings &settings);

    // Refused while busy (the main window comes forward, nothing relaunches);
    // otherwise applies the preference once more, starts the shell (a failure
    // to start it is ignored) and asks the application to quit.
    void relaunch() const;
};

} // namespace Qivo
