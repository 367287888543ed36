// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Page/BackupPageContext.h"

#include "Backup/Engine/backup_engine.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/EngineRunner.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workspace/FileManager.h"

#include <QMetaObject>
#include <QUrl>
#include <QtConcurrent>

namespace Qivo {

// Builds the default environment of the backup pages, then wraps an environment in an object that
// answers questions about the phone, the stored backups and the settings, and shows dialogs and
// menus. The constructor fills in service commands that were left unset, ties the signals of the
// service and the presenter to the one changed() signal, and starts a minute tick that feeds it
// too. The service, presenter, settings and clock may each be absent; the queries then give an
// empty answer or use the system's own object.
BackupPageEnvironment BackupPageEnvironment::standard()
{
    BackupPageEnvironment env;
    env.deviceState = [] { return DeviceState(DeviceStates::Disconnected {}); };
    env.connectionID = [] { return QUuid(); };
    env.refreshNow = [] { return QtFuture::makeReadyFuture(); };
    env.browserBusy = [] { return false; };
    env.openBrowser = [](const BackupRecord &, const QString &) { return false; };
    env.showBrowser = [] {};
    env.reveal = [](const QString &path) { FileManager::reveal(path); };
    env.revealWritten = [](const QString &path, const QString &written) { FileManager::revealWritten(path, written); };
    // The opener is made once, here, and kept in the capture, so later calls share it.
    env.openFile = [open = DesktopOpener::standard()](const QString &path, DesktopOpener::Done done) {
        open(QUrl::fromLocalFile(path), std::move(done));
    };
    // The engine writes its log in the private scratch folder, where the run
    // that failed left it.
    env.engineLogPath = [] {
        // Without a scratch folder the answer is an empty path; joining the name anyway would
        // point at the root of the file system.
        const QString folder = scratchFolder();
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(engineLogName);
    };
    env.apps = [] { return AppsSnapshot {}; };
    env.loadApps = [](const QString &) {};
    env.volumeSpace = [](const QString &folder) { return VolumeFacts::availableVolumeSpace(folder); };
    env.keepsFilesPrivate = &VolumeFacts::keepsFilesPrivate;
    env.restoreBlocker = [](const BackupRecord &record, const QString &udid, const QString &version) {
        // The worker may start after this call has returned, so the record and both strings are
        // captured as copies and not as references.
        return QtConcurrent::run(
            [record, udid, version] { return BackupService::restoreBlocker(record, udid, version); });
    };
    env.requestEngineCancel = [] { backup_engine_request_cancel(); };
    return env;
}

BackupPageContext::BackupPageContext(BackupPageEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Comes before the object can be used: the page's flows call startRestore, checkBackup,
    // preserveBackup and deleteBackup without testing whether they are set, and calling an empty
    // std::function throws.
    bindServiceCommands();
    if (BackupService *svc = m_env.service) {
        // The braced list takes one pointer-to-member type, so a signal with other parameters
        // cannot join it and needs a connect of its own.
        for (auto signal : { &BackupService::phaseChanged, &BackupService::maintainingBackupChanged,
                 &BackupService::existingBackupsChanged, &BackupService::progressChanged,
                 &BackupService::fileCountChanged, &BackupService::waitingForPasscodeChanged,
                 &BackupService::currentActivityCategoryChanged, &BackupService::breakdownsChanged,
                 &BackupService::scannedDirectoryChanged, &BackupService::driveAbsentChanged })
            connect(svc, signal, this, &BackupPageContext::notifyChanged);
    }
    if (DesignSystem::MenuCardPresenter *shown = m_env.presenter)
        connect(shown, &DesignSystem::MenuCardPresenter::presentingChanged, this, &BackupPageContext::notifyChanged);
    scheduleMinuteTick();
}

// The callback arms the next wait after it has notified, which keeps the tick going for as long as
// the callbacks come. The wait is in milliseconds, so 60'000 is one minute.
void BackupPageContext::scheduleMinuteTick()
{
    Clock &clock = m_env.clock ? *m_env.clock : Clock::system();
    clock.wait(60'000, this, [this] {
        notifyChanged();
        scheduleMinuteTick();
    });
}

