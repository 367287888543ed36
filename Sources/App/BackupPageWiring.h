// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class AppState;
class BackupPageModel;

// The backups page and its card over the state's backup service, device
// coordinator, presenter, backup browser and apps model, with the sheets
// it opens. Called once by the state, which owns the result; main thread only.
BackupPageModel *makeBackupPage(AppState &state);

} // namespace Qivo
