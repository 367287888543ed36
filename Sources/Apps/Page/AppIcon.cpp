// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/AppIcon.h"

#include "Apps/Page/AppRowTexts.h"
#include "DesignSystem/DesignTokens.h"
#include "Platform/Properties/SetIfChanged.h"

#include <QPainter>
#include <QPainterPath>

namespace Qivo {

// Draws an app's icon clipped to a rounded square, or a letter on a faint square when there is no
// usable image. The setters ignore unchanged values, store the new state and schedule a repaint.
// Painting reads that stored state and the item's width, so the bytes are decoded in the setter
// and not on each repaint.
AppIcon::AppIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
}

void AppIcon::setIconData(const QByteArray &data)
{
    if (data == m_data)
        return;
    m_data = data;
    // Bytes that do not decode also give a null image, which paint() and showsPlaceholder() treat
    // just like missing data.
    m_image = data.isEmpty() ? QImage() : QImage::fromData(data);
    update();
    Q_EMIT iconChanged();
}

void AppIcon::setName(const QString &name)
{
    if (setIfChanged(this, m_name, name, &AppIcon::nameChanged))
        update();
}

void AppIcon::paint(QPainter *painter)
{
    using DesignSystem::DesignTokens;
    const double size = width();
    const QRectF square(0, 0, size, size);
    const double radius = AppRowTexts::iconCornerRadius(size);
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        painter->setClipPath(shape);
        // Stretched to the square: a phone's icons are square, and one that
        // is not is drawn as the phone would.
        painter->drawImage(square, m_image);
        return;
    }
    painter->fillPath(shape, DesignTokens::fillSubtle());
    const QString letter = AppRowTexts::iconLetter(m_name);
    if (letter.isEmpty())
        return;
    QFont font = DesignTokens::bodyFont();
    // At width 40 this is 40 * 0.42 = 16.8, so 17 pixels. The floor of 1 covers a zero or tiny
    // width, since a font's pixel size must be above zero.
    font.setPixelSize(qMax(1, qRound(AppRowTexts::iconLetterSize(size))));
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(DesignTokens::textSecondary());
    painter->drawText(square, Qt::AlignCenter, letter);
}

} // namespace Qivo

#include "moc_AppIcon.cpp"