// Only commands that are still unset are bound, so a replacement put into the environment
// beforehand stays. Each default captures a QPointer and not the bare service: once the service is
// gone the pointer reads null, startBackup does nothing, and the others answer with an already
// finished future. Callers thus go down their usual result path and need no separate case for a
// missing service.
void BackupPageContext::bindServiceCommands()
{
    const QPointer<BackupService> svc = m_env.service;
    if (!m_env.startBackup)
        m_env.startBackup = [svc](const QString &udid, bool wireless, BackupRetention retention) {
            if (svc)
                svc->startBackup(udid, wireless, std::nullopt, false, std::nullopt, retention);
        };
    if (!m_env.changeEncryption)
        m_env.changeEncryption = [svc](bool on, const QString &udid, bool wireless, const QString &password) {
            return svc ? svc->changeEncryption(on, udid, wireless, password)
                       : QtFuture::makeReadyFuture(BackupService::CommandOutcome::refusal());
        };
    if (!m_env.changePassword)
        m_env.changePassword = [svc](const QString &current, const QString &fresh, const QString &udid, bool wireless) {
            return svc ? svc->changePassword(current, fresh, udid, wireless)
                       : QtFuture::makeReadyFuture(BackupService::CommandOutcome::refusal());
        };
    if (!m_env.startRestore)
        m_env.startRestore = [svc](const BackupRecord &record, const QString &udid, const QString &name,
                                 const std::optional<QString> &password, std::function<bool()> connected) {
            // The restore flow reads true as a wrong password, so false here brings up no second
            // password dialog.
            return svc ? svc->startRestore(record, udid, name, password, std::move(connected))
                       : QtFuture::makeReadyFuture(false);
        };
    if (!m_env.checkBackup)
        m_env.checkBackup = [svc](const BackupRecord &record, const std::optional<QString> &password,
                                BackupService::CheckProgress progress) {
            return svc ? svc->checkBackup(record, password, std::move(progress))
                       : QtFuture::makeReadyFuture(BackupService::CheckOutcome(BackupService::CheckResult::Refused));
        };
    if (!m_env.preserveBackup)
        m_env.preserveBackup = [svc](const BackupRecord &record) {
            return svc
                ? svc->preserveBackup(record)
                : QtFuture::makeReadyFuture(BackupService::PreserveResult { BackupService::CheckResult::Refused, {} });
        };
    if (!m_env.deleteBackup)
        m_env.deleteBackup = [svc](const BackupRecord &record) {
            // Refused ends the delete flow without a notice, where Failed would show one.
            return svc ? svc->deleteBackup(record) : QtFuture::makeReadyFuture(BackupService::DeleteResult::Refused);
        };
}

void BackupPageContext::notifyChanged()
{
    Q_EMIT changed();
}

Settings &BackupPageContext::settings() const
{
    return m_env.settings ? *m_env.settings : Settings::standard();
}

QDateTime BackupPageContext::now() const
{
    return (m_env.clock ? *m_env.clock : Clock::system()).now();
}

std::optional<ConnectedDevice> BackupPageContext::connectedDevice() const
{
    if (!m_env.deviceState)
        return std::nullopt;
    const DeviceState state = m_env.deviceState();
    // The Qivo:: prefix reaches the free function, which this method's own name would otherwise
    // hide. The device is copied out because the state it is looked up in is a local that ends
    // with this call.
    if (const ConnectedDevice *device = Qivo::connectedDevice(state))
        return *device;
    return std::nullopt;
}

QUuid BackupPageContext::connectionID() const
{
    // Without a callback the answer is the null QUuid. Two of those compare equal, so
    // isSameConnection() then rests on the udid alone.
    return m_env.connectionID ? m_env.connectionID() : QUuid();
}

bool BackupPageContext::browserBusy() const
{
    return m_env.browserBusy && m_env.browserBusy();
}

// The ID catches a phone that was unplugged and connected again, since its udid is unchanged; the
// udid catches a different phone. Flows take both at the click and ask again after each wait.
bool BackupPageContext::isSameConnection(const QUuid &connection, const QString &udid) const
{
    if (connectionID() != connection)
        return false;
    const std::optional<ConnectedDevice> device = connectedDevice();
    return device && device->info.udid == udid;
}

std::optional<BackupRecord> BackupPageContext::latestBackup(const QString &udid) const
{
    if (!service())
        return std::nullopt;
    return latestCompleteBackup(service()->existingBackups(), udid);
}

std::optional<BackupRecord> BackupPageContext::record(const QString &id) const
{
    if (!service())
        return std::nullopt;
    // The match is returned as a copy, so the caller may keep it when the service's list changes.
    for (const BackupRecord &candidate : service()->existingBackups()) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

QString BackupPageContext::modelName(const DeviceInfo &info)
{
    return DeviceAppearance::resolve(info).modelName;
}

QString BackupPageContext::deviceName(const BackupRecord &record) const
{
    if (const std::optional<ConnectedDevice> device = connectedDevice(); device && device->info.udid == record.udid)
        return modelName(device->info);
    return record.deviceName.value_or(QStringLiteral("iPhone"));
}

QString BackupPageContext::autoBackupRaw() const
{
    // The stored text is passed on unchecked; only a missing value becomes "off".
    return settings().stringValue(SettingsKey::autoBackupInterval).value_or(QStringLiteral("off"));
}

QString BackupPageContext::backupDirectory() const
{
    return defaultBackupDirectory(settings());
}

// When this returns false the request is dropped along with its callbacks, so neither onConfirm
// nor onCancel will run.
bool BackupPageContext::present(
    DesignSystem::ActionInterceptRequest request, std::optional<DesignSystem::MenuCardAnchor> anchor) const
{
    if (!presenter())
        return false;
    presenter()->presentDialog(std::move(request), anchor);
    return true;
}

bool BackupPageContext::presentNotice(const QString &title, const QString &message) const
{
    DesignSystem::ActionInterceptRequest notice;
    notice.title = title;
    notice.message = message;
    notice.secondaryTitle = localized(u"common.close");
    return present(std::move(notice));
}

bool BackupPageContext::presentMenu(
    const QList<DesignSystem::MenuCardItem> &items, const DesignSystem::MenuCardAnchor &anchor) const
{
    if (!presenter())
        return false;
    presenter()->presentMenu(items, anchor);
    return true;
}

// The queued connection runs the step from the event loop even when the caller is on the same
// thread, so a dialog's confirm action returns before the step begins. Qt drops a step still
// waiting when this context is destroyed. Other objects the step uses, such as the page model,
// must be guarded by the step itself.
void BackupPageContext::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

} // namespace Qivo

#include "moc_BackupPageContext.cpp"
