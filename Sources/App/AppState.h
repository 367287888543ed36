// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "App/DeviceCoordinatorPort.h"
#include "App/HardwareSheetModel.h"
#include "App/MaintenanceLedger.h"
#include "App/MediaPageWiring.h"
#include "App/ProfilesSheetModel.h"
#include "App/RootSheets.h"
#include "App/TabBarModel.h"
#include "App/ToolFileChooser.h"
#include "App/ToolServices.h"
#include "Apps/Page/AppsPageModel.h"
#include "Backup/Browser/BackupBrowserModel.h"
#include "Backup/Page/BackupPageModel.h"
#include "Clean/CleanPageModel.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/OverlayCard.h"
#include "DeviceServices/DiagnosticLogs.h"
#include "Hardware/HardwareCheckModel.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"
#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/Text/Localizer.h"
#include "Tools/ProfilesModel.h"
#include "Transfer/TransferPageModel.h"

#include <QDateTime>
#include <QFuture>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

Q_MOC_INCLUDE("Media/Model/MediaViewModel.h")

namespace Qivo {

class AppCatalog;
class AppUpdater;
class AppsViewModel;
class AutoBackupScheduler;
class BackupService;
class CleanMediaPort;
class CleanPageModel;
class CleanModel;
class Clock;
class MediaViewModel;
class SoftwareUpdateCatalog;

// The software catalogue host the application asks, read from `settings` at
// each fetch: the setting when it holds text (empty turns the lookup off),
// else the vendor's.
QString softwareCatalogHost(const Settings &settings);

// The root model of the application. It owns the device coordinator and every
// feature model and wires their gates and hooks; it answers whether a device
// operation may start (one at a time), whether anything runs that must not be
// interrupted, and what happens when the current phone changes. It carries
// the selected page; the overlay sheets are its `sheets` model.
//
// The one QML singleton: the root view reaches it as `AppState`. Main thread
// only; the phone commands run on worker threads.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool hasConnectedDevice READ hasConnectedDevice NOTIFY hasConnectedDeviceChanged)
    Q_PROPERTY(bool isSendingPower READ isSendingPower NOTIFY isSendingPowerChanged)
    Q_PROPERTY(bool isCapturingScreen READ isCapturingScreen WRITE setCapturingScreen NOTIFY isCapturingScreenChanged)
    Q_PROPERTY(qint64 deviceActionCount READ deviceActionCount NOTIFY deviceActionCountChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardPresenter *menuCardPresenter READ menuCardPresenter CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::WindowOverlaySlot *windowOverlay READ windowOverlay CONSTANT)
    Q_PROPERTY(Qivo::DeviceCoordinatorPort *deviceCoordinator READ deviceCoordinator CONSTANT)
    Q_PROPERTY(Qivo::TabBarModel *tabBar READ tabBar CONSTANT)
    Q_PROPERTY(Qivo::RootSheets *sheets READ sheets CONSTANT)
    Q_PROPERTY(Qivo::Localizer *strings READ strings CONSTANT)
    Q_PROPERTY(Qivo::MaintenanceLedger *ledger READ ledger CONSTANT)
    Q_PROPERTY(Qivo::DashboardModel *dashboard READ dashboard CONSTANT)
    Q_PROPERTY(Qivo::CleanPageModel *cleanPage READ cleanPage CONSTANT)
    Q_PROPERTY(Qivo::BackupBrowserModel *backupBrowser READ backupBrowser CONSTANT)
    Q_PROPERTY(Qivo::BackupPageModel *backupPage READ backupPage CONSTANT)
    Q_PROPERTY(Qivo::AppsPageModel *appsPage READ appsPage CONSTANT)
    Q_PROPERTY(Qivo::HardwareSheetModel *hardwareSheet READ hardwareSheet CONSTANT)
    Q_PROPERTY(Qivo::ProfilesSheetModel *profilesSheet READ profilesSheet CONSTANT)
    Q_PROPERTY(Qivo::ToolFileChooser *fileChooser READ fileChooser CONSTANT)
    // Our own chooser panel's request, where the desktop offers no chooser;
    // null until the runtime starts (and in tests).
    Q_PROPERTY(
        Qivo::FallbackFileChooser *fallbackFileChooser READ fallbackFileChooser NOTIFY fallbackFileChooserChanged)
    Q_PROPERTY(Qivo::TransferPageModel *transfer READ transfer CONSTANT)
    // The media model (the media page takes it as the MediaPageSource it is).
    Q_PROPERTY(Qivo::MediaViewModel *media READ media CONSTANT)
    Q_PROPERTY(Qivo::MediaPagePhone *mediaPhone READ mediaPhone CONSTANT)

public:
    enum class Tab { Dashboard, Clean, Media, Apps, Transfer };
    Q_ENUM(Tab)

