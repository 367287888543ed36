// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/DesignLog.h"

// Defines the kit's logging category, which by default drops debug messages.
Q_LOGGING_CATEGORY(lcDesign, "qivo.design", QtInfoMsg)
