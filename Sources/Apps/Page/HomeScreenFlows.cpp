// SPDX-License-Identifier: GPL-3.0-or-later
// The home-screen tools of the apps page: the layout menu, the confirmation
// with its before-and-after preview, writing the change, saving and
// deleting saved layouts. The layout work itself is the apps model's.
#include "Apps/HomeScreen/LayoutPlans.h"
#include "Apps/Model/AppUsage.h"
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Page/AppRowTexts.h"
#include "Apps/Page/AppsPageModel.h"
#include "Apps/Page/HomeScreenPreviewPair.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"

#include <QFileInfo>

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAction;
using DesignSystem::MenuCardItem;
namespace Layout = HomeScreenLayout;

namespace {

// A menu entry becomes a Layout::Change, which confirmHomeScreenChange turns into a dialog, a
// preview pair and a HomeScreenRun holding what was true when the user was asked.
// applyHomeScreenChange passes that run to the model and showChangeOutcome reports the result; the
// most-used entry reads the usage counts first. Results of the usage reading, the preview and the
// write are dropped when the connection ID has changed since. m_shownPreview and
// m_shownSavedLayout describe the latest confirmation, and deleteShownSavedLayout depends on the
// latter. Saving goes through a text dialog of its own and carries the session ID.
MenuCardItem entry(
    const QString &title, bool disabled, std::function<void()> handler, std::optional<QString> trailing = std::nullopt)
{
    MenuCardAction action;
    action.title = title;
    action.trailing = std::move(trailing);
    action.isDisabled = disabled;
    action.handler = std::move(handler);
    return MenuCardItem::makeAction(std::move(action));
}

// The locale follows the string catalog's interface language, so the date matches the text around
// it even where the system locale differs.
QString undoDateText(const QDateTime &date)
{
    return AppRowTexts::changeDateText(date, QLocale(StringCatalog::shared().interfaceLanguage()));
}

} // namespace

QList<MenuCardItem> AppsPageModel::homeScreenMenuItems()
{
    const AppsViewModel *apps = m_env.apps;
    if (!apps)
        return {};
    // Read once for the whole list: while a change is being made every action is disabled, and the
    // items returned here keep that state until the menu is built again.
    const bool changing = apps->isChangingHomeScreen();
    const QPointer<AppsPageModel> self(this);
    // Makes a handler that holds its own copy of the change. Nothing is looked up or asked of the
    // phone until the entry is chosen.
    const auto confirm = [self](Layout::Change change) {
        return [self, change] {
            if (self)
                self->confirmHomeScreenChange(change);
        };
    };
    QList<MenuCardItem> items {
        entry(localized(u"homeScreen.mostUsed"), changing,
            [self] {
                if (self)
                    self->arrangeMostUsedFirst();
            }),
        entry(localized(u"homeScreen.sortByName"), changing, confirm(Layout::SortByName {})),
        entry(localized(u"homeScreen.groupByCategory"), changing, confirm(Layout::GroupByCategory {})),
        MenuCardItem::makeDivider(),
    };
    // The handler keeps only the path; changeTexts looks the layout up again when the entry is
    // chosen. The date is converted to local time before the day is taken, so 23:30 UTC shows as
    // the next day at UTC+2.
    for (const Layout::SavedLayout &layout : apps->savedHomeScreenLayouts()) {
        items.append(entry(layout.name, changing, confirm(Layout::SavedChange { layout.path }),
            AppRowTexts::monthDayText(layout.date.toLocalTime().date())));
    }
    items.append(entry(localized(u"homeScreen.saveLayout"), changing, [self] {
        if (self)
            self->presentSaveLayoutDialog();
    }));
    items.append(MenuCardItem::makeDivider());
    // Without a stored undo date there is nothing to restore. changeTexts makes the same test
    // again, as the date can be gone by the time the entry is chosen.
    items.append(
        entry(localized(u"homeScreen.undo"), changing || !apps->homeScreenUndoDate(), confirm(Layout::Undo {})));
    return items;
}

// A grid of 4 columns and 6 rows gives 24. A missing callback, an unknown screen or a dimension of
// zero or less falls back to the default, so a product of zero is never returned.
int AppsPageModel::currentPageSize() const
{
    const std::optional<HomeScreen> screen = m_env.homeScreen ? m_env.homeScreen() : std::nullopt;
    if (screen && screen->columns > 0 && screen->rows > 0)
        return screen->columns * screen->rows;
    return Layout::defaultPageSize;
}

