// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdio>
#include <sys/types.h>

namespace Qivo {

// The stream an engine run prints into: the log file when it can be opened,
// else memory, so the run's text is never an earlier run's file.
class EngineLog
{
public:
    // Truncates or creates `folder`/qivo-backup-engine.log (0600, no
    // symbolic link followed); an empty folder or a failed open logs to memory.
    explicit EngineLog(const QString &folder);
    ~EngineLog();
    EngineLog(const EngineLog &) = delete;
    EngineLog &operator=(const EngineLog &) = delete;

    FILE *stream() const { return m_stream; } // null only when even memory failed
    bool isFile() const { return m_isFile; }
    QString path() const { return m_path; }

    // Closes the stream and returns its whole text; empty when it cannot be
    // read back or is not valid UTF-8. Once.
    QString finish();

private:
    QString m_path;
    FILE *m_stream = nullptr;
    bool m_isFile = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    char *m_buffer = nullptr;
    size_t m_size = 0;
};

} // namespace Qivo
