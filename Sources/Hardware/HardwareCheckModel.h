#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Device/BatteryInfo.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace Qivo {

// "HardwareBaselines.json" in the application's data folder (the temporary
// folder when there is none).
QString hardwareBaselinePath();

// The hardware check of the connected phone: its parts report, the parts
// that changed since the baseline, and a daily battery-capacity history.
// Main thread only.
class HardwareCheckModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentUDID READ currentUDIDText NOTIFY currentUDIDChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    struct BatterySample
    {
        QDate day;
        qint64 capacityPercent = 0;
        bool operator==(const BatterySample &) const = default;
    };

    // `historyPath` empty: battery readings are not recorded.
    HardwareCheckModel(QString baselinePath, QString historyPath, QObject *parent = nullptr);

    const std::optional<QString> &currentUDID() const { return m_currentUDID; }
    QString currentUDIDText() const { return m_currentUDID.value_or(QString()); }
    void setCurrentUDID(const std::optional<QString> &udid);

    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    QUuid requestID() const { return m_requestID; }
    const QList<BatterySample> &batteryHistory() const { return m_batteryHistory; }
    QString historyPath() const { return m_historyPath; }

    // Forgets the report and history of the previous phone.
    void reset();
    // One sample a day of the battery's maximum capacity (the reported
    // percentage, else nominal / design), when there is a history file, the
    // phone is no test fixture and the capacity lies in 1...150. A later
    // reading of the same day replaces that day's sample.
    void recordBatteryReading(const std::optional<BatteryInfo> &battery, const QString &udid, const QDateTime &now);

Q_SIGNALS:
    void currentUDIDChanged();
    void phaseChanged();
    void batteryHistoryChanged();

private:
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);

    QString m_baselinePath;
    QString m_historyPath;
    std::optional<QString> m_currentUDID;
    Qivo::DesignSystem::OperationPhase m_phase;
    QUuid m_requestID = QUuid::createUuid();
    QList<BatterySample> m_batteryHistory;
};

} // namespace Qivo
