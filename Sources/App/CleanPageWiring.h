// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class AppState;
class CleanPageModel;

// Makes the clean page over the state's clean model, its media port, the
// apps model and the device coordinator, and keeps it current. The state
// owns the page; main thread only.
CleanPageModel *makeCleanPage(AppState &state);

} // namespace Qivo
