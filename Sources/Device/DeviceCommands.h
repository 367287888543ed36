// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Commands that change the phone. Each opens its own session for the UDID
// (cable or network), sends one request and frees everything on every path.
// Blocking: worker threads only. The result is whether the phone accepted
// the request; every failure (no phone, no trust, locked, refused) is false.
namespace Qivo::DeviceCommands {

// Over the diagnostics relay, without waiting for the phone to go away.
bool restartOrShutDown(bool shutDown, const QString &udid);
// The name is sent as it stands; callers decide what may be sent.
bool renameDevice(const QString &udid, const QString &name);
// Writes the flag itself (false is a false value, not a removed key).
bool setWifiSync(const QString &udid, bool enabled);

} // namespace Qivo::DeviceCommands
