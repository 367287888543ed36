// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardModel.h"

#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace Qivo {

// Only schedule and copyText get a default. The other hooks may stay empty, and the methods that
// use them check first and then do nothing.
DashboardModel::DashboardModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    // The model is the timer's context, so a pending action is dropped when the model is
    // destroyed.
    if (!m_environment.schedule) {
        m_environment.schedule = [this](int milliseconds, std::function<void()> action) {
            QTimer::singleShot(milliseconds, this, std::move(action));
        };
    }
    if (!m_environment.copyText) {
        m_environment.copyText = [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    }
    // The baseline for update(). Without it the first change would be compared with default values
    // and announce things that had not moved.
    m_shown = shownValues();
}

// The texts are looked up at the time of the call; the result does not follow later changes.
DashboardTexts DashboardTexts::current()
{
    DashboardTexts texts;
    texts.storageTitle = localized(u"dashboard.storage");
    texts.spaceTight = localized(u"dashboard.spaceTight");
    texts.goClean = localized(u"storage.goClean");
    texts.appsTitle = localized(u"tab.apps");
    texts.appsUnit = localized(u"dashboard.appsUnit");
    texts.deviceName = localized(u"deviceDetails.deviceName");
    texts.iosVersion = localized(u"deviceDetails.iosVersion");
    texts.capacity = localized(u"deviceDetails.capacity");
    texts.color = localized(u"deviceDetails.color");
    texts.connection = localized(u"deviceDetails.connection");
    texts.ledgerTitle = localized(u"ledger.title");
    texts.storageSheetTitle = localized(u"storage.title");
    texts.storageUnavailable = localized(u"dashboard.storageUnavailable");
    texts.manageApps = localized(u"storage.manageApps");
    texts.reclaimableTitle = localized(u"clean.section.reclaimable");
    texts.nothingToClean = localized(u"storage.nothingToClean");
    texts.detailsTitle = localized(u"deviceDetails.title");
    texts.copyText = localized(u"deviceDetails.copyText");
    texts.copied = localized(u"deviceDetails.copied");
    texts.saveImage = localized(u"deviceDetails.saveImage");
    texts.switchHelp = localized(u"device.switch.help");
    texts.renameHint = localized(u"menu.phone.rename");
    return texts;
}

// Derives all compared values from the current members and changes nothing. The initializer is
// positional, so its order must match the fields of Shown.
DashboardModel::Shown DashboardModel::shownValues() const
{
    return { headerValues(), Qivo::batteryTile(m_device ? m_device->battery : std::nullopt), storagePanelValues(),
        Qivo::appsPanel(m_apps, udid(), m_device ? m_device->storage : std::nullopt),
        storageSheetValues(m_device ? &*m_device : nullptr, m_apps, m_reclaimable), detailsValues() };
}

// Setters write their members first and then call this. It recomputes the derived values, emits
// the given signals without a check, and then emits a signal for each derived value that differs.
// A setter thus need not know which panels depend on its input.
void DashboardModel::update(std::initializer_list<void (DashboardModel::*)()> emitters)
{
    // The new values are in place before any signal goes out, so a handler that reads the model
    // back sees the new state.
    const Shown before = std::exchange(m_shown, shownValues());
    for (auto emitter : emitters)
        (this->*emitter)();
    const auto announce = [this](bool moved, void (DashboardModel::*signal)()) {
        if (moved)
            (this->*signal)();
    };
    announce(before.header != m_shown.header, &DashboardModel::headerChanged);
    announce(before.batteryTile != m_shown.batteryTile, &DashboardModel::batteryTileChanged);
    announce(before.storagePanel != m_shown.storagePanel, &DashboardModel::storagePanelChanged);
    announce(before.appsPanel != m_shown.appsPanel, &DashboardModel::appsPanelChanged);
    announce(before.storageSheet != m_shown.storageSheet, &DashboardModel::storageSheetChanged);
    announce(before.details != m_shown.details, &DashboardModel::detailsChanged);
}

