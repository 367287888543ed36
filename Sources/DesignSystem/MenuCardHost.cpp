// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCardHost.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QQuickWindow>
#include <QWheelEvent>

namespace Qivo::DesignSystem {

// Feeds a window's keys, scrolls and swipes to the presenter before the items see them, and lets
// items inside the host find that presenter and convert their coordinates to the host's.
// Monitoring runs only while the presenter takes keys and the host is in a window; syncMonitors()
// settles this again after each change of presenter, window or presenter state. A key is looked at
// in two stages: the shortcut override decides whether it may go on, and the key press that
// follows carries out what was consumed.
MenuKeyPress menuKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    MenuKeyPress press;
    press.hasCommand = modifiers.testFlag(Qt::ControlModifier);
    press.isQuit = press.hasCommand && key == Qt::Key_Q;
    // Other flags, such as the keypad one, are masked out so they cannot spoil the exact match.
    // Ctrl+Shift+W is therefore no close key, while hasCommand and isQuit allow further modifiers.
    const Qt::KeyboardModifiers held
        = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    press.isClose = held == Qt::ControlModifier && key == Qt::Key_W;
    switch (key) {
    case Qt::Key_Escape:
        press.key = MenuKey::Escape;
        break;
    case Qt::Key_Return:
        press.key = MenuKey::Return;
        break;
    case Qt::Key_Enter:
        press.key = MenuKey::KeypadEnter;
        break;
    case Qt::Key_Space:
        press.key = MenuKey::Space;
        break;
    case Qt::Key_Up:
        press.key = MenuKey::Up;
        break;
    case Qt::Key_Down:
        press.key = MenuKey::Down;
        break;
    case Qt::Key_A:
        press.key = MenuKey::A;
        break;
    case Qt::Key_Z:
        press.key = MenuKey::Z;
        break;
    case Qt::Key_X:
        press.key = MenuKey::X;
        break;
    case Qt::Key_C:
        press.key = MenuKey::C;
        break;
    case Qt::Key_V:
        press.key = MenuKey::V;
        break;
    // Q and W end up here too; isQuit and isClose carry their meaning.
    default:
        press.key = MenuKey::Other;
        break;
    }
    return press;
}

MenuCardHostScope::MenuCardHostScope(QQuickItem *parent)
    : QQuickItem(parent)
{
}

MenuCardHostScope::~MenuCardHostScope()
{
    removeMonitors();
}

void MenuCardHostScope::setPresenter(MenuCardPresenter *presenter)
{
    if (m_presenter == presenter)
        return;
    // Drops the old presenter's signals to this host only; its other listeners stay connected.
    if (m_presenter)
        disconnect(m_presenter, nullptr, this, nullptr);
    m_presenter = presenter;
    if (m_presenter) {
        connect(m_presenter, &MenuCardPresenter::presentingChanged, this, &MenuCardHostScope::syncMonitors);
        connect(m_presenter, &MenuCardPresenter::layerBelowChanged, this, &MenuCardHostScope::syncMonitors);
    }
    // The new presenter may already show something, so monitoring cannot wait for its next signal.
    syncMonitors();
    Q_EMIT presenterChanged();
}

// The attached object is a child of the object it is attached to and is deleted with it.
MenuCardHostAttached *MenuCardHostScope::qmlAttachedProperties(QObject *object)
{
    return new MenuCardHostAttached(object);
}

void MenuCardHostScope::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    if (!value.window)
        leaveWindow();
    // The activation connection belongs to the old window and installMonitors() keeps an existing
    // one, so it must go before m_window changes.
    removeMonitors();
    m_window = value.window;
    syncMonitors();
}

void MenuCardHostScope::leaveWindow()
{
    if (!m_presenter)
        return;
    m_presenter->dismissMenuCard();
    m_presenter->cancelDialog();
}

bool MenuCardHostScope::takesKeys() const
{
    // The guarded pointer turns null when the presenter is destroyed, which makes this false and
    // leaves a still installed filter without effect.
    return m_presenter && (m_presenter->isMenuCardPresenting() || m_presenter->isLayerBelowOpen());
}

void MenuCardHostScope::syncMonitors()
{
    if (takesKeys() && m_window)
        installMonitors();
    else
        removeMonitors();
}

void MenuCardHostScope::installMonitors()
{
    // Both guards make repeated calls harmless, since every presenter signal may lead here while
    // monitoring already runs.
    if (!m_monitoring) {
        QCoreApplication::instance()->installEventFilter(this);
        m_monitoring = true;
    }
    if (!m_activeConnection && m_window) {
        // Losing activation closes only the menu; an open dialog stays.
        m_activeConnection = connect(m_window, &QWindow::activeChanged, this, [this] {
            if (m_window && !m_window->isActive() && m_presenter)
                m_presenter->dismissMenuCard();
        });
    }
}

