// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// An avatar's photo drawn as a circle filling the item. The encoded bytes
// are decoded on a worker, never on the GUI thread; a new photo replaces
// the decode under way, and bytes that do not decode leave the item empty
// (`hasImage` false), so the avatar shows its initial or symbol instead.
class AvatarPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray photo READ photo WRITE setPhoto NOTIFY photoChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)

public:
    explicit AvatarPicture(QQuickItem *parent = nullptr);

    QByteArray photo() const { return m_photo; }
    void setPhoto(const QByteArray &photo);
    bool hasImage() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

    // The picture decoded and cut to a square of `edge` pixels around its
    // centre, scaled to fill; null when the bytes do not decode.
    static QImage decode(const QByteArray &bytes, int edge);

Q_SIGNALS:
    void photoChanged();
    void hasImageChanged();

private:
    void setImage(QImage image);

    QByteArray m_photo;
    QImage m_image;
    quint64 m_generation = 0;
};

} // namespace Qivo