void AppsPageModel::arrangeMostUsedFirst()
{
    const std::optional<ConnectedDevice> device = connectedDevice();
    if (!device || !m_env.apps)
        return;
    // The page size is taken before the usage reading starts, so the confirmation uses the grid
    // known when the entry was chosen.
    const int pageSize = currentPageSize();
    const QUuid connection = connectionID();
    const QPointer<AppsPageModel> self(this);
    // The usage store names phones by their product type.
    thenOn(m_env.apps->readInstalledAppUsage(device->info.productType), this,
        [self, pageSize, connection](const AppUsage::Reading &reading) {
            if (!self || self->connectionID() != connection)
                return;
            // Three ways out: counts lead to the usual confirmation, refused access names the
            // folder, and every other reading is reported as no usage data.
            if (const auto *opens = std::get_if<AppUsage::Opens>(&reading)) {
                self->confirmHomeScreenChange(Layout::MostUsedFirst { opens->counts, pageSize });
            } else if (std::holds_alternative<AppUsage::NoAccess>(reading)) {
                // There is no system pane to grant access on this desktop:
                // the notice names the folder whose permissions refuse it.
                const QString folder = self->m_env.usageStoreFolder ? self->m_env.usageStoreFolder() : QString();
                self->presentNotice(
                    localized(u"homeScreen.usageAccessTitle"), localized(u"homeScreen.usageAccess", folder));
            } else {
                self->presentNotice(localized(u"homeScreen.noUsageTitle"), localized(u"homeScreen.noUsage"));
            }
        });
}

// Nothing returned means the change can no longer be offered, and confirmHomeScreenChange then
// stops before it makes a pair or starts a preview. The model is used without a test here; the
// caller has made it.
std::optional<AppsPageModel::ChangeTexts> AppsPageModel::changeTexts(const Layout::Change &change) const
{
    const AppsViewModel *apps = m_env.apps;
    if (const auto *saved = std::get_if<Layout::SavedChange>(&change)) {
        // Only the last path component is compared, so the same file reached through another
        // spelling of its folder still matches. A layout that has left the list since the menu was
        // built finds no match, and no dialog opens.
        const QString fileName = QFileInfo(saved->path).fileName();
        for (const Layout::SavedLayout &layout : apps->savedHomeScreenLayouts()) {
            if (QFileInfo(layout.path).fileName() == fileName)
                return ChangeTexts { localized(u"homeScreen.savedTitle", layout.name),
                    localized(u"homeScreen.savedMessage"), layout.name, localized(u"homeScreen.alreadyLayout"),
                    layout };
        }
        return std::nullopt;
    }
    if (std::holds_alternative<Layout::MostUsedFirst>(change))
        return ChangeTexts { localized(u"homeScreen.mostUsedTitle"), localized(u"homeScreen.mostUsedMessage"),
            localized(u"homeScreen.preview.mostUsed"), localized(u"homeScreen.alreadyMostUsed"), std::nullopt };
    if (std::holds_alternative<Layout::SortByName>(change))
        return ChangeTexts { localized(u"homeScreen.sortTitle"), localized(u"homeScreen.sortMessage"),
            localized(u"homeScreen.preview.sorted"), localized(u"homeScreen.alreadySorted"), std::nullopt };
    if (std::holds_alternative<Layout::GroupByCategory>(change))
        return ChangeTexts { localized(u"homeScreen.groupTitle"), localized(u"homeScreen.groupMessage"),
            localized(u"homeScreen.preview.grouped"), localized(u"homeScreen.noGroups"), std::nullopt };
    // The other alternatives have returned by now, so whatever is left is treated as an undo. Its
    // title needs the date.
    const std::optional<QDateTime> undoDate = apps->homeScreenUndoDate();
    if (!undoDate)
        return std::nullopt;
    return ChangeTexts { localized(u"homeScreen.undoTitle", undoDateText(*undoDate)),
        localized(u"homeScreen.undoMessage"), localized(u"homeScreen.preview.restored"),
        localized(u"homeScreen.preview.nothingSaved"), std::nullopt };
}

