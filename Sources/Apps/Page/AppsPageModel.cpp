// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/AppsPageModel.h"

#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/AppSorting.h"
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Page/AppRowTexts.h"
#include "Apps/Page/AppsRowsModel.h"
#include "Apps/Page/HomeScreenPreviewPair.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QGuiApplication>

#include <algorithm>

namespace Qivo {

using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardAnchor;
using DesignSystem::MenuCardItem;

// Keeps the state of the apps page between the apps view model and the views. Signals from that
// model lead to refresh(), which picks the content state, rebuilds the rows, announces header and
// footer and finally starts any load that is due. User actions travel the other way: they are
// handed to the view model, and its change signals bring the result back through refresh(). The
// footer reads the built rows and not the view model's selection, so the rows must be rebuilt
// before the footer is announced.
AppsMenuSource::AppsMenuSource(std::function<QList<MenuCardItem>()> build, QObject *parent)
    : MenuCardSource(parent)
    , m_build(std::move(build))
{
}

// The rows model has to exist before the closing refresh(), which writes to it and gives the page
// a valid state without waiting for a signal. The menu sources capture `this` and are its
// children, so they do not outlive it.
AppsPageModel::AppsPageModel(AppsPageEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_rows(new AppsRowsModel(this))
    , m_sortMenu(new AppsMenuSource([this] { return sortMenuItems(); }, this))
    , m_homeScreenMenu(new AppsMenuSource([this] { return homeScreenMenuItems(); }, this))
{
    watchModel();
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationActivated();
        });
    }
    refresh();
}

AppsPageModel::~AppsPageModel() = default;

void AppsPageModel::watchModel()
{
    // Without a view model nothing is connected, and refresh() reports the page as Offline.
    AppsViewModel *apps = m_env.apps;
    if (!apps)
        return;
    const auto update = [this] { refresh(); };
    connect(apps, &AppsViewModel::appsChanged, this, update);
    connect(apps, &AppsViewModel::selectedIDsChanged, this, update);
    connect(apps, &AppsViewModel::sizesLoadedChanged, this, update);
    connect(apps, &AppsViewModel::searchTextChanged, this, [this] {
        Q_EMIT searchTextChanged();
        refresh();
    });
    connect(apps, &AppsViewModel::opensChanged, this, update);
    connect(apps, &AppsViewModel::sortKeyChanged, this, update);
    connect(apps, &AppsViewModel::sortAscendingChanged, this, update);
    connect(apps, &AppsViewModel::uninstallingIDsChanged, this, update);
    connect(apps, &AppsViewModel::queuedIDsChanged, this, update);
    connect(apps, &AppsViewModel::lastErrorChanged, this, update);
    connect(apps, &AppsViewModel::isChangingHomeScreenChanged, this, update);
    connect(apps, &AppsViewModel::homeScreenUndoDateChanged, this, update);
    connect(apps, &AppsViewModel::phaseChanged, this, [this] {
        // A list that loaded empty is told apart from one not read yet by
        // the load that finished in this device period.
        const DesignSystem::OperationPhase &phase = m_env.apps->phase();
        // Only a step from running to idle marks the phone's list as read. Running to failed
        // clears the flag without marking anything, and an idle phase with no load before it
        // changes nothing.
        if (phase.isRunning())
            m_wasLoading = true;
        else if (phase.kind() == DesignSystem::OperationPhase::Kind::Idle && m_wasLoading)
            m_loadedUDID = m_env.apps->currentUDID();
        // Cleared after the check above, which still needs the old value.
        if (!phase.isRunning())
            m_wasLoading = false;
        refresh();
    });
    connect(apps, &AppsViewModel::deviceSet, this, [this] {
        m_loadedUDID.reset();
        // A load for the new device may have begun before this signal. Taking over its running
        // state lets its end still count as a finished load.
        m_wasLoading = m_env.apps->phase().isRunning();
        refresh();
    });
    // The gone flag and the category names in the rows come from the catalogue, so a new version
    // means new rows.
    if (apps->catalog)
        connect(apps->catalog, &AppCatalog::versionChanged, this, update);
}

// ---- state ----

