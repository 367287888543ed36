#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

namespace Qivo {

// Thumbnail bytes the duplicate views show (the scan strip's slots, the
// tiles' thumbnails), by name, for the image provider "duplicates": a view
// shows "image://duplicates/<name>". The models put and drop bytes on the
// main thread; the provider decodes on the engine's loader threads.
class DuplicateImageStore
{
public:
    static DuplicateImageStore &shared();
    void put(const QString &name, const QByteArray &bytes);
    void drop(const QString &name);
    QByteArray bytes(const QString &name) const;

private:
    mutable QMutex m_lock;
    QHash<QString, QByteArray> m_bytes;
};

// A store name for an item's picture of one use ("strip", "tile"); item ids
// are paths, so they travel hex-encoded.
QString duplicateImageName(QStringView use, const QString &itemID);
// "image://duplicates/<name>".
QString duplicateImageSource(const QString &name);

// Serves the shared store; bytes that do not decode give a null image, which
// the views show as their placeholder.
class DuplicateImageProvider : public QQuickImageProvider
{
public:
    static constexpr const char *name = "duplicates";
    DuplicateImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Qivo
