// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppsViewModel.h"

#include "Apps/HomeScreen/HomeScreenLog.h"
#include "Apps/Model/AppCatalog.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QPromise>

#include <mutex>

namespace Qivo {

using Qivo::DesignSystem::OperationPhase;

// Hands work from a worker thread to the model on the main thread, and
// nothing once the model has gone.
struct AppsViewModel::Mailbox
{
    // Guards `target`. `post` holds it from the null check until the event is queued, and the
    // destructor takes it before clearing `target`, so the model cannot be destroyed between the
    // two.
    std::mutex mutex;
    AppsViewModel *target = nullptr;

    // May be called from a worker thread and returns without waiting: `work` runs later, in the
    // event loop of the model's thread. With the model as context object, Qt drops a call still
    // queued when the model is destroyed, so the raw pointer in the lambda is not used after that.
    void post(std::function<void(AppsViewModel &)> work)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        AppsViewModel *model = target;
        QMetaObject::invokeMethod(
            model, [model, work = std::move(work)] { work(*model); }, Qt::QueuedConnection);
    }
};

// The real operations behind the model. The entries that check `runsUnderTestHarness` answer
// "nothing there" in a test run, so they reach neither a phone nor the user's folders.
AppsViewModel::Operations AppsViewModel::Operations::standard()
{
    Operations ops;
    ops.fetchApps = &AppManager::fetchInstalledApps;
    ops.removeApp = &AppManager::uninstallApp;
    ops.fetchSizes = &AppManager::fetchAppSizes;
    ops.fetchIcons = &AppManager::defaultFetchIcons;
    ops.readAppUsage = [](const std::optional<QString> &model, const QSet<QString> &ids) -> AppUsage::Reading {
        if (runsUnderTestHarness())
            return AppUsage::NoRecords {};
        const std::optional<QString> folder
            = Settings::standard().stringValue(QLatin1String(AppUsage::folderSettingKey));
        // An unset folder and an empty one count the same: there are no records to read.
        if (!folder || folder->isEmpty())
            return AppUsage::NoRecords {};
        // The clock is read when the job runs, so the usage window ends at the moment of reading
        // and not at the moment the model was built.
        return AppUsage::readUsage(model, ids, QDateTime::currentDateTime(), *folder);
    };
    ops.readDeletionRestriction = [](const QString &udid) -> std::optional<bool> {
        if (runsUnderTestHarness())
            return std::nullopt;
        return AppManager::isAppDeletionProhibited(udid);
    };
    ops.changeHomeScreen
        = [](const HomeScreenLayout::Change &change, const QString &udid, const HomeScreenLayout::CategoryMap &folders,
              const QLocale &locale, const std::optional<QString> &folder) {
              return HomeScreenLayout::apply(change, udid, folders, locale, folder);
          };
    ops.readHomeScreenPreview
        = [](const HomeScreenLayout::Change &change, const QString &udid, const HomeScreenLayout::CategoryMap &folders,
              const QLocale &locale, const std::optional<QString> &folder) {
              return HomeScreenLayout::preview(change, udid, folders, locale, folder);
          };
    // Without a readable phone state there is no size, and `onPhoneGrid` then leaves the page size
    // of the change as it is.
    ops.readHomeScreenPageSize = [](const QString &udid) -> std::optional<int> {
        if (const auto phone = HomeScreenLayout::readPhoneState(udid))
            return phone->pageSize();
        return std::nullopt;
    };
    // No folder means no undo date, and previews and changes are then called with an empty
    // `folder`.
    ops.homeScreenDirectory = [](const QString &udid) -> std::optional<QString> {
        if (runsUnderTestHarness())
            return std::nullopt;
        return HomeScreenLayout::snapshotDirectory(udid);
    };
    ops.savedLayoutDirectory = []() -> std::optional<QString> {
        if (runsUnderTestHarness())
            return std::nullopt;
        return HomeScreenLayout::savedLayoutDirectory();
    };
    ops.saveHomeScreenLayout = [](const QString &udid, const QString &name, const QString &folder) {
        return HomeScreenLayout::saveCurrentLayout(udid, name, folder);
    };
    ops.deleteSavedLayout = [](const QString &path) { HomeScreenLayout::deleteSavedLayout(path); };
    return ops;
}

// The future this runner returns is what `runThen` waits on; `loadIcons` ignores it.
AppsViewModel::Runner AppsViewModel::standardRunner()
{
    // Removals and icon reads can hold a phone connection for seconds: the
    // bounded pool of long jobs, so they never wait behind each other's kind.
    return [](std::function<void()> job) { return Workers::longJob(std::move(job)); };
}

