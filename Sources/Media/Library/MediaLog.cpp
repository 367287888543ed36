// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaLog.h"

// Defines the media log category; by default, messages below info are dropped.
Q_LOGGING_CATEGORY(lcMedia, "qivo.media", QtInfoMsg)
