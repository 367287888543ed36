#include "Dashboard/DashboardModel.h"

#include "Dashboard/ListValues.h"
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace Qivo {

namespace {

QVariantList appRowValues(const QList<AppBarRow> &rows)
{
    QVariantList list;
    for (const AppBarRow &row : rows)
        list.append(QVariantMap {{QStringLiteral("id"), row.id}, {QStringLiteral("name"), row.name},
                                 {QStringLiteral("fraction"), row.fraction}, {QStringLiteral("size"), row.sizeText}});
    return list;
}

} // namespace

DashboardModel::DashboardModel(QObject *parent)
    : QObject(parent)
{
    schedule = [this](int milliseconds, std::function<void()> action) {
        QTimer::singleShot(milliseconds, this, std::move(action));
    };
    copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
}

QVariantMap DashboardModel::texts()
{
    return {
        {QStringLiteral("storageTitle"), localized(u"dashboard.storage")},
        {QStringLiteral("spaceTight"), localized(u"dashboard.spaceTight")},
        {QStringLiteral("goClean"), localized(u"storage.goClean")},
        {QStringLiteral("appsTitle"), localized(u"tab.apps")},
        {QStringLiteral("appsUnit"), localized(u"dashboard.appsUnit")},
        {QStringLiteral("deviceName"), localized(u"deviceDetails.deviceName")},
        {QStringLiteral("iosVersion"), localized(u"deviceDetails.iosVersion")},
        {QStringLiteral("capacity"), localized(u"deviceDetails.capacity")},
        {QStringLiteral("color"), localized(u"deviceDetails.color")},
        {QStringLiteral("connection"), localized(u"deviceDetails.connection")},
        {QStringLiteral("ledgerTitle"), localized(u"ledger.title")},
        {QStringLiteral("storageSheetTitle"), localized(u"storage.title")},
        {QStringLiteral("storageUnavailable"), localized(u"dashboard.storageUnavailable")},
        {QStringLiteral("manageApps"), localized(u"storage.manageApps")},
        {QStringLiteral("reclaimableTitle"), localized(u"clean.section.reclaimable")},
        {QStringLiteral("nothingToClean"), localized(u"storage.nothingToClean")},
        {QStringLiteral("detailsTitle"), localized(u"deviceDetails.title")},
        {QStringLiteral("copyText"), localized(u"deviceDetails.copyText")},
        {QStringLiteral("copied"), localized(u"deviceDetails.copied")},
        {QStringLiteral("saveImage"), localized(u"deviceDetails.saveImage")},
        {QStringLiteral("switchHelp"), localized(u"device.switch.help")},
        {QStringLiteral("renameHint"), localized(u"menu.phone.rename")},
    };
}

void DashboardModel::update()
{
    Q_EMIT changed();
}

void DashboardModel::setDeviceState(const DeviceState &state)
{
    if (m_state == state)
        return;
    const ConnectedDevice *device = connectedDevice(state);
    m_state = state;
    m_device = device ? std::optional(*device) : std::nullopt;
    update();
}

void DashboardModel::setPhones(const QList<PhoneSummary> &phones)
{
    if (m_phones == phones)
        return;
    m_phones = phones;
    update();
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
    const bool identityMoved = (m_connecting ? std::optional(m_connecting->udid) : std::nullopt)
        != (phone ? std::optional(phone->udid) : std::nullopt);
    if (m_connecting == phone)
        return;
    m_connecting = phone;
    update();
    if (identityMoved)
        restartReveal();
}

void DashboardModel::restartReveal()
{
    // A phone that opens quickly replaces the page before this view shows;
    // a slower one fades it in. A stale wait never reveals anything.
    const quint64 generation = ++m_revealGeneration;
    setOfflineRevealed(!m_connecting);
    if (!m_connecting)
        return;
    schedule(450, [this, generation] {
        if (generation == m_revealGeneration)
            setOfflineRevealed(true);
    });
}

void DashboardModel::setOfflineRevealed(bool revealed)
{
    if (m_offlineRevealed == revealed)
        return;
    m_offlineRevealed = revealed;
    Q_EMIT offlineRevealedChanged();
}

void DashboardModel::setRememberedPhone(const std::optional<DeviceInfo> &info, const QImage &picture)
{
    m_remembered = info;
    m_rememberedPicture = picture;
    update();
}

void DashboardModel::setScreenImages(const QImage &lastScreenshot, const QImage &screenPicture)
{
    m_lastScreenshot = lastScreenshot;
    m_screenPicture = screenPicture;
    update();
}

void DashboardModel::setHomeScreen(const std::optional<HomeScreen> &homeScreen)
{
    if (m_homeScreen == homeScreen)
        return;
    m_homeScreen = homeScreen;
    update();
}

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

void DashboardModel::setPhotoUsageGaveUp(bool gaveUp)
{
    if (m_photoUsageGaveUp == gaveUp)
        return;
    m_photoUsageGaveUp = gaveUp;
    update();
}

void DashboardModel::setReclaimable(qint64 bytes, const ReclaimableInputs &rows)
{
    m_reclaimableBytes = bytes;
    m_reclaimable = rows;
    update();
}

void DashboardModel::setMaintenanceSummary(const QString &summary)
{
    if (m_maintenanceSummary == summary)
        return;
    m_maintenanceSummary = summary;
    update();
}

void DashboardModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    update();
}

