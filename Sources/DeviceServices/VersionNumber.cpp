// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/VersionNumber.h"

#include "DeviceServices/DecimalText.h"

#include <algorithm>

namespace Qivo {

// Turns a dotted version into a list of numbers and orders two such lists. The constructor fills
// parts once, and the header's other comparisons are all built on operator< here, so a change to
// it changes equality too.
VersionNumber::VersionNumber(const QString &text)
    : text(text)
{
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        parts.append(Qivo::DecimalText::parseInteger(piece).value_or(0));
}

bool operator<(const VersionNumber &a, const VersionNumber &b)
{
    // Runs to the longer list: 17.5 against 17.5.1 is decided at index 2, where 0 < 1.
    const qsizetype count = std::max(a.parts.size(), b.parts.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 left = a.parts.value(i, 0);
        const qint64 right = b.parts.value(i, 0);
        if (left != right)
            return left < right;
    }
    return false;
}

} // namespace Qivo
