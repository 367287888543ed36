// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/AppsViewModel.h"
#include "Backup/Records/BackupRecord.h"
#include "Clean/CleanList.h"
#include "Dashboard/AppSizes.h"
#include "Dashboard/DeviceDetails.h"
#include "Dashboard/StorageSheet.h"

#include <QList>

namespace Qivo {

class AppState;
class DashboardModel;

// The dashboard model, fed from the state's coordinator and feature models,
// its environment pointing at the state's sheets, pages and phone commands.
// Called once by the state, which owns the result; main thread only.
DashboardModel *makeDashboard(AppState &state);

// What the apps model holds, as the dashboard reads it: the list with the
// sizes measured so far, whether they have all arrived, and whether the last
// load failed.
AppsSnapshot appsSnapshot(const AppsViewModel &apps);
// The stored backups, newest first; their sizes are not known here, so none
// is given.
QList<StoredBackup> storedBackups(const QList<BackupRecord> &records);
// The clean page's candidates and crash logs, as the storage sheet's rows read them.
ReclaimableInputs reclaimableInputs(const CleanInputs &in);

} // namespace Qivo
