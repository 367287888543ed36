#include "App/ToolServices.h"

#include "DeviceServices/ScreenCapture.h"
#include "Platform/Workspace/FileManager.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

namespace Qivo {

ToolServices ToolServices::standard()
{
    ToolServices services;
    services.captureScreen = [](const QString &name) { return ScreenCapture::capture(name); };
    services.desktopFolder = [] {
        // Qt falls back to the home folder when the desktop has none; only
        // a folder that exists counts.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        return !desktop.isEmpty() && QDir(desktop).exists() ? desktop : QString();
    };
    services.copyPng = [](const QByteArray &png) {
        if (!qGuiApp)
            return;
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setMimeData(data);
    };
    services.reveal = [](const QString &path) { FileManager::reveal(path); };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.installProfile
        = [](const QString &udid, const QByteArray &profile) { return ProfileManager::installProfile(udid, profile); };
    return services;
}

} // namespace Qivo

namespace Qivo {

ProfileInstallOutcome ProfileInstallOutcome::from(const std::optional<ProfileManager::InstallResult> &result)
{
    using Kind = ProfileManager::InstallResult::Kind;
    if (!result)
        return { ProfileInstallOutcome::Kind::unreachable, std::nullopt };
    switch (result->kind) {
    case Kind::refused: {
        std::optional<QString> reason = result->message;
        if (reason && reason->trimmed().isEmpty())
            reason.reset();
        return { ProfileInstallOutcome::Kind::refused, reason };
    }
    case Kind::waitingOnPhone:
        return { ProfileInstallOutcome::Kind::waitingOnPhone, std::nullopt };
    case Kind::unreachable:
        return { ProfileInstallOutcome::Kind::unreachable, std::nullopt };
    case Kind::noAnswer:
        return { ProfileInstallOutcome::Kind::noAnswer, std::nullopt };
    }
    return { ProfileInstallOutcome::Kind::unreachable, std::nullopt };
}

} // namespace Qivo
