// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.transfer": one warning per listing, copy or preview that failed, with
// the path it concerned; never a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
