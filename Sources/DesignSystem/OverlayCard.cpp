// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/OverlayCard.h"

#include <algorithm>

namespace Qivo::DesignSystem {

// Builds the SVG outlines of cards and decides which layer a window shows on top. The path
// functions share one rounded-rectangle builder: the outline may add a pointer triangle, the ring
// adds a smaller rectangle inside. WindowOverlaySlot keeps layers in order of arrival and shows
// the first. WindowOverlayPublisher sends each property change through update, which withdraws its
// old layer before it publishes the new one.
std::array<QPointF, 3> pointerTriangle(const QRectF &card, const CardPointer &pointer)
{
    const qreal x = card.left() + pointer.offset;
    const qreal y = card.top() + pointer.offset;
    switch (pointer.edge) {
    case CardPointer::Edge::Top:
        return { QPointF(x - 8, card.top() + 1), QPointF(x, card.top() - 7), QPointF(x + 8, card.top() + 1) };
    case CardPointer::Edge::Bottom:
        return { QPointF(x - 8, card.bottom() - 1), QPointF(x, card.bottom() + 7), QPointF(x + 8, card.bottom() - 1) };
    case CardPointer::Edge::Leading:
        return { QPointF(card.left() + 1, y - 8), QPointF(card.left() - 7, y), QPointF(card.left() + 1, y + 8) };
    case CardPointer::Edge::Trailing:
        return { QPointF(card.right() - 1, y - 8), QPointF(card.right() + 7, y), QPointF(card.right() - 1, y + 8) };
    }
    return {};
}

namespace {

QString number(qreal value)
{
    // QString::number ignores the user's locale, so the decimal mark is a point, as path data
    // needs, and 'f' rules out exponents.
    return QString::number(value, 'f', 3);
}

// A rounded rectangle as one closed subpath, clockwise from the top edge.
QString roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius)
{
    // Half the shorter side is the limit, so arcs never overlap: 40 by 20 with radius 16 gets 10.
    // A negative radius becomes 0.
    const qreal r = std::max<qreal>(0, std::min({ radius, w / 2, h / 2 }));
    // The arc text stops before its end point, which the next piece supplies.
    const QString arc = QStringLiteral(" A%1 %1 0 0 1 ").arg(number(r));
    return QStringLiteral("M%1 %2").arg(number(x + r), number(y))
        + QStringLiteral(" L%1 %2").arg(number(x + w - r), number(y)) + arc
        + QStringLiteral("%1 %2").arg(number(x + w), number(y + r))
        + QStringLiteral(" L%1 %2").arg(number(x + w), number(y + h - r)) + arc
        + QStringLiteral("%1 %2").arg(number(x + w - r), number(y + h))
        + QStringLiteral(" L%1 %2").arg(number(x + r), number(y + h)) + arc
        + QStringLiteral("%1 %2").arg(number(x), number(y + h - r))
        + QStringLiteral(" L%1 %2").arg(number(x), number(y + r)) + arc
        + QStringLiteral("%1 %2 Z").arg(number(x + r), number(y));
}

} // namespace

QString cardOutlinePath(QSizeF size, qreal radius, const CardPointer &pointer, qreal margin)
{
    QString path = roundedRect(margin, margin, size.width(), size.height(), radius);
    if (!pointer.present)
        return path;
    // With margin 8, a top pointer at offset 20 gives (20, 9), (28, 1) and (36, 9). A margin under
    // 7 would put the tip at a negative coordinate.
    const auto p = pointerTriangle(QRectF(QPointF(margin, margin), size), pointer);
    // Clockwise like the rectangle, so the union fills without a hole.
    const bool clockwise = pointer.edge == CardPointer::Edge::Top || pointer.edge == CardPointer::Edge::Trailing;
    // The bottom and leading triangles list their points counter-clockwise on screen, so their
    // ends are swapped while the tip stays in the middle.
    const auto &a = clockwise ? p[0] : p[2];
    const auto &c = clockwise ? p[2] : p[0];
    path += QStringLiteral(" M%1 %2 L%3 %4 L%5 %6 Z")
                .arg(number(a.x()), number(a.y()), number(p[1].x()), number(p[1].y()), number(c.x()), number(c.y()));
    return path;
}

QString cardBorderRingPath(QSizeF size, qreal radius, qreal lineWidth, qreal margin)
{
    // Both subpaths run the same way, so a non-zero fill would paint the whole card. A 100 by 60
    // card with radius 16 and line width 0.5 gets an inner rectangle of 99 by 59 with radius 15.5.
    return roundedRect(margin, margin, size.width(), size.height(), radius) + QLatin1Char(' ')
        + roundedRect(margin + lineWidth, margin + lineWidth, size.width() - 2 * lineWidth,
            size.height() - 2 * lineWidth, radius - lineWidth);
}

QObject *WindowOverlaySlot::current() const
{
    return m_layers.isEmpty() ? nullptr : m_layers.first();
}

void WindowOverlaySlot::publish(QObject *layer)
{
    // Publishing a layer again neither changes its place in line nor connects it twice.
    if (!layer || m_layers.contains(layer))
        return;
    QObject *before = current();
    m_layers.append(layer);
    // The list holds raw pointers, so a layer that is destroyed has to leave it here.
    connect(layer, &QObject::destroyed, this, [this, layer] { withdraw(layer); });
    // While A is shown, adding B is silent; withdrawing A later brings B forward and emits.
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

WindowOverlayPublisher::~WindowOverlayPublisher()
{
    withdrawPublished();
}

void WindowOverlayPublisher::setTarget(WindowOverlaySlot *target)
{
    if (m_slot == target)
        return;
    m_slot = target;
    update();
    Q_EMIT changed();
}

void WindowOverlayPublisher::setLayer(QObject *layer)
{
    if (m_layer == layer)
        return;
    m_layer = layer;
    update();
    Q_EMIT changed();
}

void WindowOverlayPublisher::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
    Q_EMIT changed();
}

void WindowOverlayPublisher::withdrawPublished()
{
    // A QPointer turns null when its object is destroyed. If the layer went first, the slot has
    // already dropped it through the destroyed signal.
    if (m_publishedSlot && m_publishedLayer)
        m_publishedSlot->withdraw(m_publishedLayer);
    m_publishedSlot.clear();
    m_publishedLayer.clear();
}

void WindowOverlayPublisher::update()
{
    const bool wanted = m_active && m_slot && m_layer;
    // Withdrawing and publishing the same layer again would send it behind any that wait in the
    // slot.
    if (wanted && m_publishedSlot == m_slot && m_publishedLayer == m_layer)
        return;
    withdrawPublished();
    if (!wanted)
        return;
    m_slot->publish(m_layer);
    m_publishedSlot = m_slot;
    m_publishedLayer = m_layer;
}

} // namespace Qivo::DesignSystem

#include "moc_OverlayCard.cpp"