void MenuCardHostScope::removeMonitors()
{
    if (m_monitoring) {
        // The host may be destroyed after the application object, when there is no filter left to
        // remove.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
        m_monitoring = false;
    }
    if (m_activeConnection)
        disconnect(m_activeConnection);
    m_activeConnection = {};
}

// The filter sees events of the whole application, so other windows are sorted out here. Without
// the null check, an item in no window would match a host in no window.
bool MenuCardHostScope::belongsToWindow(QObject *receiver) const
{
    if (!m_window)
        return false;
    if (receiver == m_window)
        return true;
    if (auto *item = qobject_cast<QQuickItem *>(receiver))
        return item->window() == m_window;
    return false;
}

// The result is the filter's: true stops the event, false lets it go on.
bool MenuCardHostScope::handleKey(QKeyEvent *event, bool overrideOnly)
{
    const MenuKeyPress press = menuKeyPress(event->key(), event->modifiers());
    // decideMenuKey() has no side effects, so a consumed key changes nothing yet and acts once, on
    // its key press.
    if (overrideOnly) {
        const MenuKeyDecision decision = decideMenuKey(m_presenter->state(), press);
        if (decision.passes) {
            // A key that closes the menu and goes on may be a window
            // shortcut, which then takes it: close the menu now.
            if (decision.effect != MenuKeyEffect::None)
                m_presenter->handleMenuKey(press);
            return false;
        }
        // No shortcut may take a key the presenter consumes: claimed and
        // kept from the focus item (which would ignore it again), so it
        // arrives as a plain key press.
        event->accept();
        return true;
    }
    // handleMenuKey() returns true for a key that passes, the reverse of the filter's meaning.
    return !m_presenter->handleMenuKey(press);
}

bool MenuCardHostScope::eventFilter(QObject *watched, QEvent *event)
{
    // Also guards the uses of m_presenter below, which do not check for null.
    if (!takesKeys())
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (belongsToWindow(watched))
            return handleKey(static_cast<QKeyEvent *>(event), true);
        return false;
    case QEvent::KeyPress:
        // The window sees each key first; its items see it after.
        if (watched == m_window)
            return handleKey(static_cast<QKeyEvent *>(event), false);
        return false;
    case QEvent::Wheel: {
        if (watched != m_window)
            return false;
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Touchpads also send wheel events without movement, as when a scroll begins or ends;
        // these must not close anything.
        if (wheel->angleDelta().isNull() && wheel->pixelDelta().isNull())
            return false;
        break;
    }
    case QEvent::NativeGesture: {
        if (watched != m_window)
            return false;
        if (static_cast<QNativeGestureEvent *>(event)->gestureType() != Qt::SwipeNativeGesture)
            return false;
        break;
    }
    default:
        return false;
    }
    // The filter also runs for a sheet alone, and then a scroll has nothing to close.
    if (!m_presenter->isMenuCardPresenting())
        return false;
    // A scroll or swipe closes the menu and an anchored dialog, and still
    // reaches the view under the pointer. A centred dialog stays.
    const bool anchoredDialog = m_presenter->dialogAnchored();
    m_presenter->dismissMenuCard();
    if (anchoredDialog)
        m_presenter->cancelDialog();
    return false;
}

MenuCardHostAttached::MenuCardHostAttached(QObject *attachee)
    : QObject(attachee)
    , m_attachee(attachee)
{
}

// The search starts at the item itself, so a host finds itself, and with nested hosts the
// innermost wins. An attachee that is no item, or is already gone, gives null.
MenuCardHostScope *MenuCardHostAttached::scope() const
{
    auto *item = qobject_cast<QQuickItem *>(m_attachee.data());
    for (QQuickItem *up = item; up; up = up->parentItem()) {
        if (auto *scope = qobject_cast<MenuCardHostScope *>(up))
            return scope;
    }
    return nullptr;
}

MenuCardPresenter *MenuCardHostAttached::presenter() const
{
    MenuCardHostScope *host = scope();
    return host ? host->presenter() : nullptr;
}

// Empty when the attachee is no item or has no host around it.
QRectF MenuCardHostAttached::frameInHost() const
{
    auto *item = qobject_cast<QQuickItem *>(m_attachee.data());
    MenuCardHostScope *host = scope();
    if (!item || !host)
        return {};
    return item->mapRectToItem(host, QRectF(0, 0, item->width(), item->height()));
}

QPointF MenuCardHostAttached::pointInHost(QPointF local) const
{
    auto *item = qobject_cast<QQuickItem *>(m_attachee.data());
    MenuCardHostScope *host = scope();
    // Without a host the point comes back unchanged, in the item's own coordinates.
    if (!item || !host)
        return local;
    return item->mapToItem(host, local);
}

} // namespace Qivo::DesignSystem

#include "moc_MenuCardHost.cpp"
