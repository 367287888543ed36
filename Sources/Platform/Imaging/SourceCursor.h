// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Imaging/ImageSource.h"

#include <QIODevice>

namespace Qivo::Imaging {

// A position in a source with a read-ahead window, so the decoders' many
// small reads become few ranged reads (each one a round trip over AFC).
class SourceCursor
{
public:
    explicit SourceCursor(ImageSource source, qint64 window = 64 * 1024);

    qint64 size() const { return m_source.size(); }
    qint64 position() const { return m_position; }
    bool seek(qint64 position);
    // Copies up to `length` bytes at the position and moves past them;
    // returns how many (0 at the end or when the source failed).
    qint64 read(char *into, qint64 length);
    bool failed() const { return m_failed; }

private:
    ImageSource m_source;
    qint64 m_window;
    qint64 m_position = 0;
    qint64 m_bufferStart = 0;
    QByteArray m_buffer;
    bool m_failed = false;
};

// The cursor as a random-access QIODevice for Qt's image readers.
class SourceDevice final : public QIODevice
{
public:
    explicit SourceDevice(SourceCursor &cursor);
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_cursor.size(); }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    SourceCursor &m_cursor;
};

} // namespace Qivo::Imaging
