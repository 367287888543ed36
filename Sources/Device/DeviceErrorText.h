// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QString>

namespace Qivo {

// The one table of what a failure's kind tells a user, under the pages' own
// texts: a page says what it could not do and takes the cause from here.
// The operation, the library code and the service's own words stay in the
// log line (describe()).

// The sentence for the kind alone, in the interface language.
QString userText(DeviceError::Kind kind);
// The sentence for the error: its kind's, or for a reply the property-list
// gate refused, what about it could not be read (too deep, too large, not
// UTF-8, U+0000).
QString userText(const DeviceError &error);

// The page's own sentence followed by the cause, or alone when the kind
// tells no more than that it failed.
QString failureText(const QString &pageText, const DeviceError &error);

// The cause alone, for a dialog whose title already says what failed, or the
// page's own advice when the kind tells no more than that it failed.
QString causeText(const QString &advice, const DeviceError &error);

} // namespace Qivo
