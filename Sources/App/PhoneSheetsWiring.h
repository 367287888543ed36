// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class AppState;
class HardwareSheetModel;
class ProfilesSheetModel;

// The phone sheets over the state's hardware check and profiles models, its
// device coordinator, presenter and phone tools. Each is called once by the
// state, which owns the result; main thread only.
HardwareSheetModel *makeHardwareSheet(AppState &state);
ProfilesSheetModel *makeProfilesSheet(AppState &state);

} // namespace Qivo
