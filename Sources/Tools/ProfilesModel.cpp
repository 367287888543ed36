#include "Tools/ProfilesModel.h"

namespace Qivo {

ProfilesModel::ProfilesModel(QObject *parent)
    : QObject(parent)
{
}

void ProfilesModel::setActiveWrites(int count)
{
    if (count == m_activeWrites)
        return;
    m_activeWrites = count;
    Q_EMIT activeWritesChanged();
}

void ProfilesModel::switchDevice(const std::optional<QString> &udid)
{
    const bool changed = udid != m_udid;
    m_udid = udid;
    if (changed) {
        m_session = QUuid::createUuid();
        if (m_phase != Qivo::DesignSystem::OperationPhase::idle()) {
            m_phase = Qivo::DesignSystem::OperationPhase::idle();
            Q_EMIT phaseChanged();
        }
    }
    Q_EMIT deviceSwitched();
}

} // namespace Qivo
