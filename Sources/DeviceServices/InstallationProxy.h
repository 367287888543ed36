#pragma once

#include "DeviceServices/DeviceSession.h"

#include <libimobiledevice/installation_proxy.h>

// The installation service's client in the shape of every other service
// client: started through a lockdown session with startService<T>().
namespace Qivo {

inline constexpr char instproxyClientNew[] = "instproxy_client_new";

template <>
struct ServiceClientTraits<instproxy_client_t> : ClientTraits<instproxy_client_t, instproxy_client_new,
                                                     instproxy_client_free, INSTPROXY_E_SUCCESS, instproxyClientNew>
{
};

} // namespace Qivo
