// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceCommands.h"

#include "Device/DeviceLog.h"
#include "Device/DiagnosticsRelay.h"
#include "DeviceServices/PhoneProtocol.h"

namespace Qivo::DeviceCommands {

namespace {

// Sends single commands to a phone, with a fresh connection for each call. The steps build on each
// other: the device handle comes first, then the lockdown session on it, then the diagnostics
// relay where one is needed. A failure at a step goes through refused, which logs it and passes
// the same error on as the result, while success is an empty monostate.
CommandResult refused(const char *command, const DeviceError &error)
{
    qCWarning(lcDevice).noquote() << command << "refused:" << describe(error);
    return error;
}

// Hands the node to the library with the call, as lockdownd_set_value takes it.
CommandResult setLockdownValue(const QString &udid, const char *domain, const char *key, plist_t node)
{
    // Owns the node from the start, so the early returns below free it when no phone or session
    // can be opened.
    OwnedHandle<plist_t, plist_free> value(node);
    auto device = DeviceHandle::open(udid);
    if (!device)
        return refused("set value", device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return refused("set value", lockdown.error());
    // release() gives up ownership in the call itself, because the library now frees the node;
    // keeping it would free it twice.
    const auto code = lockdownd_set_value(lockdown->get(), domain, key, value.release());
    if (code != LOCKDOWN_E_SUCCESS)
        return refused("set value", deviceError(code, QStringLiteral("lockdownd_set_value ") + QLatin1String(key)));
    return std::monostate {};
}

} // namespace

CommandResult restartOrShutDown(bool shutDown, const QString &udid)
{
    const char *command = shutDown ? "shut down" : "restart";
    auto device = DeviceHandle::open(udid);
    if (!device)
        return refused(command, device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return refused(command, lockdown.error());
    // Needs the open lockdown session, through which the relay service is started.
    const auto relay = DiagnosticsRelay::start(*device, *lockdown);
    if (!relay)
        return refused(command, relay.error());
    const auto flags = diagnostics_relay_action_t(0);
    const auto code
        = shutDown ? diagnostics_relay_shutdown(relay->get(), flags) : diagnostics_relay_restart(relay->get(), flags);
    if (code != DIAGNOSTICS_RELAY_E_SUCCESS)
        return refused(command,
            deviceError(code, QLatin1String(shutDown ? "diagnostics_relay_shutdown" : "diagnostics_relay_restart")));
    return std::monostate {};
}

CommandResult renameDevice(const QString &udid, const QString &name)
{
    // The null domain addresses the phone's global values. The temporary UTF-8 buffer lives until
    // the call ends, and plist_new_string copies it.
    return setLockdownValue(udid, nullptr, Phone::Key::deviceName, plist_new_string(name.toUtf8().constData()));
}

CommandResult setWifiSync(const QString &udid, bool enabled)
{
    return setLockdownValue(
        udid, Phone::Domain::wirelessLockdown, Phone::Key::enableWifiConnections, plist_new_bool(enabled ? 1 : 0));
}

} // namespace Qivo::DeviceCommands