std::optional<ConnectedDevice> AppsPageModel::connectedDevice() const
{
    if (!m_env.deviceState)
        return std::nullopt;
    const DeviceState state = m_env.deviceState();
    // The Qivo:: prefix selects the free function; the bare name would find this member, which
    // takes no argument. The state stays in a local while the device is copied out of the returned
    // pointer.
    if (const ConnectedDevice *device = Qivo::connectedDevice(state))
        return *device;
    return std::nullopt;
}

std::optional<QString> AppsPageModel::currentDeviceUDID() const
{
    if (const std::optional<ConnectedDevice> device = connectedDevice())
        return device->info.udid;
    return std::nullopt;
}

QUuid AppsPageModel::connectionID() const
{
    return m_env.connectionID ? m_env.connectionID() : QUuid();
}

// Queued uninstalls count as well as running ones, so the page stays busy between two removals.
bool AppsPageModel::isBusy() const
{
    const AppsViewModel *apps = m_env.apps;
    return apps && (!apps->uninstallingIDs().isEmpty() || !apps->queuedIDs().isEmpty());
}

// The checks run by precedence: no phone beats a failure, and a failure beats the list. A failed
// load therefore shows its error even when the view model still holds apps from an earlier one.
void AppsPageModel::refresh()
{
    const AppsViewModel *apps = m_env.apps;
    const std::optional<QString> udid = currentDeviceUDID();
    Content content = Content::List;
    if (!udid || !apps) {
        content = Content::Offline;
    } else if (apps->phase().kind() == DesignSystem::OperationPhase::Kind::Failed) {
        content = Content::Failed;
    } else if (apps->apps().isEmpty()) {
        // Empty needs proof that a load finished for the phone connected now, with the view model
        // still on that phone. If phone A was read and B has just been connected, the UDIDs differ
        // and the page shows Loading instead of claiming that B has no apps.
        const bool loadedEmpty
            = !apps->phase().isRunning() && m_loadedUDID && m_loadedUDID == udid && apps->currentUDID() == udid;
        content = loadedEmpty ? Content::Empty : Content::Loading;
    }
    if (!setIfChanged(this, m_content, content, &AppsPageModel::contentChanged) && content == Content::Failed)
        Q_EMIT contentChanged(); // the message may be another one
    // Must come before the two signals and showsFooter(), since the footer's count, icons and
    // sizes are taken from these rows.
    refreshRows();
    Q_EMIT headerChanged();
    Q_EMIT footerChanged();

    const bool hasSelection = showsFooter();
    // True only on the step from no selected row to at least one, while the page is shown. With
    // the footer already there, a second tick reveals nothing.
    if (hasSelection && !m_hadSelection && m_shown && m_lastTicked) {
        // A negative index means that the ticked app is not among the rows, for example because it
        // left the list.
        if (const int index = m_rows->indexOf(*m_lastTicked); index >= 0)
            Q_EMIT revealRow(index);
    }
    m_hadSelection = hasSelection;
    // Runs last: if a load signals at once, refresh() is entered again, and by then the content,
    // the rows and m_hadSelection are settled.
    runKeyedWork();
}

QString AppsPageModel::statusTitle() const
{
    switch (m_content) {
    case Content::Loading:
        return localized(u"apps.loading");
    case Content::Failed:
        return localized(u"apps.loadFailedTitle");
    case Content::Empty:
        return localized(u"apps.noApps");
    case Content::Offline:
    case Content::List:
        break;
    }
    return {};
}

QString AppsPageModel::statusDetail() const
{
    if (m_content == Content::Failed && m_env.apps)
        return m_env.apps->phase().message();
    if (m_content == Content::Empty)
        return localized(u"apps.noAppsDetail");
    return {};
}

bool AppsPageModel::showsNoMatches() const
{
    // Content::List implies that the phone has apps, so no rows means that visibleApps() let none
    // of them through.
    return m_content == Content::List && m_rows->rowCount() == 0;
}

