// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcSession.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"

#include <cstdlib>

namespace Qivo {

// Builds a session step by step, storing each handle in the session as soon as it exists, so an
// early return frees whatever was opened so far. A media source gets its AFC client straight from
// a started service. Any other source goes through house_arrest, which is asked to vend the app's
// Documents and whose connection then carries AFC. Both paths fill m_files last, and files() and
// client() dereference it unchecked, so only a finished session is returned.
DeviceResult<std::unique_ptr<AfcSession>> AfcSession::open(const QString &udid, const TransferSource &source)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    std::unique_ptr<AfcSession> session(new AfcSession);
    session->m_device.emplace(std::move(*device));
    // Refers to the device inside the session, since the local one has been moved from.
    const DeviceHandle &handle = *session->m_device;

    auto lockdown = LockdownSession::start(handle, Phone::Label::files);
    if (!lockdown)
        return lockdown.error();
    session->m_lockdown.emplace(std::move(*lockdown));

    if (source.isMedia()) {
        auto afc = startService<afc_client_t>(handle, *session->m_lockdown, Phone::Service::afc);
        if (!afc)
            return afc.error();
        session->m_afcService.emplace(std::move(*afc));
        session->m_files.emplace(session->m_afcService->get());
        return session;
    }

    auto started = startService<house_arrest_client_t>(handle, *session->m_lockdown, Phone::Service::houseArrest);
    if (!started)
        return started.error();
    session->m_houseArrest.emplace(std::move(*started));
    house_arrest_client_t houseArrest = session->m_houseArrest->get();
    const QByteArray bundleId = source.bundleIdentifier->toUtf8();
    auto code = house_arrest_send_command(houseArrest, Phone::HouseArrest::vendDocuments, bundleId.constData());
    if (code != HOUSE_ARREST_E_SUCCESS)
        return deviceError(code, QStringLiteral("house_arrest_send_command"));
    plist_t reply = nullptr;
    code = house_arrest_get_result(houseArrest, &reply);
    // Owned before the code is checked, so every return below frees the reply; `reply` stays
    // usable as a borrowed pointer.
    session->m_vendReply.reset(reply);
    if (code != HOUSE_ARREST_E_SUCCESS)
        return deviceError(code, QStringLiteral("house_arrest_get_result"));
    if (!reply || plist_get_node_type(reply) != PLIST_DICT)
        return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("house_arrest_get_result"));
    // A refused vend still arrives as a successful call, with the refusal inside the dictionary.
    if (plist_t error = plist_dict_get_item(reply, Phone::HouseArrest::errorKey)) {
        const QString detail = plistText(error).value_or(QString());
        return deviceError(DeviceError::Kind::NotFound, QStringLiteral("VendDocuments"), detail);
    }
    afc_client_t afc = nullptr;
    const auto afcCode = afc_client_new_from_house_arrest_client(houseArrest, &afc);
    session->m_vendedAfc.reset(afc);
    // Success with a null client is reported as AFC_E_NOT_ENOUGH_DATA, so the error never carries
    // a success code.
    if (afcCode != AFC_E_SUCCESS || !afc)
        return deviceError(afcCode == AFC_E_SUCCESS ? AFC_E_NOT_ENOUGH_DATA : afcCode,
            QStringLiteral("afc_client_new_from_house_arrest_client"));
    session->m_files.emplace(afc);
    return session;
}

} // namespace Qivo
