// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupMonitor.h"

namespace Qivo {

// Guards one snapshot with one mutex: each setter replaces its own fields and leaves the others as
// they were. A new percent can therefore stand beside the previous file's path until setFile()
// runs, and only reset() clears what an earlier run left behind.
void BackupMonitor::reset()
{
    std::lock_guard guard(m_lock);
    m_state = Snapshot {};
}

void BackupMonitor::setProgress(double percent)
{
    std::lock_guard guard(m_lock);
    m_state.progress = percent;
}

void BackupMonitor::setFile(const char *path, std::uint32_t count)
{
    // Converted before the lock: the engine calls this for every file.
    QString text = QString::fromUtf8(path);
    std::lock_guard guard(m_lock);
    m_state.latestPath = std::move(text);
    m_state.fileCount = count;
}

void BackupMonitor::setWaitingForPasscode(bool waiting)
{
    std::lock_guard guard(m_lock);
    m_state.waitingForPasscode = waiting;
}

BackupMonitor::Snapshot BackupMonitor::read() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

} // namespace Qivo
