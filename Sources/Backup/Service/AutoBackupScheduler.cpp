// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/AutoBackupScheduler.h"

#include "Backup/Service/AutoBackupPolicy.h"
#include "Backup/Service/BackupLog.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Notifications/Notifications.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace Qivo {
namespace {

using Qivo::DesignSystem::OperationPhase;

// Starts automatic backups for phones that are due and notifies about the outcome. The repeating
// wait, a device change and a wait cut short by stop() lead to evaluate(), which checks the
// general conditions and gathers the candidates. continuePass() then takes them one at a time and
// resumes when a backup's future finishes. Start times are kept in the settings, where the
// policy's spacing rule finds them again. start() has to supply the busy probe first, since a pass
// without one ends at once.
std::optional<PhoneSummary> findPhone(const QList<PhoneSummary> &phones, const QString &udid)
{
    const auto found = std::find_if(
        phones.cbegin(), phones.cend(), [&udid](const PhoneSummary &phone) { return phone.udid == udid; });
    return found == phones.cend() ? std::nullopt : std::optional<PhoneSummary>(*found);
}

// Only a complete backup counts: a failed run must leave the phone due.
std::optional<QDateTime> newestBackup(const QList<BackupRecord> &records, const QString &udid)
{
    const std::optional<BackupRecord> latest = latestCompleteBackup(records, udid);
    return latest ? std::optional(latest->date) : std::nullopt;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// The stored attempts when they are a map of numbers; empty otherwise.
QVariantMap storedAttempts(const Settings &settings)
{
    const QVariant stored = settings.value(SettingsKey::autoBackupAttempts);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap attempts = stored.toMap();
    // One value that is no number discards the whole map: every phone then counts as never
    // attempted, and the next recordAttempt() writes a map with just its own entry.
    if (!std::all_of(attempts.cbegin(), attempts.cend(), isNumber))
        return {};
    return attempts;
}

bool isApplicationActiveNow()
{
    // The cast fails when the application object is not a graphical one; the answer is then false
    // and notifications are posted.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace

// Shared by the callbacks of one pass, so the position in the candidate list outlives the wait for
// a backup.
struct AutoBackupScheduler::Pass
{
    // May be empty; the loop passes a function here that begins its next wait.
    std::function<void()> finished;
    ConnectedDevice device; // the connected phone when the pass began
    QList<PhoneSummary> candidates;
    // Advanced before a candidate is examined, so neither a skip nor a resume takes the same one
    // twice.
    qsizetype next = 0;
};

AutoBackupScheduler::AutoBackupScheduler(QObject *parent)
    : QObject(parent)
{
    m_environment.isApplicationActive = isApplicationActiveNow;
}

AutoBackupScheduler::~AutoBackupScheduler() = default;

void AutoBackupScheduler::setEnvironment(Environment environment)
{
    // Replaces the whole environment, including the active check set by the constructor.
    m_environment = std::move(environment);
}

Clock &AutoBackupScheduler::clock() const
{
    return m_environment.clock ? *m_environment.clock : Clock::system();
}

Settings &AutoBackupScheduler::settings() const
{
    return m_environment.settings ? *m_environment.settings : Settings::standard();
}

DeviceState AutoBackupScheduler::deviceState() const
{
    return m_environment.deviceState ? m_environment.deviceState() : DeviceState(DeviceStates::Disconnected {});
}

QList<PhoneSummary> AutoBackupScheduler::phones() const
{
    return m_environment.phones ? m_environment.phones() : QList<PhoneSummary>();
}

void AutoBackupScheduler::start(BusyProbe isBusy)
{
    // Taken over even when the loop already runs, so a second call changes the probe without
    // starting a second loop.
    m_isBusy = std::move(isBusy);
    if (m_running)
        return;
    m_running = true;
    // The new number outdates callbacks of an earlier loop: after stop() and start() during a
    // backup, the old pass ends without adding a second wait.
    waitForLoop(++m_loopGeneration);
}

void AutoBackupScheduler::waitForLoop(quint64 generation)
{
    m_loopWait = clock().wait(loopIntervalMs, this, [this, generation] {
        // The wait has run out; with the handle left in place, stop() would take it for a pending
        // one and queue another pass.
        m_loopWait.reset();
        // The next wait begins when the pass has finished, so a long backup delays the loop
        // instead of overlapping with its next pass.
        evaluate([this, generation] {
            if (m_running && generation == m_loopGeneration)
                waitForLoop(generation);
        });
    });
}

void AutoBackupScheduler::stop()
{
    if (!m_running)
        return;
    // A pass that is waiting for a backup still goes on to its remaining candidates; the cleared
    // flag keeps the loop from waiting again.
    m_running = false;
    if (m_loopWait) {
        clock().cancel(*m_loopWait);
        m_loopWait.reset();
        // A wait cut short still ends in a pass, as one that ran out does.
        QMetaObject::invokeMethod(
            this, [this] { evaluate(); }, Qt::QueuedConnection);
    }
}

void AutoBackupScheduler::deviceDidChange()
{
    ++m_scheduled;
    // No handle is kept, so stop() does not cancel this wait.
    clock().wait(deviceSettleMs, this, [this] { evaluate(); });
}

void AutoBackupScheduler::evaluate(std::function<void()> finished)
{
    ++m_evaluated;
    auto pass = std::make_shared<Pass>();
    pass->finished = std::move(finished);
    // Holds the local pointer by reference, so it may be called only before evaluate() returns;
    // later ends go through continuePass().
    const auto end = [&pass] {
        if (pass->finished)
            pass->finished();
    };
    // A probe without an answer ends the pass here, while the answer "busy" lets it go on to be
    // weighed for each phone.
    if (!m_isBusy || !m_isBusy().has_value())
        return end();
    if (storedAutoBackupInterval(settings()) == AutoBackupInterval::Off)
        return end();
    const DeviceState state = deviceState();
    const ConnectedDevice *device = connectedDevice(state);
    if (!device)
        return end();
    // Dates are compared only against a list that describes the folder the
    // settings name now.
    const Backups &backups = m_environment.backups;
    const std::optional<QString> scanned = backups.scannedDirectory ? backups.scannedDirectory() : std::nullopt;
    const QString folder = backups.backupDirectory ? backups.backupDirectory() : QString();
    if (!scanned || *scanned != folder) {
        if (backups.refreshBackups)
            backups.refreshBackups(false);
        return end();
    }
    const bool driveAbsent = backups.driveAbsent && backups.driveAbsent();
    if (driveAbsent && !m_toldDriveAbsent)
        qCWarning(lcBackup).noquote() << "automatic backups wait: the drive of the backup folder is not connected";
    // Remembered so that the warning appears when the drive goes missing and not again on each
    // pass; finding it present rearms the warning.
    m_toldDriveAbsent = driveAbsent;
    if (driveAbsent)
        return end();
    pass->device = *device;
    pass->candidates = candidatePhones(phones(), *device);
    continuePass(pass);
}

void AutoBackupScheduler::continuePass(const std::shared_ptr<Pass> &pass)
{
    const Backups &backups = m_environment.backups;
    while (pass->next < pass->candidates.size()) {
        const PhoneSummary candidate = pass->candidates.at(pass->next++);
        // Read again for each phone, because the setting can change while the previous phone's
        // backup runs.
        const AutoBackupInterval interval = storedAutoBackupInterval(settings());
        if (interval == AutoBackupInterval::Off)
            continue;
        // A phone unplugged since the pass began is skipped.
        std::optional<PhoneSummary> supplier = findPhone(phones(), candidate.udid);
        // The list may lack the connected phone, for which candidatePhones() built an entry; that
        // entry is used instead.
        if (!supplier && candidate.udid == pass->device.info.udid)
            supplier = candidate;
        if (!supplier)
            continue;

        const DeviceState state = deviceState();
        const ConnectedDevice *current = connectedDevice(state);
        const bool isCurrent = current && current->info.udid == candidate.udid;
        const std::optional<bool> appBusy = m_isBusy ? m_isBusy() : std::nullopt;
        // Without an answer the whole pass ends, whereas the other checks skip just this phone.
        if (!appBusy)
            break;

        AutoBackupPolicy::Conditions conditions;
        conditions.interval = interval;
        conditions.now = clock().now();
        conditions.lastBackup
            = newestBackup(backups.existingBackups ? backups.existingBackups() : QList<BackupRecord>(), candidate.udid);
        conditions.lastAttempt = lastAttempt(candidate.udid);
        conditions.isWireless = supplier->isWireless;
        // Only the connected phone reports its battery.
        conditions.isCharging = isCurrent && current->battery && current->battery->isCharging;
        // An open dialog or a held restore counts as busy. The phone is then skipped with no
        // attempt recorded, so the hour of spacing does not start.
        conditions.isBusy = *appBusy || (m_environment.dialogShown && m_environment.dialogShown())
            || (backups.restoreHolds && backups.restoreHolds());
        if (!AutoBackupPolicy::isDue(conditions))
            continue;

        // Recorded first, so a start the service declines still counts.
        recordAttempt(candidate.udid);
        const QString name = supplier->name.value_or(localized(u"device.switch.unnamed"));
        StartRequest request;
        request.udid = candidate.udid;
        request.isWireless = supplier->isWireless;
        request.deviceName = name;
        request.retention = storedBackupRetention(settings());
        const QFuture<void> run = backups.startBackup ? backups.startBackup(request) : QFuture<void>();
        const auto resume = [this, pass, name] {
            postNotification(
                m_environment.backups.phase ? m_environment.backups.phase() : OperationPhase::idle(), name);
            continuePass(pass);
        };
        // There is no run to wait for, so the next candidate follows at once.
        if (!backups.startBackup) {
            resume();
            return;
        }
        // A watcher owned by the scheduler: should it go, the pass ends here.
        auto *watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, resume] {
            watcher->deleteLater();
            resume();
        });
        // Set after the signal is connected, so the end of a very short run is not missed.
        watcher->setFuture(run);
        // Leaves without calling the pass's finished function; the resumed call gets there once
        // the candidates are used up.
        return;
    }
    if (pass->finished)
        pass->finished();
}

QList<PhoneSummary> AutoBackupScheduler::candidatePhones(
    const QList<PhoneSummary> &phones, const ConnectedDevice &device)
{
    PhoneSummary head;
    if (const std::optional<PhoneSummary> listed = findPhone(phones, device.info.udid)) {
        head = *listed;
    } else {
        // The connected phone is not in the list, so its entry is built from the device itself.
        head.udid = device.info.udid;
        head.name = DeviceAppearance::resolve(device.info).modelName;
        head.productType = device.info.productType;
        head.isWireless = device.isWireless;
    }
    // The connected phone goes first and the others keep their order: B, A, C with A connected
    // becomes A, B, C.
    QList<PhoneSummary> candidates { head };
    for (const PhoneSummary &phone : phones) {
        if (phone.udid != head.udid)
            candidates.append(phone);
    }
    return candidates;
}

std::optional<QDateTime> AutoBackupScheduler::lastAttempt(const QString &udid) const
{
    const QVariantMap attempts = storedAttempts(settings());
    if (!attempts.contains(udid))
        return std::nullopt;
    const double seconds = attempts.value(udid).toDouble();
    // At this bound the milliseconds reach 8.0e15, which fits a qint64. Larger values, infinity
    // and NaN count as no attempt and so do not hold back a start.
    if (!std::isfinite(seconds) || std::abs(seconds) > 8.0e12)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

void AutoBackupScheduler::recordAttempt(const QString &udid)
{
    QVariantMap attempts = storedAttempts(settings());
    // Stored in seconds, as lastAttempt() reads it: 1500 ms becomes 1.5. The phone's previous time
    // is replaced and the other phones' entries stay.
    attempts.insert(udid, double(clock().now().toMSecsSinceEpoch()) / 1000.0);
    settings().setValue(SettingsKey::autoBackupAttempts, attempts);
}

void AutoBackupScheduler::postNotification(const OperationPhase &phase, const QString &deviceName)
{
    if (m_environment.isApplicationActive && m_environment.isApplicationActive())
        return;
    QString title, body;
    switch (phase.kind()) {
    case OperationPhase::Kind::Succeeded:
        title = localized(u"autoBackup.notify.done", deviceName);
        body = phase.detail();
        break;
    case OperationPhase::Kind::Failed:
        title = localized(u"autoBackup.notify.failed", deviceName);
        body = phase.message();
        break;
    // Neither phase is an outcome, so nothing is posted; a missing phase source also arrives here
    // as idle.
    case OperationPhase::Kind::Idle:
    case OperationPhase::Kind::Running:
        return;
    }
    NotificationCenter &center
        = m_environment.notifications ? *m_environment.notifications : NotificationCenter::desktop();
    center.post(title, body);
}

} // namespace Qivo

#include "moc_AutoBackupScheduler.cpp"