// The order matters: the run is fixed first, then the texts are found, and only then is the pair
// created and the preview started, so an early return leaves nothing to release.
void AppsPageModel::confirmHomeScreenChange(const Layout::Change &change)
{
    const std::optional<ConnectedDevice> device = connectedDevice();
    if (!device || !m_env.apps)
        return;
    // Phone, language, session and connection are fixed here, so a later Apply is aimed at the
    // phone the user was asked about. An unknown language becomes an empty string, and the last
    // member is filled in below.
    const HomeScreenRun run { change, device->info.udid, device->info,
        device->info.profile.language.value_or(QString()), m_env.apps->sessionID(), connectionID(), {} };
    const std::optional<ChangeTexts> texts = changeTexts(change);
    if (!texts)
        return;
    // The copy adds the line that showChangeOutcome needs if the write finds nothing to change.
    HomeScreenRun confirmed = run;
    confirmed.unchangedLine = texts->unchangedLine;

    // The page is the parent, so a pair that is still shown goes with it; a replaced one is
    // released below. The delete offer is on only when the texts carry a saved layout.
    auto *pair = new HomeScreenPreviewPair(
        run.info, texts->afterCaption, texts->unchangedLine, texts->saved.has_value(), this);
    // A newer confirmation can release this pair before its preview arrives. The guarded pointer
    // lets the handler and the Apply rule notice that.
    const QPointer<HomeScreenPreviewPair> load(pair);
    const QPointer<AppsPageModel> self(this);
    // The preview runs whether or not a dialog can show it.
    thenOn(m_env.apps->previewHomeScreen(change, run.udid, run.language), this,
        [self, load, connection = run.connectionID](const DeviceResult<HomeScreenPreview> &preview) {
            // After a reconnection the preview may be of another phone's
            // screen: the dialog keeps loading and Apply stays off.
            if (!self || !load || self->connectionID() != connection)
                return;
            // The phase is set before the form is rechecked, because isPrimaryEnabled reads it
            // through canApply.
            if (preview)
                load->load().setPhase(HomeScreenPreviewLoad::Ready { *preview });
            else
                load->load().setPhase(HomeScreenPreviewLoad::Failed { preview.error() });
            if (self->m_env.presenter && self->m_env.presenter->dialogForm())
                self->m_env.presenter->dialogForm()->recheck();
        });
    // The preview already started is not cancelled. Its handler finds the guarded pointer empty
    // once the pair has been deleted.
    if (!m_env.presenter) {
        pair->deleteLater();
        return;
    }
    // Deletion is deferred to the event loop, so the old pair still exists while setShownPreview
    // puts the new one in its place.
    if (m_shownPreview)
        m_shownPreview->deleteLater();
    setShownPreview(pair);
    // Empty for every change but a saved layout, which also clears what an earlier confirmation
    // left here.
    m_shownSavedLayout = texts->saved;

    ActionInterceptRequest request;
    request.title = texts->title;
    request.message = texts->message;
    request.primaryTitle = localized(u"homeScreen.apply");
    request.secondaryTitle = localized(u"common.cancel");
    request.accessory = m_previewAccessory;
    // False while the preview loads, after it failed, when it has no page after the change, and
    // once the pair is gone.
    request.isPrimaryEnabled = [load] { return load && load->canApply(); };
    request.onConfirm = [self, confirmed] {
        if (self)
            self->applyHomeScreenChange(confirmed);
    };
    // The ID must be taken before the request is moved away on the next line.
    m_shownDialog = request.id;
    present(std::move(request));
}

void AppsPageModel::applyHomeScreenChange(const HomeScreenRun &run)
{
    // A confirmation that comes after a reconnection is dropped silently, before the model is
    // asked to write.
    if (connectionID() != run.connectionID || !m_env.apps)
        return;
    const QPointer<AppsPageModel> self(this);
    thenOn(m_env.apps->applyHomeScreenChange(run.change, run.udid, run.language, run.sessionID), this,
        [self, run](const Layout::Result &result) {
            // A reconnection during the write silences only the report; the write itself has
            // already been handed to the model.
            if (self && self->connectionID() == run.connectionID)
                self->showChangeOutcome(result, run);
        });
}

