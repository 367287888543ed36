// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/Workers.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>

namespace QivoTest {

QQuickWindow *shownWindow(QObject *view)
{
    auto *item = qobject_cast<QQuickItem *>(view);
    QQuickWindow *window = item ? item->window() : qobject_cast<QQuickWindow *>(view);
    if (window) {
        window->show();
        ViewHarness::settle();
    }
    return window;
}

QImage renderWindow(ViewHarness &harness, QObject *view, const char *name)
{
    const QImage image = harness.render(view, QSize(1280, 820));
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    return image;
}

QObject *openRootSheet(ViewHarness &harness, Qivo::RootSheets::Kind kind)
{
    QObject *view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView"));
    if (!view)
        return nullptr;
    QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
    Qivo::AppState::create(nullptr, nullptr)->sheets()->open(kind);
    settleViews();
    return view;
}

void settleViews()
{
    for (int i = 0; i < 4; ++i) {
        Qivo::WorkerPools::shared().waitForAll();
        ViewHarness::settle();
    }
}

Qivo::AppState::Environment testEnvironment(Qivo::AppState::WorkerRunner runner)
{
    Qivo::AppState::Environment environment;
    environment.underTestHarness = true;
    environment.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30)); };
    if (!runner) {
        runner = [](std::function<Qivo::CommandResult()> command) { return QtFuture::makeReadyFuture(command()); };
    }
    environment.runOnWorker = std::move(runner);
    // The phone tools reach no phone, Desktop, clipboard or file manager
    // unless a test gives them one.
    Qivo::ToolServices &tools = environment.tools;
    tools.captureScreen = [](const QString &) {
        return QtFuture::makeReadyFuture(Qivo::DeviceResult<QImage>(
            Qivo::deviceError(Qivo::DeviceError::Kind::NotFound, QStringLiteral("find phone"))));
    };
    tools.desktopFolder = [] { return QString(); };
    tools.copyPng = [](const QByteArray &) {};
    tools.reveal = [](const QString &) {};
    tools.now = environment.now;
    tools.installProfile = [](const QString &, const QByteArray &) {
        return Qivo::DeviceResult<Qivo::ProfileManager::InstallResult>(
            Qivo::deviceError(Qivo::DeviceError::Kind::NoDevice, QStringLiteral("InstallProfile")));
    };
    environment.makeSoftwareUpdates = [] {
        return new Qivo::SoftwareUpdateCatalog(
            [] { return QtFuture::makeReadyFuture(std::optional<QByteArray>()); }, std::nullopt);
    };
    // No phone answers the profile service unless a test says otherwise.
    environment.profilesDevice = [] {
        Qivo::ProfilesModel::Device device;
        const auto none = [](const char *operation) {
            return Qivo::deviceError(Qivo::DeviceError::Kind::NoDevice, QString::fromLatin1(operation));
        };
        device.fetchProfiles = [none](const QString &) {
            return Qivo::DeviceResult<QList<Qivo::ConfigurationProfile>>(none("GetProfileList"));
        };
        device.removeProfile = [none](const Qivo::ConfigurationProfile &, const QString &) {
            return Qivo::DeviceResult<std::monostate>(none("RemoveProfile"));
        };
        device.fetchManagement = [none](const QString &) {
            return Qivo::DeviceResult<std::optional<Qivo::ProfileManager::Management>>(none("GetCloudConfiguration"));
        };
        return device;
    };
    return environment;
}

// An apps model whose phone is never there: no device is asked, no warning left.
static Qivo::AppsViewModel *offlineApps()
{
    using namespace Qivo;
    AppsViewModel::Operations ops;
    const AppManagerFailure absent { AppManagerError::ConnectionFailed,
        deviceError(DeviceError::Kind::NoDevice, QStringLiteral("idevice_new")) };
    ops.fetchApps = [absent](const QString &) -> AppManager::AppsResult { return absent; };
    ops.removeApp = [absent](const QString &, const QString &) -> AppManager::RemoveResult { return absent; };
    ops.fetchSizes = [](const QString &) { return std::optional<QHash<QString, AppSizes>>(); };
    ops.fetchIcons = [](const QString &, const QStringList &, const AppManager::IconDelivery &) {};
    ops.readAppUsage = [](const std::optional<QString> &, const QSet<QString> &) -> AppUsage::Reading {
        return AppUsage::NoRecords {};
    };
    ops.readDeletionRestriction = [](const QString &) { return std::optional<bool>(); };
    return new AppsViewModel(ops, AppSortKey::Size, false, Settings::standard());
}

StateUnderTest makeState(Qivo::AppState::Environment environment, Qivo::AppsViewModel *apps)
{
    auto *coordinator = new FakeCoordinator;
    auto state = std::make_unique<Qivo::AppState>(coordinator, apps ? apps : offlineApps(), std::move(environment));
    return { coordinator, std::move(state) };
}

} // namespace QivoTest