// Sort key and direction go straight into the members, not through the setters, so building a
// model neither writes settings nor emits a change. The mailbox is shared because an icon job may
// still hold it after the model is gone.
AppsViewModel::AppsViewModel(
    Operations operations, AppSortKey sortKey, bool sortAscending, Settings &settings, Runner runner, QObject *parent)
    : QObject(parent)
    , m_ops(std::move(operations))
    , m_settings(settings)
    , m_run(std::move(runner))
    , m_mailbox(std::make_shared<Mailbox>())
    , m_sortKey(sortKey)
    , m_sortAscending(sortAscending)
{
    m_mailbox->target = this;
}

// Starts with the largest apps first: by size, descending.
AppsViewModel::AppsViewModel(QObject *parent)
    : AppsViewModel(Operations::standard(), AppSortKey::Size, false, Settings::standard(), standardRunner(), parent)
{
}

// From here on `post` finds no target and drops its work. Taking the lock first waits for a `post`
// that is just queueing a call on this object.
AppsViewModel::~AppsViewModel()
{
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->target = nullptr;
}

// Runs `job` through the runner and then `apply` with its value, with this model as context. The
// value travels in a shared optional that the worker fills before its future ends. If the job left
// no value, `apply` is not called. `job` must work on copies and not touch members, because it
// runs off the model's thread.
template <typename T, typename Apply> void AppsViewModel::runThen(std::function<T()> job, Apply apply)
{
    auto result = std::make_shared<std::optional<T>>();
    thenOn(m_run([job = std::move(job), result] { result->emplace(job()); }), this, [result, apply = std::move(apply)] {
        if (*result)
            apply(std::move(**result));
    });
}

// The token is needed besides the identifier: a phone that goes away and comes back has the same
// udid but a new session. An answer asked for in the first period then fails here, although the
// udid matches.
bool AppsViewModel::isCurrent(const QString &udid, const QUuid &token) const
{
    return m_sessionID == token && m_currentUDID == udid;
}

// ---- setters ----

void AppsViewModel::setApps(const QList<InstalledApp> &apps)
{
    setIfChanged(this, m_apps, apps, &AppsViewModel::appsChanged);
    // Follows each change of the list, so the selection cannot name an app that is no longer in
    // it.
    trimSelection();
}

// Keeps the selected ids that are still in the list: selection {a, b} with apps {b, c} becomes
// {b}.
void AppsViewModel::trimSelection()
{
    QSet<QString> present;
    for (const InstalledApp &app : m_apps)
        present.insert(app.id);
    setSelectedIDs(m_selectedIDs & present);
}

void AppsViewModel::setSelectedIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_selectedIDs, ids, &AppsViewModel::selectedIDsChanged);
}

void AppsViewModel::setPhase(const OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &AppsViewModel::phaseChanged);
}

void AppsViewModel::setSizesLoaded(bool loaded)
{
    setIfChanged(this, m_sizesLoaded, loaded, &AppsViewModel::sizesLoadedChanged);
}

void AppsViewModel::setReadingSizes(bool reading)
{
    setIfChanged(this, m_isReadingSizes, reading, &AppsViewModel::isReadingSizesChanged);
}

void AppsViewModel::setSearchText(const QString &text)
{
    setIfChanged(this, m_searchText, text, &AppsViewModel::searchTextChanged);
}

void AppsViewModel::setLastError(const std::optional<QString> &error)
{
    setIfChanged(this, m_lastError, error, &AppsViewModel::lastErrorChanged);
}

void AppsViewModel::setOpens(const std::optional<OpensMap> &opens)
{
    setIfChanged(this, m_opens, opens, &AppsViewModel::opensChanged);
}

void AppsViewModel::setSortKey(AppSortKey key)
{
    // Stored even when the key stays the same, so a key that came in through the constructor also
    // reaches the settings once it is chosen.
    m_settings.setValue(SettingsKey::appsSortKey, rawValue(key));
    setIfChanged(this, m_sortKey, key, &AppsViewModel::sortKeyChanged);
}

void AppsViewModel::setSortAscending(bool ascending)
{
    m_settings.setValue(SettingsKey::appsSortAscending, ascending);
    setIfChanged(this, m_sortAscending, ascending, &AppsViewModel::sortAscendingChanged);
}

void AppsViewModel::setUninstallingIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_uninstallingIDs, ids, &AppsViewModel::uninstallingIDsChanged);
}

void AppsViewModel::setQueuedIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_queuedIDs, ids, &AppsViewModel::queuedIDsChanged);
}

void AppsViewModel::setUninstalling(const QSet<QString> &uninstalling, const QSet<QString> &queued)
{
    setUninstallingIDs(uninstalling);
    setQueuedIDs(queued);
}

// Counts running writes across device periods. Whoever adds one must take one away at its end,
// also when the phone has changed meanwhile; `setDevice` leaves the count alone for that reason.
void AppsViewModel::setActiveWrites(int count)
{
    setIfChanged(this, m_activeWrites, count, &AppsViewModel::activeWritesChanged);
}

