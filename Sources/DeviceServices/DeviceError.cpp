// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DeviceError.h"

#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Text/SafeFileName.h"

#include <cstring>

namespace Qivo {

namespace {

using Kind = DeviceError::Kind;

// A reply the gate refused reaches us as the library's property-list error:
// the gate's verdict, taken now on the thread that received it, is its cause.
PlistFault replyFault(Kind kind)
{
    // Only an InvalidReply asks for the verdict. With any other kind, such as a timeout, a verdict
    // still held from an earlier reply would be reported as the cause of an unrelated failure.
    return kind == Kind::InvalidReply ? gateFault() : PlistFault::None;
}

// Last step of every overload below that maps a library code. It must run on the thread that
// received the reply, before that thread reads another one, because the gate's verdict is kept per
// thread. The library name is both shown text and the key for the property-list test, so renaming
// "device" or "AFC" at a caller changes which errors carry a fault.
DeviceError make(Kind kind, const QString &operation, int code, const char *library)
{
    // The device layer and AFC read no property lists: the gate's verdict on
    // this thread is an earlier reply's, not theirs.
    const bool readsPlists = std::strcmp(library, "device") != 0 && std::strcmp(library, "AFC") != 0;
    // The name fills %1 and the number then fills %2, so code 12 from "AFC" gives the detail "AFC
    // 12". The raw number is also kept in the code field, which lets callers tell apart codes that
    // share a kind.
    return DeviceError { kind, FileNames::shortForm(operation), code,
        QStringLiteral("%1 %2").arg(QLatin1String(library)).arg(code),
        readsPlists ? replyFault(kind) : PlistFault::None };
}

} // namespace

// The words are fixed English for log lines. The switch has no default, so a compiler that checks
// enum switches can point out a newly added kind that has no words here.
QString describe(DeviceError::Kind kind)
{
    switch (kind) {
    case Kind::NoDevice:
        return QStringLiteral("no device");
    case Kind::Timeout:
        return QStringLiteral("timeout");
    case Kind::Locked:
        return QStringLiteral("phone locked with its passcode");
    case Kind::TrustDenied:
        return QStringLiteral("trust denied on the phone");
    case Kind::NotTrusted:
        return QStringLiteral("computer not trusted");
    case Kind::ConnectionLost:
        return QStringLiteral("connection lost");
    case Kind::ServiceUnavailable:
        return QStringLiteral("service unavailable");
    case Kind::NotFound:
        return QStringLiteral("not found");
    case Kind::AlreadyExists:
        return QStringLiteral("already exists");
    case Kind::NoSpace:
        return QStringLiteral("no space left");
    case Kind::PermissionDenied:
        return QStringLiteral("permission denied");
    case Kind::InvalidReply:
        return QStringLiteral("invalid reply");
    case Kind::InvalidArgument:
        return QStringLiteral("invalid argument");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::Failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value that is none of the enumerators, for instance one cast from an
    // integer; without it the function would end with no return value.
    return QStringLiteral("failed");
}

// Builds the line from left to right: operation, kind, detail in brackets, then the gate's fault;
// empty parts leave no punctuation behind. An error with kind NotFound, operation "open" and
// detail "x" reads "open: not found (x)". The code field is not printed by itself; it shows only
// where the detail contains it, as make() arranges.
QString describe(const DeviceError &error)
{
    // A path or a phone's words may be of any length: each is carried cut.
    QString text = error.operation.isEmpty()
        ? describe(error.kind)
        : FileNames::shortForm(error.operation) + QStringLiteral(": ") + describe(error.kind);
    // Cut again here although the functions in this file already shorten it: the fields are
    // public, so an error filled in elsewhere may hold text of any length.
    if (!error.detail.isEmpty())
        text += QStringLiteral(" (") + FileNames::shortForm(error.detail) + QLatin1Char(')');
    if (error.fault != PlistFault::None)
        text += QStringLiteral(": ") + describe(error.fault);
    return text;
}

// For failures without a library number: code is 0, and the initializer stops before fault, which
// therefore keeps its default of None even when kind is InvalidReply.
DeviceError deviceError(DeviceError::Kind kind, const QString &operation, const QString &detail)
{
    // Our own finding about a reply the gate let through (or about no reply
    // at all): the gate's verdict on this thread is not its cause.
    return DeviceError { kind, FileNames::shortForm(operation), 0, FileNames::shortForm(detail) };
}

// Like the other mappings, this does not test whether the call failed: a success code also comes
// out as an error of kind Failed. Callers must check the code first, and pick a fitting one when
// the library reports success but hands back nothing.
DeviceError deviceError(idevice_error_t code, const QString &operation)
{
    // Stays in force when the number matches no case, as with a code added by a newer library. The
    // error is then Failed, and its detail still shows the unknown number.
    Kind kind = Kind::Failed;
    switch (code) {
    case IDEVICE_E_SUCCESS:
    case IDEVICE_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case IDEVICE_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case IDEVICE_E_NO_DEVICE:
        kind = Kind::NoDevice;
        break;
    case IDEVICE_E_NOT_ENOUGH_DATA:
    case IDEVICE_E_SSL_ERROR:
        kind = Kind::ConnectionLost;
        break;
    case IDEVICE_E_TIMEOUT:
        kind = Kind::Timeout;
        break;
    }
    return make(kind, operation, code, "device");
}

// The only mapping here that yields Locked, TrustDenied and NotTrusted, the kinds that tell a user
// what to do on the phone. Moving a code between these groups changes the sentence shown, since
// that is chosen by kind alone.
DeviceError deviceError(lockdownd_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case LOCKDOWN_E_SUCCESS:
    case LOCKDOWN_E_UNKNOWN_ERROR:
    case LOCKDOWN_E_INVALID_CONF:
    case LOCKDOWN_E_NO_RUNNING_SESSION:
    case LOCKDOWN_E_SESSION_ACTIVE:
    case LOCKDOWN_E_SESSION_INACTIVE:
    case LOCKDOWN_E_MISSING_SESSION_ID:
    case LOCKDOWN_E_INVALID_SESSION_ID:
    case LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED:
    case LOCKDOWN_E_INVALID_ACTIVATION_RECORD:
    case LOCKDOWN_E_MISSING_ACTIVATION_RECORD:
        kind = Kind::Failed;
        break;
    case LOCKDOWN_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    // A missing key or value counts as an unreadable reply, not as NotFound. Being InvalidReply,
    // these codes also make make() ask for the gate's verdict.
    case LOCKDOWN_E_PLIST_ERROR:
    case LOCKDOWN_E_DICT_ERROR:
    case LOCKDOWN_E_INVALID_RESPONSE:
    case LOCKDOWN_E_MISSING_KEY:
    case LOCKDOWN_E_MISSING_VALUE:
        kind = Kind::InvalidReply;
        break;
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
        kind = Kind::Timeout;
        break;
    case LOCKDOWN_E_SSL_ERROR:
    case LOCKDOWN_E_MUX_ERROR:
        kind = Kind::ConnectionLost;
        break;
    // Refusals by the phone's own rules. An escrow lock belongs here and not under Locked, which
    // is kept for the passcode case below.
    case LOCKDOWN_E_GET_PROHIBITED:
    case LOCKDOWN_E_SET_PROHIBITED:
    case LOCKDOWN_E_REMOVE_PROHIBITED:
    case LOCKDOWN_E_IMMUTABLE_VALUE:
    case LOCKDOWN_E_ESCROW_LOCKED:
    case LOCKDOWN_E_FMIP_PROTECTED:
    case LOCKDOWN_E_MC_PROTECTED:
    case LOCKDOWN_E_MC_CHALLENGE_REQUIRED:
        kind = Kind::PermissionDenied;
        break;
    case LOCKDOWN_E_PASSWORD_PROTECTED:
        kind = Kind::Locked;
        break;
    // Only the user's explicit refusal gives TrustDenied. A trust dialog still waiting for an
    // answer falls in the next group, NotTrusted, so the two can be told apart.
    case LOCKDOWN_E_USER_DENIED_PAIRING:
        kind = Kind::TrustDenied;
        break;
    case LOCKDOWN_E_PAIRING_FAILED:
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_PAIR_RECORD:
    case LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION:
        kind = Kind::NotTrusted;
        break;
    case LOCKDOWN_E_MISSING_SERVICE:
    case LOCKDOWN_E_INVALID_SERVICE:
    case LOCKDOWN_E_SERVICE_LIMIT:
    case LOCKDOWN_E_SERVICE_PROHIBITED:
        kind = Kind::ServiceUnavailable;
        break;
    }
    return make(kind, operation, code, "lockdown");
}

// File errors have the widest spread of kinds. A directory that is not empty and an object that is
// a directory have no kind of their own: both become Failed and differ only by the number in code
// and detail.
DeviceError deviceError(afc_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case AFC_E_SUCCESS:
    case AFC_E_UNKNOWN_ERROR:
    case AFC_E_INTERNAL_ERROR:
    case AFC_E_OP_WOULD_BLOCK:
    case AFC_E_OP_INTERRUPTED:
    case AFC_E_OP_IN_PROGRESS:
    case AFC_E_OBJECT_BUSY:
    case AFC_E_NO_MEM:
    case AFC_E_NO_RESOURCES:
    case AFC_E_READ_ERROR:
    case AFC_E_WRITE_ERROR:
    case AFC_E_IO_ERROR:
    case AFC_E_DIR_NOT_EMPTY:
    case AFC_E_OBJECT_IS_DIR:
    case AFC_E_OP_NOT_SUPPORTED:
    case AFC_E_FORCE_SIGNED_TYPE:
        kind = Kind::Failed;
        break;
    // Malformed or unexpected packets, not property lists: the kind is InvalidReply, yet fault
    // stays None because make() skips the gate for "AFC".
    case AFC_E_OP_HEADER_INVALID:
    case AFC_E_UNKNOWN_PACKET_TYPE:
    case AFC_E_TOO_MUCH_DATA:
    case AFC_E_END_OF_DATA:
        kind = Kind::InvalidReply;
        break;
    case AFC_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case AFC_E_OBJECT_NOT_FOUND:
        kind = Kind::NotFound;
        break;
    case AFC_E_PERM_DENIED:
        kind = Kind::PermissionDenied;
        break;
    case AFC_E_SERVICE_NOT_CONNECTED:
    case AFC_E_MUX_ERROR:
    // Too little data means the link broke off, unlike the end-of-data and too-much-data codes
    // above, which count as a bad reply.
    case AFC_E_NOT_ENOUGH_DATA:
        kind = Kind::ConnectionLost;
        break;
    case AFC_E_OP_TIMEOUT:
        kind = Kind::Timeout;
        break;
    case AFC_E_OBJECT_EXISTS:
        kind = Kind::AlreadyExists;
        break;
    case AFC_E_NO_SPACE_LEFT:
        kind = Kind::NoSpace;
        break;
    }
    return make(kind, operation, code, "AFC");
}