    // Runs a blocking command off the main thread; tests run it in place or
    // hold it to look at the state while it runs.
    using WorkerRunner = std::function<QFuture<CommandResult>(std::function<CommandResult()> command)>;

    // What the state takes from its surroundings; the defaults are the real ones.
    struct Environment
    {
        bool underTestHarness;
        std::function<QDateTime()> now;
        WorkerRunner runOnWorker;
        // "BatteryHistory.json" beside the hardware baselines; empty under the
        // test harness (nothing is recorded).
        QString batteryHistoryPath;
        std::function<SoftwareUpdateCatalog *()> makeSoftwareUpdates;
        // The phone's configuration-profile service; none: the phone's own.
        std::function<ProfilesModel::Device()> profilesDevice;
        // Reads a phone's hardware report; none: from the phone.
        HardwareCheckModel::Inspect hardwareInspect;
        // "HardwareBaselines.json"; empty: the one in the user's data folder.
        QString hardwareBaselinePath;
        // The screen capture, Desktop, clipboard, file manager and profile
        // service of the phone tools.
        ToolServices tools;
        // The clean model's crash-log measurement and clearing; none: the
        // phone's own, on a worker.
        std::function<QFuture<DeviceResult<DiagnosticLogs::Summary>>(const QString &udid)> measureLogs, clearLogs;
        // The transfer page's folder listings and sizes; none: the phone's own.
        TransferBrowser::Environment transferReads;
        // Where the media model keeps its export folder; none: the user's settings.
        Settings *mediaSettings = nullptr;
        // What the media model's scanner waits and times its requests by;
        // none: the computer's clocks.
        Clock *mediaClock = nullptr;
        // The media model's read of the phone's photo library; none: the
        // reader over AFC.
        std::function<QFuture<PhotoLibraryResult>(const QString &udid)> loadPhotoLibrary;
        // What the backup browser reads stored backups with.
        BackupBrowserServices backupBrowser = BackupBrowserServices::standard();
        // Why no phone on Wi-Fi can be found, for the lines of the phone
        // menu (under its Wi-Fi Sync when it has one), one line a note; empty
        // when nothing stands in the way. None: empty.
        std::function<QStringList()> wifiPhonesNote;
        static Environment standard();
    };

    // Takes ownership of both.
    AppState(DeviceCoordinatorPort *coordinator, AppsViewModel *apps, Environment environment = Environment::standard(),
        QObject *parent = nullptr);
    ~AppState() override;

    // The instance QML's `AppState` resolves to; set once by the delegate.
    static void setSharedInstance(AppState *state);
    static AppState *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFromRaw(const QString &raw);
    static const QList<Tab> &allTabs();

    Tab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(Tab tab);
    bool hasConnectedDevice() const { return m_hasConnectedDevice; }
    bool isSendingPower() const { return m_isSendingPower; }
    bool isCapturingScreen() const { return m_isCapturingScreen; }
    void setCapturingScreen(bool capturing);
    qint64 deviceActionCount() const { return m_deviceActionCount; }