// ---- device periods and loading ----

void AppsViewModel::setDevice(const std::optional<QString> &udid)
{
    // Setting the same phone again keeps its session, its list and its running jobs.
    if (udid == m_currentUDID)
        return;
    // Renewed before the fields are reset: from here on, answers still under way for the earlier
    // period fail `isCurrent`, and handlers of the signals below already see the new session.
    m_sessionID = QUuid::createUuid();
    m_currentUDID = udid;
    setApps({});
    setPhase(OperationPhase::idle());
    setSizesLoaded(false);
    setReadingSizes(false);
    // Removals of the earlier period may still be running. Their endings compare the token before
    // they touch these sets, so clearing them here does not disturb the new phone.
    setUninstallingIDs({});
    setQueuedIDs({});
    setSelectedIDs({});
    setOpens(std::nullopt);
    setLastError(std::nullopt);
    // A change begun in the earlier period cannot reset this flag later, since
    // `finishHomeScreenChange` ignores a foreign token.
    setChangingHomeScreen(false);
    // Reads the snapshot folder directly on the calling thread, as `reloadSavedLayouts` does with
    // its own folder.
    setHomeScreenUndoDate(undoDateFor(udid));
    reloadSavedLayouts();
    // Emitted last, so listeners find the whole state already belonging to the new phone.
    Q_EMIT deviceSet();
}

void AppsViewModel::load()
{
    // One load at a time within a period. `setDevice` puts the phase back to idle, so a new phone
    // can load while the answer for the former one is still due.
    if (!m_currentUDID || m_phase.isRunning())
        return;
    // Taken at the start and kept when the load fails, so `refresh` also holds back for 30 seconds
    // after a failure.
    m_loadedAt = now();
    setPhase(OperationPhase::running());
    const QString udid = *m_currentUDID;
    const QUuid token = m_sessionID;
    const auto fetch = m_ops.fetchApps;
    runThen<AppManager::AppsResult>([fetch, udid] { return fetch(udid); },
        [this, udid, token](AppManager::AppsResult result) {
            // A late answer must not touch the phase either: it now describes the load of another
            // period.
            if (!isCurrent(udid, token))
                return;
            if (const auto *failure = std::get_if<AppManagerFailure>(&result)) {
                // The emptied list with a phase that is not running lets `loadIfNeeded` try again
                // the next time it is called.
                setApps({});
                setPhase(OperationPhase::failed(failureText(localized(u"apps.loadFailed"), failure->cause)));
                return;
            }
            applyLoaded(std::get<QList<InstalledApp>>(result), udid);
        });
}

// Puts a freshly read list in place and starts the slower reads. Sizes and icons already known are
// carried over by id, so a reload does not blank them: an app held with 200 MB keeps showing 200
// MB until `loadSizes` brings a new figure.
void AppsViewModel::applyLoaded(const QList<InstalledApp> &loaded, const QString &udid)
{
    // Points into `m_apps`, so the copying below must be done before `setApps` replaces that list.
    // With duplicate ids the first app counts.
    QHash<QString, const InstalledApp *> held;
    for (const InstalledApp &app : m_apps) {
        if (!held.contains(app.id))
            held.insert(app.id, &app);
    }
    QList<InstalledApp> fresh = loaded;
    for (InstalledApp &app : fresh) {
        if (const InstalledApp *old = held.value(app.id)) {
            app.appBytes = old->appBytes;
            app.dataBytes = old->dataBytes;
            app.iconData = old->iconData;
        }
    }
    setApps(fresh);
    // The list is usable from here; sizes and icons arrive later and do not keep the phase
    // running.
    setPhase(OperationPhase::idle());
    loadSizes(udid);
    QStringList ids;
    // Read after `setApps`, so the ids come from the new list, in the order the page shows them
    // with search and sorting applied.
    for (const InstalledApp &app : visibleApps())
        ids.append(app.id);
    loadIcons(udid, ids);
}

void AppsViewModel::loadSizes(const QString &udid)
{
    setReadingSizes(true);
    const QUuid token = m_sessionID;
    const auto fetch = m_ops.fetchSizes;
    using Sizes = std::optional<QHash<QString, AppSizes>>;
    runThen<Sizes>([fetch, udid] { return fetch(udid); },
        [this, udid, token](const Sizes &sizes) {
            // Returns before the flag is cleared: after a change of phone, `isReadingSizes` may
            // stand for the new phone's own read.
            if (!isCurrent(udid, token))
                return;
            setReadingSizes(false);
            // Without an answer, earlier sizes stay and `sizesLoaded` keeps its value. The nullopt
            // gets here because `runThen` wraps it in an optional of its own.
            if (!sizes)
                return;
            // Starts from the list as it is now and not as it was when the read began, so an app
            // removed meanwhile does not return.
            QList<InstalledApp> updated = m_apps;
            for (InstalledApp &app : updated) {
                const auto found = sizes->constFind(app.id);
                // An app the answer does not name keeps the sizes it had.
                if (found == sizes->cend())
                    continue;
                app.appBytes = found->app;
                app.dataBytes = found->data;
            }
            setApps(updated);
            // Set after the list, so that a listener calling `sizedApps` on this signal gets the
            // new sizes.
            setSizesLoaded(true);
        });
}