DeviceError deviceError(house_arrest_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case HOUSE_ARREST_E_SUCCESS:
    case HOUSE_ARREST_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case HOUSE_ARREST_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case HOUSE_ARREST_E_PLIST_ERROR:
        kind = Kind::InvalidReply;
        break;
    case HOUSE_ARREST_E_CONN_FAILED:
        kind = Kind::ConnectionLost;
        break;
    // A refused mode is reported as the service being unavailable, not as InvalidArgument.
    case HOUSE_ARREST_E_INVALID_MODE:
        kind = Kind::ServiceUnavailable;
        break;
    }
    return make(kind, operation, code, "house_arrest");
}

// No code here maps to InvalidReply, so errors from this overload never carry a fault, although
// make() does not exempt "service" by name.
DeviceError deviceError(service_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case SERVICE_E_SUCCESS:
    case SERVICE_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case SERVICE_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case SERVICE_E_MUX_ERROR:
    case SERVICE_E_SSL_ERROR:
    case SERVICE_E_NOT_ENOUGH_DATA:
        kind = Kind::ConnectionLost;
        break;
    case SERVICE_E_START_SERVICE_ERROR:
        kind = Kind::ServiceUnavailable;
        break;
    case SERVICE_E_TIMEOUT:
        kind = Kind::Timeout;
        break;
    }
    return make(kind, operation, code, "service");
}

