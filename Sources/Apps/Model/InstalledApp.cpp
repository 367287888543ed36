// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/InstalledApp.h"

#include <QStringList>

namespace Qivo {

bool InstalledApp::isStale() const
{
    if (!sdk)
        return false;
    const QStringList pieces = sdk->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return false;
    const QString &first = pieces.first();
    // Decimal digits only: toInt alone would take a sign or spaces.
    for (QChar c : first) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const int major = first.toInt(&ok);
    return ok && major < 18;
}

} // namespace Qivo