// All comparisons need the old m_state and m_device and so come before the assignments. The
// signals follow after them, once the model is consistent.
void DashboardModel::setDeviceState(const DeviceState &state)
{
    if (m_state == state)
        return;
    // Points to the connected phone, or is null when the state has none; the model keeps its own
    // copy below.
    const ConnectedDevice *device = connectedDevice(state);
    const auto battery = [](const std::optional<ConnectedDevice> &d) { return d ? d->battery : std::nullopt; };
    // Compares only the phone's info. A new battery level or storage figure is no change of
    // identity, while connecting or disconnecting is one.
    const bool identityMoved = (m_device ? std::optional(m_device->info) : std::nullopt)
        != (device ? std::optional(device->info) : std::nullopt);
    const bool batteryMoved = battery(m_device) != (device ? device->battery : std::nullopt);
    const bool running = m_phoneServiceRunning;
    // Many state changes leave the offline view alike, so its title and shimmer are compared, not
    // the state itself.
    const bool offlineMoved
        = Qivo::offlineTitle(m_state, m_connecting, running) != Qivo::offlineTitle(state, m_connecting, running)
        || offlineTitleShimmers(m_state, m_connecting, running) != offlineTitleShimmers(state, m_connecting, running);
    m_state = state;
    m_device = device ? std::optional(*device) : std::nullopt;
    update();
    // While an unopened phone is held its texts take the place of the compared title, so the
    // comparison above does not cover them and the signal is sent regardless.
    if (offlineMoved || m_unopened)
        Q_EMIT offlineChanged();
    if (identityMoved)
        Q_EMIT deviceChanged();
    if (batteryMoved)
        Q_EMIT batteryChanged();
}

void DashboardModel::setPhones(const QList<PhoneSummary> &phones)
{
    if (m_phones == phones)
        return;
    // The switcher is a menu from two phones on. Going from 1 to 2 announces it, going from 2 to 3
    // does not.
    const bool menuMoved = (m_phones.size() >= 2) != (phones.size() >= 2);
    m_phones = phones;
    update();
    if (menuMoved)
        Q_EMIT switcherIsMenuChanged();
    if (m_unopened)
        Q_EMIT offlineChanged();
}

// The error is compared too: the same phone failing for another reason needs a new text.
void DashboardModel::setUnopenedPhone(const std::optional<PhoneSummary> &phone, const DeviceError &error)
{
    if (m_unopened == phone && m_unopenedError == error)
        return;
    m_unopened = phone;
    m_unopenedError = error;
    update({ &DashboardModel::offlineChanged });
}

// A phone that could not be opened takes precedence over the general state; title, detail and
// action all ask offlineUnopened() first, so they agree.
QString DashboardModel::offlineTitle() const
{
    if (const auto unopened = offlineUnopened())
        return unopened->title;
    return Qivo::offlineTitle(m_state, m_connecting, m_phoneServiceRunning);
}

QString DashboardModel::offlineDetail() const
{
    if (const auto unopened = offlineUnopened())
        return unopened->detail;
    return Qivo::offlineDetail(m_phoneServiceRunning);
}

QString DashboardModel::offlineActionTitle() const
{
    const auto unopened = offlineUnopened();
    return unopened ? unopened->wayBackTitle : QString();
}

// Does nothing without a phone to go back to. The switch goes through selectPhone() and is thus
// refused while busy.
void DashboardModel::offlineAction()
{
    if (const auto unopened = offlineUnopened(); unopened && unopened->wayBack)
        selectPhone(unopened->wayBack->udid);
}

void DashboardModel::setPhoneServiceRunning(bool running)
{
    if (m_phoneServiceRunning == running)
        return;
    m_phoneServiceRunning = running;
    update({ &DashboardModel::offlineChanged });
}

void DashboardModel::setSwitchingTo(const std::optional<PhoneSummary> &phone)
{
    if (m_switchingTo == phone)
        return;
    m_switchingTo = phone;
    update();
}

