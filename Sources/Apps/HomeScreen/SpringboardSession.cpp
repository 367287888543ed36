/*
 * Opens a connection to the phone's springboard service and uses it to read and send the
 * home-screen layout and to fetch app icons. Starting goes from device handle to lockdown session
 * to service client, and the first step that fails ends it with that step's error. The grid size
 * and product version are read while lockdown is still open and then kept in the session. A layout
 * from the phone is checked for type, text and depth, in that order, before a caller gets it.
 */
#include "Apps/HomeScreen/SpringboardSession.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/SpringboardReader.h"

#include <cstdlib>
#include <limits>

namespace Qivo {

DeviceResult<SpringboardSession> SpringboardSession::start(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    auto client = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
    if (!client)
        return client.error();
    const auto [columns, rows] = SpringboardReader::readIconGridSize(*lockdown);
    const auto version = lockdown->value(nullptr, Phone::Key::productVersion);
    SpringboardSession session(std::move(*device), std::move(*client));
    session.m_columns = columns;
    session.m_rows = rows;
    // An unreadable version does not fail the start; the text just stays empty.
    if (version && version->typeId() == QMetaType::QString)
        session.m_productVersion = version->toString();
    return session;
}

DeviceResult<IconState> SpringboardSession::iconState()
{
    const QString operation = QStringLiteral("sbservices_get_icon_state");
    plist_t node = nullptr;
    const auto code = sbservices_get_icon_state(m_client.get(), &node, Phone::Springboard::iconStateFormat);
    // Adopted before the code is looked at, so every return below frees whatever node the call
    // handed over.
    IconState state = IconState::adopt(node);
    if (code != SBSERVICES_E_SUCCESS)
        return deviceError(code, operation);
    if (!PlistNode::isArray(state.get()))
        return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("not an array"));
    // Checked before anything walks it: libplist aborts on a key holding U+0000.
    if (!isSoundPropertyList(state.get()))
        return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("a text holds U+0000"));
    // Bounds the nesting, so callers that walk the returned state recursively have a known limit.
    if (PlistNode::deeperThan(state.get(), maxIconStateDepth))
        return deviceError(DeviceError::Kind::InvalidReply, operation, QStringLiteral("nested too deep"));
    return state;
}

std::optional<DeviceError> SpringboardSession::setIconState(const IconState &state)
{
    const QString operation = QStringLiteral("sbservices_set_icon_state");
    // A state of the wrong shape, an empty tree included, is refused before anything is sent.
    if (!PlistNode::isArray(state.get()))
        return deviceError(DeviceError::Kind::InvalidArgument, operation, QStringLiteral("not an array"));
    const auto code = sbservices_set_icon_state(m_client.get(), state.get());
    if (code != SBSERVICES_E_SUCCESS)
        return deviceError(code, operation);
    return std::nullopt;
}

std::optional<QByteArray> SpringboardSession::iconPng(const QString &bundleId)
{
    char *png = nullptr;
    uint64_t size = 0;
    // The temporary UTF-8 bytes live until this statement ends, which covers the whole call.
    const auto code = sbservices_get_icon_pngdata(m_client.get(), bundleId.toUtf8().constData(), &png, &size);
    std::optional<QByteArray> icon;
    if (code == SBSERVICES_E_SUCCESS && png && size > 0 && size <= uint64_t(std::numeric_limits<int>::max()))
        icon = QByteArray(png, qsizetype(size));
    // QByteArray has made its own copy by now, so the buffer is freed on success and failure
    // alike; freeing null does nothing.
    std::free(png);
    return icon;
}

} // namespace Qivo
