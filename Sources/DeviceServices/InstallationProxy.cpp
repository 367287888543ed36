// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/InstallationProxy.h"

#include "DeviceServices/PropertyListBridge.h"

namespace Qivo {

// Asks the phone's installation service for its user apps and turns the answer, or the failure,
// into the program's own types. The request is a property list naming the wanted attributes; the
// reply is converted to Qt values, and its shape is checked before any app is handed out. Service
// codes become a DeviceError here, while a reply of the wrong shape is reported directly as
// InvalidReply. The property lists on both sides are freed by their owners, whichever way the call
// ends.
DeviceError deviceError(instproxy_error_t code, const QString &operation)
{
    using Kind = DeviceError::Kind;
    // The switch has no default, so a code outside the listed ones keeps this value.
    Kind kind = Kind::Failed;
    switch (code) {
    case INSTPROXY_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case INSTPROXY_E_PLIST_ERROR:
        kind = Kind::InvalidReply;
        break;
    case INSTPROXY_E_CONN_FAILED:
        kind = Kind::ConnectionLost;
        break;
    case INSTPROXY_E_RECEIVE_TIMEOUT:
        kind = Kind::Timeout;
        break;
    case INSTPROXY_E_LOOKUP_FAILED:
        kind = Kind::NotFound;
        break;
    case INSTPROXY_E_UNINSTALL_PROHIBITED:
    case INSTPROXY_E_NOT_ENTITLED:
        kind = Kind::PermissionDenied;
        break;
    // The phone's own refusals of an install or uninstall step, each kept by
    // its code in the detail.
    case INSTPROXY_E_SUCCESS:
    case INSTPROXY_E_ALREADY_ARCHIVED:
    case INSTPROXY_E_API_INTERNAL_ERROR:
    case INSTPROXY_E_APPLICATION_ALREADY_INSTALLED:
    case INSTPROXY_E_APPLICATION_MOVE_FAILED:
    case INSTPROXY_E_APPLICATION_SANDBOX_FAILED:
    case INSTPROXY_E_APPLICATION_SINF_CAPTURE_FAILED:
    case INSTPROXY_E_APPLICATION_VERIFICATION_FAILED:
    case INSTPROXY_E_ARCHIVE_DESTRUCTION_FAILED:
    case INSTPROXY_E_BREADCRUMB_FAILED:
    case INSTPROXY_E_BREADCRUMB_UNLOCK_FAILED:
    case INSTPROXY_E_BUNDLE_VERIFICATION_FAILED:
    case INSTPROXY_E_CARRIER_BUNDLE_COPY_FAILED:
    case INSTPROXY_E_CARRIER_BUNDLE_DIRECTORY_CREATION_FAILED:
    case INSTPROXY_E_CARRIER_BUNDLE_MISSING_SUPPORTED_SIMS:
    case INSTPROXY_E_COMM_CENTER_NOTIFICATION_FAILED:
    case INSTPROXY_E_CONTAINER_CREATION_FAILED:
    case INSTPROXY_E_CONTAINER_P0WN_FAILED:
    case INSTPROXY_E_CONTAINER_REMOVAL_FAILED:
    case INSTPROXY_E_DEVICE_FAMILY_NOT_SUPPORTED:
    case INSTPROXY_E_DEVICE_OS_VERSION_TOO_LOW:
    case INSTPROXY_E_DICT_CREATION_FAILED:
    case INSTPROXY_E_EMBEDDED_PROFILE_INSTALL_FAILED:
    case INSTPROXY_E_EXECUTABLE_TWIDDLE_FAILED:
    case INSTPROXY_E_EXISTENCE_CHECK_FAILED:
    case INSTPROXY_E_GEOJSON_CAPTURE_FAILED:
    case INSTPROXY_E_INCORRECT_ARCHITECTURE:
    case INSTPROXY_E_INSTALL_MAP_UPDATE_FAILED:
    case INSTPROXY_E_INSTALL_PROHIBITED:
    case INSTPROXY_E_ITUNES_ARTWORK_CAPTURE_FAILED:
    case INSTPROXY_E_ITUNES_METADATA_CAPTURE_FAILED:
    case INSTPROXY_E_MANIFEST_CAPTURE_FAILED:
    case INSTPROXY_E_MAP_GENERATION_FAILED:
    case INSTPROXY_E_MISSING_APPLICATION_IDENTIFIER:
    case INSTPROXY_E_MISSING_ATTRIBUTE_VALUE:
    case INSTPROXY_E_MISSING_BUNDLE_EXECUTABLE:
    case INSTPROXY_E_MISSING_BUNDLE_IDENTIFIER:
    case INSTPROXY_E_MISSING_BUNDLE_PATH:
    case INSTPROXY_E_MISSING_BUNDLE_VERSION:
    case INSTPROXY_E_MISSING_COMMAND:
    case INSTPROXY_E_MISSING_CONTAINER:
    case INSTPROXY_E_MISSING_CONTAINER_PATH:
    case INSTPROXY_E_MISSING_PACKAGE_PATH:
    case INSTPROXY_E_NEWSSTAND_ARTWORK_CAPTURE_FAILED:
    case INSTPROXY_E_NOTIFICATION_FAILED:
    case INSTPROXY_E_OP_FAILED:
    case INSTPROXY_E_OP_IN_PROGRESS:
    case INSTPROXY_E_PACKAGE_EXTRACTION_FAILED:
    case INSTPROXY_E_PACKAGE_INSPECTION_FAILED:
    case INSTPROXY_E_PACKAGE_MOVE_FAILED:
    case INSTPROXY_E_PACKAGE_PATCH_FAILED:
    case INSTPROXY_E_PATH_CONVERSION_FAILED:
    case INSTPROXY_E_PLUGIN_COPY_FAILED:
    case INSTPROXY_E_RESTORE_CONTAINER_FAILED:
    case INSTPROXY_E_SEATBELT_PROFILE_REMOVAL_FAILED:
    case INSTPROXY_E_STAGE_CREATION_FAILED:
    case INSTPROXY_E_SYMLINK_FAILED:
    case INSTPROXY_E_UNKNOWN_COMMAND:
    case INSTPROXY_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    }
    // The number is kept twice, as the code and in the detail text, so codes sharing one kind can
    // still be told apart: INSTPROXY_E_INVALID_ARG, which is -1, reads "installation -1". Only an
    // invalid reply asks gateFault() for a fault; the other kinds carry None.
    return DeviceError { kind, operation, int(code), QStringLiteral("installation %1").arg(int(code)),
        kind == DeviceError::Kind::InvalidReply ? gateFault() : PlistFault::None };
}

namespace InstallationProxy {

namespace {

using PlistOwner = OwnedHandle<plist_t, plist_free>;

// Builds the request dictionary. The caller gets a single owner for the root, and freeing that
// frees the whole tree.
PlistOwner browseOptions(const QStringList &attributes)
{
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "ApplicationType", plist_new_string("User"));
    plist_t wanted = plist_new_array();
    // The UTF-8 bytes are a temporary that lives until the end of this statement, which is enough
    // because plist_new_string copies them.
    for (const QString &attribute : attributes)
        plist_array_append_item(wanted, plist_new_string(attribute.toUtf8().constData()));
    // The dictionary takes over the array here, so "wanted" must not be freed on its own.
    plist_dict_set_item(options, "ReturnAttributes", wanted);
    return PlistOwner(options);
}

} // namespace

// All or nothing: the caller gets every entry of the reply or an error, and an empty list from the
// phone is a success with no apps.
DeviceResult<QList<QVariantMap>> browseUserApps(instproxy_client_t client, const QStringList &attributes)
{
    const QString operation = QStringLiteral("instproxy_browse");
    const PlistOwner options = browseOptions(attributes);
    plist_t result = nullptr;
    const auto code = instproxy_browse(client, options.get(), &result);
    // Owned before the code is looked at, so that the early return below also frees whatever the
    // call left in "result".
    PlistOwner owned(result);
    if (code != INSTPROXY_E_SUCCESS)
        return deviceError(code, operation);
    // A success that brought no property list becomes an empty optional, and so ends in the same
    // "no list" error as a reply of another type.
    const std::optional<QVariant> converted = owned ? plistToFoundation(owned.get()) : std::nullopt;
    if (!converted || converted->typeId() != QMetaType::QVariantList)
        return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("no list"));
    QList<QVariantMap> apps;
    for (const QVariant &entry : converted->toList()) {
        // One entry of the wrong type fails the whole call, and the apps gathered so far are
        // dropped with it.
        if (entry.typeId() != QMetaType::QVariantMap)
            return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("an entry is no dictionary"));
        apps.append(entry.toMap());
    }
    return apps;
}

} // namespace InstallationProxy

} // namespace Qivo
