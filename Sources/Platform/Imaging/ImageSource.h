// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Qivo::Imaging {

// Reads up to `length` bytes at `offset`: fewer near the end of the file,
// none on failure. Called on the decoding thread, never concurrently for one
// decode. A reader that hands back more than asked is cut to the length.
using ByteReader = std::function<QByteArray(qint64 offset, qint64 length)>;

// Where a picture's or a movie's bytes come from: bytes in memory, a local
// file, or a ranged reader (an AFC file read piece by piece). Cheap to copy.
class ImageSource
{
public:
    ImageSource() = default;
    static ImageSource fromBytes(QByteArray bytes);
    // A local file; an unreadable one reads as empty.
    static ImageSource fromFile(const QString &path);
    // `size` is the file's length (st_size).
    static ImageSource fromReader(ByteReader read, qint64 size);

    qint64 size() const { return m_size; }
    bool isNull() const { return !m_read; }
    // Bounded to the file: never past its end, never a negative offset.
    QByteArray read(qint64 offset, qint64 length) const;

private:
    ByteReader m_read;
    qint64 m_size = 0;
};

} // namespace Qivo::Imaging
