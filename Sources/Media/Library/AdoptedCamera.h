// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace Qivo {

// The camera the scanner works on, as the scanner's parts read it: only the
// scanner changes it, on the main thread. A new generation marks every
// answer of an earlier camera or catalogue as stale.
struct AdoptedCamera
{
    Camera::CameraDevicePtr device;
    QUuid generation = QUuid::createUuid();
    // The UDID of the phone whose camera is adopted (or awaited).
    std::optional<QString> expectedUDID;
    bool isAccessRestricted = false;
};

} // namespace Qivo
