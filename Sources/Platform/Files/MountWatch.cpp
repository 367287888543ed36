// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Files/MountWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace Qivo {

MountWatch::MountWatch(QObject *parent)
    : QObject(parent)
{
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // The table reports a change as POLLPRI | POLLERR once per change, and
    // the poll itself takes the change in: nothing needs reading.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MountWatch::mountsChanged);
}

MountWatch::~MountWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace Qivo

#include "moc_MountWatch.cpp"