namespace {

QLocale interfaceLocale()
{
    return QLocale(StringCatalog::shared().interfaceLanguage());
}

// Flattens the grid to exactly six strings a row, title and value for each of three columns, with
// empty strings for missing pairs. Seven pairs make three rows and 18 cells, the last four of them
// empty, so a cell's position can be computed from its row and column.
QStringList detailCells(const QList<QList<AppRowTexts::DetailPair>> &rows)
{
    QStringList cells;
    for (const QList<AppRowTexts::DetailPair> &row : rows) {
        for (qsizetype i = 0; i < 3; ++i) {
            const bool present = i < row.size();
            cells.append(present ? row.at(i).title : QString());
            cells.append(present ? row.at(i).value : QString());
        }
    }
    return cells;
}

} // namespace

void AppsPageModel::refreshRows()
{
    const AppsViewModel *apps = m_env.apps;
    // Clearing the rows outside the List state also takes the footer away, because showsFooter()
    // looks at nothing else.
    if (!apps || m_content != Content::List) {
        m_rows->setRows({});
        Q_EMIT rowsChanged();
        return;
    }
    // Taken once, so all rows measure their relative dates from the same moment.
    const QDateTime now = m_env.now ? m_env.now() : QDateTime::currentDateTime();
    // Two locales on purpose: the default one formats numbers and dates by the user's region, the
    // interface one picks the language of the category name.
    const QLocale locale;
    const QLocale interface = interfaceLocale();
    const bool suggested = apps->sortKey() == AppSortKey::Suggested;
    QList<AppsRowsModel::Row> rows;
    for (const InstalledApp &app : apps->visibleApps()) {
        const std::optional<AppCatalog::Entry> entry = apps->catalogEntry(app.id);
        // Reasons are worked out under the Suggested order alone. Under the other orders the list
        // is empty, and a gone app gets its note from `isGone` instead.
        const QList<UninstallReason> reasons
            = suggested ? uninstallReasons(app, entry, apps->opens()) : QList<UninstallReason> {};
        const bool isGone = entry && entry->flags.contains(u'x');
        const QList<AppRowTexts::MetaPart> meta = AppRowTexts::metaParts(app, reasons, isGone, now, locale);
        AppsRowsModel::Row row;
        row.bundleId = app.id;
        row.name = app.name;
        row.iconData = app.iconData.value_or(QByteArray());
        row.metaText = AppRowTexts::metaStyledText(meta);
        row.metaPlain = AppRowTexts::metaPlainText(meta);
        // One known size is enough: 80 MB of app with unknown data shows 80 MB. With neither known
        // the row shows "--", because a total of 0 would look like a measured size.
        row.hasSize = app.appBytes || app.dataBytes;
        row.sizeText = row.hasSize ? AppRowTexts::sizeText(app.totalBytes()) : AppRowTexts::sizeText(std::nullopt);
        row.isUninstalling = apps->uninstallingIDs().contains(app.id);
        row.isQueued = apps->queuedIDs().contains(app.id);
        row.isSelected = apps->selectedIDs().contains(app.id);
        row.isExpanded = m_expandedID == app.id;
        row.sharesFiles = app.sharesFiles;
        // Built just for the open row; the others leave their cells empty, which spares the
        // formatting on every rebuild.
        if (row.isExpanded) {
            const std::optional<QString> category
                = apps->catalog ? apps->catalog->categoryDisplayName(app.id, interface) : std::nullopt;
            row.detailCells = detailCells(AppRowTexts::detailRows(app, category, locale));
        }
        rows.append(row);
    }
    m_rows->setRows(rows);
    Q_EMIT rowsChanged();
}

// Starts loads when their key changes, not on each call, because refresh() comes here after every
// change of the view model. While the page is hidden the keys are left alone, and appeared()
// resets them.
void AppsPageModel::runKeyedWork()
{
    AppsViewModel *apps = m_env.apps;
    if (!m_shown || !apps)
        return;
    const std::optional<QString> udid = currentDeviceUDID();
    // A disconnect seen here sets the key to none, so the same phone coming back counts as a
    // change and is asked for again.
    if (udid != m_keyedUDID) {
        // Stored before the call, so a refresh() triggered by the load finds the key unchanged and
        // does not start it twice.
        m_keyedUDID = udid;
        if (udid)
            apps->loadIfNeeded(*udid);
    }
    // The key stays empty until there are apps and the order is Suggested. Leaving that order
    // clears it, so coming back to it asks for the usage again.
    const std::optional<QString> usageKey
        = apps->sortKey() == AppSortKey::Suggested && !apps->apps().isEmpty() ? udid : std::nullopt;
    if (usageKey != m_usageKey) {
        m_usageKey = usageKey;
        if (usageKey) {
            // The usage store names phones by their product type.
            const std::optional<ConnectedDevice> device = connectedDevice();
            apps->loadUsage(*usageKey, device ? std::optional(device->info.productType) : std::nullopt);
        }
    }
}

