#pragma once

// RAII holders for the libimobiledevice client objects the tests open, so
// that every test frees its handles in reverse order on every path.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <QString>

#include <memory>

namespace VirtualPhoneTest {

struct DeviceFree {
    void operator()(idevice_t d) const { idevice_free(d); }
};
struct LockdownFree {
    void operator()(lockdownd_client_t c) const { lockdownd_client_free(c); }
};
using Device = std::unique_ptr<std::remove_pointer_t<idevice_t>, DeviceFree>;
using Lockdown = std::unique_ptr<std::remove_pointer_t<lockdownd_client_t>, LockdownFree>;

inline Device openDevice(const QString &udid)
{
    idevice_t device = nullptr;
    const auto options = idevice_options(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK);
    if (idevice_new_with_options(&device, udid.toUtf8().constData(), options) != IDEVICE_E_SUCCESS)
        return nullptr;
    return Device(device);
}

struct Handshake {
    lockdownd_error_t result = LOCKDOWN_E_UNKNOWN_ERROR;
    Lockdown client;
};

inline Handshake handshake(idevice_t device, const char *label = "qivo")
{
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t result = lockdownd_client_new_with_handshake(device, &client, label);
    return {result, Lockdown(client)};
}

} // namespace VirtualPhoneTest
