// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Device/BatteryInfo.h"
#include "Device/HardwareBaseline.h"
#include "Device/HardwareReport.h"
#include "DeviceServices/DeviceError.h"
#include "Hardware/BatteryHistory.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

class Clock;

// "HardwareBaselines.json" in the application's data folder (the temporary
// folder when there is none).
QString hardwareBaselinePath();

// The hardware check of the current phone: one inspection at a time reads
// the phone's hardware report, compares its part serials with the phone's
// baseline and loads its battery history; besides, every report of the
// current phone records that day's battery sample. Results started under an
// older request or for another phone are dropped. Main thread only.
class HardwareCheckModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentUDID READ currentUDIDText NOTIFY currentUDIDChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    // Reads one phone's hardware report away from the main thread; the
    // error when the phone or its diagnostics service cannot be reached or
    // its answer holds no report.
    using Inspect = std::function<QFuture<DeviceResult<HardwareReport>>(const QString &udid)>;

    // The report is read from the phone. `historyPath` empty: no battery
    // history is recorded or read.
    HardwareCheckModel(QString baselinePath, QString historyPath, QObject *parent = nullptr);
    HardwareCheckModel(Inspect inspect, QString baselinePath, QString historyPath, QObject *parent = nullptr);

    // Wall time of the baselines' dates; none: the system clock.
    Clock *clock = nullptr;

    const std::optional<QString> &currentUDID() const { return m_currentUDID; }
    QString currentUDIDText() const { return m_currentUDID.value_or(QString()); }
    void setCurrentUDID(const std::optional<QString> &udid);

    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    QUuid requestID() const { return m_requestID; }
    const std::optional<HardwareReport> &report() const { return m_report; }
    const QSet<QString> &changedParts() const { return m_changedParts; }
    const QMap<QString, QDateTime> &recordedDates() const { return m_recordedDates; }
    const QList<BatterySample> &batteryHistory() const { return m_batteryHistory; }
    QString historyPath() const { return m_historyPath; }

    // Drops the results and whatever is still under way.
    void reset();
    // Starts an inspection of `udid`, which becomes the current phone.
    void runInspection(const QString &udid);
    // Records the day's sample of the battery's maximum capacity: the
    // reported percentage, else nominal / design; either only in 1...150.
    // Nothing without a history file, for a test fixture or without a battery.
    void recordBatteryReading(const std::optional<BatteryInfo> &battery, const QString &udid, const QDateTime &date);

Q_SIGNALS:
    void currentUDIDChanged();
    void phaseChanged();
    void reportChanged();
    void changedPartsChanged();
    void recordedDatesChanged();
    void batteryHistoryChanged();

private:
    bool isCurrent(const QUuid &token, const QString &udid) const;
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);
    void setReport(const std::optional<HardwareReport> &report);
    void setChangedParts(const QSet<QString> &parts);
    void setRecordedDates(const QMap<QString, QDateTime> &dates);
    void setBatteryHistory(const QList<BatterySample> &history);
    void finishInspection(const QUuid &token, const QString &udid, const HardwareReport &report,
        const std::optional<HardwareBaselineFile::Inspection> &inspection);
    QDateTime now() const;

    Inspect m_inspect;
    QString m_baselinePath;
    QString m_historyPath;
    std::optional<QString> m_currentUDID;
    Qivo::DesignSystem::OperationPhase m_phase;
    QUuid m_requestID = QUuid::createUuid();
    std::optional<HardwareReport> m_report;
    QSet<QString> m_changedParts;
    QMap<QString, QDateTime> m_recordedDates;
    QList<BatterySample> m_batteryHistory;
};

} // namespace Qivo
