#pragma once

#include "DeviceServices/DeviceError.h"

#include <QString>

namespace Qivo {

// The one sentence a page shows for a failure, in the interface language,
// chosen by the error's kind alone: the operation, the library code and the
// service's own words stay in the log line (describe()).
QString userText(DeviceError::Kind kind);
inline QString userText(const DeviceError &error)
{
    return userText(error.kind);
}

} // namespace Qivo
