// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hardware/HardwareCheckModel.h"

#include "Device/DeviceErrorText.h"
#include "Device/DiagnosticsRelay.h"
#include "Hardware/HardwareStores.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QStandardPaths>

namespace Qivo {

namespace {

// Runs the hardware check as a chain of asynchronous steps: the injected inspection reads the
// report, the baseline store compares its serials, the history store loads the battery samples,
// and finishInspection publishes the outcome. A run takes a fresh token from reset, and its
// continuations check token and phone before they touch the model, so a superseded run ends
// silently. Battery readings are recorded on a separate path that shares the same token, phone and
// history list. The setters pass the new value together with its change signal to one helper.
HardwareCheckModel::Inspect phoneInspection()
{
    return [](const QString &udid) {
        // The relay leaves the failure's warning in qivo.device.
        return Workers::shortJob([udid] { return readHardwareReport(udid); });
    };
}

} // namespace

QString hardwareBaselinePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without a fallback the path would start at the root, as "/Qivo/HardwareBaselines.json".
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/Qivo/HardwareBaselines.json");
}

HardwareCheckModel::HardwareCheckModel(QString baselinePath, QString historyPath, QObject *parent)
    : HardwareCheckModel(phoneInspection(), std::move(baselinePath), std::move(historyPath), parent)
{
}

HardwareCheckModel::HardwareCheckModel(Inspect inspect, QString baselinePath, QString historyPath, QObject *parent)
    : QObject(parent)
    , m_inspect(std::move(inspect))
    , m_baselinePath(std::move(baselinePath))
    , m_historyPath(std::move(historyPath))
{
}

// Changes the phone only: the shown results and the token stay until reset. Work under way for
// another phone fails isCurrent from here on.
void HardwareCheckModel::setCurrentUDID(const std::optional<QString> &udid)
{
    setIfChanged(this, m_currentUDID, udid, &HardwareCheckModel::currentUDIDChanged);
}

void HardwareCheckModel::reset()
{
    // The new token comes first: continuations still waiting hold the old one and drop their
    // results, whatever the clearing below sets off.
    m_requestID = QUuid::createUuid();
    setReport(std::nullopt);
    setChangedParts({});
    setRecordedDates({});
    setBatteryHistory({});
    setPhase(DesignSystem::OperationPhase::idle());
}

// The token alone would miss a phone changed through setCurrentUDID, which issues no new token;
// the UDID alone would miss a second run for the same phone.
bool HardwareCheckModel::isCurrent(const QUuid &token, const QString &udid) const
{
    return token == m_requestID && m_currentUDID == udid;
}

void HardwareCheckModel::runInspection(const QString &udid)
{
    setCurrentUDID(udid);
    reset();
    setPhase(DesignSystem::OperationPhase::running());
    // Taken after reset, which has just replaced it; a copy from before would fail every check
    // below.
    const QUuid token = m_requestID;
    whenReady(m_inspect(udid), this, [this, token, udid](const DeviceResult<HardwareReport> &report) {
        if (!isCurrent(token, udid))
            return;
        if (!report) {
            setPhase(
                DesignSystem::OperationPhase::failed(failureText(localized(u"hardware.unreadable"), report.error())));
            return;
        }
        // The baseline is updated even when the result is dropped later.
        whenReady(HardwareBaselineStore::shared().record(*report, udid, m_baselinePath, now()), this,
            [this, token, udid, report = *report](const std::optional<HardwareBaselineFile::Inspection> &found) {
                if (!isCurrent(token, udid))
                    return;
                // Without a history file there is nothing to wait for, so the run ends here
                // instead of queuing a read of an empty path.
                if (m_historyPath.isEmpty()) {
                    setBatteryHistory({});
                    finishInspection(token, udid, report, found);
                    return;
                }
                whenReady(BatteryHistoryStore::shared().history(udid, m_historyPath), this,
                    [this, token, udid, report, found](const QList<BatterySample> &history) {
                        if (!isCurrent(token, udid))
                            return;
                        setBatteryHistory(history);
                        finishInspection(token, udid, report, found);
                    });
            });
    });
}

// The callers have just checked isCurrent, so token and phone go unused. The phase turns idle
// last: whoever reacts to it finds the results in place.
void HardwareCheckModel::finishInspection(const QUuid &, const QString &, const HardwareReport &report,
    const std::optional<HardwareBaselineFile::Inspection> &inspection)
{
    // An unreadable baseline file was left alone: nothing was compared, so
    // nothing is claimed about the parts.
    setReport(report);
    setChangedParts(inspection ? inspection->changed : QSet<QString>());
    setRecordedDates(inspection ? inspection->recordedDates : QMap<QString, QDateTime>());
    setPhase(DesignSystem::OperationPhase::idle());
}

void HardwareCheckModel::recordBatteryReading(
    const std::optional<BatteryInfo> &battery, const QString &udid, const QDateTime &date)
{
    if (m_historyPath.isEmpty() || !battery || udid.startsWith(QLatin1String("debug-fixture")))
        return;
    std::optional<qint64> percent = battery->maximumCapacityPercent;
    // Computed only when no percentage was reported: a reported 0 is rejected below, not replaced
    // by nominal / design.
    if (!percent && battery->nominalChargeCapacity && battery->designCapacity)
        percent = BatteryInfo::capacityPercent(*battery->nominalChargeCapacity, *battery->designCapacity);
    // A reported percentage gets the same bounds as a computed one: 0 or 200
    // is a misreading, not a battery.
    if (!percent || *percent < 1 || *percent > 150)
        return;
    const BatterySample sample { batteryDayText(date), *percent, battery->cycleCount };
    // The token decides only whether the list is shown; the sample is recorded either way. An
    // inspection started meanwhile drops this answer, but its own history read is queued later and
    // finds the sample.
    const QUuid token = m_requestID;
    whenReady(BatteryHistoryStore::shared().record(sample, udid, m_historyPath, now()), this,
        [this, token, udid](const QList<BatterySample> &history) {
            if (isCurrent(token, udid))
                setBatteryHistory(history);
        });
}

QDateTime HardwareCheckModel::now() const
{
    return (clock ? *clock : Clock::system()).now();
}

void HardwareCheckModel::setPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &HardwareCheckModel::phaseChanged);
}

void HardwareCheckModel::setReport(const std::optional<HardwareReport> &report)
{
    setIfChanged(this, m_report, report, &HardwareCheckModel::reportChanged);
}

void HardwareCheckModel::setChangedParts(const QSet<QString> &parts)
{
    setIfChanged(this, m_changedParts, parts, &HardwareCheckModel::changedPartsChanged);
}

void HardwareCheckModel::setRecordedDates(const QMap<QString, QDateTime> &dates)
{
    setIfChanged(this, m_recordedDates, dates, &HardwareCheckModel::recordedDatesChanged);
}

void HardwareCheckModel::setBatteryHistory(const QList<BatterySample> &history)
{
    setIfChanged(this, m_batteryHistory, history, &HardwareCheckModel::batteryHistoryChanged);
}

} // namespace Qivo

#include "moc_HardwareCheckModel.cpp"
