// SPDX-License-Identifier: GPL-3.0-or-later
#include "Daemon.h"
#include "Phone.h"

#include "Channel.h"

namespace VirtualPhone {

// Counts the power cycle, then drops the phone from its transports; a restart also reattaches them
// and shuts down the registered channels. The transports are copied, so m_mutex is free during the
// calls into m_daemon.
void Phone::powerDown(bool restart)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_powerCycles;
    }
    if (!restart) {
        detach();
        return;
    }
    std::set<Transport> transports;
    {
        std::lock_guard lock(m_mutex);
        transports = m_attached;
    }
    for (Transport transport : transports) {
        retirePorts(transport);
        m_daemon->deviceDetached(this, transport);
    }
    // A second loop, so every transport is detached before the first returns.
    for (Transport transport : transports)
        m_daemon->deviceAttached(this, transport);
    std::lock_guard lock(m_mutex);
    for (const Registration &r : m_channels)
        r.channel->shutdown();
    m_changed.notify_all();
}

int Phone::powerCycles() const
{
    std::lock_guard lock(m_mutex);
    return m_powerCycles;
}

} // namespace VirtualPhone
