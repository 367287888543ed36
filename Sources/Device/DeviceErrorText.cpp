// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceErrorText.h"

#include "Platform/Text/Localized.h"

namespace Qivo {

// Every kind that tells a user something returns its own sentence from inside the switch. The two
// that don't, InvalidArgument and Failed, leave it and share the general sentence at the end, as
// would a value outside the listed cases.
QString userText(DeviceError::Kind kind)
{
    using Kind = DeviceError::Kind;
    switch (kind) {
    case Kind::NoDevice:
        return localized(u"device.error.noDevice");
    case Kind::Timeout:
        return localized(u"device.error.timeout");
    case Kind::Locked:
        return localized(u"device.error.locked");
    case Kind::TrustDenied:
        return localized(u"device.error.trustDenied");
    case Kind::NotTrusted:
        return localized(u"device.error.notTrusted");
    case Kind::ConnectionLost:
        return localized(u"device.error.connectionLost");
    case Kind::ServiceUnavailable:
        return localized(u"device.error.serviceUnavailable");
    case Kind::NotFound:
        return localized(u"device.error.notFound");
    case Kind::AlreadyExists:
        return localized(u"device.error.alreadyExists");
    case Kind::NoSpace:
        return localized(u"device.error.noSpace");
    case Kind::PermissionDenied:
        return localized(u"device.error.permissionDenied");
    case Kind::InvalidReply:
        return localized(u"device.error.invalidReply");
    case Kind::Cancelled:
        return localized(u"device.error.cancelled");
    case Kind::InvalidArgument:
    case Kind::Failed:
        break;
    }
    return localized(u"device.error.failed");
}

namespace {

// Names the same two kinds that userText() answers with the general failure sentence. The two
// places must change together, or a page would add "it failed" as the cause of its own failure
// text.
bool tellsNoMore(DeviceError::Kind kind)
{
    return kind == DeviceError::Kind::Failed || kind == DeviceError::Kind::InvalidArgument;
}

} // namespace

QString userText(const DeviceError &error)
{
    // The fault is looked at only for InvalidReply; with another kind it is ignored.
    if (error.kind != DeviceError::Kind::InvalidReply)
        return userText(error.kind);
    switch (error.fault) {
    case PlistFault::TooDeep:
        return localized(u"device.error.invalidReply.tooDeep");
    case PlistFault::TooLarge:
        return localized(u"device.error.invalidReply.tooLarge");
    case PlistFault::NotUtf8:
        return localized(u"device.error.invalidReply.notUtf8");
    case PlistFault::HoldsNul:
        return localized(u"device.error.invalidReply.holdsNul");
    // Neither value adds a detail worth telling, so both end in the plain InvalidReply sentence
    // below.
    case PlistFault::None:
    case PlistFault::Malformed:
        break;
    }
    return userText(error.kind);
}

QString failureText(const QString &pageText, const DeviceError &error)
{
    // With Failed the page's sentence stands alone; with Timeout it is joined to the timeout
    // sentence through a localized pattern, so a translation decides order and punctuation.
    if (tellsNoMore(error.kind))
        return pageText;
    return localized(u"device.error.withCause", pageText, userText(error));
}

QString causeText(const QString &advice, const DeviceError &error)
{
    // Exactly one of the two texts is returned, never both.
    return tellsNoMore(error.kind) ? advice : userText(error);
}

} // namespace Qivo
