// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceInfo.h"

#include <optional>
#include <utility>

namespace Qivo {

// The marketing name of the phone: the catalogued name of its exact product
// type, else the product type itself (no nearest model is used for names).
QString modelName(const DeviceInfo &info);
// The chip of the phone's product type, or none for a product type the chip
// table does not know.
std::optional<QString> chipName(const DeviceInfo &info);
// (major, minor) of the phone's product type, or none.
std::optional<std::pair<int, int>> productTypeNumbers(const DeviceInfo &info);

} // namespace Qivo
