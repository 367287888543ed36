// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenPreviewLoad.h"

#include "Platform/Properties/SetIfChanged.h"

namespace Qivo {

// Holds the preview's phase, which starts as Loading, the variant's first alternative, and passes
// changes through setIfChanged() with the phaseChanged signal.
HomeScreenPreviewLoad::HomeScreenPreviewLoad(QObject *parent)
    : QObject(parent)
{
}

void HomeScreenPreviewLoad::setPhase(Phase phase)
{
    setIfChanged(this, m_phase, std::move(phase), &HomeScreenPreviewLoad::phaseChanged);
}

} // namespace Qivo

#include "moc_HomeScreenPreviewLoad.cpp"
