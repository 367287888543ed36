#include "Hardware/HardwareCheckModel.h"

#include <QDir>
#include <QStandardPaths>

namespace Qivo {

QString hardwareBaselinePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/Qivo/HardwareBaselines.json");
}

HardwareCheckModel::HardwareCheckModel(QString baselinePath, QString historyPath, QObject *parent)
    : QObject(parent)
    , m_baselinePath(std::move(baselinePath))
    , m_historyPath(std::move(historyPath))
{
}

void HardwareCheckModel::setCurrentUDID(const std::optional<QString> &udid)
{
    if (udid == m_currentUDID)
        return;
    m_currentUDID = udid;
    Q_EMIT currentUDIDChanged();
}

void HardwareCheckModel::reset()
{
    m_requestID = QUuid::createUuid();
    if (!m_batteryHistory.isEmpty()) {
        m_batteryHistory.clear();
        Q_EMIT batteryHistoryChanged();
    }
    setPhase(Qivo::DesignSystem::OperationPhase::idle());
}

void HardwareCheckModel::recordBatteryReading(
    const std::optional<BatteryInfo> &battery, const QString &udid, const QDateTime &now)
{
    if (m_historyPath.isEmpty() || !battery || udid.startsWith(QLatin1String("debug-fixture")))
        return;
    std::optional<qint64> capacity = battery->maximumCapacityPercent;
    if (!capacity && battery->nominalChargeCapacity && battery->designCapacity)
        capacity = BatteryInfo::capacityPercent(*battery->nominalChargeCapacity, *battery->designCapacity);
    if (!capacity || *capacity < 1 || *capacity > 150)
        return;
    const BatterySample sample { now.date(), *capacity };
    if (!m_batteryHistory.isEmpty() && m_batteryHistory.last().day == sample.day) {
        if (m_batteryHistory.last() == sample)
            return;
        m_batteryHistory.last() = sample;
    } else {
        m_batteryHistory.append(sample);
    }
    // The history file's format belongs to the hardware check's charts,
    // which are not built yet; the samples of this run stay in memory.
    Q_EMIT batteryHistoryChanged();
}

void HardwareCheckModel::setPhase(const Qivo::DesignSystem::OperationPhase &phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

} // namespace Qivo
