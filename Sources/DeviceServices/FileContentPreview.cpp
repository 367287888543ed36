// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileContentPreview.h"

namespace Qivo {

// Formats a preview's pixel size as text, giving nothing when either side is unset or below 1.
std::optional<QString> FileContentPreview::dimensionsText() const
{
    if (!pixelWidth || !pixelHeight || *pixelWidth < 1 || *pixelHeight < 1)
        return std::nullopt;
    return QString::number(*pixelWidth) + QStringLiteral(" x ") + QString::number(*pixelHeight);
}

} // namespace Qivo