void DashboardModel::setConnectingPhone(const std::optional<PhoneSummary> &phone)
{
    // Compared by identifier and before m_connecting is overwritten. New facts about the same
    // phone refresh the offline texts but must not restart the wait in restartReveal().
    const bool identityMoved = (m_connecting ? std::optional(m_connecting->udid) : std::nullopt)
        != (phone ? std::optional(phone->udid) : std::nullopt);
    if (m_connecting == phone)
        return;
    m_connecting = phone;
    update({ &DashboardModel::offlineChanged });
    if (identityMoved)
        restartReveal();
}

void DashboardModel::restartReveal()
{
    // A phone that opens quickly replaces the page before this view shows;
    // a slower one fades it in. A stale wait never reveals anything.
    const quint64 generation = ++m_revealGeneration;
    // With no phone connecting the view shows at once. The generation was raised before this, so a
    // wait still pending from an earlier phone is void as well.
    setOfflineRevealed(!m_connecting);
    if (!m_connecting)
        return;
    // Waits cannot be cancelled, so each checks its generation. If phone A starts at 0 ms and
    // phone B at 200 ms, A's action at 450 ms finds a newer generation and does nothing; B's
    // reveals the view at 650 ms.
    m_environment.schedule(450, [this, generation] {
        if (generation == m_revealGeneration)
            setOfflineRevealed(true);
    });
}

void DashboardModel::setOfflineRevealed(bool revealed)
{
    setIfChanged(this, m_offlineRevealed, revealed, &DashboardModel::offlineRevealedChanged);
}

// Not compared with the old values: each call announces offlineChanged.
void DashboardModel::setRememberedPhone(const std::optional<DeviceInfo> &info, const QImage &picture)
{
    m_remembered = info;
    m_rememberedPicture = picture;
    update({ &DashboardModel::offlineChanged });
}

// Like the remembered phone, set without a comparison, so screenImageChanged goes out on each
// call.
void DashboardModel::setScreenImages(const QImage &lastScreenshot, const QImage &screenPicture)
{
    m_lastScreenshot = lastScreenshot;
    m_screenPicture = screenPicture;
    update({ &DashboardModel::screenImageChanged });
}

void DashboardModel::setHomeScreen(const std::optional<HomeScreen> &homeScreen)
{
    if (m_homeScreen == homeScreen)
        return;
    m_homeScreen = homeScreen;
    update({ &DashboardModel::homeScreenChanged });
}

// Has no signal of its own; the link reaches the page through the header's connection row, which
// update() compares.
void DashboardModel::setCableLink(const std::optional<CableLink> &link)
{
    if (m_cableLink == link)
        return;
    m_cableLink = link;
    update();
}

void DashboardModel::setReleases(const QList<SoftwareRelease> &releases)
{
    if (m_releases == releases)
        return;
    m_releases = releases;
    update();
}

void DashboardModel::setApps(const AppsSnapshot &apps)
{
    if (m_apps == apps)
        return;
    m_apps = apps;
    update();
}

// Feeds the storage panel, so it is announced only if the panel's values really change.
void DashboardModel::setPhotoUsageGaveUp(bool gaveUp)
{
    if (m_photoUsageGaveUp == gaveUp)
        return;
    m_photoUsageGaveUp = gaveUp;
    update();
}

// The total goes into the storage panel and the rows into the storage sheet. Both are set before
// the one update(), so the two never show figures from different calls.
void DashboardModel::setReclaimable(std::optional<qint64> bytes, const ReclaimableInputs &rows)
{
    m_reclaimableBytes = bytes;
    m_reclaimable = rows;
    update();
}

// Not part of the values update() compares, hence its own check and signal.
void DashboardModel::setMaintenanceSummary(const QString &summary)
{
    setIfChanged(this, m_maintenanceSummary, summary, &DashboardModel::maintenanceSummaryChanged);
}

// Read when the switcher's rows are built and again when a phone is selected.
void DashboardModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
}

void DashboardModel::setBackups(const std::optional<QList<StoredBackup>> &backups)
{
    if (m_backups == backups)
        return;
    m_backups = backups;
    update();
}