DeviceError deviceError(property_list_service_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case PROPERTY_LIST_SERVICE_E_SUCCESS:
    case PROPERTY_LIST_SERVICE_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case PROPERTY_LIST_SERVICE_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    // The library's general property-list failure; the fault taken in make() adds the reason when
    // the gate refused the reply.
    case PROPERTY_LIST_SERVICE_E_PLIST_ERROR:
        kind = Kind::InvalidReply;
        break;
    case PROPERTY_LIST_SERVICE_E_MUX_ERROR:
    case PROPERTY_LIST_SERVICE_E_SSL_ERROR:
    case PROPERTY_LIST_SERVICE_E_NOT_ENOUGH_DATA:
        kind = Kind::ConnectionLost;
        break;
    case PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT:
        kind = Kind::Timeout;
        break;
    }
    return make(kind, operation, code, "property list service");
}

DeviceError deviceError(sbservices_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case SBSERVICES_E_SUCCESS:
    case SBSERVICES_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case SBSERVICES_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case SBSERVICES_E_PLIST_ERROR:
        kind = Kind::InvalidReply;
        break;
    // A failed connection is the only link error told apart here; this mapping has no timeout
    // case.
    case SBSERVICES_E_CONN_FAILED:
        kind = Kind::ConnectionLost;
        break;
    }
    return make(kind, operation, code, "springboard");
}