// Success shows no notice and only asks for a new screen picture with a delay of zero. The other
// outcomes each present one notice.
void AppsPageModel::showChangeOutcome(const Layout::Result &result, const HomeScreenRun &run)
{
    switch (result.outcome) {
    case Layout::Outcome::Changed:
        if (m_env.refreshScreenPicture)
            m_env.refreshScreenPicture(std::chrono::milliseconds(0));
        return;
    case Layout::Outcome::Unchanged:
        presentNotice(localized(u"homeScreen.unchangedTitle"), run.unchangedLine);
        return;
    case Layout::Outcome::Failed: {
        // After a write the phone took, "left as it was" may be untrue: only
        // the check failed.
        const QString title
            = localized(result.written ? u"homeScreen.failedUnconfirmedTitle" : u"homeScreen.failedTitle");
        const QString text = localized(result.written ? u"homeScreen.failedUnconfirmed" : u"homeScreen.failed");
        // The cause is added only when the result carries one; otherwise the plain text stands
        // alone.
        presentNotice(title, result.error ? failureText(text, *result.error) : text);
        return;
    }
    case Layout::Outcome::NotSupported:
        // The phone took the layout and kept its own: newer systems do.
        presentNotice(localized(u"homeScreen.notSupportedTitle"),
            result.productVersion.isEmpty() ? localized(u"homeScreen.notSupportedUnversioned")
                                            : localized(u"homeScreen.notSupported", result.productVersion));
        return;
    }
}

// The path must reach the model before the reset, since it lives in the value being cleared. After
// the reset a second call returns at once.
void AppsPageModel::deleteShownSavedLayout()
{
    if (!m_shownSavedLayout || !m_env.apps)
        return;
    // The model removes the file (a failure is ignored) and lists the folder again.
    m_env.apps->deleteSavedHomeScreenLayout(m_shownSavedLayout->path);
    m_shownSavedLayout.reset();
    DesignSystem::MenuCardPresenter *presenter = m_env.presenter;
    if (presenter && presenter->dialog()) {
        // Copied before the dismissal, because the dialog that holds the callback may be gone
        // afterwards. It is then called by hand, so the deletion ends the dialog with its cancel
        // callback.
        const std::function<void()> onCancel = presenter->dialog()->onCancel;
        presenter->dismissDialog(presenter->dialog()->id);
        if (onCancel)
            onCancel();
    }
}

void AppsPageModel::presentSaveLayoutDialog()
{
    const std::optional<QString> udid = currentDeviceUDID();
    if (!udid || !m_env.apps || !m_env.presenter)
        return;
    const QUuid sessionID = m_env.apps->sessionID();
    ActionInterceptRequest request;
    request.title = localized(u"homeScreen.saveTitle");
    request.message = localized(u"homeScreen.saveMessage");
    request.primaryTitle = localized(u"homeScreen.save");
    request.secondaryTitle = localized(u"common.cancel");
    request.textPrompt = localized(u"homeScreen.saveName");
    request.accessory = m_saveAccessory;
    const QPointer<AppsPageModel> self(this);
    const QString phone = *udid;
    // The name arrives through onText, not onConfirm. UDID and session are those from when the
    // dialog opened, so the model can tell whether they still apply.
    request.onText = [self, phone, sessionID](const QString &name) {
        if (self)
            self->saveNamedLayout(name, phone, sessionID);
    };
    present(std::move(request));
}

// An empty result means there is nothing to warn of. The typed text goes through trimmedDialogText
// first and is then compared with case, so "work" does not count as replacing "Work".
QString AppsPageModel::saveReplacementNotice(const QString &typedName) const
{
    if (!m_env.apps)
        return {};
    const QString name = DesignSystem::trimmedDialogText(typedName);
    if (name.isEmpty())
        return {};
    for (const Layout::SavedLayout &layout : m_env.apps->savedHomeScreenLayouts()) {
        if (layout.name == name)
            return localized(u"homeScreen.saveReplaces", name);
    }
    return {};
}

void AppsPageModel::saveNamedLayout(const QString &name, const QString &udid, const QUuid &sessionID)
{
    if (!m_env.apps)
        return;
    const QPointer<AppsPageModel> self(this);
    // The model checks the phone and its period; no connection is compared.
    thenOn(m_env.apps->saveCurrentHomeScreen(name, udid, sessionID), this, [self](const Layout::SaveResult &saved) {
        if (!self)
            return;
        // A stored layout gives no notice. A device error is shown with its cause, while a layout
        // that was read but not stored has its own text.
        if (const auto *error = std::get_if<DeviceError>(&saved))
            self->presentNotice(
                localized(u"homeScreen.saveFailedTitle"), failureText(localized(u"homeScreen.preview.failed"), *error));
        else if (std::holds_alternative<Layout::NotStored>(saved))
            self->presentNotice(localized(u"homeScreen.saveFailedTitle"), localized(u"homeScreen.saveNotStored"));
    });
}

} // namespace Qivo
