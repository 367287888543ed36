// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduitItems.h"

#include <libimobiledevice/house_arrest.h>

#include <memory>
#include <optional>

namespace Qivo {

// An open AFC session on one source of one phone, with every handle it took
// to get there. Members are declared in the order they are opened and freed
// in reverse: for the media area the AFC client, its service descriptor, the
// lockdown client and the device; for an app's Documents the AFC client, the
// house_arrest reply, the house_arrest client, the lockdown client and the
// device.
class AfcSession
{
public:
    // Errors: those of DeviceHandle::open, LockdownSession::start (label
    // "qivo-afc": Locked, TrustDenied, NotTrusted) and startService
    // (ServiceUnavailable when the phone refuses the service); for an app,
    // the house_arrest codes, and NotFound when the phone answers the vend
    // request with an "Error" (the detail carries its text). Nothing is
    // logged here: the caller that gives up on the session warns.
    static DeviceResult<std::unique_ptr<AfcSession>> open(const QString &udid, const TransferSource &source);

    AfcClientFileSystem &files() { return *m_files; }
    afc_client_t client() const { return m_files->client(); }

private:
    AfcSession() = default;

    std::optional<DeviceHandle> m_device;
    std::optional<LockdownSession> m_lockdown;
    // Media area.
    std::optional<ServiceClient<afc_client_t>> m_afcService;
    // App Documents.
    std::optional<ServiceClient<house_arrest_client_t>> m_houseArrest;
    OwnedHandle<plist_t, plist_free> m_vendReply;
    OwnedHandle<afc_client_t, afc_client_free> m_vendedAfc;

    std::optional<AfcClientFileSystem> m_files;
};

} // namespace Qivo