    AppUpdater *updater() const { return m_updater; }
    Qivo::DesignSystem::MenuCardPresenter *menuCardPresenter() const { return m_menuCardPresenter; }
    // The layer a page lifts to the window root (a Component the root view
    // makes above the sheets and below the menus and dialogs).
    Qivo::DesignSystem::WindowOverlaySlot *windowOverlay() const { return m_windowOverlay; }
    MediaViewModel *media() const { return m_media; }
    // The phone the media tab is shown for.
    MediaPagePhone *mediaPhone() const { return m_mediaPhone; }
    TransferPageModel *transfer() const { return m_transfer; }
    BackupService *backup() const { return m_backup; }
    HardwareCheckModel *hardware() const { return m_hardware; }
    ProfilesModel *profiles() const { return m_profiles; }
    BackupBrowserModel *backupBrowser() const { return m_backupBrowser; }
    AutoBackupScheduler *autoBackup() const { return m_autoBackup; }
    SoftwareUpdateCatalog *softwareUpdates() const { return m_softwareUpdates; }
    AppCatalog *appCatalog() const { return m_appCatalog; }
    CleanModel *clean() const { return m_clean; }
    // The media model as the clean page and the clean run use it.
    CleanMediaPort *cleanMedia() const { return m_cleanMedia; }
    // The clean tab's page.
    CleanPageModel *cleanPage() const { return m_cleanPage; }
    AppsViewModel *apps() const { return m_apps; }
    DeviceCoordinatorPort *deviceCoordinator() const { return m_coordinator; }
    TabBarModel *tabBar() const { return m_tabBar; }
    // The open overlay sheets; any view opens one there by its kind.
    RootSheets *sheets() const { return m_sheets; }
    // The text lookup of every view.
    Localizer *strings() const { return m_strings; }
    // The process-wide totals of work done for the user.
    MaintenanceLedger *ledger() const { return &MaintenanceLedger::shared(); }
    // The dashboard page's model, fed from the coordinator and the feature models.
    DashboardModel *dashboard() const { return m_dashboard; }
    // The backups page and the backup card of the dashboard.
    BackupPageModel *backupPage() const { return m_backupPage; }
    // The apps page.
    AppsPageModel *appsPage() const { return m_appsPage; }
    // The phone sheets: the hardware check and the configuration profiles.
    HardwareSheetModel *hardwareSheet() const { return m_hardwareSheet; }
    ProfilesSheetModel *profilesSheet() const { return m_profilesSheet; }
    // The file choice a phone tool waits for; the window's file dialog answers it.
    ToolFileChooser *fileChooser() const { return m_fileChooser; }
    FallbackFileChooser *fallbackFileChooser() const { return m_fallbackFileChooser; }
    void setFallbackFileChooser(FallbackFileChooser *fallback);
    const Environment &environment() const { return m_environment; }
    ToolServices &toolServices() { return m_environment.tools; }
    const ToolServices &toolServices() const { return m_environment.tools; }

    // Anything running that quitting, relaunching or switching phones would
    // interrupt.
    bool isBusy() const;
    // The gate of the feature models: no phone command, power command or
    // backup runs or is being maintained.
    bool canStartDeviceOperation() const;
    // True when the application may quit, relaunch or close its window; when
    // busy, shows the busy dialog and answers false.
    bool confirmQuitIfBusy();
    // A reveal that no file manager could carry out: says so and names the
    // folder, in a dialog with a close button; `written`, when given, says
    // what was just written there and leads the message.
    void tellFolderUnopened(const QString &folder, const QString &written = {});

    // The coordinator's change callback.
    void deviceDidChange(const std::optional<QString> &udid);

