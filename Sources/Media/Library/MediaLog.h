// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.media": the media scanner's log; one warning per failure with its
// cause, never a file's content.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
