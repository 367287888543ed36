// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateImages.h"

#include "Media/PhotoLibrary/MediaThumbnailImages.h"

#include <QMutexLocker>
#include <QQmlEngine>

namespace Qivo {

// Holds picture bytes by name behind a mutex and hands them to QML's image loading. A
// DuplicateImageSet fills the store in rounds of begin, put and end, and its destructor drops what
// the last finished round showed. The provider looks names up in the one shared store, created on
// first use.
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
    // For example, use "tile" and id "/a" give "tile-2f61".
    return use.toString() + QLatin1Char('-') + QString::fromLatin1(itemID.toUtf8().toHex());
}

QString duplicateImageSource(const QString &name)
{
    return QStringLiteral("image://duplicates/") + name;
}

DuplicateImageSet::DuplicateImageSet(DuplicateImageStore &store)
    : m_store(store)
{
}

DuplicateImageSet::~DuplicateImageSet()
{
    for (const QString &name : std::as_const(m_shown))
        m_store.drop(name);
}

void DuplicateImageSet::begin()
{
    m_putting.clear();
}

QString DuplicateImageSet::put(QStringView use, const QString &itemID, const QByteArray &bytes)
{
    const QString name = duplicateImageName(use, itemID);
    m_store.put(name, bytes);
    m_putting.insert(name);
    return duplicateImageSource(name);
}

void DuplicateImageSet::end()
{
    // Compares the two rounds before the new one replaces the old: with A and B shown and B and C
    // put, only A is dropped.
    for (const QString &name : std::as_const(m_shown))
        if (!m_putting.contains(name))
            m_store.drop(name);
    m_shown = std::move(m_putting);
    m_putting.clear();
}

DuplicateImageProvider::DuplicateImageProvider()
    : MediaThumbnailProvider(MediaThumbnailImages::shared(), [](const QString &key) -> std::optional<QByteArray> {
        // An unknown name yields empty bytes, so missing and empty entries both end as no picture.
        QByteArray bytes = DuplicateImageStore::shared().bytes(key);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    })
{
}

void DuplicateImageProvider::install(QQmlEngine *engine)
{
    const QString id = QString::fromLatin1(name);
    // The engine takes ownership of the provider. A null engine is passed over.
    if (engine && !engine->imageProvider(id))
        engine->addImageProvider(id, new DuplicateImageProvider);
}

void DuplicateImages::classBegin()
{
    DuplicateImageProvider::install(qmlEngine(this));
}

} // namespace Qivo

#include "moc_DuplicateImages.cpp"
