// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Files/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

// Paths are looked at with lstat, so a symbolic link is judged as itself and refused rather than
// followed, and modes are tightened only after type and owner have passed. The two folder lookups
// build their path from Qt's standard locations, run it through the folder check and answer an
// empty string when that refuses. InstanceLock runs the same check first and creates its lock
// object only when it passes, so on a refused folder tryLock() and isLocked() answer false.
bool ensurePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0) {
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return false;
        // Created with its final mode, so it is never briefly open to others.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        // Looks again even after EEXIST: whatever another process put there in the meantime must
        // pass the same type and owner checks.
        if (::lstat(native.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

bool ensurePrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (path.isEmpty() || ::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != ::getuid())
        return false;
    // Only the owner's bits survive: 0644 becomes 0600, 0755 becomes 0700.
    return (info.st_mode & 0077) == 0 || ::chmod(native.constData(), info.st_mode & 0700) == 0;
}

QString privateRuntimeFolder()
{
    // Without a session runtime folder Qt would fall back to one under /tmp.
    const QString base = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
        ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString folder = base + QStringLiteral("/Qivo");
    // The base is tested first, as an empty one would make the path "/Qivo" at the root.
    return !base.isEmpty() && ensurePrivateFolder(folder) ? folder : QString();
}

QString scratchFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString qivo = base + QStringLiteral("/Qivo");
    const QString folder = qivo + QStringLiteral("/Scratch");
    if (base.isEmpty() || !QDir().mkpath(qivo) || !ensurePrivateFolder(folder))
        return {};
    return folder;
}

InstanceLock::InstanceLock(const QString &folder)
{
    if (ensurePrivateFolder(folder)) {
        m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/qivo.lock"));
        // Only a lock whose process has gone is stale, however old it is.
        m_lock->setStaleLockTime(0);
    }
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock()
{
    // Asking isLocked() first lets a repeated call by the holder answer true without trying the
    // file again.
    return m_lock && (m_lock->isLocked() || m_lock->tryLock(0));
}

bool InstanceLock::isLocked() const
{
    return m_lock && m_lock->isLocked();
}

} // namespace Qivo