void DashboardModel::setBackups(const QList<StoredBackup> &backups)
{
    if (m_backups == backups)
        return;
    m_backups = backups;
    update();
}

void DashboardModel::setPresenter(DesignSystem::MenuCardPresenter *presenter)
{
    m_presenter = presenter;
}

QVariant DashboardModel::battery() const
{
    return m_device && m_device->battery ? QVariant::fromValue(*m_device->battery) : QVariant();
}

QVariant DashboardModel::homeScreen() const
{
    return m_homeScreen ? QVariant::fromValue(*m_homeScreen) : QVariant();
}

QVariantMap DashboardModel::header() const
{
    if (!m_device)
        return {};
    const DeviceInfo &info = m_device->info;
    const ConnectionRow connection = connectionRow(m_device->isWireless, m_cableLink);
    return {
        {QStringLiteral("modelName"), DeviceAppearance::resolve(info).modelName},
        {QStringLiteral("name"), info.name},
        {QStringLiteral("version"), info.iosVersion},
        {QStringLiteral("updateNotice"),
         hasUpdateNotice(m_releases, info.productType, info.iosVersion) ? localized(u"dashboard.updateAvailable") : QString()},
        {QStringLiteral("capacity"), capacityText(m_device->storage)},
        {QStringLiteral("colour"), DeviceAppearance::localizedColorName(info)},
        {QStringLiteral("connection"), connection.value},
        {QStringLiteral("connectionOpensCable"), connection.opensCableDialog},
    };
}

QVariantMap DashboardModel::batteryTile() const
{
    const MetricTileValues tile = Qivo::batteryTile(m_device ? m_device->battery : std::nullopt);
    return {
        {QStringLiteral("icon"), tile.icon}, {QStringLiteral("title"), tile.title},
        {QStringLiteral("aside"), tile.aside.value_or(QString())}, {QStringLiteral("value"), tile.value},
        {QStringLiteral("unit"), tile.unit}, {QStringLiteral("progress"), tile.progress},
        {QStringLiteral("tint"), tile.tint}, {QStringLiteral("footer"), tile.footer},
    };
}

QVariantMap DashboardModel::storagePanel() const
{
    StorageInputs inputs;
    if (m_device) {
        inputs.storage = m_device->storage;
        inputs.isWireless = m_device->isWireless;
        inputs.sizedApps = m_apps.sizedApps(m_device->info.udid);
    }
    inputs.photoUsageGaveUp = m_photoUsageGaveUp;
    inputs.reclaimableBytes = m_reclaimableBytes;
    const StoragePanelValues panel = Qivo::storagePanel(inputs);
    return {
        {QStringLiteral("hasFacts"), panel.hasFacts}, {QStringLiteral("isSpaceTight"), panel.isSpaceTight},
        {QStringLiteral("showsCleanLink"), panel.showsCleanLink}, {QStringLiteral("freeText"), panel.freeText},
        {QStringLiteral("unitText"), panel.unitText}, {QStringLiteral("storageLine"), panel.storageLine},
        {QStringLiteral("segments"), segmentValues(panel.segments)}, {QStringLiteral("total"), panel.total},
        {QStringLiteral("legend"), legendValues(panel.legend)},
    };
}

QVariantMap DashboardModel::appsPanel() const
{
    const AppsPanelValues panel = Qivo::appsPanel(m_apps, udid(), m_device ? m_device->storage : std::nullopt);
    return {
        {QStringLiteral("count"), panel.count}, {QStringLiteral("shareText"), panel.shareText},
        {QStringLiteral("rows"), appRowValues(panel.rows)}, {QStringLiteral("status"), panel.status},
    };
}

