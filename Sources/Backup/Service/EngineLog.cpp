// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/EngineLog.h"

#include "Backup/Service/BackupLog.h"
#include "Backup/Service/EngineRunner.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

namespace {

// Gives an engine run a stdio stream to print into and hands the printed text back afterwards. The
// constructor tries a regular file first and falls back to a memory stream; m_isFile records which
// one it was, and finish follows it to find the text. The device and inode noted at opening tie
// the later reading to that same file. Text with a decoding error comes back as an empty string,
// not with replacement characters.
QString decodedStrictly(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

EngineLog::EngineLog(const QString &folder)
{
    if (!folder.isEmpty()) {
        m_path = folder + QLatin1Char('/') + QLatin1String(engineLogName);
        const QByteArray native = QFile::encodeName(m_path);
        // The mode given here applies only when the call creates the file, so an existing one
        // needs the fchmod below.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat info
        {
        };
        // A log left by an older version may carry wider permissions.
        if (fd >= 0 && ::fchmod(fd, 0600) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            // From here the stream owns the descriptor and fclose closes it, so the success path
            // returns before the close below.
            m_stream = ::fdopen(fd, "w");
            if (m_stream) {
                m_isFile = true;
                m_device = info.st_dev;
                m_inode = info.st_ino;
                return;
            }
        }
        qCWarning(lcBackup) << "Engine log not writable, the run is logged in memory:" << m_path
                            << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    // The buffer and its size are brought up to date only by a flush or a close, and the buffer is
    // this object's to free.
    m_stream = ::open_memstream(&m_buffer, &m_size);
}

EngineLog::~EngineLog()
{
    if (m_stream)
        std::fclose(m_stream);
    // Freed after fclose, which may still write to the buffer. Without a memory stream the pointer
    // is null and free does nothing.
    std::free(m_buffer);
}

QString EngineLog::finish()
{
    if (!m_stream)
        return {};
    const bool closed = std::fclose(m_stream) == 0;
    // Keeps the destructor from closing the stream a second time.
    m_stream = nullptr;
    if (!m_isFile) {
        // After a failed close the length is 0, so a partial buffer counts as no text.
        const QByteArray bytes(m_buffer, closed ? qsizetype(m_size) : 0);
        return decodedStrictly(bytes);
    }
    // Read back only the file this run wrote: the same inode, no link followed.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info
    {
    };
    QFile file;
    QByteArray bytes;
    // DontCloseHandle leaves the descriptor to the explicit close below, so it is closed exactly
    // once.
    if (::fstat(fd, &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        bytes = file.readAll();
    else
        qCWarning(lcBackup) << "Engine log replaced during the run; its text is not read:" << m_path;
    ::close(fd);
    return decodedStrictly(bytes);
}

} // namespace Qivo
