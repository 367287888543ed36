// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace VirtualPhone {

bool Phone::holdSyncLock(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        if (held == bool(m_syncLock))
            return true;
        if (held) {
            // flock conflicts between open files, so this descriptor locks
            // out every AFC handle of the file as another client would.
            const QByteArray path = QFile::encodeName(mediaFolder() + QStringLiteral("/com.apple.itunes.lock_sync"));
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return false;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return false;
            }
            m_syncLock = std::shared_ptr<const int>(new int(fd), [](const int *owned) {
                ::close(*owned);
                delete owned;
            });
            return true;
        }
        m_syncLock.reset();
    }
    fileLocksReleased();
    return true;
}

void Phone::setPasscode(bool set)
{
    setValue({}, QStringLiteral("PasswordProtected"), set);
}

} // namespace VirtualPhone
