// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/AvatarPicture.h"

#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace Qivo {

namespace {

// Contact pictures are small; a larger one is refused rather than decoded.
constexpr int maxPictureEdge = 4096;
// Decoded at twice the largest avatar, for sharp drawing on dense screens.
constexpr int decodedEdge = 144;

} // namespace

AvatarPicture::AvatarPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QImage AvatarPicture::decode(const QByteArray &bytes, int edge)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The size is asked for before any pixels are decoded, which is what makes refusing a huge
    // picture cheap. A format that reports no size goes on to be decoded.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPictureEdge || size.height() > maxPictureEdge))
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A 300 by 200 picture gives a side of 200, cut 50 pixels from the left and 0 from the top.
    // Being square already, it is not distorted by the scaling below.
    const int side = std::min(image.width(), image.height());
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return image.scaled(edge, edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void AvatarPicture::setPhoto(const QByteArray &photo)
{
    if (photo == m_photo)
        return;
    m_photo = photo;
    Q_EMIT photoChanged();
    // Marks every decode still under way as outdated, also when the photo is cleared. If photo 2
    // arrives while photo 1 decodes, the result of 1 no longer matches and is dropped.
    const quint64 generation = ++m_generation;
    // The old picture goes at once, so it is not shown for the new photo while that decodes.
    setImage({});
    if (photo.isEmpty())
        return;
    const QPointer<AvatarPicture> self(this);
    thenOn(Workers::shortJob([photo] { return decode(photo, decodedEdge); }), this, [self, generation](QImage image) {
        if (self && generation == self->m_generation)
            self->setImage(std::move(image));
    });
}

void AvatarPicture::setImage(QImage image)
{
    // Must be read before the image is replaced, or a change could not be noticed.
    const bool had = hasImage();
    m_image = std::move(image);
    update();
    if (had != hasImage())
        Q_EMIT hasImageChanged();
}

void AvatarPicture::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // An item that is not square gets an ellipse with the picture stretched to it.
    const QRectF area(0, 0, width(), height());
    QPainterPath circle;
    circle.addEllipse(area);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    painter->drawImage(area, m_image);
}

} // namespace Qivo

#include "moc_AvatarPicture.cpp"
