// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <libimobiledevice/afc.h>

namespace QivoTest {

// What a file-service connection cut mid-request reads as: a lost
// connection, a timeout, no device, or a status cut inside its code, which
// the library reads as a code no phone sends.
inline bool isCutAfcError(const Qivo::DeviceError &error)
{
    using Kind = Qivo::DeviceError::Kind;
    return error.kind == Kind::ConnectionLost || error.kind == Kind::Timeout || error.kind == Kind::NoDevice
        || (error.kind == Kind::Failed && (error.code < AFC_E_SUCCESS || error.code > AFC_E_DIR_NOT_EMPTY));
}

} // namespace QivoTest
