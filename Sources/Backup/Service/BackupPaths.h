// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

namespace Qivo {

// A phone identifier that may name a folder: 16 to 64 characters, each a hex
// digit or "-". Anything else (a slash, a dot, an empty text) forms no path.
inline bool isValidUDID(QStringView udid)
{
    if (udid.size() < 16 || udid.size() > 64)
        return false;
    for (const QChar c : udid) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex && u != u'-')
            return false;
    }
    return true;
}

} // namespace Qivo
