#include "Duplicates/DuplicateImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>

namespace Qivo {

DuplicateImageStore &DuplicateImageStore::shared()
{
    static DuplicateImageStore store;
    return store;
}

void DuplicateImageStore::put(const QString &name, const QByteArray &bytes)
{
    QMutexLocker lock(&m_lock);
    m_bytes.insert(name, bytes);
}

void DuplicateImageStore::drop(const QString &name)
{
    QMutexLocker lock(&m_lock);
    m_bytes.remove(name);
}

QByteArray DuplicateImageStore::bytes(const QString &name) const
{
    QMutexLocker lock(&m_lock);
    return m_bytes.value(name);
}

QString duplicateImageName(QStringView use, const QString &itemID)
{
    return use.toString() + QLatin1Char('-') + QString::fromLatin1(itemID.toUtf8().toHex());
}

QString duplicateImageSource(const QString &name)
{
    return QStringLiteral("image://duplicates/") + name;
}

DuplicateImageProvider::DuplicateImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage DuplicateImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QByteArray bytes = DuplicateImageStore::shared().bytes(id);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (requestedSize.isValid() && full.isValid())
        reader.setScaledSize(full.scaled(requestedSize, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    if (size)
        *size = image.size();
    return image;
}

} // namespace Qivo
