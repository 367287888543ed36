// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceSession.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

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

namespace InstallationProxy {

// One Browse of the user apps with the attributes asked for; the library
// joins the phone's pages. Blocking. Errors: the instproxy codes (Timeout,
// ConnectionLost, …); InvalidReply when the reply is not a list of
// dictionaries (an empty list is a reply).
DeviceResult<QList<QVariantMap>> browseUserApps(instproxy_client_t client, const QStringList &attributes);

} // namespace InstallationProxy

} // namespace Qivo
