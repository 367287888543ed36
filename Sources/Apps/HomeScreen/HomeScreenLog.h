// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Home-screen reads, writes and the files kept on this computer.
Q_DECLARE_LOGGING_CATEGORY(lcHomeScreen)