// ---- page events ----

void AppsPageModel::appeared()
{
    m_shown = true;
    // Forgetting both keys makes each appearance of the page ask for its data again, even for the
    // same phone.
    m_keyedUDID.reset();
    m_usageKey.reset();
    // Seeded from the rows as they stand, so returning to a page that already has a selection does
    // not count as a first tick and scroll the list.
    m_hadSelection = showsFooter();
    // A phone already connected counts as a change of the key.
    if (const std::optional<QString> udid = currentDeviceUDID(); udid && m_env.apps) {
        // Set before the load, so that the refresh() below does not request the same phone a
        // second time.
        m_keyedUDID = udid;
        m_env.apps->loadIfNeeded(*udid);
    }
    refresh();
}

// The open row and the last tick belong to one visit and are dropped. The selection is held by the
// view model and survives, so rebuilding the rows is enough here.
void AppsPageModel::disappeared()
{
    m_shown = false;
    m_expandedID.reset();
    m_lastTicked.reset();
    refreshRows();
}

void AppsPageModel::reload()
{
    if (m_env.apps)
        m_env.apps->load();
}

void AppsPageModel::applicationActivated()
{
    // Coming back to the application matters only while this page is shown; a hidden page catches
    // up in appeared().
    if (m_shown && m_env.apps)
        m_env.apps->refresh(m_env.now ? m_env.now() : QDateTime::currentDateTime());
}

// ---- header ----

QString AppsPageModel::searchText() const
{
    return m_env.apps ? m_env.apps->searchText() : QString();
}

void AppsPageModel::setSearchText(const QString &text)
{
    if (m_env.apps)
        m_env.apps->setSearchText(text);
}

QString AppsPageModel::lastError() const
{
    return m_env.apps ? m_env.apps->lastErrorText() : QString();
}

namespace {

QString sortKeyTitle(AppSortKey key)
{
    switch (key) {
    case AppSortKey::Name:
        return localized(u"apps.sort.name");
    case AppSortKey::Size:
        return localized(u"apps.sort.size");
    case AppSortKey::Updated:
        return localized(u"apps.sort.updated");
    case AppSortKey::Suggested:
        return localized(u"apps.sort.suggested");
    }
    return {};
}

MenuCardItem menuAction(const QString &title, bool checked, bool disabled, std::function<void()> handler,
    std::optional<QString> trailing = std::nullopt)
{
    MenuCardAction action;
    action.title = title;
    action.trailing = std::move(trailing);
    action.isChecked = checked;
    action.isDisabled = disabled;
    action.handler = std::move(handler);
    return MenuCardItem::makeAction(std::move(action));
}

} // namespace

QString AppsPageModel::sortTitle() const
{
    return m_env.apps ? sortKeyTitle(m_env.apps->sortKey()) : QString();
}

bool AppsPageModel::homeScreenMenuEnabled() const
{
    return m_env.apps && !m_env.apps->isChangingHomeScreen();
}

QList<MenuCardItem> AppsPageModel::sortMenuItems()
{
    // The handlers hold a guarded pointer because an open menu can outlive the view model; a press
    // after that does nothing.
    QPointer<AppsViewModel> apps = m_env.apps;
    if (!apps)
        return {};
    const AppSortKey current = apps->sortKey();
    QList<MenuCardItem> items;
    for (const AppSortKey key : { AppSortKey::Name, AppSortKey::Size, AppSortKey::Updated, AppSortKey::Suggested }) {
        items.append(menuAction(sortKeyTitle(key), key == current, false, [apps, key] {
            // Compared at the press and not when the menu was built. Selecting the current key
            // again is how the direction is flipped below, so the ticked entry must not reach
            // selectSort().
            if (apps && apps->sortKey() != key)
                apps->selectSort(key);
        }));
    }
    // The Suggested order offers no choice of direction, so the menu ends here.
    if (current == AppSortKey::Suggested)
        return items;
    items.append(MenuCardItem::makeDivider());
    for (const bool ascending : { true, false }) {
        items.append(menuAction(ascending ? localized(u"apps.sort.ascending") : localized(u"apps.sort.descending"),
            apps->sortAscending() == ascending, false, [apps, ascending] {
                // There is no separate call for the direction: choosing the current key once more
                // reverses it, which is right only when the wanted direction differs from the
                // present one.
                if (apps && apps->sortAscending() != ascending)
                    apps->selectSort(apps->sortKey());
            }));
    }
    return items;
}