    // The phone commands, one at a time. NotSent when not attempted: busy, a
    // connection that changed since the user asked, or `udid` not the
    // connected phone; else the command's own outcome with its cause. Rename
    // and Wi-Fi count in deviceActionCount while they run, power in
    // isSendingPower.
    QFuture<DeviceCommandOutcome> setWifiSync(const QString &udid, const QUuid &connectionID, bool enabled);
    QFuture<DeviceCommandOutcome> renameDevice(const QString &udid, const QUuid &connectionID, const QString &name);
    QFuture<DeviceCommandOutcome> restartOrShutDown(bool shutDown, const QString &udid, const QUuid &connectionID);
    // The guarded runner of the font and profile-file tools: notStarted when
    // busy or the phone changed, else `work`'s outcome, counted in
    // deviceActionCount for exactly as long as it runs.
    QFuture<ProfileInstallOutcome> runProfileInstall(
        const QString &udid, const QUuid &connectionID, std::function<QFuture<ProfileInstallOutcome>()> work);

    // Switches to the transfer page with the app's Documents folder, when the
    // app is on the connected phone, shares files and is not being removed.
    QFuture<void> openAppDocuments(const QString &bundleID, const QUuid &connectionID);

    // Shows a stored backup in the browser sheet (the backups page's way in).
    // False, and no sheet, when the browser refuses to open it.
    bool browseBackup(const BackupRecord &record, const QString &deviceName);

    // The backup browser's gate and the backup service's preparation.
    bool canOpenBrowserArchive() const;
    QFuture<void> prepareBrowserForBackup(const QString &udid);

Q_SIGNALS:
    void selectedTabChanged();
    void fallbackFileChooserChanged();
    void hasConnectedDeviceChanged();
    void isSendingPowerChanged();
    void isCapturingScreenChanged();
    void deviceActionCountChanged();
    void isBusyChanged();

private:
    void wireModels();
    BackupBrowserModel *makeBackupBrowser();
    void wireLedger();
    void wireAutoBackup();
    void watchBusyInputs();
    void refreshBusy();
    void setDeviceActionCount(qint64 count);
    void setSendingPower(bool sending);
    bool mayRunDeviceAction(const QString &udid, const QUuid &connectionID) const;
    QFuture<DeviceCommandOutcome> runDeviceAction(std::function<CommandResult()> command, bool isPower);

    Environment m_environment;
    Tab m_selectedTab = Tab::Dashboard;
    AppUpdater *m_updater;
    DeviceCoordinatorPort *m_coordinator;
    Qivo::DesignSystem::MenuCardPresenter *m_menuCardPresenter;
    Qivo::DesignSystem::WindowOverlaySlot *m_windowOverlay;
    bool m_hasConnectedDevice = false;
    MediaViewModel *m_media;
    TransferPageModel *m_transfer;
    BackupService *m_backup;
    AppsViewModel *m_apps;
    HardwareCheckModel *m_hardware;
    ProfilesModel *m_profiles;
    BackupBrowserModel *m_backupBrowser;
    AutoBackupScheduler *m_autoBackup;
    SoftwareUpdateCatalog *m_softwareUpdates;
    AppCatalog *m_appCatalog;
    CleanModel *m_clean;
    CleanMediaPort *m_cleanMedia;
    CleanPageModel *m_cleanPage;
    bool m_isSendingPower = false;
    bool m_isCapturingScreen = false;
    qint64 m_deviceActionCount = 0;
    TabBarModel *m_tabBar;
    RootSheets *m_sheets;
    Localizer *m_strings;
    DashboardModel *m_dashboard;
    BackupPageModel *m_backupPage;
    AppsPageModel *m_appsPage;
    HardwareSheetModel *m_hardwareSheet;
    ProfilesSheetModel *m_profilesSheet;
    MediaPagePhone *m_mediaPhone;
    ToolFileChooser *m_fileChooser;
    FallbackFileChooser *m_fallbackFileChooser = nullptr;
    bool m_lastBusy = false; // what isBusyChanged last announced
};

} // namespace Qivo
