// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.apps": one warning per failed read or write of the phone's apps, the
// catalogue and the usage store, with its cause; never a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcApps)
