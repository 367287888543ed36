// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "DeviceServices/ServiceSockets.h"

#include <QString>
#include <QVariant>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/companion_proxy.h>
#include <libimobiledevice/diagnostics_relay.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <libimobiledevice/sbservices.h>
#include <libimobiledevice/screenshotr.h>
#include <libimobiledevice/service.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// RAII over the libimobiledevice handles. Each owner frees its one handle;
// a session is a stack of owners declared in the order they were opened, so
// C++ frees them in reverse on every path. None of these types is copyable;
// all are movable and blocking: use them on worker threads only.
namespace Qivo {

template <typename Handle, auto Free> struct HandleDeleter
{
    void operator()(Handle handle) const
    {
        if (handle)
            Free(handle);
    }
};

template <typename Handle, auto Free>
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<Handle>, HandleDeleter<Handle, Free>>;

// One phone, found by UDID on the cable or the network. The library's handle
// is shared by every DeviceHandle of one attachment of the phone (the same
// daemon, the same device id), so that once a session taught it the phone's
// system version, the later sessions start their TLS as the first did.
class DeviceHandle
{
public:
    // Errors: NoDevice when no attached phone has this UDID; the library's
    // other device errors as mapped by deviceError(idevice_error_t).
    static DeviceResult<DeviceHandle> open(const QString &udid);

    idevice_t get() const { return m_shared->device.get(); }

    struct Shared
    {
        OwnedHandle<idevice_t, idevice_free> device;
        QByteArray udid;
        std::uint32_t deviceId = 0; // the daemon's number for this attachment
        bool hasDeviceId = false;
        QByteArray daemon; // the daemon's address, as libusbmuxd reads it
        // Set once a full handshake ran on the handle: the library then holds
        // the phone's version. Until then no session may start without it.
        std::atomic<bool> knowsVersion { false };
    };

private:
    friend class LockdownSession;
    explicit DeviceHandle(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared))
    {
    }
    std::shared_ptr<Shared> m_shared;
};

// A started service's port and TLS flag, as lockdown hands it out.
using ServiceDescriptor = OwnedHandle<lockdownd_service_descriptor_t, lockdownd_service_descriptor_free>;

// The phone's own name (lockdown `DeviceName`) as the dashboard, the switcher,
// the window title and the phone lists show it: one longer than any list
// holds is its start and "…" (FileNames::shownName), with one warning line
// giving its size. Every reader of the name keeps it through this.
QString shownDeviceName(const QString &name);

// A lockdown client after the pairing handshake. Borrows the device handle,
// which must outlive it.
class LockdownSession
{
public:
    // Errors: Locked, TrustDenied and NotTrusted for the pairing refusals;
    // Timeout, ConnectionLost and the other lockdown codes otherwise.
    static DeviceResult<LockdownSession> start(const DeviceHandle &device, const char *label);
    // A plain client without the pairing handshake: it answers the few
    // values a phone tells before it trusts the computer (its name, its
    // model), and starts no service. Errors: the lockdown codes as mapped by
    // deviceError(lockdownd_error_t), InvalidReply for a success without client.
    static DeviceResult<LockdownSession> startUnpaired(const DeviceHandle &device, const char *label);

    // How long a session's start may wait once its connection is open (the
    // StartSession exchange and the TLS handshake): a phone that stops
    // answering mid-handshake without closing fails the start as Timeout.
    static std::chrono::milliseconds sessionStartBound();
    // For tests; returns the bound it replaces.
    static std::chrono::milliseconds setSessionStartBound(std::chrono::milliseconds bound);

    lockdownd_client_t get() const { return m_client.get(); }

    // Errors: ServiceUnavailable when the phone refuses or lacks the service
    // (lockdown's InvalidService, MissingService, ServiceProhibited,
    // ServiceLimit); the other lockdown codes otherwise (an unpaired session
    // gets the lockdown's own refusal).
    DeviceResult<ServiceDescriptor> startService(const char *service);

    // The value converted through the property-list bridge. A null domain
    // reads the global domain. Errors: the lockdown codes; InvalidReply when
    // no value came back or it could not be converted.
    DeviceResult<QVariant> value(const char *domain, const char *key);

private:
    explicit LockdownSession(lockdownd_client_t client)
        : m_client(client)
    {
    }
    OwnedHandle<lockdownd_client_t, lockdownd_client_free> m_client;
};

// What startService<T>() needs to know of one service client type: how to
// make it on a started service, how to free it, and its success code.
template <typename T, auto Create, auto Destroy, auto Success, const char *Name> struct ClientTraits
{
    static constexpr const char *name = Name;
    static auto create(idevice_t device, lockdownd_service_descriptor_t service, T *client)
    {
        return Create(device, service, client);
    }
    static void destroy(T client) { Destroy(client); }
    static constexpr auto success = Success;
};

inline constexpr char afcClientNew[] = "afc_client_new";
inline constexpr char sbservicesClientNew[] = "sbservices_client_new";
inline constexpr char serviceClientNew[] = "service_client_new";
inline constexpr char propertyListClientNew[] = "property_list_service_client_new";
inline constexpr char screenshotrClientNew[] = "screenshotr_client_new";
inline constexpr char houseArrestClientNew[] = "house_arrest_client_new";
inline constexpr char diagnosticsRelayClientNew[] = "diagnostics_relay_client_new";
inline constexpr char companionProxyClientNew[] = "companion_proxy_client_new";

// The relay is told goodbye before it is freed; the phone may already have
// gone (after a restart request), so the goodbye's own result tells nothing.
inline void closeDiagnosticsRelay(diagnostics_relay_client_t client)
{
    diagnostics_relay_goodbye(client);
    diagnostics_relay_client_free(client);
}

