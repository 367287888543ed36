// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCard.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace Qivo::DesignSystem {

// The Qt key of an event as the presenter's key table sees it.
MenuKeyPress menuKeyPress(int key, Qt::KeyboardModifiers modifiers);

class MenuCardHostAttached;

// The root of the host: the window content whose coordinate space every
// anchor is given in. While something is presented, or a layer lies below
// (the presenter's closeLayerBelow), it watches its window's keys (an
// application-wide event filter that keeps to this window): the one place
// where the window's keys reach its menus, dialogs and sheets, ahead of the
// window's shortcuts. While something is presented it also watches scrolls,
// swipes and the window losing activation; leaving the window clears the
// presenter. Descendants find the presenter through the attached
// MenuCardHostScope.presenter().
class MenuCardHostScope : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(Qivo::DesignSystem::MenuCardHostAttached)
    Q_PROPERTY(
        Qivo::DesignSystem::MenuCardPresenter *presenter READ presenter WRITE setPresenter NOTIFY presenterChanged)

public:
    explicit MenuCardHostScope(QQuickItem *parent = nullptr);
    ~MenuCardHostScope() override;

    MenuCardPresenter *presenter() const { return m_presenter; }
    void setPresenter(MenuCardPresenter *presenter);
    bool isMonitoring() const { return m_monitoring; }

    static MenuCardHostAttached *qmlAttachedProperties(QObject *object);

Q_SIGNALS:
    void presenterChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool takesKeys() const;
    void syncMonitors();
    void installMonitors();
    void removeMonitors();
    void leaveWindow();
    bool belongsToWindow(QObject *receiver) const;
    bool handleKey(QKeyEvent *event, bool overrideOnly);

    QPointer<MenuCardPresenter> m_presenter;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_activeConnection;
    bool m_monitoring = false;
};

class MenuCardHostAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit MenuCardHostAttached(QObject *attachee);
    // The presenter of the nearest host around the item; null outside one.
    Q_INVOKABLE Qivo::DesignSystem::MenuCardPresenter *presenter() const;
    // The item's frame (or a point in it) in the host's coordinate space.
    Q_INVOKABLE QRectF frameInHost() const;
    Q_INVOKABLE QPointF pointInHost(QPointF local) const;

private:
    MenuCardHostScope *scope() const;
    QPointer<QObject> m_attachee;
};

} // namespace Qivo::DesignSystem
