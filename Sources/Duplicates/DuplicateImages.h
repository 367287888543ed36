// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaThumbnailProvider.h"
#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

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

// The names one view put in the store for the pictures it shows now: a
// refresh puts each picture it shows between begin() and end(), and end()
// drops the names of the refresh before that were not put again, so the
// store holds no bytes of pictures no longer shown. Main thread.
class DuplicateImageSet
{
public:
    explicit DuplicateImageSet(DuplicateImageStore &store = DuplicateImageStore::shared());
    ~DuplicateImageSet();
    DuplicateImageSet(const DuplicateImageSet &) = delete;
    DuplicateImageSet &operator=(const DuplicateImageSet &) = delete;

    void begin();
    // Puts the bytes under the item's name for this use; the image source.
    QString put(QStringView use, const QString &itemID, const QByteArray &bytes);
    void end();

private:
    DuplicateImageStore &m_store;
    QSet<QString> m_shown;
    QSet<QString> m_putting;
};

// Serves the shared store through the media pages' thumbnail provider: off
// the GUI thread, decoded once into the shared thumbnail images. Bytes that
// are missing or do not decode give an error, which the views show as their
// placeholder.
class DuplicateImageProvider : public MediaThumbnailProvider
{
public:
    static constexpr const char *name = "duplicates";
    DuplicateImageProvider();
    // Adds one to the engine unless it has one.
    static void install(QQmlEngine *engine);
};

// Declared in a view that shows "image://duplicates/" pictures: brings the
// provider to the view's engine, as the media grid brings its own.
class DuplicateImages : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

public:
    using QObject::QObject;
    // At the start: the view's pictures may load before it completes.
    void classBegin() override;
    void componentComplete() override { }
};

} // namespace Qivo
