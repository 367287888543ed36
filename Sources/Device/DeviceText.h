// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Qivo {

// The text shown for a value the phone did not report.
inline QString missingValueText()
{
    return QStringLiteral("--");
}

} // namespace Qivo