// Without a presenter, openSwitcher() and openCableDialog() do nothing.
void DashboardModel::setPresenter(Qivo::DesignSystem::MenuCardPresenter *presenter)
{
    m_presenter = presenter;
}

// An invalid QVariant, undefined in QML, stands for no phone or no battery reading.
QVariant DashboardModel::battery() const
{
    return m_device && m_device->battery ? QVariant::fromValue(*m_device->battery) : QVariant();
}

QVariant DashboardModel::homeScreen() const
{
    return m_homeScreen ? QVariant::fromValue(*m_homeScreen) : QVariant();
}

// Without a phone all header values are their defaults.
DeviceHeaderValues DashboardModel::headerValues() const
{
    if (!m_device)
        return {};
    const DeviceInfo &info = m_device->info;
    const ConnectionRow connection = connectionRow(m_device->isWireless, m_cableLink);
    // Positional as well: the order must match the fields of DeviceHeaderValues. An empty update
    // text means there is no notice.
    return {
        DeviceAppearance::resolve(info).modelName,
        info.name,
        info.iosVersion,
        hasUpdateNotice(m_releases, info.productType, info.iosVersion) ? localized(u"dashboard.updateAvailable")
                                                                       : QString(),
        capacityText(m_device->storage),
        DeviceAppearance::localizedColorName(info),
        connection.value,
        connection.opensCableDialog,
    };
}

// Sized apps are asked for by the phone's identifier, so a list that still belongs to the previous
// phone is not counted against this one's storage.
StoragePanelValues DashboardModel::storagePanelValues() const
{
    StorageInputs inputs;
    if (m_device) {
        inputs.storage = m_device->storage;
        inputs.isWireless = m_device->isWireless;
        inputs.sizedApps = m_apps.sizedApps(m_device->info.udid);
    }
    inputs.photoUsageGaveUp = m_photoUsageGaveUp;
    inputs.reclaimableBytes = m_reclaimableBytes;
    return Qivo::storagePanel(inputs);
}

// Height comes first, from the space left beside the reported panel height, and the width follows
// from it. An empty size is returned without a phone.
QSizeF DashboardModel::mockupSize(double availableHeight) const
{
    if (!m_device)
        return {};
    // Clamped at 0, since a tall panel in a small window could leave a negative height.
    const double height = std::max(0.0, mockupHeight(availableHeight, m_panelHeight));
    // Two geometries go into the width: the model's from the catalog, and one resolved with the
    // current screen image.
    const DeviceGeometry catalog = DeviceAppearance::resolve(m_device->info).geometry;
    const DeviceGeometry fitted = resolveGeometry(m_device->info, screenImage());
    return { mockupWidth(height, catalog, fitted), height };
}

void DashboardModel::reportPanelHeight(double height)
{
    // mockupSize() reads the stored height, so a difference that panelHeightMoved() does not
    // accept leaves the mockup's size alone.
    if (!panelHeightMoved(m_panelHeight, height))
        return;
    m_panelHeight = height;
    Q_EMIT panelHeightChanged();
}

// The common gate for the offline action and the switcher menu: nothing switches while the model
// is busy.
void DashboardModel::selectPhone(const QString &udid)
{
    if (m_busy || !m_environment.switchToPhone)
        return;
    m_environment.switchToPhone(udid);
}

// The same rows as openSwitcher() presents, as plain maps. While busy, a last entry has only a
// note in place of the phone's keys.
QVariantList DashboardModel::switcherMenu() const
{
    QVariantList rows;
    for (const SwitcherRow &row : switcherRows(m_phones, switcherCurrentUDID(m_switchingTo, m_state), m_busy))
        rows.append(QVariantMap { { QStringLiteral("udid"), row.udid }, { QStringLiteral("title"), row.title },
            { QStringLiteral("trailing"), row.trailing.value_or(QString()) },
            { QStringLiteral("checked"), row.isChecked }, { QStringLiteral("disabled"), row.isDisabled } });
    if (m_busy)
        rows.append(QVariantMap { { QStringLiteral("note"), localized(u"device.switch.busy") } });
    return rows;
}

