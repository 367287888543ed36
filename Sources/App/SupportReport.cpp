#include "App/SupportReport.h"

#include "App/AppState.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSysInfo>

namespace Qivo {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString systemDescription()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", Linux ") + QSysInfo::kernelVersion();
}

SupportReport SupportReport::current(const AppState &state)
{
    SupportReport report;
    report.appVersion = QCoreApplication::applicationVersion();
    report.build = QStringLiteral(QIVO_VERSION);
    report.systemVersion = systemDescription();
    report.language = StringCatalog::shared().interfaceLanguage();
    if (report.language.isEmpty())
        report.language = QStringLiteral("en");
    report.connected = state.deviceCoordinator()->isConnected();
    report.operationRunning = state.isBusy();
    return report;
}

QString SupportReport::text() const
{
    const QStringList lines{
        QStringLiteral("Qivo ") + appVersion + QStringLiteral(" (") + build + QLatin1Char(')'),
        systemVersion,
        QStringLiteral("Language: ") + language,
        QStringLiteral("iPhone connected: ") + flag(connected),
        QStringLiteral("Operation running: ") + flag(operationRunning),
    };
    return lines.join(QLatin1Char('\n'));
}

void showSupportReport(AppState &state)
{
    const QString text = SupportReport::current(state).text();
    DesignSystem::ActionInterceptRequest request;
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
