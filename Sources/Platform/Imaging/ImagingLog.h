// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.imaging": one warning per failed decode with its cause; never pixels
// or file content.
Q_DECLARE_LOGGING_CATEGORY(lcImaging)
