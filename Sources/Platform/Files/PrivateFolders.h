// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Qivo {

// Makes `path` a folder that only this user can enter (mode 0700), creating
// it (and its parents) when missing. Refuses, answering false, when the path
// is a symbolic link, not a folder, or owned by someone else: a folder another
// user prepared must never receive our files.
bool ensurePrivateFolder(const QString &path);

// Makes a regular file of this user's that others may read or write private
// (0600), as an older version may have left it; a symbolic link, a file of
// another user or a missing path is left alone and answers false.
bool ensurePrivateFile(const QString &path);

// The per-user folder for the lock of running instances: "Qivo" in the
// session's runtime folder when the session has one, else in the user's cache
// folder. Never the shared temporary folder. Empty when it cannot be made private.
QString privateRuntimeFolder();

// The per-user folder for scratch files of backup work, "Qivo/Scratch" in the
// user's cache folder (large files do not belong in the memory-backed runtime
// folder). Empty when it cannot be made private.
QString scratchFolder();

// "Another instance runs": a lock file in a private folder, held for the life
// of this object and released when it is destroyed. A lock left by a process
// that died is taken over.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock without waiting; false when another instance holds it or
    // the folder is unusable.
    bool tryLock();
    bool isLocked() const;

private:
    std::unique_ptr<QLockFile> m_lock; // none when the folder is unusable
};

} // namespace Qivo
