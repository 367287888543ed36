// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferLog.h"

// Defines the transfer log category; messages below info are off by default.
Q_LOGGING_CATEGORY(lcTransfer, "qivo.transfer", QtInfoMsg)
