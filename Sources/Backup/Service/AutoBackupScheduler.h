// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupSettings.h"
#include "DesignSystem/OperationPhase.h"
#include "Device/DeviceState.h"
#include "Platform/Time/Clock.h"

#include <QFuture>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class NotificationCenter;
class Settings;

// Backs phones up on their own when the automatic-backup policy finds them
// due: a pass 60 s after start() and then 60 s after each pass has finished,
// plus one pass 20 s after a phone appears while none was connected. Each
// due phone's attempt is recorded (setting `autoBackupAttempts`) before its
// backup starts, so a phone is tried at most once an hour whatever happens;
// the outcome is told by a desktop notice only when the application is not
// in front. The backup itself, its gates and its records are the service's.
//
// All waits run on the injected clock's continuous time, so a suspended
// computer does not stretch them. Main thread only.
class AutoBackupScheduler : public QObject
{
    Q_OBJECT

public:
    // Whether the application is busy; none once its state has gone (then
    // every pass ends at once).
    using BusyProbe = std::function<std::optional<bool>()>;

    // One automatic backup as the service is asked for it.
    struct StartRequest
    {
        QString udid;
        bool isWireless = false;
        std::optional<QString> destination; // none: the service's own folder
        bool automatic = true;
        QString deviceName;
        BackupRetention retention = BackupRetention::Latest;
        bool operator==(const StartRequest &) const = default;
    };

    // What a pass reads of and asks from the backup service.
    struct Backups
    {
        // The folder the stored-backup list describes; none before any scan.
        std::function<std::optional<QString>()> scannedDirectory;
        // The backup folder the settings name now.
        std::function<QString()> backupDirectory;
        std::function<QList<BackupRecord>()> existingBackups;
        // The chosen folder's drive is not connected: the list says nothing
        // of the phones' backups, and no pass starts one.
        std::function<bool()> driveAbsent;
        // A restore runs, or its succeeded or failed result still stands.
        std::function<bool()> restoreHolds;
        std::function<void(bool force)> refreshBackups;
        // Finishes when the run has ended, whether it ran, failed or was
        // declined; its phase then tells the outcome.
        std::function<QFuture<void>(const StartRequest &request)> startBackup;
        std::function<Qivo::DesignSystem::OperationPhase()> phase;
    };

    // Everything a pass reads beyond the settings. Functions left empty read
    // as nothing: no connected phone, no phones, no dialog, not in front.
    struct Environment
    {
        std::function<DeviceState()> deviceState;
        std::function<QList<PhoneSummary>()> phones; // the coordinator's order
        std::function<bool()> dialogShown; // a menu-card dialog is on screen
        std::function<bool()> isApplicationActive;
        Backups backups;
        Clock *clock = nullptr; // none: Clock::system()
        Settings *settings = nullptr; // none: Settings::standard()
        NotificationCenter *notifications = nullptr; // none: the desktop's
    };

    static constexpr int loopIntervalMs = 60000;
    static constexpr int deviceSettleMs = 20000;

    // Reads the application's state through QGuiApplication and the rest
    // through the defaults above until setEnvironment() is called.
    explicit AutoBackupScheduler(QObject *parent = nullptr);
    ~AutoBackupScheduler() override;

    // Call before start(): a loop already waiting keeps its clock.
    void setEnvironment(Environment environment);

    // Keeps the probe (every call) and starts the loop unless one exists.
    void start(BusyProbe isBusy);
    bool isRunning() const { return m_running; }
    // Ends the loop. A loop that was waiting has its wait cut short and runs
    // one last pass (queued, so not before stop() returns); a loop inside a
    // pass ends when that pass has. Passes after a device change still run.
    void stop();

    // A phone appeared while none was connected: one pass 20 s from now,
    // which stop() does not cancel.
    void deviceDidChange();
    int evaluationsScheduled() const { return m_scheduled; }
    int evaluationsRun() const { return m_evaluated; }

    // One pass; `finished` is called once it has ended, after every backup it
    // started has returned. Passes may interleave while one waits for a run.
    void evaluate(std::function<void()> finished = {});

    // The connected phone first (its listed entry, else a summary named after
    // its model), then every other listed phone in the listing's order.
    static QList<PhoneSummary> candidatePhones(const QList<PhoneSummary> &phones, const ConnectedDevice &device);

    // The last automatic attempt for the phone; none when never, or when the
    // stored attempts are not a map of numbers.
    std::optional<QDateTime> lastAttempt(const QString &udid) const;
    // Sets the phone's attempt to now and writes the whole map back; a map
    // that lastAttempt() cannot read is started afresh.
    void recordAttempt(const QString &udid);

    // The notice after an automatic backup: only when the application is not
    // in front, and only for a succeeded or failed phase.
    void postNotification(const Qivo::DesignSystem::OperationPhase &phase, const QString &deviceName);

private:
    struct Pass;
    void continuePass(const std::shared_ptr<Pass> &pass);
    void waitForLoop(quint64 generation);
    Clock &clock() const;
    Settings &settings() const;
    DeviceState deviceState() const;
    QList<PhoneSummary> phones() const;

    Environment m_environment;
    BusyProbe m_isBusy;
    bool m_running = false;
    quint64 m_loopGeneration = 0; // moves on at every start(), so an old loop ends
    std::optional<Clock::WaitId> m_loopWait;
    int m_scheduled = 0;
    bool m_toldDriveAbsent = false; // the reason is logged once while it lasts
    int m_evaluated = 0;
};

} // namespace Qivo
