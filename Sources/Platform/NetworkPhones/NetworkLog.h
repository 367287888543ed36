// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// "qivo.network": phones found on the local network and the multiplexer front
// that lists them. One line per failure with its cause, one line per kind of
// refused announcement; never a secret or a pair record.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
