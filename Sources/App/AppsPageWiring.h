// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class AppState;
class AppsPageModel;

// The apps page over the state's apps model, device coordinator and
// presenter. Called once by the state, which owns the result; main thread
// only.
AppsPageModel *makeAppsPage(AppState &state);

} // namespace Qivo
