// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "Tools/ProfileManager.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

// What the phone tools reach outside the application state. The standard
// ones are the real services; tests replace them.
struct ToolServices
{
    // One picture of the cable phone with this name, off the main thread
    // (ScreenCapture::capture: NotFound when no phone of the name turns up).
    std::function<QFuture<DeviceResult<QImage>>(const QString &phoneName)> captureScreen;
    // The folder screenshots go to; empty when the user has none.
    std::function<QString()> desktopFolder;
    // Replaces the clipboard's content by the PNG bytes (main thread).
    std::function<void(const QByteArray &png)> copyPng;
    // Shows the file in the file manager without waiting for it.
    std::function<void(const QString &path)> reveal;
    std::function<QDateTime()> now;
    // Blocking, worker threads only: ProfileManager::installProfile.
    std::function<DeviceResult<ProfileManager::InstallResult>(const QString &udid, const QByteArray &profile)>
        installProfile;

    static ToolServices standard();
};

} // namespace Qivo

namespace Qivo {

// How a profile installation of the font or profile-file tool ended.
struct ProfileInstallOutcome
{
    enum class Kind {
        NotStarted, // busy, or the phone changed before it could start
        NoProfile, // nothing to send (no font, not a profile, or the phone changed first)
        TooLarge, // a file or the profile over its bound; nothing was read
        Refused, // the phone refused it, with its reason when it gave one
        WaitingOnPhone, // accepted: the phone's owner confirms it there
        Unreachable, // no session to the phone's profile service, or the request not sent
        NoAnswer, // sent, and no reply came: the phone may still offer it
    };
    Kind kind = Kind::NotStarted;
    std::optional<QString> reason;
    std::optional<DeviceError> error; // unreachable: why, when the phone's service said
    bool operator==(const ProfileInstallOutcome &) const = default;

    static ProfileInstallOutcome from(const DeviceResult<ProfileManager::InstallResult> &result);
};

} // namespace Qivo
