// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCard.h"
#include "Device/DeviceState.h"
#include "DeviceServices/HomeScreen.h"

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace Qivo {

class AppsViewModel;

// What the apps page reads of the rest of the application and asks of it.
// The shell fills it; tests give fakes. Every member is called on the main
// thread; unset functions answer "nothing" (no phone, a null connection, no
// home screen, no folder) or do nothing.
struct AppsPageEnvironment
{
    QPointer<AppsViewModel> apps;
    // None: no menu or dialog is shown.
    QPointer<DesignSystem::MenuCardPresenter> presenter;

    std::function<DeviceState()> deviceState;
    // A new value: another connection of a phone; results of a flow that
    // started under an older one are dropped.
    std::function<QUuid()> connectionID;
    // One full read of the phone's state and storage.
    std::function<QFuture<void>()> refreshNow;
    // Reads the phone's screen picture again unless it is younger than the
    // given age or being read.
    std::function<QFuture<void>(std::chrono::milliseconds maximumAge)> refreshScreenPicture;
    // The home-screen page the coordinator last read; none before one was read.
    std::function<std::optional<HomeScreen>()> homeScreen;
    // Opens the app's shared Documents folder on the transfer page, when the
    // connection is still the given one.
    std::function<void(const QString &bundleID, const QUuid &connectionID)> openAppDocuments;
    // The folder of the desktop's app-usage store the user named, for the
    // notice that it may not be read.
    std::function<QString()> usageStoreFolder;
    std::function<QDateTime()> now;
};

} // namespace Qivo
