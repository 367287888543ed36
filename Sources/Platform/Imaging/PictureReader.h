// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace Qivo::Imaging {

// The calls of QImageReader the decoders use, for one picture. A JPEG is
// read by a handler of Qt's JPEG plugin made straight from the plugin,
// found once per process: a QImageReader looks for its plugin each time it
// is made, parsing the metadata of every plugin linked into the program
// (the views' own among them), which cost about as much as decoding a
// thumbnail. Any other format, or a JPEG where the plugin cannot be found,
// goes through QImageReader. The device is read from where it stands.
class PictureReader
{
public:
    // `format` "jpeg", "png", …; empty to tell it from the device's first bytes.
    PictureReader(QIODevice *device, const QByteArray &format = {});
    ~PictureReader();
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;

    // The picture's stored size (before any transformation); invalid when
    // the data is no picture of the format.
    QSize size();
    // The turns and mirrors the picture's EXIF orientation asks for.
    QImageIOHandler::Transformations transformation();
    // Decode to this size (the JPEG decoder's own downscaling, where it has it).
    void setScaledSize(QSize size);
    // Also turn the picture upright by its EXIF orientation.
    void setAutoTransform(bool enabled);
    QImage read();
    QString errorString() const;

private:
    std::unique_ptr<QImageIOHandler> m_handler; // a JPEG's
    std::optional<QImageReader> m_reader; // anything else
    QSize m_scaledSize;
    bool m_autoTransform = false;
    bool m_failed = false;
};

// A JPEG of the image at this quality (0–100); none when it cannot be written.
std::optional<QByteArray> jpegData(const QImage &image, int quality);

// The size a thumbnail shows at: its stored size, width and height swapped
// when its EXIF orientation turns it a quarter; none for bytes that are no picture.
std::optional<QSize> shownSize(const QByteArray &bytes);

} // namespace Qivo::Imaging
