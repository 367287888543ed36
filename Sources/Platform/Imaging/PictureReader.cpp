// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/PictureReader.h"

#include "Platform/Imaging/ImageDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImageIOPlugin>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

namespace Qivo::Imaging {

namespace {

// Qt's JPEG plugin, looked for once in the plugin folders Qt itself reads.
// The loader shares the library Qt's own lookup loads, and neither unloads it.
QImageIOPlugin *jpegPlugin()
{
    // The search runs on the first call only, and a null result is kept too: a plugin not found
    // then is not looked for again.
    static QImageIOPlugin *const plugin = []() -> QImageIOPlugin * {
        const QString iid = QStringLiteral(QImageIOHandlerFactoryInterface_iid);
        for (const QString &root : QCoreApplication::libraryPaths()) {
            const QDir folder(root + QStringLiteral("/imageformats"));
            for (const QString &name : folder.entryList(QDir::Files)) {
                QPluginLoader loader(folder.filePath(name));
                const QJsonObject meta = loader.metaData();
                // The metadata is read without loading the library, so plugins of other kinds or
                // formats are passed over before instance() loads one.
                if (meta.value(QStringLiteral("IID")).toString() != iid)
                    continue;
                const QJsonArray keys
                    = meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
                if (!keys.contains(QStringLiteral("jpeg")))
                    continue;
                if (auto *found = qobject_cast<QImageIOPlugin *>(loader.instance()))
                    return found;
            }
        }
        return nullptr;
    }();
    return plugin;
}

bool looksLikeJpeg(QIODevice *device)
{
    // peek leaves the device's position alone, so the handler still sees the picture from its
    // first byte. Fewer than three bytes never match.
    return device && device->peek(3) == QByteArrayView("\xFF\xD8\xFF", 3);
}

// The EXIF orientation (1–8) Qt's transformation flags stand for.
int orientationOf(QImageIOHandler::Transformations turns)
{
    // The whole value is compared, not single bits: Rotate180, for one, is Mirror and Flip
    // together.
    switch (int(turns)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

} // namespace

// Exactly one of m_handler and m_reader is set from here on. The other methods test m_reader first
// and otherwise use m_handler without a null check, so a constructor path that set neither would
// crash them.
PictureReader::PictureReader(QIODevice *device, const QByteArray &format)
{
    const bool jpeg = format.isEmpty() ? looksLikeJpeg(device) : (format == "jpeg" || format == "jpg");
    if (jpeg) {
        if (QImageIOPlugin *plugin = jpegPlugin()) {
            m_handler.reset(plugin->create(device, "jpeg"));
            if (m_handler)
                return;
        }
    }
    m_reader.emplace(device, format);
    m_reader->setAutoTransform(false);
}

PictureReader::~PictureReader() = default;

QSize PictureReader::size()
{
    if (m_reader)
        return m_reader->size();
    // The handler is not asked again after a failed read, as its device may stand anywhere in the
    // data by then.
    if (m_failed || !m_handler->canRead())
        return {};
    return m_handler->option(QImageIOHandler::Size).toSize();
}

QImageIOHandler::Transformations PictureReader::transformation()
{
    if (m_reader)
        return m_reader->transformation();
    if (m_failed || !m_handler->canRead())
        return QImageIOHandler::TransformationNone;
    // An option the handler does not give converts to 0, which is TransformationNone.
    return QImageIOHandler::Transformations(m_handler->option(QImageIOHandler::ImageTransformation).toInt());
}

// The handler path only stores the size; read() passes it on, so it must be set before the decode.
void PictureReader::setScaledSize(QSize size)
{
    if (m_reader)
        m_reader->setScaledSize(size);
    else
        m_scaledSize = size;
}

void PictureReader::setAutoTransform(bool enabled)
{
    if (m_reader)
        m_reader->setAutoTransform(enabled);
    else
        m_autoTransform = enabled;
}

QImage PictureReader::read()
{
    if (m_reader)
        return m_reader->read();
    if (m_failed || !m_handler->canRead()) {
        m_failed = true;
        return {};
    }
    // Fetched before decoding, because transformation() starts with canRead(), whose answer may
    // change once the data is consumed.
    const QImageIOHandler::Transformations turns
        = m_autoTransform ? transformation() : QImageIOHandler::TransformationNone;
    // The scaled size is in the stored orientation, since turning follows the decode: 400x300 with
    // orientation 6 ends up as 300x400.
    if (m_scaledSize.isValid())
        m_handler->setOption(QImageIOHandler::ScaledSize, m_scaledSize);
    QImage image;
    if (!m_handler->read(&image) || image.isNull()) {
        m_failed = true;
        return {};
    }
    return applyOrientation(image, orientationOf(turns));
}

QString PictureReader::errorString() const
{
    if (m_reader)
        return m_reader->errorString();
    return m_failed ? QStringLiteral("the JPEG decoder refused the data") : QString();
}

std::optional<QByteArray> jpegData(const QImage &image, int quality)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (QImageIOPlugin *plugin = jpegPlugin()) {
        const std::unique_ptr<QImageIOHandler> handler(plugin->create(&buffer, "jpeg"));
        if (handler) {
            handler->setOption(QImageIOHandler::Quality, quality);
            // A failed write ends here. QImageWriter below is the way only when there is no plugin
            // or it makes no handler, so it never appends to a partly written buffer.
            if (!handler->write(image))
                return std::nullopt;
            return bytes;
        }
    }
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

std::optional<QSize> shownSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    PictureReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    // Orientations 5 to 8 all carry the Rotate90 bit, Rotate270 included, so this one test finds
    // each quarter turn: 160x120 with orientation 8 shows as 120x160.
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

} // namespace Qivo::Imaging
