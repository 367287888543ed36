// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.previews": one warning per failed preview or send, with its cause;
// never a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcPreviews)
