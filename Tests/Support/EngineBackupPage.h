// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A backups page over the real backup service (makeEngineBackupService): for
// tests that drive whole backups from the page. The test keeps the pieces the
// page reads (settings, clock, presenter, the phone's state) and tells the
// page when the phone changed.

#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Service/BackupService.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceState.h"
#include "EngineBackupService.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/Clock.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace QivoTest {

// The page's surroundings over `service`: the phone as `deviceState` and
// `connectionID` say, files opened and shown nowhere, no volume's free space
// known. Everything passed in must outlive the page.
inline Qivo::BackupPageEnvironment engineBackupPageEnvironment(Qivo::BackupService &service,
    Qivo::DesignSystem::MenuCardPresenter &presenter, Qivo::Settings &settings, Qivo::Clock &clock,
    std::function<Qivo::DeviceState()> deviceState, std::function<QUuid()> connectionID)
{
    presenter.reduceMotion = [] { return true; };
    Qivo::BackupPageEnvironment env = Qivo::BackupPageEnvironment::standard();
    env.service = &service;
    env.presenter = &presenter;
    env.settings = &settings;
    env.clock = &clock;
    env.deviceState = std::move(deviceState);
    env.connectionID = std::move(connectionID);
    env.reveal = [](const QString &) {};
    env.revealWritten = [](const QString &, const QString &) {};
    env.openFile = [](const QString &, const Qivo::DesktopOpener::Done &done) { done(true); };
    env.volumeSpace = [](const QString &) { return std::nullopt; };
    return env;
}

} // namespace QivoTest
