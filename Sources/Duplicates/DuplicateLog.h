// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Declares the logging category that the duplicates code writes to.
Q_DECLARE_LOGGING_CATEGORY(lcDuplicates)
