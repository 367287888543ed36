// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/BackupSettings.h"
#include "Backup/Service/VolumeFacts.h"
#include "Dashboard/AppSizes.h"
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "DesignSystem/MenuCardItem.h"
#include "Device/DeviceState.h"
#include "Platform/Workspace/DesktopOpener.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class Clock;
class Settings;

// One password a dialog handed over, shared by the dialog's password
// callback (which writes it) and its confirm action (which reads it). Made
// fresh for every password dialog; cleared as soon as it was used.
struct PasswordEntry
{
    std::optional<QString> value;
    void clear()
    {
        if (value)
            value->fill(QLatin1Char('\0'));
        value.reset();
    }
    ~PasswordEntry() { clear(); }
};

// What the backup card and the backups page read of the rest of the
// application and do outside themselves. The shell fills it; tests give
// fakes. Every member is called on the main thread.
struct BackupPageEnvironment
{
    QPointer<BackupService> service;
    // None: no dialog or menu is shown.
    QPointer<DesignSystem::MenuCardPresenter> presenter;
    Settings *settings = nullptr; // none: Settings::standard()
    Clock *clock = nullptr; // none: the system clock

    std::function<DeviceState()> deviceState;
    // A new value: another connection of a phone.
    std::function<QUuid()> connectionID;
    // One full read of the phone; finishes when it has been read.
    std::function<QFuture<void>()> refreshNow;

    // The backup browser holds open archives or runs record exports.
    std::function<bool()> browserBusy;
    // Shows `record` in the browser under `deviceName`; false when the
    // browser refused it (then no sheet opens).
    std::function<bool(const BackupRecord &record, const QString &deviceName)> openBrowser;
    std::function<void()> showBrowser;

    // Selects a file or folder in the file manager.
    std::function<void(const QString &path)> reveal;
    // The same for what was just written (a kept copy), `written` saying
    // what and where for a desktop that shows no folder; none: reveal.
    std::function<void(const QString &path, const QString &written)> revealWritten;
    // Opens a file with the desktop's handler and answers, later, whether
    // one took it.
    std::function<void(const QString &path, DesktopOpener::Done done)> openFile;
    // The engine's log of its last run.
    std::function<QString()> engineLogPath;

    // The apps model as far as the first-backup estimate reads it, and its load.
    std::function<AppsSnapshot()> apps;
    std::function<void(const QString &udid)> loadApps;

    // The two read the backup folder's drive and are called on a worker, so
    // they must be safe to call from any thread.
    std::function<std::optional<VolumeFacts::VolumeSpace>(const QString &folder)> volumeSpace;
    // Whether files made in the folder stay private to this user (one small
    // probe file, like the free-space read beside it); none: not asked.
    std::function<bool(const QString &folder)> keepsFilesPrivate;
    // Off the main thread: what keeps `record` from being restored.
    std::function<QFuture<std::optional<BackupService::RestoreBlocker>>(
        const BackupRecord &record, const QString &udid, const QString &phoneVersion)>
        restoreBlocker;
    // Raises the engine's cancel flag.
    std::function<void()> requestEngineCancel;

    // The service's commands; unset ones call `service` (tests replace them
    // to give the answers a real phone and backup would).
    std::function<void(const QString &udid, bool wireless, BackupRetention retention)> startBackup;
    std::function<QFuture<BackupService::CommandOutcome>(
        bool turningOn, const QString &udid, bool wireless, const QString &password)>
        changeEncryption;
    std::function<QFuture<BackupService::CommandOutcome>(
        const QString &currentPassword, const QString &newPassword, const QString &udid, bool wireless)>
        changePassword;
    std::function<QFuture<bool>(const BackupRecord &record, const QString &udid, const QString &targetName,
        const std::optional<QString> &password, std::function<bool()> targetConnected)>
        startRestore;
    // `progress` hears the files checked of the files there are, on the
    // main thread.
    std::function<QFuture<BackupService::CheckOutcome>(
        const BackupRecord &record, const std::optional<QString> &password, BackupService::CheckProgress progress)>
        checkBackup;
    std::function<QFuture<BackupService::PreserveResult>(const BackupRecord &record)> preserveBackup;
    std::function<QFuture<BackupService::DeleteResult>(const BackupRecord &record)> deleteBackup;

    // The system's defaults for everything but the service, the presenter and
    // the phone, which only the shell has.
    static BackupPageEnvironment standard();
};

// The environment with the derived facts every flow of the card and the
// page asks for. Emits changed() whenever an input the views show may have
// changed: the service's own signals, and whatever the shell reports through
// notifyChanged() (the phone, the browser, the apps model). Main thread only.
class BackupPageContext : public QObject
{
    Q_OBJECT

public:
    explicit BackupPageContext(BackupPageEnvironment environment, QObject *parent = nullptr);

    const BackupPageEnvironment &environment() const { return m_env; }
    BackupService *service() const { return m_env.service; }
    DesignSystem::MenuCardPresenter *presenter() const { return m_env.presenter; }
    Settings &settings() const;
    QDateTime now() const;

    std::optional<ConnectedDevice> connectedDevice() const;
    QUuid connectionID() const;
    bool browserBusy() const;
    // The connection is still `connection` and the connected phone `udid`.
    bool isSameConnection(const QUuid &connection, const QString &udid) const;
    // The phone's newest complete backup.
    std::optional<BackupRecord> latestBackup(const QString &udid) const;
    std::optional<BackupRecord> record(const QString &id) const;
    // The name a record is shown under: the connected phone's model name for
    // its own backups, else the stored name, else "iPhone".
    QString deviceName(const BackupRecord &record) const;
    // The model name of a connected phone.
    static QString modelName(const DeviceInfo &info);
    QString autoBackupRaw() const;
    QString backupDirectory() const;

    // Shows a dialog through the presenter; false without one.
    bool present(DesignSystem::ActionInterceptRequest request,
        std::optional<DesignSystem::MenuCardAnchor> anchor = std::nullopt) const;
    // A notice: title, message and one close button.
    bool presentNotice(const QString &title, const QString &message) const;
    bool presentMenu(const QList<DesignSystem::MenuCardItem> &items, const DesignSystem::MenuCardAnchor &anchor) const;

    // Runs `step` on the main thread after the current event, as an
    // asynchronous task that resumes there would.
    void later(std::function<void()> step);

public Q_SLOTS:
    void notifyChanged();

Q_SIGNALS:
    void changed();

private:
    void bindServiceCommands();
    // Relative dates ("3 minutes ago") are read anew once a minute.
    void scheduleMinuteTick();
    BackupPageEnvironment m_env;
};

} // namespace Qivo