QSizeF DashboardModel::mockupSize(double availableHeight) const
{
    if (!m_device)
        return {};
    const double height = std::max(0.0, mockupHeight(availableHeight, m_panelHeight));
    const DeviceGeometry catalog = DeviceAppearance::resolve(m_device->info).geometry;
    const DeviceGeometry fitted = resolveGeometry(m_device->info, screenImage());
    return {mockupWidth(height, catalog, fitted), height};
}

void DashboardModel::reportPanelHeight(double height)
{
    if (!panelHeightMoved(m_panelHeight, height))
        return;
    m_panelHeight = height;
    Q_EMIT panelHeightChanged();
}

void DashboardModel::selectPhone(const QString &udid)
{
    if (m_busy || !switchToPhone)
        return;
    switchToPhone(udid);
}

QVariantList DashboardModel::switcherMenu() const
{
    QVariantList rows;
    for (const SwitcherRow &row : switcherRows(m_phones, switcherCurrentUDID(m_switchingTo, m_state), m_busy))
        rows.append(QVariantMap {{QStringLiteral("udid"), row.udid}, {QStringLiteral("title"), row.title},
                                 {QStringLiteral("trailing"), row.trailing.value_or(QString())},
                                 {QStringLiteral("checked"), row.isChecked}, {QStringLiteral("disabled"), row.isDisabled}});
    if (m_busy)
        rows.append(QVariantMap {{QStringLiteral("note"), localized(u"device.switch.busy")}});
    return rows;
}

void DashboardModel::openSwitcher(const QRectF &anchor)
{
    if (!m_presenter || !switcherIsMenu())
        return;
    QList<DesignSystem::MenuCardItem> items;
    for (const SwitcherRow &row : switcherRows(m_phones, switcherCurrentUDID(m_switchingTo, m_state), m_busy)) {
        DesignSystem::MenuCardAction action;
        action.title = row.title;
        action.trailing = row.trailing;
        action.isChecked = row.isChecked;
        action.isDisabled = row.isDisabled;
        action.handler = [this, udid = row.udid] { selectPhone(udid); };
        items.append(DesignSystem::MenuCardItem::makeAction(action));
    }
    if (m_busy)
        items.append(DesignSystem::MenuCardItem::makeNote(localized(u"device.switch.busy")));
    m_presenter->presentMenu(items, DesignSystem::MenuCardAnchor::control(anchor));
}

void DashboardModel::openCableDialog(const QRectF &anchor)
{
    if (!m_presenter || !m_cableLink || !m_device || m_device->isWireless)
        return;
    const CableDialogContent content = cableDialogContent(*m_cableLink, m_device->info.productType);
    DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"cable.title");
    request.message = content.message();
    for (const CableDialogRow &row : content.rows)
        request.items.append({row.title, row.value});
    request.secondaryTitle = localized(u"common.close");
    std::optional<DesignSystem::MenuCardAnchor> at;
    if (!anchor.isNull())
        at = DesignSystem::MenuCardAnchor::control(anchor);
    m_presenter->presentDialog(std::move(request), at);
}

void DashboardModel::rename(const QRectF &anchor)
{
    if (renamePhone)
        renamePhone(anchor);
}

void DashboardModel::showStorage()
{
    if (m_device && m_device->storage && openStorage)
        openStorage();
}

void DashboardModel::showDeviceDetails()
{
    if (m_device && openDeviceDetails)
        openDeviceDetails();
}

void DashboardModel::showBackups()
{
    if (openBackups)
        openBackups();
}

void DashboardModel::showClean()
{
    if (goToClean)
        goToClean();
}

void DashboardModel::showApps()
{
    if (goToApps)
        goToApps();
}

void DashboardModel::connectedLayoutAppeared()
{
    if (!m_device)
        return;
    if (refreshScreenshot)
        refreshScreenshot();
    if (refreshForPhone)
        refreshForPhone(m_device->info.udid);
}

void DashboardModel::pageAppeared()
{
    if (!m_device && rescanBackupsIfNeeded)
        rescanBackupsIfNeeded();
}

void DashboardModel::storageSheetAppeared()
{
    if (m_device && !m_device->isWireless && activateMedia)
        activateMedia(m_device->info.udid);
}

} // namespace Qivo
