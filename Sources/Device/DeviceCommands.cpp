#include "Device/DeviceCommands.h"

#include "Device/DiagnosticsRelay.h"
#include "DeviceServices/PhoneProtocol.h"

namespace Qivo::DeviceCommands {

namespace {

// Hands the node to the library with the call, as lockdownd_set_value takes it.
bool setLockdownValue(const QString &udid, const char *domain, const char *key, plist_t node)
{
    OwnedHandle<plist_t, plist_free> value(node);
    auto device = DeviceHandle::open(udid);
    if (!device)
        return false;
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return false;
    return lockdownd_set_value(lockdown->get(), domain, key, value.release()) == LOCKDOWN_E_SUCCESS;
}

} // namespace

bool restartOrShutDown(bool shutDown, const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return false;
    const std::optional<DiagnosticsRelay> relay = DiagnosticsRelay::start(*device);
    if (!relay)
        return false;
    const auto flags = diagnostics_relay_action_t(0);
    const auto code
        = shutDown ? diagnostics_relay_shutdown(relay->get(), flags) : diagnostics_relay_restart(relay->get(), flags);
    return code == DIAGNOSTICS_RELAY_E_SUCCESS;
}

bool renameDevice(const QString &udid, const QString &name)
{
    return setLockdownValue(udid, nullptr, Phone::Key::deviceName, plist_new_string(name.toUtf8().constData()));
}

bool setWifiSync(const QString &udid, bool enabled)
{
    return setLockdownValue(
        udid, Phone::Domain::wirelessLockdown, Phone::Key::enableWifiConnections, plist_new_bool(enabled ? 1 : 0));
}

} // namespace Qivo::DeviceCommands
