#include "App/ProfilesSheetModel.h"

#include "App/AppState.h"
#include "App/PhoneTools.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"
#include "Tools/ProfilesModel.h"

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardAnchor;
using DesignSystem::MenuCardItem;

ProfilesSheetModel::ProfilesSheetModel(QObject *parent)
    : QObject(parent)
{
}

void ProfilesSheetModel::setAppState(AppState *state)
{
    if (state == m_state)
        return;
    if (m_state)
        m_state->profiles()->disconnect(this);
    m_state = state;
    if (m_state) {
        const DeviceState current = m_state->deviceCoordinator()->state();
        if (const ConnectedDevice *connected = connectedDevice(current))
            m_device = *connected;
        ProfilesModel *model = m_state->profiles();
        for (auto signal : { &ProfilesModel::profilesChanged, &ProfilesModel::managementChanged,
                 &ProfilesModel::phaseChanged, &ProfilesModel::removingIDsChanged, &ProfilesModel::lastErrorChanged })
            connect(model, signal, this, &ProfilesSheetModel::changed);
    }
    Q_EMIT appStateChanged();
    Q_EMIT changed();
}

ConnectedDevice ProfilesSheetModel::device() const
{
    return m_device;
}

QString ProfilesSheetModel::subtitle() const
{
    QStringList parts { DeviceAppearance::resolve(m_device.info).modelName, m_device.info.name };
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString ProfilesSheetModel::banner() const
{
    if (!m_state)
        return QString();
    const std::optional<ProfileManager::Management> &management = m_state->profiles()->management();
    if (!management)
        return QString();
    if (!management->organization)
        return localized(u"profiles.supervised");
    return management->isSupervised ? localized(u"profiles.supervisedBy", *management->organization)
                                    : localized(u"profiles.enrolledBy", *management->organization);
}

ProfilesSheetModel::Content ProfilesSheetModel::content() const
{
    if (!m_state)
        return Content::Empty;
    const ProfilesModel &model = *m_state->profiles();
    if (model.phase().isRunning())
        return Content::Loading;
    if (model.phase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        return Content::Failed;
    return model.profiles().isEmpty() ? Content::Empty : Content::List;
}

QString ProfilesSheetModel::message() const
{
    switch (content()) {
    case Content::Failed:
        return m_state->profiles()->phase().message();
    case Content::Empty:
        return localized(u"profiles.empty");
    case Content::Loading:
    case Content::List:
        break;
    }
    return QString();
}

QString ProfilesSheetModel::secondaryLine(const ConfigurationProfile &profile)
{
    QStringList parts;
    if (profile.holdsUpdates())
        parts << localized(u"profiles.holdsUpdates");
    if (profile.organization)
        parts << *profile.organization;
    if (profile.detail)
        parts << *profile.detail;
    return parts.join(QStringLiteral(" · "));
}

QVariantList ProfilesSheetModel::rows() const
{
    QVariantList rows;
    if (!m_state || content() != Content::List)
        return rows;
    const ProfilesModel &model = *m_state->profiles();
    for (const ConfigurationProfile &profile : model.profiles()) {
        rows.append(QVariantMap { { QStringLiteral("id"), profile.id }, { QStringLiteral("name"), profile.name },
            { QStringLiteral("secondary"), secondaryLine(profile) },
            { QStringLiteral("removable"), profile.isRemovable },
            { QStringLiteral("removing"), model.removingIDs().contains(profile.id) } });
    }
    return rows;
}

QString ProfilesSheetModel::lastError() const
{
    if (!m_state || content() != Content::List)
        return QString();
    return m_state->profiles()->lastError().value_or(QString());
}

QString ProfilesSheetModel::countText() const
{
    if (!m_state || content() != Content::List)
        return QString();
    return localized(u"profiles.footer.count", qint64(m_state->profiles()->profiles().size()));
}

void ProfilesSheetModel::load()
{
    if (!m_state)
        return;
    const DeviceState current = m_state->deviceCoordinator()->state();
    if (const ConnectedDevice *connected = connectedDevice(current))
        m_device = *connected;
    if (!m_device.info.udid.isEmpty())
        m_state->profiles()->load(m_device.info.udid);
    Q_EMIT changed();
}

void ProfilesSheetModel::openAddMenu(QRectF buttonFrame)
{
    if (!m_state)
        return;
    const bool busy = m_state->isBusy();
    const auto item = [busy](QStringView title, const std::function<void()> &tool) {
        MenuCardAction action;
        action.title = localized(title);
        action.isDisabled = busy;
        action.handler = tool ? tool : std::function<void()>([] {});
        return MenuCardItem::makeAction(std::move(action));
    };
    // The tools of the sheet's phone, unless a test put others in place.
    const QPointer<AppState> state = m_state;
    const ConnectedDevice device = m_device;
    const std::function<void()> fonts = installFonts ? installFonts : std::function<void()>([state, device] {
        if (state)
            PhoneTools(*state, device).installFonts();
    });
    const std::function<void()> profile = addProfile ? addProfile : std::function<void()>([state, device] {
        if (state)
            PhoneTools(*state, device).addProfile();
    });
    QList<MenuCardItem> items { item(u"fonts.install", fonts), item(u"profiles.fromMac", profile) };
    if (busy)
        items << MenuCardItem::makeNote(localized(u"profiles.addBusy"));
    m_state->menuCardPresenter()->presentMenu(items, MenuCardAnchor::control(buttonFrame));
}

void ProfilesSheetModel::confirmRemoval(const QString &profileID)
{
    if (!m_state)
        return;
    ProfilesModel *model = m_state->profiles();
    const auto listed = std::find_if(model->profiles().cbegin(), model->profiles().cend(),
        [&profileID](const ConfigurationProfile &profile) { return profile.id == profileID; });
    if (listed == model->profiles().cend())
        return;
    const ConfigurationProfile profile = *listed;
    const QString udid = m_device.info.udid;
    const QUuid session = model->sessionID();
    // The connection the dialog was offered for: a phone plugged in again
    // since is another connection, even with the same UDID.
    const QUuid connection = m_state->deviceCoordinator()->connectionID();
    const QPointer<AppState> state = m_state;
    const auto sameConnection = [state, udid, connection] {
        if (!state || state->deviceCoordinator()->connectionID() != connection)
            return false;
        const DeviceState current = state->deviceCoordinator()->state();
        const ConnectedDevice *connected = connectedDevice(current);
        return connected && connected->info.udid == udid;
    };
    ActionInterceptRequest request;
    request.title = localized(u"profiles.removeTitle", profile.name);
    request.message = localized(u"profiles.removeMessage");
    request.primaryTitle = localized(u"profiles.remove");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = DesignSystem::ActionInterceptRole::Destructive;
    request.isPrimaryEnabled = [] { return true; };
    request.isStillCurrent = sameConnection;
    request.onConfirm = [state, profile, udid, session, sameConnection] {
        if (state && sameConnection())
            state->profiles()->remove(profile, udid, session);
    };
    request.onCancel = [] {};
    m_state->menuCardPresenter()->presentDialog(std::move(request));
}

void ProfilesSheetModel::errorShown()
{
    if (m_state)
        m_state->profiles()->noteErrorShown();
}

} // namespace Qivo