// ---- rows ----

std::optional<InstalledApp> AppsPageModel::listedApp(const QString &bundleId) const
{
    if (!m_env.apps)
        return std::nullopt;
    // Searches the view model's whole list and not the visible rows, so an app that the search
    // hides is still found. The caller gets a copy that stays valid when the list is replaced.
    const QList<InstalledApp> &apps = m_env.apps->apps();
    const auto found
        = std::find_if(apps.cbegin(), apps.cend(), [&](const InstalledApp &app) { return app.id == bundleId; });
    if (found == apps.cend())
        return std::nullopt;
    return *found;
}

void AppsPageModel::toggleSelection(const QString &bundleId)
{
    // Recorded first, because the selection's change signal leads to refresh(), which reads it to
    // decide which row to reveal. An untick is recorded too, but has no effect unless it is
    // followed by a first selection.
    m_lastTicked = bundleId;
    if (m_env.apps)
        m_env.apps->toggleSelection(bundleId);
}

void AppsPageModel::toggleExpanded(const QString &bundleId)
{
    // One ID is stored, so opening a row closes the one that was open, and toggling the open row
    // closes it.
    if (m_expandedID == bundleId)
        m_expandedID.reset();
    else
        m_expandedID = bundleId;
    refreshRows();
}

void AppsPageModel::recordFrame(const QString &key, QRectF frame)
{
    m_frames.insert(key, frame);
}

QList<MenuCardItem> AppsPageModel::rowMenuItems(const QString &bundleId)
{
    const std::optional<InstalledApp> app = listedApp(bundleId);
    // listedApp() finds nothing without a view model, so passing this check also makes the
    // m_env.apps accesses below valid.
    if (!app)
        return {};
    // An app that is being removed or waits for removal keeps its menu entries, but they are
    // disabled.
    const bool locked = m_env.apps->uninstallingIDs().contains(bundleId) || m_env.apps->queuedIDs().contains(bundleId);
    // The handlers capture the identifier and not the app found above, so a press acts on the list
    // as it is then, and a page that is gone is left alone.
    const QPointer<AppsPageModel> self(this);
    QList<MenuCardItem> files;
    if (app->sharesFiles) {
        files.append(menuAction(localized(u"apps.viewFiles"), false, locked, [self, bundleId] {
            if (self)
                self->viewFiles(bundleId);
        }));
    }
    const QList<MenuCardItem> removal { menuAction(localized(u"apps.uninstall"), false, locked, [self, bundleId] {
        if (self)
            self->confirmUninstall(bundleId);
    }) };
    return DesignSystem::flattenMenuCardItems({ files, removal });
}

void AppsPageModel::showRowMenu(const QString &bundleId, QPointF point)
{
    if (!m_env.presenter)
        return;
    const QList<MenuCardItem> items = rowMenuItems(bundleId);
    // An app that has left the list yields no items, and no empty menu is opened.
    if (!items.isEmpty())
        m_env.presenter->presentMenu(items, MenuCardAnchor::pointer(point));
}

void AppsPageModel::viewFiles(const QString &bundleId)
{
    // The connection is read at the press: a phone that reconnected before
    // the documents open is not the one the user pointed at.
    const QUuid connection = connectionID();
    if (m_env.openAppDocuments)
        m_env.openAppDocuments(bundleId, connection);
}

void AppsPageModel::confirmUninstall(const QString &bundleId)
{
    // The app may have gone between opening the menu and the press; then no confirmation appears.
    if (const std::optional<InstalledApp> app = listedApp(bundleId))
        confirmUninstall(*app);
}

