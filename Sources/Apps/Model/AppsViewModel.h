// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/HomeScreenLayout.h"
#include "Apps/Model/AppManager.h"
#include "Apps/Model/AppSorting.h"
#include "Apps/Model/AppUsage.h"
#include "Apps/Model/InstalledApp.h"
#include "DesignSystem/OperationPhase.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class AppCatalog;
class Settings;

// The apps page's model: the current phone's user apps with sizes and icons,
// the search and sort, the selection, the uninstall queue and the usage
// counts. Other pages read the sized list and the total through it.
//
// Main thread only. The device operations are injected blocking functions,
// run in the background through `Runner`; every result carries the device
// period (sessionID and UDID) it was started under and is dropped when the
// phone has changed since.
class AppsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeWrites READ activeWrites NOTIFY activeWritesChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool sizesLoaded READ sizesLoaded NOTIFY sizesLoadedChanged)
    Q_PROPERTY(bool isReadingSizes READ isReadingSizes NOTIFY isReadingSizesChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending WRITE setSortAscending NOTIFY sortAscendingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(qint64 selectedBytes READ selectedBytes NOTIFY selectedIDsChanged)
    Q_PROPERTY(bool isChangingHomeScreen READ isChangingHomeScreen NOTIFY isChangingHomeScreenChanged)

public:
    // The model's device, file and usage operations; all block.
    struct Operations
    {
        std::function<AppManager::AppsResult(const QString &udid)> fetchApps;
        std::function<AppManager::RemoveResult(const QString &udid, const QString &bundleId)> removeApp;
        std::function<std::optional<QHash<QString, AppSizes>>(const QString &udid)> fetchSizes;
        std::function<void(const QString &udid, const QStringList &bundleIds, const AppManager::IconDelivery &deliver)>
            fetchIcons;
        std::function<AppUsage::Reading(const std::optional<QString> &model, const QSet<QString> &bundleIds)>
            readAppUsage;
        std::function<std::optional<bool>(const QString &udid)> readDeletionRestriction;
        // A home-screen change and its preview, given the change, the UDID,
        // the folder names by bundle identifier, the locale and the phone's
        // snapshot folder (none: no snapshot, no undo).
        std::function<HomeScreenLayout::Result(const HomeScreenLayout::Change &change, const QString &udid,
            const HomeScreenLayout::CategoryMap &folders, const QLocale &locale,
            const std::optional<QString> &snapshotFolder)>
            changeHomeScreen;
        std::function<DeviceResult<HomeScreenPreview>(const HomeScreenLayout::Change &change, const QString &udid,
            const HomeScreenLayout::CategoryMap &folders, const QLocale &locale,
            const std::optional<QString> &snapshotFolder)>
            readHomeScreenPreview;
        // The phone's grid (columns × rows); none when it cannot be read.
        std::function<std::optional<int>(const QString &udid)> readHomeScreenPageSize;
        // Folder locations only; called on the main thread. None under the
        // test harness in the defaults.
        std::function<std::optional<QString>(const QString &udid)> homeScreenDirectory;
        std::function<std::optional<QString>()> savedLayoutDirectory;
        std::function<HomeScreenLayout::SaveResult(const QString &udid, const QString &name, const QString &folder)>
            saveHomeScreenLayout;
        std::function<void(const QString &path)> deleteSavedLayout;
        // The phone's real services; off under the test harness where the
        // operations' defaults say so (usage: no records; restriction: none).
        static Operations standard();
    };
    // Runs a blocking job off the main thread; the future ends with it.
    using Runner = std::function<QFuture<void>(std::function<void()> job)>;
    static Runner standardRunner();

    AppsViewModel(Operations operations, AppSortKey sortKey, bool sortAscending, Settings &settings,
        Runner runner = standardRunner(), QObject *parent = nullptr);
    // The real operations, largest first, over the standard settings.
    explicit AppsViewModel(QObject *parent = nullptr);
    ~AppsViewModel() override;

    // Asked before each uninstall; false refuses it silently.
    std::function<bool()> canStartOperation = [] { return true; };
    // Told of the bytes a finished uninstall freed, for the ledger.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    AppCatalog *catalog = nullptr;

    // ---- state ----
    const QList<InstalledApp> &apps() const { return m_apps; }
    // Replaces the list (observers told only when it differs) and trims the
    // selection to it.
    void setApps(const QList<InstalledApp> &apps);
    const QSet<QString> &selectedIDs() const { return m_selectedIDs; }
    void setSelectedIDs(const QSet<QString> &ids);
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    bool sizesLoaded() const { return m_sizesLoaded; }
    bool isReadingSizes() const { return m_isReadingSizes; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const std::optional<OpensMap> &opens() const { return m_opens; }
    AppSortKey sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    // Every assignment is stored in the settings, also an unchanged one.
    void setSortKey(AppSortKey key);
    void setSortAscending(bool ascending);
    const QSet<QString> &uninstallingIDs() const { return m_uninstallingIDs; }
    const QSet<QString> &queuedIDs() const { return m_queuedIDs; }
    // Tests and restores set the two queue sets directly.
    void setUninstalling(const QSet<QString> &uninstalling, const QSet<QString> &queued);
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    const std::optional<QString> &currentUDID() const { return m_currentUDID; }
    QUuid sessionID() const { return m_sessionID; }
    // Uninstalls and batches in progress; above 0 the application is busy.
    int activeWrites() const { return m_activeWrites; }
    void setActiveWrites(int count);
    bool isChangingHomeScreen() const { return m_isChangingHomeScreen; }
    // The newest snapshot of the current phone's home screen: what an undo
    // would restore.
    const std::optional<QDateTime> &homeScreenUndoDate() const { return m_homeScreenUndoDate; }
    // Shared by all phones, newest first.
    const QList<HomeScreenLayout::SavedLayout> &savedHomeScreenLayouts() const { return m_savedHomeScreenLayouts; }
    std::optional<QDateTime> loadedAt() const { return m_loadedAt; }

    // ---- device periods and loading ----
    // A new phone (or none): the old phone's list, sizes, selection, queue
    // and usage go, the undo date and the saved layouts are read afresh; the
    // same UDID again changes nothing.
    void setDevice(const std::optional<QString> &udid);
    // Lists the current phone's apps (one load at a time), then reads their
    // sizes and icons; a reload keeps the known sizes and icons meanwhile.
    void load();
    // Serves `udid` and has its list or is loading it.
    void loadIfNeeded(const QString &udid);
    // Reloads unless an uninstall runs or the last load began under 30 s ago.
    void refresh(const QDateTime &now);
    // Reads the usage counts once per device period (again after a reading
    // without records). `model` is the phone's product type.
    QFuture<void> loadUsage(const QString &udid, const std::optional<QString> &model);

    // ---- uninstall ----
    // Void when the gate refuses, `udid`/`token` are not the current period,
    // the app is not listed or already being removed.
    QFuture<void> uninstall(const InstalledApp &app, const QString &udid, const QUuid &token);
    // One after another in the given order; a failure goes on with the next.
    QFuture<void> uninstallSelected(const QList<InstalledApp> &apps, const QString &udid, const QUuid &token);
    // The selected apps, visible ones first in visible order.
    QList<InstalledApp> selectedApps() const;

    // ---- home screen ----
    // The current layout and what `change` would make of it (no `after` when
    // it would change nothing), or why it could not be read: the phone's
    // error, NoDevice when `udid` is not the current phone. `localeName`
    // empty: the system locale. A most-used-first change is planned on the
    // phone's own grid.
    QFuture<DeviceResult<HomeScreenPreview>> previewHomeScreen(
        const HomeScreenLayout::Change &change, const QString &udid, const QString &localeName = {});
    // One change at a time, through the device-operation gate; a refusal, or
    // a change of phone before the work starts, is `unchanged`. The result
    // of a started change is returned also after a change of phone.
    QFuture<HomeScreenLayout::Result> applyHomeScreenChange(
        const HomeScreenLayout::Change &change, const QString &udid, const QString &localeName, const QUuid &token);
    // Stores the phone's current layout under `name`, or says why it was not
    // saved: the phone's error (NoDevice when `udid` or `token` is not the
    // current phone's), NotStored when there is no folder or the file was
    // not written. The list of saved layouts is read again after every
    // attempt.
    QFuture<HomeScreenLayout::SaveResult> saveCurrentHomeScreen(
        const QString &name, const QString &udid, const QUuid &token);
    // Removes a saved layout and reads the list again.
    QFuture<void> deleteSavedHomeScreenLayout(const QString &path);
    // The usage counts of the held apps.
    QFuture<AppUsage::Reading> readInstalledAppUsage(const std::optional<QString> &model);
    // Folder names for grouping: the catalogue's when it is loaded, else the
    // apps' own category texts.
    HomeScreenLayout::CategoryMap homeScreenFolderMap(const QLocale &locale) const;
    static std::optional<QDateTime> newestSnapshotDate(const QString &folder);

    // ---- sorting, search, selection ----
    QList<InstalledApp> visibleApps() const;
    void selectSort(AppSortKey key);
    void toggleSelection(const QString &bundleId);
    qint64 selectedBytes() const;
    std::optional<AppCatalog::Entry> catalogEntry(const QString &bundleId) const;

    // ---- values for other pages ----
    // The list when it belongs to `udid`, its sizes have arrived and it is
    // not empty.
    std::optional<QList<InstalledApp>> sizedApps(const std::optional<QString> &udid) const;
    qint64 totalBytes() const;
    // The phone's restriction against deleting apps: true forbids; none when
    // it cannot be read (always none under the test harness).
    QFuture<std::optional<bool>> isDeletionProhibited(const QString &udid);

Q_SIGNALS:
    void appsChanged();
    void selectedIDsChanged();
    void phaseChanged();
    void sizesLoadedChanged();
    void isReadingSizesChanged();
    void searchTextChanged();
    void opensChanged();
    void sortKeyChanged();
    void sortAscendingChanged();
    void uninstallingIDsChanged();
    void queuedIDsChanged();
    void lastErrorChanged();
    void activeWritesChanged();
    void deviceSet();
    void isChangingHomeScreenChanged();
    void homeScreenUndoDateChanged();
    void savedHomeScreenLayoutsChanged();

private:
    struct Mailbox;
    bool isCurrent(const QString &udid, const QUuid &token) const;
    template <typename T, typename Apply> void runThen(std::function<T()> job, Apply apply);
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);
    void setSizesLoaded(bool loaded);
    void setReadingSizes(bool reading);
    void setLastError(const std::optional<QString> &error);
    void setOpens(const std::optional<OpensMap> &opens);
    void setUninstallingIDs(const QSet<QString> &ids);
    void setQueuedIDs(const QSet<QString> &ids);
    void applyLoaded(const QList<InstalledApp> &loaded, const QString &udid);
    void loadSizes(const QString &udid);
    void loadIcons(const QString &udid, const QStringList &bundleIds);
    void applyIcons(const QHash<QString, QByteArray> &icons, const QString &udid, const QUuid &token);
    void trimSelection();
    void setChangingHomeScreen(bool changing);
    void setHomeScreenUndoDate(const std::optional<QDateTime> &date);
    void setSavedHomeScreenLayouts(const QList<HomeScreenLayout::SavedLayout> &layouts);
    void finishHomeScreenChange(const QUuid &token);
    void reloadSavedLayouts();
    std::optional<QDateTime> undoDateFor(const std::optional<QString> &udid) const;
    // Runs `next` once the catalogue (when there is one) is loaded.
    void afterCatalogLoad(std::function<void()> next);

    Operations m_ops;
    Settings &m_settings;
    Runner m_run;
    std::shared_ptr<Mailbox> m_mailbox;
    NameOrder m_names;

    QList<InstalledApp> m_apps;
    QSet<QString> m_selectedIDs;
    Qivo::DesignSystem::OperationPhase m_phase;
    bool m_sizesLoaded = false;
    bool m_isReadingSizes = false;
    QString m_searchText;
    std::optional<OpensMap> m_opens;
    AppSortKey m_sortKey;
    bool m_sortAscending;
    QSet<QString> m_uninstallingIDs;
    QSet<QString> m_queuedIDs;
    std::optional<QString> m_lastError;
    std::optional<QString> m_currentUDID;
    QUuid m_sessionID = QUuid::createUuid();
    int m_activeWrites = 0;
    bool m_isChangingHomeScreen = false;
    std::optional<QDateTime> m_homeScreenUndoDate;
    QList<HomeScreenLayout::SavedLayout> m_savedHomeScreenLayouts;
    std::optional<QDateTime> m_loadedAt;
};

} // namespace Qivo
