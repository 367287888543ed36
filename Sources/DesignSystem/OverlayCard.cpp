#include "DesignSystem/OverlayCard.h"

namespace DesignSystem {

std::array<QPointF, 3> pointerTriangle(const QRectF &card, const CardPointer &pointer)
{
    const qreal x = card.left() + pointer.offset;
    const qreal y = card.top() + pointer.offset;
    switch (pointer.edge) {
    case CardPointer::Edge::Top:
        return {QPointF(x - 8, card.top() + 1), QPointF(x, card.top() - 7), QPointF(x + 8, card.top() + 1)};
    case CardPointer::Edge::Bottom:
        return {QPointF(x - 8, card.bottom() - 1), QPointF(x, card.bottom() + 7), QPointF(x + 8, card.bottom() - 1)};
    case CardPointer::Edge::Leading:
        return {QPointF(card.left() + 1, y - 8), QPointF(card.left() - 7, y), QPointF(card.left() + 1, y + 8)};
    case CardPointer::Edge::Trailing:
        return {QPointF(card.right() - 1, y - 8), QPointF(card.right() + 7, y), QPointF(card.right() - 1, y + 8)};
    }
    return {};
}

QObject *WindowOverlaySlot::current() const
{
    return m_layers.isEmpty() ? nullptr : m_layers.first();
}

void WindowOverlaySlot::publish(QObject *layer)
{
    if (!layer || m_layers.contains(layer))
        return;
    QObject *before = current();
    m_layers.append(layer);
    connect(layer, &QObject::destroyed, this, [this, layer] { withdraw(layer); });
    if (current() != before)
        Q_EMIT currentChanged();
}

void WindowOverlaySlot::withdraw(QObject *layer)
{
    QObject *before = current();
    if (!m_layers.removeOne(layer))
        return;
    disconnect(layer, &QObject::destroyed, this, nullptr);
    if (current() != before)
        Q_EMIT currentChanged();
}

} // namespace DesignSystem
