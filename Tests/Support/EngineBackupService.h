// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real backup service running the real engine on a thread, for tests
// that back up the virtual phone through it.

#include "Backup/Service/BackupService.h"
#include "Backup/Service/EngineRunner.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/Clock.h"

#include <QString>

#include <memory>

namespace QivoTest {

// The backup service writing backups into `backupFolder` and the engine's
// logs into `logFolder`, dated by `clock`, its run statistics in `settings`;
// each must outlive it.
inline std::unique_ptr<Qivo::BackupService> makeEngineBackupService(
    const QString &backupFolder, const QString &logFolder, Qivo::Clock &clock, Qivo::Settings &settings)
{
    Qivo::BackupService::Dependencies deps = Qivo::BackupService::defaultDependencies();
    deps.backupDirectory = [backupFolder] { return backupFolder; };
    deps.clock = &clock;
    const Qivo::EngineRunOptions options { logFolder };
    deps.runEngine = [options](const Qivo::EngineRequest &request, std::shared_ptr<Qivo::BackupMonitor> monitor) {
        return Qivo::runEngineOnThread(request, std::move(monitor), options);
    };
    auto service = std::make_unique<Qivo::BackupService>(deps);
    service->runStatsSettings = &settings;
    return service;
}

} // namespace QivoTest