void AppsViewModel::loadIcons(const QString &udid, const QStringList &bundleIds)
{
    const QUuid token = m_sessionID;
    const auto fetch = m_ops.fetchIcons;
    // The job holds the mailbox and not `this`, because `fetch` may report batches from the worker
    // while the model is being destroyed.
    const std::shared_ptr<Mailbox> mailbox = m_mailbox;
    // Nothing waits for the icons; each batch finds its way on its own.
    m_run([fetch, udid, bundleIds, token, mailbox] {
        // May be called more than once. Every batch carries the udid and token of the request, so
        // each can be dropped on its own after a change of phone.
        fetch(udid, bundleIds, [mailbox, udid, token](const QHash<QString, QByteArray> &icons) {
            mailbox->post([icons, udid, token](AppsViewModel &model) { model.applyIcons(icons, udid, token); });
        });
    });
}

// Merges one batch into the current list. Apps the batch does not name keep their icon, so several
// batches add up.
void AppsViewModel::applyIcons(const QHash<QString, QByteArray> &icons, const QString &udid, const QUuid &token)
{
    if (!isCurrent(udid, token))
        return;
    QList<InstalledApp> updated = m_apps;
    for (InstalledApp &app : updated) {
        const auto found = icons.constFind(app.id);
        if (found != icons.cend())
            app.iconData = *found;
    }
    setApps(updated);
}

void AppsViewModel::loadIfNeeded(const QString &udid)
{
    if (m_currentUDID == udid) {
        // An empty list that is not being loaded, be it after a failure or from a phone that
        // reported no apps, is read again.
        if (!m_apps.isEmpty() || m_phase.isRunning())
            return;
        load();
        return;
    }
    // Must come before `load`, which takes the phone and the session from the members set here.
    setDevice(udid);
    load();
}

void AppsViewModel::refresh(const QDateTime &at)
{
    // A reload would replace the list under removals that are running or queued, and could bring
    // back an app whose removal has yet to end.
    if (!m_uninstallingIDs.isEmpty() || !m_queuedIDs.isEmpty())
        return;
    // Counts from the start of the last load: 29,999 ms later nothing happens, at 30,000 ms the
    // list is read again. A time before that load is turned away too.
    if (m_loadedAt && m_loadedAt->msecsTo(at) < 30000)
        return;
    load();
}

