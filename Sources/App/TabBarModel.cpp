// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/TabBarModel.h"

#include "App/AppState.h"
#include "App/PhoneTools.h"
#include "Backup/Service/BackupService.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

namespace {

using Qivo::DesignSystem::MenuCardAction;
using Qivo::DesignSystem::MenuCardItem;

// Backs the tab bar with a list model of the pages and builds the phone menu as a list of card
// items. Titles and selection are read from AppState on demand; a click writes the new tab to the
// state, whose change signal then updates the list and the properties. The menu starts with the
// connected phone's actions or, without one, the choice among phones, and ends with the entries
// for settings and about. Its handlers run after the menu was built, so they hold guarded pointers
// and test them before use.
QStringView tabTitleKey(AppState::Tab tab)
{
    switch (tab) {
    case AppState::Tab::Dashboard:
        return textKey(u"tab.dashboard");
    case AppState::Tab::Clean:
        return textKey(u"tab.clean");
    case AppState::Tab::Media:
        return textKey(u"tab.media");
    case AppState::Tab::Apps:
        return textKey(u"tab.apps");
    case AppState::Tab::Transfer:
        return textKey(u"tab.transfer");
    }
    return textKey(u"tab.dashboard");
}

// Row n is entry n of AppState::allTabs(), so the model stores no tab data of its own and needs
// only the state pointer.
class TabList : public QAbstractListModel
{
public:
    explicit TabList(AppState &state, QObject *parent)
        : QAbstractListModel(parent)
        , m_state(&state)
    {
        // The previous selection is not remembered, so the whole range is reported as changed.
        // That refreshes both the row that lost the selection and the one that gained it; limiting
        // the roles to SelectedRole spares the titles.
        connect(&state, &AppState::selectedTabChanged, this,
            [this] { Q_EMIT dataChanged(index(0), index(rowCount() - 1), { TabBarModel::SelectedRole }); });
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list has no children: Qt asks with a valid parent for the rows below an item, and
        // the answer must be zero.
        return parent.isValid() ? 0 : int(AppState::allTabs().size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Refuses indexes that are out of range, belong to another model or have a parent, so at()
        // below gets a valid row. The state may also be gone already.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_state)
            return {};
        const AppState::Tab tab = AppState::allTabs().at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case TabBarModel::TitleRole:
            return localized(tabTitleKey(tab));
        case TabBarModel::SelectedRole:
            return tab == m_state->selectedTab();
        case TabBarModel::HighlightTintRole:
            return tab == AppState::Tab::Transfer;
        default:
            return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override
    {
        // This replaces the base class's names, so QML sees just these three. DisplayRole still
        // answers with the title for C++ callers.
        return { { TabBarModel::TitleRole, "title" }, { TabBarModel::SelectedRole, "isSelected" },
            { TabBarModel::HighlightTintRole, "usesHighlightTint" } };
    }

private:
    QPointer<AppState> m_state;
};

// The trailing flags are disabled first, then checked, so a row that needs only a check mark must
// still pass false before it, as the Wi-Fi row does.
MenuCardItem action(const QString &icon, const QString &title, std::function<void()> handler, bool disabled = false,
    bool checked = false)
{
    MenuCardAction entry;
    entry.icon = icon;
    entry.title = title;
    entry.isChecked = checked;
    entry.isDisabled = disabled;
    entry.handler = std::move(handler);
    return MenuCardItem::makeAction(std::move(entry));
}

} // namespace

TabBarModel::TabBarModel(AppState &state)
    : Qivo::DesignSystem::MenuCardSource(&state)
    , m_state(&state)
    , m_tabs(new TabList(state, this))
{
    connect(&state, &AppState::selectedTabChanged, this, &TabBarModel::selectedIndexChanged);
}

int TabBarModel::selectedIndex() const
{
    // Without the state the first row is reported, while the title is empty.
    return m_state ? int(AppState::allTabs().indexOf(m_state->selectedTab())) : 0;
}

QString TabBarModel::selectedTitle() const
{
    return m_state ? localized(tabTitleKey(m_state->selectedTab())) : QString();
}

void TabBarModel::selectTab(int row)
{
    // The row comes from QML and may be out of range. With five tabs, rows 0 to 4 pass; -1 and 5
    // are ignored before they can reach at().
    if (!m_state || row < 0 || row >= AppState::allTabs().size())
        return;
    m_state->setSelectedTab(AppState::allTabs().at(row));
}

QPointF TabBarModel::menuOrigin(QRectF logoFrame)
{
    // A logo frame with its left edge at 40 and its bottom at 50 gives the origin (26, 62), since
    // y grows downwards.
    return { logoFrame.left() - 14, logoFrame.bottom() + 12 };
}

void TabBarModel::openPhoneMenu(QRectF logoFrame)
{
    if (m_state)
        m_state->menuCardPresenter()->presentMenu(
            menuCardItems(), Qivo::DesignSystem::MenuCardAnchor::origin(menuOrigin(logoFrame)));
}

QList<MenuCardItem> TabBarModel::menuCardItems()
{
    if (!m_state)
        return {};
    const QPointer<AppState> state = m_state;
    const DeviceState deviceState = state->deviceCoordinator()->state();
    const ConnectedDevice *device = connectedDevice(deviceState);
    // Both lists are either empty or end with a divider, so the entries appended below need none
    // in front of them.
    QList<MenuCardItem> items = device ? phoneActions(*device) : phoneChoices();
    // Without a Wi-Fi Sync row to carry it, the reason no phone on Wi-Fi can
    // be found heads the menu: phones that vanished from the network leave
    // nothing else that would say why.
    if (const QStringList why = hasWifiRow(device) ? QStringList() : wifiPhonesNote(); !why.isEmpty()) {
        QList<MenuCardItem> head;
        for (const QString &line : why)
            head << MenuCardItem::makeNote(line);
        head << MenuCardItem::makeDivider();
        items = head + items;
    }
    // Existing backups get an entry here only while no phone is connected.
    if (!device && state->backup()->hasExistingBackups()) {
        items << action(QStringLiteral("qivo.backup"), localized(u"dashboard.viewBackups"), [state] {
            if (state)
                state->sheets()->open(RootSheets::Kind::Backups);
        });
        items << MenuCardItem::makeDivider();
    }
    items << action(QStringLiteral("qivo.settings"), localized(u"menu.settings"), [state] {
        if (state)
            state->sheets()->open(RootSheets::Kind::Settings);
    });
    items << action(QStringLiteral("qivo.about"), localized(u"menu.about"), [state] {
        if (state)
            state->sheets()->open(RootSheets::Kind::About);
    });
    return items;
}

QStringList TabBarModel::wifiPhonesNote() const
{
    // The hook is optional, and an unset one gives no lines. m_state is used unchecked, so callers
    // must have tested it, as menuCardItems does before anything reaches this point.
    const std::function<QStringList()> &note = m_state->environment().wifiPhonesNote;
    return note ? note() : QStringList();
}

bool TabBarModel::hasWifiRow(const ConnectedDevice *device)
{
    // wifiConnectionsEnabled is an optional: this tests that the setting is known, not that it is
    // on. A cable phone with sync off still gets the row, one with an unknown setting does not.
    // phoneActions relies on this before it dereferences the value.
    return device && !device->isWireless && device->wifiConnectionsEnabled;
}

QList<MenuCardItem> TabBarModel::phoneChoices()
{
    const QList<PhoneSummary> phones = m_state->deviceCoordinator()->phones();
    // One phone or none leaves nothing to choose, so neither rows nor a divider are added.
    if (phones.size() < 2)
        return {};
    // An empty optional equals no udid, so no row is checked while no switch is under way.
    const std::optional<QString> switching = m_state->deviceCoordinator()->switchingTo();
    const bool busy = m_state->isBusy();
    const QPointer<AppState> state = m_state;
    QList<MenuCardItem> items;
    for (const PhoneSummary &phone : phones) {
        const QString title = phone.name.value_or(localized(u"device.switch.unnamed"));
        // Copied for the handler, which runs after this list of phones is gone.
        const QString udid = phone.udid;
        items << action(
            QStringLiteral("qivo.device"), title,
            [state, udid] {
                // The state may have become busy while the menu was open.
                if (state && !state->isBusy())
                    state->deviceCoordinator()->switchToPhone(udid);
            },
            busy, switching == udid);
    }
    items << MenuCardItem::makeDivider();
    return items;
}

QList<MenuCardItem> TabBarModel::phoneActions(const ConnectedDevice &device)
{
    const QPointer<AppState> state = m_state;
    const bool busy = state->isBusy();
    // Calling open(kind) opens nothing yet: it returns the handler that opens the sheet on a
    // click.
    const auto open = [state](RootSheets::Kind kind) {
        return [state, kind] {
            if (state)
                state->sheets()->open(kind);
        };
    };
    // The device is captured by value because the reference points into a local of menuCardItems
    // that is gone by the time of the click. The tool therefore acts on the phone as it was when
    // the menu was built, and PhoneTools lives only for the duration of the call.
    const auto tools = [state, device](auto use) {
        return [state, device, use] {
            if (state) {
                PhoneTools phoneTools(*state, device);
                use(phoneTools);
            }
        };
    };
    QList<MenuCardItem> items;
    items << action(
        QStringLiteral("qivo.device"), localized(u"menu.phone.details"), open(RootSheets::Kind::DeviceDetails));
    items << action(
        QStringLiteral("qivo.hardware"), localized(u"hardware.open"), open(RootSheets::Kind::HardwareCheck));
    // A screenshot is offered for a cable phone only, and its row is disabled while a capture is
    // running.
    if (!device.isWireless) {
        items << action(QStringLiteral("qivo.screenshot"), localized(u"menu.phone.screenshot"),
            tools([](PhoneTools &t) { t.screenshot(); }), state->isCapturingScreen());
    }
    items << MenuCardItem::makeDivider();
    items << action(QStringLiteral("qivo.profile"), localized(u"profiles.menu"), open(RootSheets::Kind::Profiles));
    if (hasWifiRow(&device)) {
        // Read once, so the check mark and the action agree: a row shown as checked asks for sync
        // to be switched off.
        const bool enabled = *device.wifiConnectionsEnabled;
        items << action(QStringLiteral("qivo.wifi"), localized(u"menu.phone.wifi"),
            tools([enabled](PhoneTools &t) { t.enableWifiSync(!enabled); }), false, enabled);
        // Switching Wi-Fi sync on finds no phone while the computer cannot
        // look for one: the lines under the row say why.
        for (const QString &line : wifiPhonesNote())
            items << MenuCardItem::makeNote(line);
    }
    items << MenuCardItem::makeDivider();
    // The argument chooses the action: false restarts the phone, true in the next entry shuts it
    // down.
    items << action(QStringLiteral("qivo.restart"), localized(u"menu.phone.restart"),
        tools([](PhoneTools &t) { t.confirmPowerAction(false); }), busy);
    items << action(QStringLiteral("qivo.power"), localized(u"menu.phone.shutDown"),
        tools([](PhoneTools &t) { t.confirmPowerAction(true); }), busy);
    items << MenuCardItem::makeDivider();
    return items;
}

} // namespace Qivo

#include "moc_TabBarModel.cpp"
