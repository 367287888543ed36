// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/ImageSource.h"

#include <QFile>

#include <mutex>

namespace Qivo::Imaging {

// Bytes in memory and open files are each wrapped in a lambda that goes through fromReader with a
// fixed size, and read() clamps a request to that size before it calls the lambda.
ImageSource ImageSource::fromBytes(QByteArray bytes)
{
    const qint64 size = bytes.size();
    auto shared = std::make_shared<const QByteArray>(std::move(bytes));
    return fromReader([shared](qint64 offset, qint64 length) { return shared->mid(offset, length); }, size);
}

ImageSource ImageSource::fromFile(const QString &path)
{
    // Copies of the source share this handle through the lambda, so the file stays open until the
    // last one is gone.
    struct Handle
    {
        std::mutex lock;
        QFile file;
    };
    auto handle = std::make_shared<Handle>();
    handle->file.setFileName(path);
    if (!handle->file.open(QIODevice::ReadOnly))
        return fromBytes({});
    const qint64 size = handle->file.size();
    return fromReader(
        [handle](qint64 offset, qint64 length) {
            // Seek and read use one file position; the lock keeps another thread from moving it in
            // between.
            std::lock_guard guard(handle->lock);
            if (!handle->file.seek(offset))
                return QByteArray();
            return handle->file.read(length);
        },
        size);
}

ImageSource ImageSource::fromReader(ByteReader read, qint64 size)
{
    ImageSource source;
    source.m_read = std::move(read);
    source.m_size = std::max<qint64>(size, 0);
    return source;
}

QByteArray ImageSource::read(qint64 offset, qint64 length) const
{
    if (!m_read || offset < 0 || length <= 0 || offset >= m_size)
        return {};
    // With a size of 100, 16 bytes at offset 90 become 10.
    length = std::min(length, m_size - offset);
    QByteArray bytes = m_read(offset, length);
    if (bytes.size() > length)
        bytes.truncate(length);
    return bytes;
}

} // namespace Qivo::Imaging
