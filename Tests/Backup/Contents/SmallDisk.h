// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real full disk for a test: `body` runs in a child process with a tmpfs of
// `size` (mount option, "64k") mounted over `folder` in a private mount
// namespace, so nothing outside the child sees it. The child only runs
// `body`: anything it needs is built before, and it must not use the shared
// worker pools, whose threads the child does not have.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QivoTest {

// The child's exit code: `body`'s answer, or smallDiskUnavailable when no
// private tmpfs can be mounted here; -1 when the child did not exit.
inline constexpr int smallDiskUnavailable = 77;

inline int inSmallDisk(const QString &folder, const char *size, const std::function<int()> &body)
{
    const QByteArray mountPoint = QFile::encodeName(folder);
    const QByteArray options = QByteArray("size=") + size;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without the right to mount here: a user namespace of our own.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(smallDiskUnavailable);
            const auto write = [](const char *path, const QByteArray &text) {
                QFile file(QString::fromLatin1(path));
                return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
            };
            write("/proc/self/setgroups", "deny");
            if (!write("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
                || !write("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
                ::_exit(smallDiskUnavailable);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, options.constData()) != 0)
            ::_exit(smallDiskUnavailable);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace QivoTest
