// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class AppState;
class TransferPageModel;

// The transfer page over the state's gate, apps model, device coordinator
// and the maintenance ledger, reading the phone through the state
// environment's transfer reads. Called once by the state, which owns the
// result; main thread only.
TransferPageModel *makeTransferPage(AppState &state);

} // namespace Qivo
