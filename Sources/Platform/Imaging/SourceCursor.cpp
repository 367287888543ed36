// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/SourceCursor.h"

#include <cstring>

namespace Qivo::Imaging {

// Serves reads at any position of a source through one in-memory window, refilled from the current
// position whenever that falls outside it. The device wrapper passes Qt's reads and seeks on to a
// cursor it only borrows, so the cursor must outlive it.
SourceCursor::SourceCursor(ImageSource source, qint64 window)
    : m_source(std::move(source))
    , m_window(std::max<qint64>(window, 4096))
{
}

bool SourceCursor::seek(qint64 position)
{
    // The end itself is a valid position; reads there return 0.
    if (position < 0 || position > size())
        return false;
    m_position = position;
    return true;
}

qint64 SourceCursor::read(char *into, qint64 length)
{
    qint64 copied = 0;
    while (copied < length && m_position < size()) {
        const qint64 inBuffer = m_position - m_bufferStart;
        if (inBuffer < 0 || inBuffer >= m_buffer.size()) {
            // A large read goes straight to the source; a small one fills the window.
            const qint64 wanted = std::max(length - copied, m_window);
            m_buffer = m_source.read(m_position, wanted);
            m_bufferStart = m_position;
            if (m_buffer.isEmpty()) {
                m_failed = true;
                break;
            }
            continue;
        }
        const qint64 take = std::min<qint64>(length - copied, m_buffer.size() - inBuffer);
        std::memcpy(into + copied, m_buffer.constData() + inBuffer, size_t(take));
        copied += take;
        m_position += take;
    }
    return copied;
}

SourceDevice::SourceDevice(SourceCursor &cursor)
    : m_cursor(cursor)
{
    m_cursor.seek(0);
    // Unbuffered: the cursor already reads ahead, and its position stays the
    // device's.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SourceDevice::seek(qint64 position)
{
    // QIODevice keeps a position of its own, so both must move together.
    return QIODevice::seek(position) && m_cursor.seek(position);
}

qint64 SourceDevice::readData(char *data, qint64 maxSize)
{
    const qint64 copied = m_cursor.read(data, maxSize);
    // Nothing copied before the end means the source failed, which Qt must see as an error and not
    // as the end.
    if (copied == 0 && m_cursor.position() < m_cursor.size())
        return -1;
    return copied;
}

} // namespace Qivo::Imaging
