#include "Apps/HomeScreen/HomeScreenPreviewLoad.h"

namespace Qivo {

HomeScreenPreviewLoad::HomeScreenPreviewLoad(QObject *parent)
    : QObject(parent)
{
}

void HomeScreenPreviewLoad::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

} // namespace Qivo