DeviceError deviceError(screenshotr_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case SCREENSHOTR_E_SUCCESS:
    case SCREENSHOTR_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case SCREENSHOTR_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case SCREENSHOTR_E_PLIST_ERROR:
    // A version mismatch is grouped with unreadable replies: the phone did answer, but not in a
    // form that can be used.
    case SCREENSHOTR_E_BAD_VERSION:
        kind = Kind::InvalidReply;
        break;
    case SCREENSHOTR_E_MUX_ERROR:
    case SCREENSHOTR_E_SSL_ERROR:
        kind = Kind::ConnectionLost;
        break;
    case SCREENSHOTR_E_RECEIVE_TIMEOUT:
        kind = Kind::Timeout;
        break;
    }
    return make(kind, operation, code, "screenshot");
}

DeviceError deviceError(diagnostics_relay_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case DIAGNOSTICS_RELAY_E_SUCCESS:
    case DIAGNOSTICS_RELAY_E_UNKNOWN_ERROR:
        kind = Kind::Failed;
        break;
    case DIAGNOSTICS_RELAY_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case DIAGNOSTICS_RELAY_E_PLIST_ERROR:
        kind = Kind::InvalidReply;
        break;
    case DIAGNOSTICS_RELAY_E_MUX_ERROR:
        kind = Kind::ConnectionLost;
        break;
    // The relay was reached but does not know the request, so this is ServiceUnavailable and not a
    // fault in the arguments.
    case DIAGNOSTICS_RELAY_E_UNKNOWN_REQUEST:
        kind = Kind::ServiceUnavailable;
        break;
    }
    return make(kind, operation, code, "diagnostics");
}

DeviceError deviceError(companion_proxy_error_t code, const QString &operation)
{
    Kind kind = Kind::Failed;
    switch (code) {
    case COMPANION_PROXY_E_SUCCESS:
    case COMPANION_PROXY_E_UNKNOWN_ERROR:
    case COMPANION_PROXY_E_OP_IN_PROGRESS:
        kind = Kind::Failed;
        break;
    case COMPANION_PROXY_E_INVALID_ARG:
        kind = Kind::InvalidArgument;
        break;
    case COMPANION_PROXY_E_PLIST_ERROR:
    case COMPANION_PROXY_E_UNSUPPORTED_KEY:
        kind = Kind::InvalidReply;
        break;
    case COMPANION_PROXY_E_MUX_ERROR:
    case COMPANION_PROXY_E_SSL_ERROR:
    case COMPANION_PROXY_E_NOT_ENOUGH_DATA:
        kind = Kind::ConnectionLost;
        break;
    // Both timeout codes give one kind; only the number in code and detail still says which of
    // them it was.
    case COMPANION_PROXY_E_TIMEOUT:
    case COMPANION_PROXY_E_TIMEOUT_REPLY:
        kind = Kind::Timeout;
        break;
    // NotFound and not NoDevice, because NoDevice means that the phone itself is not attached,
    // while here the phone has answered that it has no companion.
    case COMPANION_PROXY_E_NO_DEVICES:
        kind = Kind::NotFound;
        break;
    }
    return make(kind, operation, code, "companion");
}

} // namespace Qivo
