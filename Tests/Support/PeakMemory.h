// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QtGlobal>

#include <functional>

namespace QivoTest {

// How far the process's resident memory rose above where it stood while
// `work` ran, in bytes: the kernel's high-water mark (VmHWM) is reset to the
// present (clear_refs 5) first, so the peak is that of this work alone,
// whatever ran earlier in the process. -1 where the kernel does not say.
inline qint64 peakMemoryGrowth(const std::function<void()> &work)
{
    const auto statusValue = [](const char *key) -> qint64 {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
        return -1;
    };
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const qint64 before = statusValue("VmRSS:");
    work();
    const qint64 peak = statusValue("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

} // namespace QivoTest