// ---- footer ----

namespace {

// The rows decide which apps count and in what order, the view model supplies their full data. A
// selected app that the search hides is left out, so the size on the button matches what the user
// can see.
QList<InstalledApp> shownSelection(const AppsViewModel &apps, const AppsRowsModel &rows)
{
    QList<InstalledApp> chosen;
    for (const AppsRowsModel::Row &row : rows.rows()) {
        if (!row.isSelected)
            continue;
        const QList<InstalledApp> &all = apps.apps();
        const auto found
            = std::find_if(all.cbegin(), all.cend(), [&](const InstalledApp &app) { return app.id == row.bundleId; });
        if (found != all.cend())
            chosen.append(*found);
    }
    return chosen;
}

} // namespace

// Judged by the visible rows: a selection made up only of hidden apps shows no footer.
bool AppsPageModel::showsFooter() const
{
    return std::any_of(
        m_rows->rows().cbegin(), m_rows->rows().cend(), [](const AppsRowsModel::Row &row) { return row.isSelected; });
}

QList<AppIconFace> AppsPageModel::footerIcons() const
{
    QList<AppIconFace> faces;
    for (const AppsRowsModel::Row &row : m_rows->rows()) {
        if (!row.isSelected)
            continue;
        faces.append({ row.bundleId, row.name, row.iconData });
        // With five rows selected the footer gets the first three in list order; the count text
        // still says five.
        if (faces.size() == 3)
            break;
    }
    return faces;
}

QString AppsPageModel::selectedCountText() const
{
    const auto count = std::count_if(
        m_rows->rows().cbegin(), m_rows->rows().cend(), [](const AppsRowsModel::Row &row) { return row.isSelected; });
    return localized(u"footer.selectedCount", qint64(count));
}

QString AppsPageModel::uninstallButtonTitle() const
{
    // Until the sizes are loaded the title names none, since unknown sizes add 0 and the sum would
    // come out too small.
    if (!m_env.apps || !m_env.apps->sizesLoaded())
        return localized(u"apps.uninstall");
    qint64 bytes = 0;
    for (const InstalledApp &app : shownSelection(*m_env.apps, *m_rows))
        bytes += app.totalBytes();
    return localized(u"apps.uninstall.size", uninstallSizeText(bytes));
}

void AppsPageModel::clearSelection()
{
    // Ignored while an uninstall is running or queued, so the selection cannot be emptied in the
    // middle of the work.
    if (m_env.apps && !isBusy())
        m_env.apps->setSelectedIDs({});
}

QString AppsPageModel::uninstallSizeText(qint64 bytes)
{
    return AppRowTexts::uninstallSizeText(bytes);
}

// ---- dialogs ----

bool AppsPageModel::present(DesignSystem::ActionInterceptRequest request, std::optional<MenuCardAnchor> anchor) const
{
    // False tells the caller that no dialog was shown, so no answer will come. True means that the
    // request was handed over, not that it was answered.
    if (!m_env.presenter)
        return false;
    m_env.presenter->presentDialog(std::move(request), anchor);
    return true;
}

bool AppsPageModel::presentNotice(const QString &title, const QString &message) const
{
    // Just the secondary button gets a title here, because a notice has nothing to confirm.
    DesignSystem::ActionInterceptRequest request;
    request.title = title;
    request.message = message;
    request.secondaryTitle = localized(u"common.close");
    return present(std::move(request));
}

void AppsPageModel::setPreviewAccessory(QQmlComponent *component)
{
    setIfChanged(this, m_previewAccessory, component, &AppsPageModel::previewAccessoryChanged);
}

void AppsPageModel::setSaveAccessory(QQmlComponent *component)
{
    setIfChanged(this, m_saveAccessory, component, &AppsPageModel::saveAccessoryChanged);
}

bool AppsPageModel::prefersChinese() const
{
    // The Qivo:: prefix is required; the bare name would call this member again without end.
    return Qivo::prefersChinese();
}

void AppsPageModel::setShownPreview(HomeScreenPreviewPair *pair)
{
    setIfChanged(this, m_shownPreview, pair, &AppsPageModel::shownPreviewChanged);
}

} // namespace Qivo

#include "moc_AppsPageModel.cpp"