void DashboardModel::openSwitcher(const QRectF &anchor)
{
    if (!m_presenter || !switcherIsMenu())
        return;
    QList<Qivo::DesignSystem::MenuCardItem> items;
    for (const SwitcherRow &row : switcherRows(m_phones, switcherCurrentUDID(m_switchingTo, m_state), m_busy)) {
        Qivo::DesignSystem::MenuCardAction action;
        action.title = row.title;
        action.trailing = row.trailing;
        action.isChecked = row.isChecked;
        action.isDisabled = row.isDisabled;
        // The identifier is copied because the rows are gone by the time the user picks one.
        // selectPhone() checks again whether the model is busy, which may have changed while the
        // menu was open.
        action.handler = [this, udid = row.udid] { selectPhone(udid); };
        items.append(Qivo::DesignSystem::MenuCardItem::makeAction(action));
    }
    if (m_busy)
        items.append(Qivo::DesignSystem::MenuCardItem::makeNote(localized(u"device.switch.busy")));
    m_presenter->presentMenu(items, Qivo::DesignSystem::MenuCardAnchor::control(anchor));
}

void DashboardModel::openCableDialog(const QRectF &anchor)
{
    // Cable facts make sense only for a phone connected by cable, so a wireless one gets no dialog
    // even if a link is still held.
    if (!m_presenter || !m_cableLink || !m_device || m_device->isWireless)
        return;
    const CableDialogContent content = cableDialogContent(*m_cableLink, m_device->info.productType);
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"cable.title");
    request.message = content.message();
    for (const CableDialogRow &row : content.rows)
        request.items.append({ row.title, row.value });
    request.secondaryTitle = localized(u"common.close");
    // Stays empty for a null rectangle, so the presenter is told there is no anchor instead of
    // being given one at the origin.
    std::optional<Qivo::DesignSystem::MenuCardAnchor> at;
    if (!anchor.isNull())
        at = Qivo::DesignSystem::MenuCardAnchor::control(anchor);
    m_presenter->presentDialog(std::move(request), at);
}

void DashboardModel::rename(const QRectF &anchor)
{
    if (m_environment.renamePhone)
        m_environment.renamePhone(anchor);
}

void DashboardModel::showStorage()
{
    // The sheet needs a storage reading, not just a connected phone.
    if (m_device && m_device->storage && m_environment.openStorage)
        m_environment.openStorage();
}

void DashboardModel::showDeviceDetails()
{
    if (m_device && m_environment.openDeviceDetails)
        m_environment.openDeviceDetails();
}

void DashboardModel::showBackups()
{
    if (m_environment.openBackups)
        m_environment.openBackups();
}

void DashboardModel::showClean()
{
    if (m_environment.goToClean)
        m_environment.goToClean();
}

void DashboardModel::showApps()
{
    if (m_environment.goToApps)
        m_environment.goToApps();
}

// The refreshes are queued, not run inside the call that reports the layout. The phone may be gone
// by the time they run, so it is checked inside the queued function and its identifier is read
// there.
void DashboardModel::connectedLayoutAppeared()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_device)
                return;
            if (m_environment.refreshScreenshot)
                m_environment.refreshScreenshot();
            if (m_environment.refreshForPhone)
                m_environment.refreshForPhone(m_device->info.udid);
        },
        Qt::QueuedConnection);
}

// Backups are rescanned here only while no phone is connected; a connected one is served by
// connectedLayoutAppeared().
void DashboardModel::pageAppeared()
{
    if (!m_device && m_environment.rescanBackupsIfNeeded)
        m_environment.rescanBackupsIfNeeded();
}

// Media is activated only over a cable; on a wireless phone opening the sheet starts nothing.
void DashboardModel::storageSheetAppeared()
{
    if (m_device && !m_device->isWireless && m_environment.activateMedia)
        m_environment.activateMedia(m_device->info.udid);
}

} // namespace Qivo

#include "moc_DashboardModel.cpp"
