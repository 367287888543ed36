// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace Qivo::DesignSystem {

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

// SVG path data of a card outline: a rounded rectangle of the given size
// and, with a pointer, its triangle (same winding, so a non-zero fill joins
// them), moved by `margin` so a pointer outside the card stays inside the
// drawing's bounds. Arcs stand in for the platform's continuous corners.
QString cardOutlinePath(QSizeF size, qreal radius, const CardPointer &pointer, qreal margin = 0);
// The border of a card without pointer as a ring `lineWidth` wide lying
// inside the outline (for an odd-even fill with a gradient).
QString cardBorderRingPath(QSizeF size, qreal radius, qreal lineWidth, qreal margin = 0);

// The card outline for QML.
class CardOutline : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF size MEMBER m_size NOTIFY changed)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::CardPointer pointer MEMBER m_pointer NOTIFY changed)
    Q_PROPERTY(qreal lineWidth MEMBER m_lineWidth NOTIFY changed)
    Q_PROPERTY(qreal margin MEMBER m_margin NOTIFY changed)
    Q_PROPERTY(QString outline READ outline NOTIFY changed)
    Q_PROPERTY(QString borderRing READ borderRing NOTIFY changed)

public:
    using QObject::QObject;
    QString outline() const { return cardOutlinePath(m_size, m_radius, m_pointer, m_margin); }
    QString borderRing() const { return cardBorderRingPath(m_size, m_radius, m_lineWidth, m_margin); }

Q_SIGNALS:
    void changed();

private:
    QSizeF m_size;
    qreal m_radius = 16;
    CardPointer m_pointer;
    qreal m_lineWidth = 0.5;
    qreal m_margin = 0;
};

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

// A page's hold on the window's slot: publishes `layer` to `target` while
// `active`, and withdraws it when it turns inactive, the slot or the layer
// changes, or the publisher goes with its page.
class WindowOverlayPublisher : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::DesignSystem::WindowOverlaySlot *target READ target WRITE setTarget NOTIFY changed)
    Q_PROPERTY(QObject *layer READ layer WRITE setLayer NOTIFY changed)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY changed)

public:
    using QObject::QObject;
    ~WindowOverlayPublisher() override;

    WindowOverlaySlot *target() const { return m_slot; }
    void setTarget(WindowOverlaySlot *target);
    QObject *layer() const { return m_layer; }
    void setLayer(QObject *layer);
    bool isActive() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void changed();

private:
    void withdrawPublished();
    void update();

    QPointer<WindowOverlaySlot> m_slot;
    QPointer<QObject> m_layer;
    bool m_active = false;
    // What is published now, to withdraw exactly that.
    QPointer<WindowOverlaySlot> m_publishedSlot;
    QPointer<QObject> m_publishedLayer;
};

} // namespace Qivo::DesignSystem

Q_DECLARE_METATYPE(Qivo::DesignSystem::CardPointer)