// Reads the open counts until one read succeeds in a device period. A refusal or missing records
// leave `m_opens` unset, so a later call tries again.
QFuture<void> AppsViewModel::loadUsage(const QString &udid, const std::optional<QString> &model)
{
    if (m_opens || m_currentUDID != udid || m_apps.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUuid token = m_sessionID;
    return thenOn(readInstalledAppUsage(model), this, [this, token](const AppUsage::Reading &reading) {
        // The token alone is enough here, since each device period has its own.
        if (const auto *opens = std::get_if<AppUsage::Opens>(&reading); opens && token == m_sessionID)
            setOpens(opens->counts);
    });
}

// Turns the callback of `runThen` into a future. The promise is shared because `QPromise` can only
// be moved, while the callback has to be copyable. If the callback is dropped without running, the
// promise goes with it and the future ends as cancelled.
QFuture<AppUsage::Reading> AppsViewModel::readInstalledAppUsage(const std::optional<QString> &model)
{
    QSet<QString> ids;
    for (const InstalledApp &app : m_apps)
        ids.insert(app.id);
    const auto read = m_ops.readAppUsage;
    auto promise = std::make_shared<QPromise<AppUsage::Reading>>();
    promise->start();
    runThen<AppUsage::Reading>([read, model, ids] { return read(model, ids); },
        [promise](const AppUsage::Reading &reading) {
            promise->addResult(reading);
            promise->finish();
        });
    return promise->future();
}

// ---- home screen ----

void AppsViewModel::setChangingHomeScreen(bool changing)
{
    setIfChanged(this, m_isChangingHomeScreen, changing, &AppsViewModel::isChangingHomeScreenChanged);
}

void AppsViewModel::setHomeScreenUndoDate(const std::optional<QDateTime> &date)
{
    setIfChanged(this, m_homeScreenUndoDate, date, &AppsViewModel::homeScreenUndoDateChanged);
}

void AppsViewModel::setSavedHomeScreenLayouts(const QList<HomeScreenLayout::SavedLayout> &layouts)
{
    setIfChanged(this, m_savedHomeScreenLayouts, layouts, &AppsViewModel::savedHomeScreenLayoutsChanged);
}

// Lists the folder again on the calling thread; without the operation or a folder the list becomes
// empty.
void AppsViewModel::reloadSavedLayouts()
{
    const std::optional<QString> folder = m_ops.savedLayoutDirectory ? m_ops.savedLayoutDirectory() : std::nullopt;
    setSavedHomeScreenLayouts(
        folder ? HomeScreenLayout::savedLayouts(*folder) : QList<HomeScreenLayout::SavedLayout> {});
}

std::optional<QDateTime> AppsViewModel::newestSnapshotDate(const QString &folder)
{
    const QList<HomeScreenLayout::Snapshot> list = HomeScreenLayout::snapshots(folder);
    if (list.isEmpty())
        return std::nullopt;
    // Relies on `snapshots` giving the newest one first.
    return list.first().date;
}

std::optional<QDateTime> AppsViewModel::undoDateFor(const std::optional<QString> &udid) const
{
    if (!udid || !m_ops.homeScreenDirectory)
        return std::nullopt;
    const std::optional<QString> folder = m_ops.homeScreenDirectory(*udid);
    return folder ? newestSnapshotDate(*folder) : std::nullopt;
}

// A change that ends after a change of phone must not clear the flag of a change running for the
// new one.
void AppsViewModel::finishHomeScreenChange(const QUuid &token)
{
    if (token == m_sessionID)
        setChangingHomeScreen(false);
}

// Names the folder each app belongs in. A catalogue that reports a version decides; otherwise the
// app's own category is used, and apps without one are left out of the map. Reads members, so it
// is called on the model's thread and its result is copied into the job.
HomeScreenLayout::CategoryMap AppsViewModel::homeScreenFolderMap(const QLocale &locale) const
{
    if (catalog && catalog->version())
        return catalog->folderDisplayName(m_apps, locale);
    HomeScreenLayout::CategoryMap folders;
    for (const InstalledApp &app : m_apps) {
        if (app.category)
            folders.insert(app.id, *app.category);
    }
    return folders;
}

// Without a catalogue `next` runs at once, before this method returns; otherwise it runs when the
// load has ended. Callers therefore need their promise started and their state set beforehand.
void AppsViewModel::afterCatalogLoad(std::function<void()> next)
{
    if (!catalog) {
        next();
        return;
    }
    thenOn(catalog->load(), this, std::move(next));
}

namespace {

// A phone's answer that arrives for a phone no longer shown is not shown:
// the page hears that the phone it asked about went away.
DeviceError notCurrentPhone(const QString &operation)
{
    const DeviceError error
        = deviceError(DeviceError::Kind::NoDevice, operation, QStringLiteral("not the phone the page shows"));
    qCWarning(lcHomeScreen).noquote() << "home screen not read:" << describe(error);
    return error;
}

// An empty name stands for the system's locale.
QLocale localeNamed(const QString &name)
{
    return name.isEmpty() ? QLocale::system() : QLocale(name);
}

// Most used first fills pages of the phone's own grid; the page builds the
// change without knowing it. Runs on the worker, before the change itself.
HomeScreenLayout::Change onPhoneGrid(HomeScreenLayout::Change change, const QString &udid,
    const std::function<std::optional<int>(const QString &)> &readPageSize)
{
    // Other kinds of change pass through untouched. If the phone reports 24 places a page,
    // `pageSize` becomes 24; with no answer or a 0 the change keeps the value it came with.
    if (auto *mostUsed = std::get_if<HomeScreenLayout::MostUsedFirst>(&change); mostUsed && readPageSize) {
        if (const std::optional<int> size = readPageSize(udid); size && *size > 0)
            mostUsed->pageSize = *size;
    }
    return change;
}

} // namespace

QFuture<DeviceResult<HomeScreenPreview>> AppsViewModel::previewHomeScreen(
    const HomeScreenLayout::Change &change, const QString &udid, const QString &localeName)
{
    using Preview = DeviceResult<HomeScreenPreview>;
    // A missing preview operation gets the same error as a phone that is not current.
    if (m_currentUDID != udid || !m_ops.readHomeScreenPreview)
        return QtFuture::makeReadyFuture(Preview(notCurrentPhone(QStringLiteral("home screen preview"))));
    const std::optional<QString> folder = m_ops.homeScreenDirectory ? m_ops.homeScreenDirectory(udid) : std::nullopt;
    const QLocale locale = localeNamed(localeName);
    auto promise = std::make_shared<QPromise<Preview>>();
    promise->start();
    // No gate, flag or period check: a preview reads only, and its answer
    // goes to the sheet that asked for it.
    afterCatalogLoad([this, change, udid, folder, locale, promise] {
        // Built here, before the job, because it reads the app list and the catalogue; the worker
        // gets only copies.
        const HomeScreenLayout::CategoryMap folders = homeScreenFolderMap(locale);
        const auto read = m_ops.readHomeScreenPreview;
        const auto pageSize = m_ops.readHomeScreenPageSize;
        runThen<Preview>(
            [read, pageSize, change, udid, folders, locale, folder] {
                return read(onPhoneGrid(change, udid, pageSize), udid, folders, locale, folder);
            },
            [promise](const Preview &preview) {
                promise->addResult(preview);
                promise->finish();
            });
    });
    return promise->future();
}

// Runs one home screen change from gate to result. Flag and write count are raised before the wait
// for the catalogue, so that a second change is already refused during it, and both ways out go
// through `finish`.
QFuture<HomeScreenLayout::Result> AppsViewModel::applyHomeScreenChange(
    const HomeScreenLayout::Change &change, const QString &udid, const QString &localeName, const QUuid &token)
{
    using HomeScreenLayout::Outcome;
    using HomeScreenLayout::Result;
    // Also the answer when the phone changes before the writing has begun, since nothing was
    // touched by then.
    const Result refused { Outcome::Unchanged, {} };
    // An unset `canStartOperation` refuses as well: without a gate nothing is written.
    if (!canStartOperation || !canStartOperation() || !isCurrent(udid, token) || m_isChangingHomeScreen
        || !m_ops.changeHomeScreen)
        return QtFuture::makeReadyFuture(refused);
    setActiveWrites(m_activeWrites + 1);
    setChangingHomeScreen(true);
    const std::optional<QString> folder = m_ops.homeScreenDirectory ? m_ops.homeScreenDirectory(udid) : std::nullopt;
    const auto write = m_ops.changeHomeScreen;
    const auto pageSize = m_ops.readHomeScreenPageSize;
    const QLocale locale = localeNamed(localeName);
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    // Has to run exactly once for each accepted change, or the write count no longer balances. The
    // promise ends last, so whoever waits for it finds flag and count already settled.
    const auto finish = [this, token, promise](const Result &result) {
        finishHomeScreenChange(token);
        setActiveWrites(m_activeWrites - 1);
        promise->addResult(result);
        promise->finish();
    };
    afterCatalogLoad([=, this] {
        // The wait for the catalogue may have outlasted the device period. This is the last check
        // before the write; once that has started, its real result is reported even if the phone
        // changes.
        if (!isCurrent(udid, token)) {
            finish(refused);
            return;
        }
        const HomeScreenLayout::CategoryMap folders = homeScreenFolderMap(locale);
        runThen<Result>(
            [write, pageSize, change, udid, folders, locale, folder] {
                // The page size is read in the same job, just before the write, so the change is
                // laid out for the grid the phone reports then.
                return write(onPhoneGrid(change, udid, pageSize), udid, folders, locale, folder);
            },
            [this, udid, token, folder, finish](const Result &result) {
                // Every outcome, also a failure, may have taken or removed a
                // snapshot: the undo date is read again.
                if (isCurrent(udid, token))
                    setHomeScreenUndoDate(folder ? newestSnapshotDate(*folder) : std::nullopt);
                finish(result);
            });
    });
    return promise->future();
}

// Saves the phone's current layout under a name. A phone that is not current gives an error, while
// a missing operation or folder gives `NotStored`. It raises neither the write count nor the flag
// for changes.
QFuture<HomeScreenLayout::SaveResult> AppsViewModel::saveCurrentHomeScreen(
    const QString &name, const QString &udid, const QUuid &token)
{
    using Saved = HomeScreenLayout::SaveResult;
    if (!isCurrent(udid, token))
        return QtFuture::makeReadyFuture(Saved(notCurrentPhone(QStringLiteral("home screen save"))));
    if (!m_ops.saveHomeScreenLayout || !m_ops.savedLayoutDirectory)
        return QtFuture::makeReadyFuture(Saved(HomeScreenLayout::NotStored {}));
    const std::optional<QString> folder = m_ops.savedLayoutDirectory();
    if (!folder) {
        qCWarning(lcHomeScreen) << "layout not saved: there is no folder for saved layouts";
        return QtFuture::makeReadyFuture(Saved(HomeScreenLayout::NotStored {}));
    }
    const auto save = m_ops.saveHomeScreenLayout;
    auto promise = std::make_shared<QPromise<Saved>>();
    promise->start();
    // The answer needs no period check: the folder for saved layouts is not tied to a phone, so
    // the list read again below fits whichever one is shown.
    runThen<Saved>([save, udid, name, folder] { return save(udid, name, *folder); },
        [this, promise](const Saved &saved) {
            // A failed save may still have replaced files: the list is read
            // again either way.
            reloadSavedLayouts();
            promise->addResult(saved);
            promise->finish();
        });
    return promise->future();
}

QFuture<void> AppsViewModel::deleteSavedHomeScreenLayout(const QString &path)
{
    const auto remove = m_ops.deleteSavedLayout;
    if (!remove)
        return QtFuture::makeReadyFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // `runThen` needs a value to hand over, and `remove` gives none; the `true` only says that the
    // job has ended.
    runThen<bool>(
        [remove, path] {
            remove(path);
            return true;
        },
        [this, promise](bool) {
            reloadSavedLayouts();
            promise->finish();
        });
    return promise->future();
}

// ---- uninstall ----

QFuture<void> AppsViewModel::uninstall(const InstalledApp &record, const QString &udid, const QUuid &token)
{
    if (!canStartOperation || !canStartOperation())
        return QtFuture::makeReadyFuture();
    if (!isCurrent(udid, token))
        return QtFuture::makeReadyFuture();
    const QString id = record.id;
    // The record is the caller's copy; by now its app may have left the list, for example through
    // an earlier removal.
    if (std::none_of(m_apps.cbegin(), m_apps.cend(), [&](const InstalledApp &a) { return a.id == id; }))
        return QtFuture::makeReadyFuture();
    // A second request for an app already being removed is dropped, so it is removed and counted
    // once.
    if (m_uninstallingIDs.contains(id))
        return QtFuture::makeReadyFuture();

    setActiveWrites(m_activeWrites + 1);
    setUninstallingIDs(m_uninstallingIDs + QSet<QString> { id });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const auto remove = m_ops.removeApp;
    runThen<AppManager::RemoveResult>([remove, udid, id] { return remove(udid, id); },
        [this, record, udid, token, promise](const AppManager::RemoveResult &failure) {
            // The space was freed on that phone whatever the model shows now.
            if (!failure && recordCleanup)
                recordCleanup(record.totalBytes(), 0, udid);
            if (isCurrent(udid, token)) {
                if (failure) {
                    setLastError(failureText(localized(u"apps.uninstallFailed", record.name), failure->cause));
                } else {
                    QList<InstalledApp> kept = m_apps;
                    // Filters the list as it is now, keeping sizes and icons that arrived during
                    // the removal. `setApps` then takes the app out of the selection too.
                    kept.removeIf([&](const InstalledApp &a) { return a.id == record.id; });
                    setApps(kept);
                    setLastError(std::nullopt);
                }
            }
            if (token == m_sessionID)
                setUninstallingIDs(m_uninstallingIDs - QSet<QString> { record.id });
            // Outside the period checks, because the count was raised whatever phone is shown at
            // the end.
            setActiveWrites(m_activeWrites - 1);
            promise->finish();
        });
    return promise->future();
}

// Removes the given apps one after another through `uninstall`. The returned future ends when the
// last has ended or the phone has changed.
QFuture<void> AppsViewModel::uninstallSelected(
    const QList<InstalledApp> &records, const QString &udid, const QUuid &token)
{
    if (!canStartOperation || !canStartOperation())
        return QtFuture::makeReadyFuture();
    if (!isCurrent(udid, token))
        return QtFuture::makeReadyFuture();
    // One count for the whole batch, on top of the one each `uninstall` adds, so the total does
    // not fall to zero between two apps.
    setActiveWrites(m_activeWrites + 1);
    QSet<QString> pending;
    for (const InstalledApp &record : records) {
        // Apps already being removed are left to the call that started them.
        if (!m_uninstallingIDs.contains(record.id))
            pending.insert(record.id);
    }
    setQueuedIDs(m_queuedIDs | pending);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Each step runs one removal and schedules the next when it has ended;
    // the pending continuation is what keeps the step alive.
    auto step = std::make_shared<std::function<void(qsizetype)>>();
    *step = [this, records, pending, udid, token, promise, weak = std::weak_ptr(step)](qsizetype from) {
        qsizetype index = from;
        // With records a, b, c and b already being removed, `pending` is {a, c}: step 0 removes a,
        // step 1 passes over b and removes c, step 3 ends the batch.
        while (index < records.size() && !pending.contains(records.at(index).id))
            ++index;
        if (index >= records.size() || !isCurrent(udid, token)) {
            // After a change of phone the rest is not removed. The queue is tidied only in the
            // batch's own period, as `setDevice` has already emptied it for the next one.
            if (token == m_sessionID)
                setQueuedIDs(m_queuedIDs - pending);
            setActiveWrites(m_activeWrites - 1);
            promise->finish();
            return;
        }
        const InstalledApp &record = records.at(index);
        // Leaves the queue just before `uninstall` enters the id among those being removed, so it
        // stands in one set at a time.
        setQueuedIDs(m_queuedIDs - QSet<QString> { record.id });
        // The function holds only a weak pointer to itself, as a strong one would be a cycle that
        // is never freed. The strong one taken here passes to the continuation and lasts until the
        // next step.
        const std::shared_ptr<std::function<void(qsizetype)>> next = weak.lock();
        thenOn(uninstall(record, udid, token), this, [next, index] {
            if (next)
                (*next)(index + 1);
        });
    };
    (*step)(0);
    return promise->future();
}

// Selected apps in the order the page shows them, followed by those the search hides, in list
// order. A search therefore does not drop anything from the selection.
QList<InstalledApp> AppsViewModel::selectedApps() const
{
    QList<InstalledApp> chosen;
    QSet<QString> taken;
    for (const InstalledApp &app : visibleApps()) {
        if (m_selectedIDs.contains(app.id)) {
            chosen.append(app);
            taken.insert(app.id);
        }
    }
    for (const InstalledApp &app : m_apps) {
        if (m_selectedIDs.contains(app.id) && !taken.contains(app.id))
            chosen.append(app);
    }
    return chosen;
}

// ---- sorting, search, selection ----

std::optional<AppCatalog::Entry> AppsViewModel::catalogEntry(const QString &bundleId) const
{
    return catalog ? catalog->entry(bundleId) : std::nullopt;
}

// Builds the list anew on every call: search first, then sorting. Without a catalogue the search
// gets an empty lookup, while the suggested order gets one that finds no entry. The suggested
// order does not use the direction.
QList<InstalledApp> AppsViewModel::visibleApps() const
{
    const EntryLookup lookup = [this](const QString &id) { return catalogEntry(id); };
    QList<InstalledApp> list = searchApps(m_apps, m_searchText, catalog ? lookup : EntryLookup {});
    if (m_sortKey == AppSortKey::Suggested)
        sortSuggested(list, lookup, m_opens, m_names);
    else
        sortApps(list, m_sortKey, m_sortAscending, m_names);
    return list;
}

void AppsViewModel::selectSort(AppSortKey key)
{
    if (key != m_sortKey) {
        setSortKey(key);
        // A new key starts in its usual direction: names ascending, anything else descending.
        setSortAscending(key == AppSortKey::Name);
        return;
    }
    // The suggested order has no direction to turn round.
    if (key == AppSortKey::Suggested)
        return;
    setSortKey(key);
    // Choosing the current key again flips it: Size descending becomes Size ascending, and a third
    // choice turns it back.
    setSortAscending(!m_sortAscending);
}

void AppsViewModel::toggleSelection(const QString &bundleId)
{
    // The selection of an app that is queued or being removed stays as it is until that has ended.
    if (m_uninstallingIDs.contains(bundleId) || m_queuedIDs.contains(bundleId))
        return;
    QSet<QString> ids = m_selectedIDs;
    // `remove` returns false when the id was not in the set, and only then is it added.
    if (!ids.remove(bundleId))
        ids.insert(bundleId);
    setSelectedIDs(ids);
}

// Counts selected apps hidden by the search too, matching what `selectedApps` returns.
qint64 AppsViewModel::selectedBytes() const
{
    qint64 sum = 0;
    for (const InstalledApp &app : m_apps) {
        if (m_selectedIDs.contains(app.id))
            sum += app.totalBytes();
    }
    return sum;
}

// ---- values for other pages ----

std::optional<QList<InstalledApp>> AppsViewModel::sizedApps(const std::optional<QString> &udid) const
{
    // Other pages get a list only for the phone they ask about and only once its sizes were read,
    // so sizes not yet known are not taken for real ones.
    if (udid != m_currentUDID || !m_sizesLoaded || m_apps.isEmpty())
        return std::nullopt;
    return m_apps;
}

qint64 AppsViewModel::totalBytes() const
{
    qint64 sum = 0;
    for (const InstalledApp &app : m_apps)
        sum += app.totalBytes();
    return sum;
}

// Asks about the phone named by the caller, whether or not it is the one shown, and changes
// nothing in the model.
QFuture<std::optional<bool>> AppsViewModel::isDeletionProhibited(const QString &udid)
{
    auto promise = std::make_shared<QPromise<std::optional<bool>>>();
    promise->start();
    const auto read = m_ops.readDeletionRestriction;
    // A nullopt answer still completes the future: `runThen` sees an outer optional that holds an
    // empty inner one, so the callback runs.
    runThen<std::optional<bool>>([read, udid] { return read ? read(udid) : std::nullopt; },
        [promise](const std::optional<bool> &prohibited) {
            promise->addResult(prohibited);
            promise->finish();
        });
    return promise->future();
}

} // namespace Qivo

#include "moc_AppsViewModel.cpp"
