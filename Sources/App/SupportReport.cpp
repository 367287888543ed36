// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/SupportReport.h"

#include "Platform/Logging/LogCategories.h"

#include "App/AppState.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/NetworkPhones/NetworkPhones.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSysInfo>

#include <unistd.h>

namespace Qivo {

namespace {

// Gathers the facts a support message needs and lays them out as plain text for a dialog with a
// copy button. The dialog takes one snapshot through SupportReport::current, turns it into a
// string with text(), and gives that string to both the message and the copy action. Small readers
// of the running system fill the snapshot together with the device coordinator's answers. Finding
// the log destination is split in two: one function reads the descriptor, the other picks the
// wording from its arguments alone.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString systemDescription()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", Linux ") + QSysInfo::kernelVersion();
}

QString logDestination()
{
    // readlink itself: Qt's symLinkTarget makes "pipe:[…]" a path under
    // /proc/self/fd.
    char target[4096];
    // readlink adds no terminating null, so the returned length must bound the bytes. On failure
    // it returns -1, the link stays empty, and the description falls through to plain "standard
    // error" unless a terminal is attached.
    const ssize_t length = readlink("/proc/self/fd/2", target, sizeof target);
    const QString linkTarget = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    return describeLogDestination(linkTarget, isatty(STDERR_FILENO) == 1);
}

QString describeLogDestination(const QString &linkTarget, bool terminal)
{
    // The order matters: a terminal's link is itself a path such as /dev/pts/3, and /dev/null is
    // one too, so both must be tested before the branch that returns any absolute path as a log
    // file.
    if (terminal)
        return QStringLiteral("the terminal Qivo was started from");
    if (linkTarget == QLatin1String("/dev/null"))
        return QStringLiteral("nowhere (standard error is /dev/null); start Qivo from a terminal to see it");
    if (linkTarget.startsWith(QLatin1Char('/')))
        return linkTarget;
    // A desktop session under systemd hands its programs a socket to the
    // journal as standard error; which peer it is cannot be read from here.
    if (linkTarget.startsWith(QLatin1String("socket:")))
        return QStringLiteral("standard error, a socket: the journal under a systemd session (journalctl --user -b)");
    if (linkTarget.startsWith(QLatin1String("pipe:")))
        return QStringLiteral("standard error, a pipe to the program that started Qivo");
    return QStringLiteral("standard error");
}

QStringList debugCategories()
{
    // Made with the same default level as the real ones, so the rules decide
    // for them exactly as for the real ones.
    QStringList enabled;
    for (const char *name : logCategoryNames) {
        // QtInfoMsg leaves debug lines off by default, so a category is listed only when a rule
        // turns them on.
        const QLoggingCategory category(name, QtInfoMsg);
        if (category.isDebugEnabled())
            enabled.append(QLatin1String(name));
    }
    return enabled;
}

SupportReport SupportReport::current(const AppState &state)
{
    SupportReport report;
    report.appVersion = QCoreApplication::applicationVersion();
    report.build = QStringLiteral(QIVO_VERSION);
    report.systemVersion = systemDescription();
    report.language = StringCatalog::shared().interfaceLanguage();
    // An empty catalog answer is reported as "en", so the Language line has a value even then.
    if (report.language.isEmpty())
        report.language = QStringLiteral("en");
    report.connected = state.deviceCoordinator()->isConnected();
    // A missing value means no answer is held yet; it gets its own wording instead of looking like
    // a service that failed.
    const std::optional<DeviceListing::PhoneService> service = state.deviceCoordinator()->phoneService();
    report.phoneService = service ? DeviceListing::describe(*service) : QStringLiteral("not asked");
    report.operationRunning = state.isBusy();
    // The Qivo:: qualifier is needed here and on the next line: inside this member function the
    // bare names find the struct's fields, which hide the free functions.
    report.logDestination = Qivo::logDestination();
    report.debugCategories = Qivo::debugCategories();
    report.networkPhones = NetworkPhones::supportLine(NetworkPhones::application());
    return report;
}

QString SupportReport::text() const
{
    const QStringList lines {
        QStringLiteral("Qivo ") + appVersion + QStringLiteral(" (") + build + QLatin1Char(')'),
        systemVersion,
        QStringLiteral("Language: ") + language,
        QStringLiteral("iPhone connected: ") + flag(connected),
        QStringLiteral("Phone service: ") + phoneService,
        QStringLiteral("Operation running: ") + flag(operationRunning),
        QStringLiteral("Log: ") + logDestination,
        debugCategories.isEmpty() ? QStringLiteral(
            "Debug lines: off (start Qivo with QT_LOGGING_RULES=\"qivo.*.debug=true\" to turn them on)")
                                  : QStringLiteral("Debug lines: on for ") + debugCategories.join(QStringLiteral(", ")),
    };
    // Joining an empty entry would leave a line feed at the end of the text, so the line is left
    // out altogether.
    if (networkPhones.isEmpty())
        return lines.join(QLatin1Char('\n'));
    return (lines + QStringList { networkPhones }).join(QLatin1Char('\n'));
}

void showSupportReport(AppState &state)
{
    const QString text = SupportReport::current(state).text();
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"support.report");
    request.message = text;
    request.primaryTitle = localized(u"support.copy");
    request.secondaryTitle = localized(u"common.cancel");
    request.isPrimaryEnabled = [] { return true; };
    request.onConfirm = [text] { copyToClipboard(text); };
    request.onCancel = [] {};
    state.menuCardPresenter()->presentDialog(std::move(request));
}

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace Qivo
