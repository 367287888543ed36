#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace DesignSystem {

// The small triangle on one edge of an anchored card. The offset is the
// tip's position along the edge: from the card's left side on the top and
// bottom edges, from its top side on the leading and trailing edges.
class CardPointer
{
    Q_GADGET
    QML_VALUE_TYPE(cardPointer)
    Q_PROPERTY(Edge edge MEMBER edge)
    Q_PROPERTY(qreal offset MEMBER offset)
    Q_PROPERTY(bool present MEMBER present)

public:
    enum class Edge { Top, Bottom, Leading, Trailing };
    Q_ENUM(Edge)

    Edge edge = Edge::Top;
    qreal offset = 0;
    bool present = false; // QML's "no pointer"

    bool operator==(const CardPointer &) const = default;
};

// The pointer triangle in a card's rectangle: 16 pt wide at a base 1 pt
// inside the edge, tip 7 pt outside it. Points in order: first, tip, third.
std::array<QPointF, 3> pointerTriangle(const QRectF &card, const CardPointer &pointer);

// Lets a page lift one layer to the window root. The first page to publish
// wins; a later one waits until the first withdraws.
class WindowOverlaySlot : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *current READ current NOTIFY currentChanged)

public:
    using QObject::QObject;
    QObject *current() const;
    Q_INVOKABLE void publish(QObject *layer);
    Q_INVOKABLE void withdraw(QObject *layer);

Q_SIGNALS:
    void currentChanged();

private:
    QList<QObject *> m_layers;
};

} // namespace DesignSystem

Q_DECLARE_METATYPE(DesignSystem::CardPointer)
