// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Model/MediaSession.h"

#include "Platform/Properties/SetIfChanged.h"

namespace Qivo {

// Stores the state the media parts share and signals a change only when a value differs from the
// one held, so repeated reports stay silent.
MediaSession::MediaSession(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
}

void MediaSession::setPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &MediaSession::phaseChanged);
}

// beginWrite() and endWrite() step the count through here, so they must pair for it to return to
// 0.
void MediaSession::setActiveWriteCount(int count)
{
    setIfChanged(this, m_activeWriteCount, count, &MediaSession::activeWriteCountChanged);
}

void MediaSession::setDeleting(bool deleting)
{
    setIfChanged(this, m_deleting, deleting, &MediaSession::jobsChanged);
}

// Shares jobsChanged with setDeleting; the signal carries no value, so a listener reads both
// flags.
void MediaSession::setPreviewing(bool previewing)
{
    setIfChanged(this, m_previewing, previewing, &MediaSession::jobsChanged);
}

} // namespace Qivo

#include "moc_MediaSession.cpp"
