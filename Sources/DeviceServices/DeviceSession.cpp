#include "DeviceServices/DeviceSession.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Process/BrokenPipes.h"

namespace Qivo {

DeviceResult<DeviceHandle> DeviceHandle::open(const QString &udid)
{
    ignoreBrokenPipes();
    if (udid.isEmpty())
        return deviceError(DeviceError::Kind::InvalidArgument, QStringLiteral("idevice_new_with_options"));
    idevice_t device = nullptr;
    const QByteArray id = udid.toUtf8();
    const auto code
        = idevice_new_with_options(&device, id.constData(), static_cast<idevice_options>(Phone::lookupOptions));
    if (code != IDEVICE_E_SUCCESS || !device) {
        if (device)
            idevice_free(device);
        return deviceError(
            code == IDEVICE_E_SUCCESS ? IDEVICE_E_NO_DEVICE : code, QStringLiteral("idevice_new_with_options"));
    }
    return DeviceHandle(device);
}

DeviceResult<LockdownSession> LockdownSession::start(const DeviceHandle &device, const char *label)
{
    lockdownd_client_t client = nullptr;
    const auto code = lockdownd_client_new_with_handshake(device.get(), &client, label);
    if (code != LOCKDOWN_E_SUCCESS || !client) {
        if (client)
            lockdownd_client_free(client);
        if (code == LOCKDOWN_E_SUCCESS)
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_client_new_with_handshake"));
        return deviceError(code, QStringLiteral("lockdownd_client_new_with_handshake"));
    }
    return LockdownSession(client);
}

DeviceResult<LockdownSession> LockdownSession::startUnpaired(const DeviceHandle &device, const char *label)
{
    lockdownd_client_t client = nullptr;
    const auto code = lockdownd_client_new(device.get(), &client, label);
    if (code != LOCKDOWN_E_SUCCESS || !client) {
        if (client)
            lockdownd_client_free(client);
        if (code == LOCKDOWN_E_SUCCESS)
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_client_new"));
        return deviceError(code, QStringLiteral("lockdownd_client_new"));
    }
    return LockdownSession(client);
}

DeviceResult<ServiceDescriptor> LockdownSession::startService(const char *service)
{
    lockdownd_service_descriptor_t descriptor = nullptr;
    const auto code = lockdownd_start_service(m_client.get(), service, &descriptor);
    ServiceDescriptor owned(descriptor);
    const QString operation = QStringLiteral("lockdownd_start_service ") + QLatin1String(service);
    if (code != LOCKDOWN_E_SUCCESS)
        return deviceError(code, operation);
    if (!owned)
        return deviceError(DeviceError::Kind::ServiceUnavailable, operation);
    return owned;
}

DeviceResult<QVariant> LockdownSession::value(const char *domain, const char *key)
{
    plist_t node = nullptr;
    const auto code = lockdownd_get_value(m_client.get(), domain, key, &node);
    OwnedHandle<plist_t, plist_free> owned(node);
    const QString operation = QStringLiteral("lockdownd_get_value ") + QLatin1String(key);
    if (code != LOCKDOWN_E_SUCCESS)
        return deviceError(code, operation);
    if (!owned)
        return deviceError(DeviceError::Kind::InvalidReply, operation);
    auto converted = plistToFoundation(owned.get());
    if (!converted)
        return deviceError(DeviceError::Kind::InvalidReply, operation);
    return *converted;
}

} // namespace Qivo
