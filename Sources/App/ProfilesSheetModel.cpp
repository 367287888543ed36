// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/ProfilesSheetModel.h"

#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"
#include "Tools/ProfilesModel.h"

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardAnchor;
using DesignSystem::MenuCardItem;

// Turns the profiles model into the texts, rows and content state that the sheet binds to, and
// runs its add menu and removal dialog. It keeps no copy of the profiles: the getters read the
// model anew, and a single changed signal makes the bindings ask again. content() decides which of
// the other getters have something to show. The phone in m_device is set in the constructor and in
// load() only, so subtitle, menu and removal stay with it even when another phone connects in
// between.
ProfilesSheetModel::ProfilesSheetModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    const DeviceState current = deviceState();
    if (const ConnectedDevice *connected = connectedDevice(current))
        m_device = *connected;
    if (ProfilesModel *model = m_environment.profiles) {
        // A model signal missing from this list would leave the sheet stale. The loop variable has
        // one deduced type, so the listed signals must share a signature.
        for (auto signal : { &ProfilesModel::profilesChanged, &ProfilesModel::managementChanged,
                 &ProfilesModel::phaseChanged, &ProfilesModel::removingIDsChanged, &ProfilesModel::lastErrorChanged })
            connect(model, signal, this, &ProfilesSheetModel::changed);
    }
}

DeviceState ProfilesSheetModel::deviceState() const
{
    // An unset function counts as no phone connected, so an Environment without functions still
    // works.
    return m_environment.deviceState ? m_environment.deviceState() : DeviceState(DeviceStates::Disconnected {});
}

QUuid ProfilesSheetModel::connectionID() const
{
    return m_environment.connectionID ? m_environment.connectionID() : QUuid();
}

QString ProfilesSheetModel::subtitle() const
{
    QStringList parts { DeviceAppearance::resolve(m_device.info).modelName, m_device.info.name };
    // Drops empty parts before joining, so an unnamed phone shows its model alone without a
    // trailing separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString ProfilesSheetModel::banner() const
{
    if (!m_environment.profiles)
        return QString();
    const std::optional<ProfileManager::Management> &management = m_environment.profiles->management();
    if (!management)
        return QString();
    // Handled first because both texts below insert the organization's name.
    if (!management->organization)
        return localized(u"profiles.supervised");
    return management->isSupervised ? localized(u"profiles.supervisedBy", *management->organization)
                                    : localized(u"profiles.enrolledBy", *management->organization);
}

ProfilesSheetModel::Content ProfilesSheetModel::content() const
{
    if (!m_environment.profiles)
        return Content::Empty;
    const ProfilesModel &model = *m_environment.profiles;
    // The order matters: a running load hides an earlier failure or list, and a failure hides any
    // profiles the model still holds.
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
        // Needs no null test, since content() returns Failed only when there is a model.
        return m_environment.profiles->phase().message();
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
    // The update note comes first. A profile that holds updates, with organization "School" and no
    // description, gives the note, the separator and "School".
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
    if (content() != Content::List)
        return rows;
    const ProfilesModel &model = *m_environment.profiles;
    for (const ConfigurationProfile &profile : model.profiles()) {
        // The view looks these keys up by name, so renaming one means changing the view as well.
        rows.append(QVariantMap { { QStringLiteral("id"), profile.id }, { QStringLiteral("name"), profile.name },
            { QStringLiteral("secondary"), secondaryLine(profile) },
            { QStringLiteral("removable"), profile.isRemovable },
            { QStringLiteral("removing"), model.removingIDs().contains(profile.id) } });
    }
    return rows;
}

QString ProfilesSheetModel::lastError() const
{
    // Shown only beside a list; a failed load has its text in message() instead.
    if (content() != Content::List)
        return QString();
    return m_environment.profiles->lastError().value_or(QString());
}

QString ProfilesSheetModel::countText() const
{
    if (content() != Content::List)
        return QString();
    return localized(u"profiles.footer.count", qint64(m_environment.profiles->profiles().size()));
}

void ProfilesSheetModel::load()
{
    if (!m_environment.profiles)
        return;
    // With no phone connected the previous one is kept, so reopening the sheet asks for that
    // phone's profiles again.
    const DeviceState current = deviceState();
    if (const ConnectedDevice *connected = connectedDevice(current))
        m_device = *connected;
    // The UDID is empty when no phone has been seen yet, and then there is nothing to ask for.
    if (!m_device.info.udid.isEmpty())
        m_environment.profiles->load(m_device.info.udid);
    // Emitted by hand because subtitle() depends on m_device, which has no signal of its own.
    Q_EMIT changed();
}

void ProfilesSheetModel::openAddMenu(QRectF buttonFrame)
{
    if (!m_environment.presenter)
        return;
    // Read once as the menu opens; the items do not follow a later change.
    const bool busy = m_environment.isBusy && m_environment.isBusy();
    const ConnectedDevice device = m_device;
    // Capturing the device by reference is fine for this helper, which is used only within this
    // call. The handler below outlives it and takes copies.
    const auto item = [busy, &device](QStringView title, const std::function<void(const ConnectedDevice &)> &tool) {
        MenuCardAction action;
        action.title = localized(title);
        action.isDisabled = busy;
        action.handler = [tool, device] {
            if (tool)
                tool(device);
        };
        return MenuCardItem::makeAction(std::move(action));
    };
    QList<MenuCardItem> items { item(u"fonts.install", m_environment.installFonts),
        item(u"profiles.fromMac", m_environment.addProfile) };
    if (busy)
        items << MenuCardItem::makeNote(localized(u"profiles.addBusy"));
    m_environment.presenter->presentMenu(items, MenuCardAnchor::control(buttonFrame));
}

void ProfilesSheetModel::confirmRemoval(const QString &profileID)
{
    const QPointer<ProfilesModel> model = m_environment.profiles;
    if (!model || !m_environment.presenter)
        return;
    // The two iterators come from separate calls, so profiles() has to return a reference to the
    // same list each time.
    const auto listed = std::find_if(model->profiles().cbegin(), model->profiles().cend(),
        [&profileID](const ConfigurationProfile &profile) { return profile.id == profileID; });
    // The row may have gone since the view drew it, in which case there is nothing to ask about.
    if (listed == model->profiles().cend())
        return;
    // Copied because a reload while the dialog is open can replace the list the iterator points
    // into.
    const ConfigurationProfile profile = *listed;
    const QString udid = m_device.info.udid;
    // The model's session at the time of the question; it goes back to remove() with the UDID, so
    // the request names the listing it was based on.
    const QUuid session = model->sessionID();
    // The connection the dialog was offered for: a phone plugged in again
    // since is another connection, even with the same UDID.
    const QUuid connection = connectionID();
    const QPointer<ProfilesSheetModel> self(this);
    const auto sameConnection = [self, udid, connection] {
        if (!self || self->connectionID() != connection)
            return false;
        const DeviceState current = self->deviceState();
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
    // The dialog gets the same test that onConfirm repeats, so a removal needs the original
    // connection at the moment it is confirmed.
    request.isStillCurrent = sameConnection;
    request.onConfirm = [model, profile, udid, session, sameConnection] {
        // The model is held weakly as well, since it may be destroyed while the dialog is open.
        if (model && sameConnection())
            model->remove(profile, udid, session);
    };
    request.onCancel = [] {};
    m_environment.presenter->presentDialog(std::move(request));
}

void ProfilesSheetModel::errorShown()
{
    if (m_environment.profiles)
        m_environment.profiles->noteErrorShown();
}

} // namespace Qivo

#include "moc_ProfilesSheetModel.cpp"
