// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QString>

#include <variant>

namespace Qivo {

// What a command that changes the phone came to: done, or the cause the
// phone, its link or its service gave for not doing it.
using CommandResult = DeviceResult<std::monostate>;

} // namespace Qivo

// Commands that change the phone. Each opens its own session for the UDID
// (cable or network), sends one request and frees everything on every path.
// Blocking: worker threads only. Every failure (no phone, no trust, locked,
// refused) keeps its cause, so the page can say why the phone said no.
namespace Qivo::DeviceCommands {

// Over the diagnostics relay, without waiting for the phone to go away.
CommandResult restartOrShutDown(bool shutDown, const QString &udid);
// The name is sent as it stands; callers decide what may be sent.
CommandResult renameDevice(const QString &udid, const QString &name);
// Writes the flag itself (false is a false value, not a removed key).
CommandResult setWifiSync(const QString &udid, bool enabled);

} // namespace Qivo::DeviceCommands
