// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/ToolServices.h"

#include "DeviceServices/ScreenCapture.h"
#include "Platform/Workspace/FileManager.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

namespace Qivo {

// Supplies the real services behind the phone tools and translates a profile installation's result
// into the outcome they report. The services are lambdas, so nothing is captured, copied or looked
// up until a tool calls one. The translation is a plain mapping: a failed call keeps its error,
// and only a refusal can carry a reason.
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
        // Without a GUI application object there is no clipboard to write to.
        if (!qGuiApp)
            return;
        // No delete is needed: setMimeData passes ownership to the clipboard.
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

ProfileInstallOutcome ProfileInstallOutcome::from(const DeviceResult<ProfileManager::InstallResult> &result)
{
    using Kind = ProfileManager::InstallResult::Kind;
    // Only this route to Unreachable has an error to pass on; the Unreachable kind below comes
    // without one.
    if (!result)
        return { ProfileInstallOutcome::Kind::Unreachable, std::nullopt, result.error() };
    switch (result->kind) {
    case Kind::Refused: {
        std::optional<QString> reason = result->message;
        // A reason of blanks alone is dropped, so a reason that is present has visible text.
        // Otherwise it is passed on untrimmed.
        if (reason && reason->trimmed().isEmpty())
            reason.reset();
        return { ProfileInstallOutcome::Kind::Refused, reason, std::nullopt };
    }
    case Kind::WaitingOnPhone:
        return { ProfileInstallOutcome::Kind::WaitingOnPhone, std::nullopt, std::nullopt };
    case Kind::Unreachable:
        return { ProfileInstallOutcome::Kind::Unreachable, std::nullopt, std::nullopt };
    case Kind::NoAnswer:
        return { ProfileInstallOutcome::Kind::NoAnswer, std::nullopt, std::nullopt };
    }
    // Reached only by a value outside the enumerators handled above.
    return { ProfileInstallOutcome::Kind::Unreachable, std::nullopt, std::nullopt };
}

} // namespace Qivo
