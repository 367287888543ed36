#pragma once

#include "Device/DeviceText.h"

namespace Qivo {

// The device records' text lookup over the application's string tables:
// the interface language's text, formatted with the arguments in the
// user's locale; none when the tables lack the key.
TextLookup tableLookup();

} // namespace Qivo