template <typename T> struct ServiceClientTraits;
template <>
struct ServiceClientTraits<afc_client_t>
    : ClientTraits<afc_client_t, afc_client_new, afc_client_free, AFC_E_SUCCESS, afcClientNew>
{
};
template <>
struct ServiceClientTraits<sbservices_client_t> : ClientTraits<sbservices_client_t, sbservices_client_new,
                                                      sbservices_client_free, SBSERVICES_E_SUCCESS, sbservicesClientNew>
{
};
template <>
struct ServiceClientTraits<service_client_t>
    : ClientTraits<service_client_t, service_client_new, service_client_free, SERVICE_E_SUCCESS, serviceClientNew>
{
};
template <>
struct ServiceClientTraits<property_list_service_client_t>
    : ClientTraits<property_list_service_client_t, property_list_service_client_new, property_list_service_client_free,
          PROPERTY_LIST_SERVICE_E_SUCCESS, propertyListClientNew>
{
};
template <>
struct ServiceClientTraits<screenshotr_client_t>
    : ClientTraits<screenshotr_client_t, screenshotr_client_new, screenshotr_client_free, SCREENSHOTR_E_SUCCESS,
          screenshotrClientNew>
{
};

template <>
struct ServiceClientTraits<house_arrest_client_t>
    : ClientTraits<house_arrest_client_t, house_arrest_client_new, house_arrest_client_free, HOUSE_ARREST_E_SUCCESS,
          houseArrestClientNew>
{
};
template <>
struct ServiceClientTraits<diagnostics_relay_client_t>
    : ClientTraits<diagnostics_relay_client_t, diagnostics_relay_client_new, closeDiagnosticsRelay,
          DIAGNOSTICS_RELAY_E_SUCCESS, diagnosticsRelayClientNew>
{
};
template <>
struct ServiceClientTraits<companion_proxy_client_t>
    : ClientTraits<companion_proxy_client_t, companion_proxy_client_new, companion_proxy_client_free,
          COMPANION_PROXY_E_SUCCESS, companionProxyClientNew>
{
};

// A started service: its descriptor and the client on it, freed client
// first. Borrows the device handle.
template <typename T> class ServiceClient
{
public:
    ServiceClient(ServiceDescriptor descriptor, T client)
        : m_descriptor(std::move(descriptor))
        , m_client(client)
    {
    }

    T get() const { return m_client.get(); }
    lockdownd_service_descriptor_t descriptor() const { return m_descriptor.get(); }

private:
    ServiceDescriptor m_descriptor;
    OwnedHandle<T, ServiceClientTraits<T>::destroy> m_client;
};

// Runs `create`, a service client's creation on `service`. A network
// phone's new connection is made blocking for good (ServiceSockets.h). When
// the service starts TLS, which the library's creation does inside, the
// connection is blocking during the handshake only and the handshake is
// bounded as a session's start is (LockdownSession::sessionStartBound);
// whether the bound ran out, the connection then shut.
bool createServiceClientWatched(lockdownd_service_descriptor_t service, const std::function<void()> &create);

// Opens a client of type T on a service LockdownSession::startService
// started; a network phone's socket is made blocking (ServiceSockets.h), as
// every client of a service starts here. The lockdown session is not used:
// another service may be started on it meanwhile. Errors: the client
// library's own codes (InvalidReply when it gave success without a client).
template <typename T>
DeviceResult<ServiceClient<T>> openServiceClient(const DeviceHandle &device, ServiceDescriptor descriptor)
{
    using Traits = ServiceClientTraits<T>;
    T client = nullptr;
    auto code = Traits::success;
    const bool expired = createServiceClientWatched(
        descriptor.get(), [&] { code = Traits::create(device.get(), descriptor.get(), &client); });
    if (expired) {
        if (client)
            Traits::destroy(client);
        return deviceError(DeviceError::Kind::Timeout, QLatin1String(Traits::name));
    }
    if (code != Traits::success) {
        if (client)
            Traits::destroy(client);
        return deviceError(code, QLatin1String(Traits::name));
    }
    if (!client)
        return deviceError(DeviceError::Kind::InvalidReply, QLatin1String(Traits::name));
    return ServiceClient<T>(std::move(descriptor), client);
}

// Starts `service` through the lockdown session and opens a client of type T
// on it (openServiceClient). Errors: those of LockdownSession::startService,
// then those of openServiceClient.
template <typename T>
DeviceResult<ServiceClient<T>> startService(const DeviceHandle &device, LockdownSession &lockdown, const char *service)
{
    auto descriptor = lockdown.startService(service);
    if (!descriptor)
        return descriptor.error();
    return openServiceClient<T>(device, std::move(*descriptor));
}

// A device handle and a started service client on it, freed client first:
// one phone service opened for a few requests. The lockdown session that
// started the service is not needed once it runs.
template <typename T> struct PhoneService
{
    DeviceHandle device;
    ServiceClient<T> client;
};

// Opens the phone, a lockdown session under `label` and `service` on it.
// Errors: those of DeviceHandle::open, LockdownSession::start and startService.
template <typename T>
DeviceResult<PhoneService<T>> openPhoneService(const QString &udid, const char *label, const char *service)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    auto lockdown = LockdownSession::start(*device, label);
    if (!lockdown)
        return lockdown.error();
    auto client = startService<T>(*device, *lockdown, service);
    if (!client)
        return client.error();
    return PhoneService<T> { std::move(*device), std::move(*client) };
}

} // namespace Qivo
