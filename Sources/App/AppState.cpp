// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppState.h"

#include "App/AppUpdater.h"
#include "App/AppsPageWiring.h"
#include "App/BackupPageWiring.h"
#include "App/CleanPageWiring.h"
#include "App/DashboardWiring.h"
#include "App/DuplicateScanWiring.h"
#include "App/MediaCleanPort.h"
#include "App/PhoneSheetsWiring.h"
#include "App/TabBarModel.h"
#include "App/ToolFileChooser.h"
#include "App/TransferPageWiring.h"
#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/AppsViewModel.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Backup/Service/BackupService.h"
#include "Clean/CleanMediaPort.h"
#include "Clean/CleanModel.h"
#include "Clean/CleanPageModel.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceCoordinator.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Hardware/HardwareCheckModel.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Files/MountWatch.h"
#include "Platform/NetworkPhones/NetworkPhones.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"
#include "Platform/Workspace/FileManager.h"
#include "Tools/ProfilesModel.h"
#include "Transfer/TransferPageModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>

namespace Qivo {

namespace {

// A dialog that only tells: its one button closes it.
Qivo::DesignSystem::ActionInterceptRequest closingDialog(const QString &title, const QString &message)
{
    // Both handlers are set although they do nothing: calling an empty std::function would throw.
    Qivo::DesignSystem::ActionInterceptRequest request;
    request.title = title;
    request.message = message;
    request.secondaryTitle = localized(u"common.close");
    request.isPrimaryEnabled = [] { return true; };
    request.onConfirm = [] {};
    request.onCancel = [] {};
    return request;
}

QPointer<AppState> &sharedInstance()
{
    // Made at first use. The QPointer turns null by itself when the state is destroyed, so
    // create() cannot hand out a dangling pointer.
    static QPointer<AppState> instance;
    return instance;
}

} // namespace

AppState::Environment AppState::Environment::standard()
{
    Environment environment;
    environment.underTestHarness = runsUnderTestHarness();
    environment.now = [] { return QDateTime::currentDateTime(); };
    // The command leaves the calling thread here; runDeviceAction() brings its result back to the
    // state's thread.
    environment.runOnWorker
        = [](std::function<CommandResult()> command) { return Workers::shortJob(std::move(command)); };
    // Under the test harness the path stays empty, so no test is pointed at the user's real
    // battery history.
    if (!environment.underTestHarness)
        environment.batteryHistoryPath
            = QFileInfo(Qivo::hardwareBaselinePath()).path() + QStringLiteral("/BatteryHistory.json");
    // The host is wrapped in a function, so the setting is read when the catalog asks for it and
    // not when the catalog is made.
    environment.makeSoftwareUpdates
        = [] { return new SoftwareUpdateCatalog([] { return softwareCatalogHost(Settings::standard()); }); };
    environment.tools = ToolServices::standard();
    // Gives the menu lines that say why no phone is found over Wi-Fi; an empty list means there is
    // nothing to tell.
    environment.wifiPhonesNote = [] {
        const NetworkPhones::Service *service = NetworkPhones::application();
        if (!service)
            return QStringList();
        switch (service->status()) {
        case NetworkPhones::Service::Status::NoSystemBus:
            return QStringList { localized(u"menu.phone.wifiNoBus") };
        case NetworkPhones::Service::Status::NoResponder:
            // Debian installs the responder with the desktop, but a minimal
            // system or a stopped service leaves it out: the menu names
            // the package as well.
            return QStringList { localized(u"menu.phone.wifiNoResponder"),
                localized(u"menu.phone.wifiNoResponderPackage") };
        // Named one by one instead of under a default, so that a compiler that checks switches can
        // point at a status added later.
        case NetworkPhones::Service::Status::Starting:
        case NetworkPhones::Service::Status::Browsing:
            break;
        }
        return QStringList();
    };
    return environment;
}

QString softwareCatalogHost(const Settings &settings)
{
    return settings.stringValue(SettingsKey::softwareCatalogHost).value_or(SoftwareUpdateCatalog::defaultHost());
}

AppState::AppState(DeviceCoordinatorPort *coordinator, AppsViewModel *apps, Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    // The models are made in this fixed order; later ones may read earlier ones.
    m_updater = new AppUpdater(builtInApplicationInfo(), nullptr, this);
    m_menuCardPresenter = new Qivo::DesignSystem::MenuCardPresenter(this);
    m_windowOverlay = new Qivo::DesignSystem::WindowOverlaySlot(this);
    // Receives a state that is still being built: of the models, only the updater, the presenter
    // and the overlay exist by now.
    m_media = makeMediaModel(*this);
    m_backup = new BackupService(this);
    // A drive that holds the backup folder may come and go at any time.
    connect(new MountWatch(m_backup), &MountWatch::mountsChanged, m_backup, &BackupService::mountsChanged);
    // A path set in the environment wins; only an empty one falls back to the standard place.
    const QString baselines
        = m_environment.hardwareBaselinePath.isEmpty() ? hardwareBaselinePath() : m_environment.hardwareBaselinePath;
    m_hardware = m_environment.hardwareInspect
        ? new HardwareCheckModel(m_environment.hardwareInspect, baselines, m_environment.batteryHistoryPath, this)
        : new HardwareCheckModel(baselines, m_environment.batteryHistoryPath, this);
    m_profiles = new ProfilesModel(
        m_environment.profilesDevice ? m_environment.profilesDevice() : ProfilesModel::Device::phone(), this);
    // Must follow the backup service: makeBackupBrowser() copies m_backup into a guarded pointer,
    // which would otherwise stay null and drop every opened archive's breakdown.
    m_backupBrowser = makeBackupBrowser();
    m_autoBackup = new AutoBackupScheduler(this);
    // The factory takes no parent, so ownership is settled on the next line.
    m_softwareUpdates = m_environment.makeSoftwareUpdates();
    m_softwareUpdates->setParent(this);
    m_appCatalog = AppCatalog::makeStandard(this);
    // Both functions must be given together. With only one of them set, the standard model is made
    // and the given one is not used.
    m_clean = m_environment.measureLogs && m_environment.clearLogs
        ? new CleanModel(Settings::standard(), m_environment.measureLogs, m_environment.clearLogs, this)
        : new CleanModel(this);
    m_cleanMedia = new MediaCleanPort(*m_media, this);

    // The coordinator and the apps model come from the caller. Taking them as children makes this
    // state their owner, so the caller must not delete them.
    m_coordinator = coordinator;
    m_coordinator->setParent(this);
    m_apps = apps;
    m_apps->setParent(this);
    // Before the wiring: a device change closes phone sheets.
    m_sheets = new RootSheets(*this);
    // Before wireModels() and watchBusyInputs(): a device change reaches into the transfer page,
    // and the busy watch connects to its queue and previews.
    m_transfer = makeTransferPage(*this);
    wireModels();
    watchBusyInputs();
    // The pages are made last because they are handed the whole state, and by now its models exist
    // and their gates are set.
    m_dashboard = makeDashboard(*this);
    m_backupPage = makeBackupPage(*this);
    m_cleanPage = makeCleanPage(*this);
    m_appsPage = makeAppsPage(*this);
    m_hardwareSheet = makeHardwareSheet(*this);
    m_profilesSheet = makeProfilesSheet(*this);
    m_mediaPhone = wireMediaPage(*this);
    // After the dashboard: a phone sheet that shows on a state change finds
    // the dashboard already holding the new state.
    connect(m_coordinator, &DeviceCoordinatorPort::stateChanged, m_sheets, &RootSheets::phoneChanged);
    // Escape reaches the sheets through the presenter, once no menu or
    // dialog lies above them.
    const QPointer<RootSheets> sheets(m_sheets);
    m_menuCardPresenter->closeLayerBelow = [sheets] {
        if (sheets)
            sheets->closeTopmost();
    };
    // Tells the presenter whether a sheet lies below it, so that Escape is passed down only while
    // there is one to close.
    connect(m_sheets, &RootSheets::countChanged, m_menuCardPresenter,
        [this] { m_menuCardPresenter->setLayerBelowOpen(m_sheets->isOverlayOpen()); });
    m_tabBar = new TabBarModel(*this);
    m_strings = new Localizer(this);
    m_fileChooser = new ToolFileChooser(this);
    // Every page's "Show in Folder" reveals through the platform layer; what
    // it cannot open is told here, where a dialog can show.
    const QPointer<AppState> self(this);
    // Set through a static call, so the reporter is not tied to this object's life. It holds a
    // guarded pointer, and the destructor takes it out again.
    FileManager::setUnopenedReporter([self](const QString &folder) {
        if (self)
            self->tellFolderUnopened(folder);
    });
    FileManager::setWrittenReporter([self](const QString &folder, const QString &written) {
        if (self)
            self->tellFolderUnopened(folder, written);
    });
}

void AppState::setFallbackFileChooser(FallbackFileChooser *fallback)
{
    setIfChanged(this, m_fallbackFileChooser, fallback, &AppState::fallbackFileChooserChanged);
}

AppState::~AppState()
{
    // Cleared first, so that no late report tries to open a dialog on a state that is being taken
    // apart.
    FileManager::setUnopenedReporter({});
    FileManager::setWrittenReporter({});
    // The coordinator may report a change while the models are being torn down.
    m_coordinator->setDeviceChangeHandler({});
}

void AppState::wireModels()
{
    // The functions below are kept by the models, so they hold a guarded pointer; once the state
    // is gone the gates answer false and nothing new starts.
    const QPointer<AppState> self(this);
    // The backup service waits for everything, not only for other phone commands.
    m_backup->canStartOperation = [self] { return self && !self->isBusy(); };
    // The narrower gate: a running media write or transfer does not close it, although either one
    // holds back a backup.
    const auto gate = [self] { return self && self->canStartDeviceOperation(); };
    m_apps->canStartOperation = gate;
    m_profiles->canStartOperation = gate;
    m_clean->canStartOperation = gate;
    m_apps->catalog = m_appCatalog;
    // Gives the browser time to let go of this phone's archive. Without a state there is nothing
    // to close, and a finished future keeps the backup from waiting for ever.
    m_backup->beforeBackup = [self](const QString &udid) {
        return self ? self->prepareBrowserForBackup(udid) : QtFuture::makeReadyFuture();
    };
    m_coordinator->setDeviceChangeHandler([self](const std::optional<QString> &udid) {
        if (self)
            self->deviceDidChange(udid);
    });
    wireLedger();
    wireAutoBackup();
}

BackupBrowserModel *AppState::makeBackupBrowser()
{
    const QPointer<AppState> self(this);
    const QPointer<BackupService> backup(m_backup);
    BackupBrowserModel::Environment environment;
    // The browser knows nothing of the state or the backup service; it reaches them only through
    // these functions.
    environment.services = m_environment.backupBrowser;
    environment.canOpen = [self] { return self && self->canOpenBrowserArchive(); };
    // Passes on the archive that is already open, so the service can work out the breakdown of
    // that backup from it.
    environment.opened = [backup](const BackupRecord &record, const std::shared_ptr<BackupArchive> &archive) {
        if (backup)
            backup->loadBreakdownFromArchive(record, archive);
    };
    return new BackupBrowserModel(std::move(environment), this);
}

void AppState::wireLedger()
{
    // The ledger is shared by the whole process and is not owned here, so each recorder checks
    // that it still exists.
    const QPointer<MaintenanceLedger> ledger(&MaintenanceLedger::shared());
    const auto cleanup = [ledger](qint64 freedBytes, qint64 photosRemoved, const QString &udid) {
        if (ledger)
            ledger->recordCleanup(freedBytes, photosRemoved, udid);
    };
    const auto transfer = [ledger](qint64 bytes, const QString &udid) {
        if (ledger)
            ledger->recordTransfer(bytes, udid);
    };
    // Removing apps and cleaning feed the same recorder, so both add to one cleanup record per
    // phone.
    m_apps->recordCleanup = cleanup;
    m_clean->recordCleanup = cleanup;
    m_backup->recordBackup = [ledger](const QString &udid) {
        if (ledger)
            ledger->recordBackup(udid);
    };
}

void AppState::wireAutoBackup()
{
    const QPointer<AppState> self(this);
    const QPointer<BackupService> backup(m_backup);
    // The scheduler sees the rest of the application only through these functions. Those that hold
    // a guarded pointer give an empty or false answer once its object has gone.
    AutoBackupScheduler::Environment environment;
    environment.deviceState = [self] { return self ? self->m_coordinator->state() : DeviceState {}; };
    environment.phones = [self] { return self ? self->m_coordinator->phones() : QList<PhoneSummary> {}; };
    environment.dialogShown = [self] { return self && self->m_menuCardPresenter->hasDialog(); };
    // qGuiApp is null while no application object exists; the answer is then false.
    environment.isApplicationActive
        = [] { return qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive; };
    AutoBackupScheduler::Backups &backups = environment.backups;
    backups.scannedDirectory = [backup] { return backup ? backup->scannedDirectory() : std::nullopt; };
    // Read from the settings at each call, so a folder chosen later counts without wiring this
    // again.
    backups.backupDirectory = [] { return defaultBackupDirectory(Settings::standard()); };
    backups.existingBackups = [backup] { return backup ? backup->existingBackups() : QList<BackupRecord> {}; };
    backups.driveAbsent = [backup] { return backup && backup->driveAbsent(); };
    backups.restoreHolds = [backup] {
        // A restore's result stands until the page dismisses it; an automatic
        // backup must not replace it behind the user's back.
        return backup && backup->operation() == BackupService::Operation::Restore
            && backup->phase().kind() != DesignSystem::OperationPhase::Kind::Idle;
    };
    backups.refreshBackups = [backup](bool force) {
        if (backup)
            backup->refreshBackups(force);
    };
    // With the service gone the answer is a finished future, so that whoever waits for the backup
    // is released.
    backups.startBackup = [backup](const AutoBackupScheduler::StartRequest &request) {
        if (!backup)
            return QtFuture::makeReadyFuture();
        return backup->startBackup(request.udid, request.isWireless, request.destination, request.automatic,
            request.deviceName, request.retention);
    };
    backups.phase = [backup] { return backup ? backup->phase() : DesignSystem::OperationPhase {}; };
    m_autoBackup->setEnvironment(std::move(environment));
}

void AppState::watchBusyInputs()
{
    // isBusy() is worked out afresh at each call and has no signal of its own. Each value it reads
    // therefore needs a connection here; one that is added there but not here would change the
    // answer without isBusyChanged being sent.
    const auto refresh = [this] { refreshBusy(); };
    connect(this, &AppState::isSendingPowerChanged, this, refresh);
    connect(this, &AppState::deviceActionCountChanged, this, refresh);
    connect(m_backup, &BackupService::phaseChanged, this, refresh);
    connect(m_backup, &BackupService::maintainingBackupChanged, this, refresh);
    connect(m_backupBrowser, &BackupBrowserModel::exportsRunningChanged, this, refresh);
    connect(m_media, &MediaViewModel::activeWriteCountChanged, this, refresh);
    connect(m_transfer->queue(), &TransferQueue::isProcessingQueueChanged, this, refresh);
    connect(m_transfer->queue(), &TransferQueue::jobsChanged, this, refresh);
    connect(m_transfer->previews(), &TransferPreviews::activePreviewsChanged, this, refresh);
    connect(m_apps, &AppsViewModel::activeWritesChanged, this, refresh);
    connect(m_profiles, &ProfilesModel::activeWritesChanged, this, refresh);
    connect(m_clean, &CleanModel::activeWriteCountChanged, this, refresh);
    // Jobs that a closed gate held back start once it opens again.
    const auto gateMoved = [this] { m_transfer->operationGateChanged(); };
    // These four signals cover exactly the values canStartDeviceOperation() reads. A new condition
    // there needs its signal here too, or held jobs would not hear that the gate has opened.
    connect(this, &AppState::isSendingPowerChanged, m_transfer, gateMoved);
    connect(this, &AppState::deviceActionCountChanged, m_transfer, gateMoved);
    connect(m_backup, &BackupService::phaseChanged, m_transfer, gateMoved);
    connect(m_backup, &BackupService::maintainingBackupChanged, m_transfer, gateMoved);
}

void AppState::refreshBusy()
{
    // m_lastBusy is the answer last announced. When the action count goes from 2 to 1 the answer
    // stays true and nothing is sent; only the step from 1 to 0 can announce false.
    setIfChanged(this, m_lastBusy, isBusy(), &AppState::isBusyChanged);
}

void AppState::setSharedInstance(AppState *state)
{
    sharedInstance() = state;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    // The factory QML calls for its singleton: it hands out the one existing state and never makes
    // another. Without a state the answer is null.
    AppState *state = sharedInstance();
    // The delegate owns the state; QML must never delete it.
    if (state)
        QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
}

const QList<AppState::Tab> &AppState::allTabs()
{
    // The order matters beyond the tab bar: AboutModel::data() takes entries from this list by row
    // number.
    static const QList<Tab> tabs { Tab::Dashboard, Tab::Clean, Tab::Media, Tab::Apps, Tab::Transfer };
    return tabs;
}

QString AppState::rawValue(Tab tab)
{
    switch (tab) {
    case Tab::Dashboard:
        return QStringLiteral("dashboard");
    case Tab::Clean:
        return QStringLiteral("clean");
    case Tab::Media:
        return QStringLiteral("media");
    case Tab::Apps:
        return QStringLiteral("apps");
    case Tab::Transfer:
        return QStringLiteral("transfer");
    }
    // Reached only with a value outside the enum; the first page's name stands in, so the text is
    // never empty.
    return QStringLiteral("dashboard");
}

std::optional<AppState::Tab> AppState::tabFromRaw(const QString &raw)
{
    // Compares with rawValue() exactly, so "Clean" with a capital finds nothing.
    for (Tab tab : allTabs()) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

void AppState::setSelectedTab(Tab tab)
{
    setIfChanged(this, m_selectedTab, tab, &AppState::selectedTabChanged);
}

void AppState::setCapturingScreen(bool capturing)
{
    setIfChanged(this, m_isCapturingScreen, capturing, &AppState::isCapturingScreenChanged);
}

void AppState::setDeviceActionCount(qint64 count)
{
    // The signal sent from here drives both refreshBusy() and the transfer gate, so the count must
    // not be changed around this setter.
    setIfChanged(this, m_deviceActionCount, count, &AppState::deviceActionCountChanged);
}

void AppState::setSendingPower(bool sending)
{
    setIfChanged(this, m_isSendingPower, sending, &AppState::isSendingPowerChanged);
}

bool AppState::canStartDeviceOperation() const
{
    // Decides whether a phone command may start next to what runs now. It looks only at power
    // commands, other phone actions and backup work, which makes it looser than isBusy().
    return !m_isSendingPower && m_deviceActionCount == 0 && !m_backup->phase().isRunning()
        && !m_backup->maintainingBackup();
}

bool AppState::isBusy() const
{
    // Holds the conditions of canStartDeviceOperation() and adds exports, media writes, transfers,
    // previews and the models' own writes. With one media write and nothing else running, this is
    // true while the other gate is still open: a backup has to wait, an app removal does not.
    return m_isSendingPower || m_deviceActionCount > 0 || m_backup->phase().isRunning() || m_backup->maintainingBackup()
        || m_backupBrowser->exportsRunning() || m_media->activeWriteCount() > 0
        || m_transfer->queue()->isProcessingQueue() || m_transfer->queue()->activeJobCount() > 0
        || m_transfer->previews()->activePreviews() > 0 || m_apps->activeWrites() > 0 || m_profiles->activeWrites() > 0
        || m_clean->activeWriteCount() > 0;
}

bool AppState::confirmQuitIfBusy()
{
    if (!isBusy())
        return true;
    // The answer below is false whatever the user does with this dialog; quitting has to be asked
    // for again once the work has ended.
    m_menuCardPresenter->presentDialog(
        closingDialog(localized(u"app.busyQuitTitle"), localized(u"app.busyQuitMessage")));
    return false;
}

void AppState::tellFolderUnopened(const QString &folder, const QString &written)
{
    const QString unshown = localized(u"reveal.failed", QDir::toNativeSeparators(folder));
    // What was written comes first: the work is done, only the showing failed.
    m_menuCardPresenter->presentDialog(written.isEmpty()
            ? closingDialog(localized(u"reveal.failedTitle"), unshown)
            : closingDialog(localized(u"reveal.writtenTitle"), written + QStringLiteral("\n\n") + unshown));
}

void AppState::deviceDidChange(const std::optional<QString> &udid)
{
    // The models move to the new phone before the sheets close and hasConnectedDeviceChanged goes
    // out, so whoever reacts to that signal finds them already switched.
    m_apps->setDevice(udid);
    m_profiles->switchDevice(udid);
    m_media->resetMediaSession(udid);
    m_transfer->browser()->switchDevice(udid);
    // The page's udid is a plain string, so no phone is passed on as an empty one.
    m_transfer->setPageUDID(udid.value_or(QString()));
    // Another report of the phone already set keeps the finished check; a different phone, or
    // none, clears it.
    if (udid != m_hardware->currentUDID()) {
        m_hardware->setCurrentUDID(udid);
        m_hardware->reset();
    }
    m_clean->updateDevice(udid);
    // When the phone merely goes away there is no other phone, so the status of its backup stays.
    if (udid)
        m_backup->endStatusOfOtherPhone(*udid);

    if (udid) {
        // Kept in a local copy, since the pointer from connectedDevice() may point into it and a
        // temporary would be gone by the time it is read.
        const DeviceState state = m_coordinator->state();
        const ConnectedDevice *device = connectedDevice(state);
        const QDateTime now = m_environment.now();
        // Without a connected device in the state the reading is passed as none, not as a zero
        // charge.
        m_hardware->recordBatteryReading(device ? device->battery : std::nullopt, *udid, now);
        if (!m_environment.underTestHarness) {
            // Nobody waits for these; they may finish after later changes.
            m_softwareUpdates->refreshIfStale(now);
            m_appCatalog->loadAndRefresh(now);
        }
    }
    // m_hasConnectedDevice still holds the value from before this change and must not be updated
    // earlier. From no phone to a first one the sheets stay open; from one phone to another, or to
    // none, they close.
    if (!udid || m_hasConnectedDevice)
        m_sheets->closePhoneSheets();
    // Tests the old value as well: the scheduler is told when a phone appears after none, not when
    // one replaces another.
    if (udid && !m_hasConnectedDevice)
        m_autoBackup->deviceDidChange();
    if (m_hasConnectedDevice != udid.has_value()) {
        // Set before the signal, so that its listeners read the new value.
        m_hasConnectedDevice = udid.has_value();
        Q_EMIT hasConnectedDeviceChanged();
    }
    // A menu or a question about the old phone must not act on the new one:
    // the dialog's opener sees it cancelled, and every answer still waiting
    // for its delay is withdrawn too.
    m_menuCardPresenter->withdrawAll();
}

bool AppState::mayRunDeviceAction(const QString &udid, const QUuid &connectionID) const
{
    // A request belongs to the connection it was made under. When connectionID has changed since,
    // it is refused even if the same udid is connected again. Any running work refuses it too, not
    // only phone commands.
    if (isBusy() || m_coordinator->connectionID() != connectionID)
        return false;
    const DeviceState state = m_coordinator->state();
    const ConnectedDevice *device = connectedDevice(state);
    return device && device->info.udid == udid;
}

QFuture<DeviceCommandOutcome> AppState::runDeviceAction(std::function<CommandResult()> command, bool isPower)
{
    // Raised before the command is handed over, so a second request made while the first still
    // waits for a worker already finds the state busy. The callers check mayRunDeviceAction()
    // first; nothing is checked here.
    if (isPower)
        setSendingPower(true);
    else
        setDeviceActionCount(m_deviceActionCount + 1);
    const QPointer<AppState> self(this);
    // Lowered on the main thread whatever the command answered, also when it
    // failed; a state that has gone is not touched.
    return onFailedOn(thenOn(m_environment.runOnWorker(std::move(command)), this,
                          [self, isPower](const CommandResult &result) {
                              // Subtracts from the count as it is now. A number remembered from
                              // the start would wipe out actions that began or ended in between.
                              if (self) {
                                  if (isPower)
                                      self->setSendingPower(false);
                                  else
                                      self->setDeviceActionCount(self->m_deviceActionCount - 1);
                              }
                              return DeviceCommandOutcome::from(result);
                          }),
        this, [self, isPower] {
            // A command that threw never reaches the step above. If the flag or count stayed up,
            // isBusy() would remain true, and quitting and all later phone actions would be
            // refused.
            if (self) {
                if (isPower)
                    self->setSendingPower(false);
                else
                    self->setDeviceActionCount(self->m_deviceActionCount - 1);
            }
            // No result exists to translate, so the caller gets a general failure instead of a
            // future that throws.
            return DeviceCommandOutcome::from(
                deviceError(DeviceError::Kind::Failed, QStringLiteral("run the phone command")));
        });
}

QFuture<DeviceCommandOutcome> AppState::setWifiSync(const QString &udid, const QUuid &connectionID, bool enabled)
{
    // A refusal comes back at once as a default outcome, and the phone is not touched.
    if (!mayRunDeviceAction(udid, connectionID))
        return QtFuture::makeReadyFuture(DeviceCommandOutcome {});
    // The worker gets the bare pointer and never the state itself. The coordinator is a child of
    // the state, and the delegate waits for the worker pools before it lets the state go.
    DeviceCoordinatorPort *port = m_coordinator;
    return runDeviceAction([port, udid, enabled] { return port->setWifiSync(udid, enabled); }, false);
}

QFuture<DeviceCommandOutcome> AppState::renameDevice(
    const QString &udid, const QUuid &connectionID, const QString &name)
{
    if (!mayRunDeviceAction(udid, connectionID))
        return QtFuture::makeReadyFuture(DeviceCommandOutcome {});
    DeviceCoordinatorPort *port = m_coordinator;
    return runDeviceAction([port, udid, name] { return port->renameDevice(udid, name); }, false);
}

QFuture<DeviceCommandOutcome> AppState::restartOrShutDown(bool shutDown, const QString &udid, const QUuid &connectionID)
{
    if (!mayRunDeviceAction(udid, connectionID))
        return QtFuture::makeReadyFuture(DeviceCommandOutcome {});
    DeviceCoordinatorPort *port = m_coordinator;
    // The last argument, true, raises isSendingPower in place of the action count.
    return runDeviceAction([port, shutDown, udid] { return port->restartOrShutDown(shutDown, udid); }, true);
}

QFuture<ProfileInstallOutcome> AppState::runProfileInstall(
    const QString &udid, const QUuid &connectionID, std::function<QFuture<ProfileInstallOutcome>()> work)
{
    if (!mayRunDeviceAction(udid, connectionID))
        return QtFuture::makeReadyFuture(ProfileInstallOutcome {});
    // The work brings its own future and may take several steps, so it is counted here;
    // runDeviceAction() takes a single function to run on a worker.
    setDeviceActionCount(m_deviceActionCount + 1);
    const QPointer<AppState> self(this);
    const auto lower = [self] {
        if (self)
            self->setDeviceActionCount(self->m_deviceActionCount - 1);
    };
    // A cancelled future skips the step that follows it, so the count is lowered in a second
    // place. Left at 1, it would keep the phone gate closed until the application ends.
    return onCanceledOn(thenOn(work(), this,
                            [lower](const ProfileInstallOutcome &outcome) {
                                lower();
                                return outcome;
                            }),
        this, [lower] {
            lower();
            // Cancelled work has no outcome of its own, so the phone counts as out of reach.
            return ProfileInstallOutcome { ProfileInstallOutcome::Kind::Unreachable, std::nullopt, std::nullopt };
        });
}

QFuture<void> AppState::openAppDocuments(const QString &bundleID, const QUuid &connectionID)
{
    // isBusy() is not asked, since this only opens a listing; a request from an earlier connection
    // is still dropped.
    if (m_coordinator->connectionID() != connectionID)
        return QtFuture::makeReadyFuture();
    const DeviceState state = m_coordinator->state();
    const ConnectedDevice *device = connectedDevice(state);
    if (!device)
        return QtFuture::makeReadyFuture();
    const QString udid = device->info.udid;
    const auto &apps = m_apps->apps();
    const auto app = std::find_if(apps.cbegin(), apps.cend(), [&](const InstalledApp &a) { return a.id == bundleID; });
    // The list may have changed since the button was drawn: the app can be gone by now, or share
    // no files.
    if (app == apps.cend() || !app->sharesFiles)
        return QtFuture::makeReadyFuture();
    // An app that is being removed, or is waiting for it, takes its documents along, so they are
    // not opened any more.
    if (m_apps->uninstallingIDs().contains(bundleID) || m_apps->queuedIDs().contains(bundleID))
        return QtFuture::makeReadyFuture();
    // The page shows before the listing is there; the returned future ends with the loading.
    setSelectedTab(Tab::Transfer);
    return m_transfer->browser()->load(TransferSource::app(bundleID), udid);
}

bool AppState::browseBackup(const BackupRecord &record, const QString &deviceName)
{
    // Asked before the sheet opens: when the browser refuses, through canOpen for one, no empty
    // sheet appears.
    if (!m_backupBrowser->open(record, deviceName))
        return false;
    m_sheets->open(RootSheets::Kind::BackupBrowser);
    return true;
}

bool AppState::canOpenBrowserArchive() const
{
    // Only work on the backups themselves counts here, so a running transfer does not keep a
    // stored backup from being opened.
    return !m_backup->phase().isRunning() && !m_backup->maintainingBackup();
}

QFuture<void> AppState::prepareBrowserForBackup(const QString &udid)
{
    // Closes the browser only when it shows a backup of the phone about to be backed up; another
    // phone's backup stays open. The reference points into the browser and is not read again after
    // close().
    const auto &record = m_backupBrowser->record();
    if (record && record->udid == udid) {
        m_sheets->hideBackupBrowser();
        m_backupBrowser->close();
    }
    // Waited for in either case, because a close begun earlier may still be running although no
    // record of this phone is open now.
    return m_backupBrowser->awaitClosing();
}

} // namespace Qivo

#include "moc_AppState.cpp"
