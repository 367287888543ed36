// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.device": one warning per failure with its cause; debug lines are off unless
// QT_LOGGING_RULES="qivo.device.debug=true" asks for them. Never a secret, a
// password or a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
