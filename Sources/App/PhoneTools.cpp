#include "App/PhoneTools.h"

#include "App/AppState.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

PhoneTools::PhoneTools(AppState &state, ConnectedDevice device)
    : m_state(&state)
    , m_device(std::move(device))
{
}

void PhoneTools::notify(const QString &title, const QString &message) const
{
    if (!m_state)
        return;
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = title;
    request.message = message;
    request.secondaryTitle = localized(u"common.close");
    request.isPrimaryEnabled = [] { return true; };
    m_state->menuCardPresenter()->presentDialog(std::move(request));
}

void PhoneTools::screenshot()
{
    notify(localized(u"menu.phone.screenshot"), localized(u"common.notAvailableYet"));
}

void PhoneTools::enableWifiSync(bool enabled)
{
    if (!m_state)
        return;
    const QUuid runtime = m_state->deviceCoordinator()->runtimeID();
    const PhoneTools tools = *this;
    m_state->setWifiSync(m_device.info.udid, runtime, enabled)
        .then(m_state.data(), [tools](std::optional<bool> accepted) {
            // Not attempted (busy, or the phone went away) shows nothing.
            if (!accepted)
                return;
            if (*accepted)
                tools.notify(localized(u"device.wifiOnTitle"));
            else
                tools.notify(localized(u"device.wifiFailedTitle"), localized(u"device.wifiFailed"));
        });
}

void PhoneTools::confirmPowerAction(bool shutDown)
{
    if (!m_state || m_state->isBusy())
        return;
    const QUuid runtime = m_state->deviceCoordinator()->runtimeID();
    const PhoneTools tools = *this;
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = shutDown ? localized(u"device.shutDownTitle") : localized(u"device.restartTitle");
    request.message = shutDown ? localized(u"device.shutDownMessage") : localized(u"device.restartMessage");
    request.primaryTitle = shutDown ? localized(u"menu.phone.shutDown") : localized(u"menu.phone.restart");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = Qivo::DesignSystem::ActionInterceptRole::Destructive;
    request.isPrimaryEnabled = [] { return true; };
    request.onConfirm = [tools, shutDown, runtime]() {
        if (!tools.m_state)
            return;
        tools.m_state->restartOrShutDown(shutDown, tools.m_device.info.udid, runtime)
            .then(tools.m_state.data(), [tools](std::optional<bool> accepted) {
                if (accepted && !*accepted)
                    tools.notify(localized(u"device.powerFailedTitle"), localized(u"device.powerFailed"));
            });
    };
    request.onCancel = [] {};
    m_state->menuCardPresenter()->presentDialog(std::move(request));
}

void PhoneTools::rename(const QRectF &anchor)
{
    if (!m_state)
        return;
    const QUuid runtime = m_state->deviceCoordinator()->runtimeID();
    const PhoneTools tools = *this;
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"device.renameTitle");
    request.message = localized(u"device.renameMessage");
    request.textPrompt = localized(u"device.renamePrompt");
    request.initialText = m_device.info.name;
    request.primaryTitle = localized(u"device.renameAction");
    request.secondaryTitle = localized(u"common.cancel");
    request.isPrimaryEnabled = [] { return true; };
    request.onText = [tools, runtime](const QString &name) {
        // An empty name would leave the phone nameless: nothing is sent.
        if (!tools.m_state || name.isEmpty())
            return;
        tools.m_state->renameDevice(tools.m_device.info.udid, runtime, name)
            .then(tools.m_state.data(), [tools](std::optional<bool> accepted) {
                if (accepted && !*accepted)
                    tools.notify(localized(u"device.renameFailedTitle"), localized(u"device.renameFailed"));
            });
    };
    request.onCancel = [] {};
    std::optional<Qivo::DesignSystem::MenuCardAnchor> at;
    if (!anchor.isNull())
        at = Qivo::DesignSystem::MenuCardAnchor::control(anchor);
    m_state->menuCardPresenter()->presentDialog(std::move(request), at);
}

} // namespace Qivo
