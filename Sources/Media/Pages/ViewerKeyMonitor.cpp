// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/ViewerKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>

namespace Qivo {

namespace {

// Turns key events seen by an application-wide event filter into viewer commands while the monitor
// is active. The filter takes only key presses and shortcut overrides addressed to a window, and a
// pure function maps key, modifiers, text and full-screen state to one action. An override with an
// action is accepted and stopped; the press that follows performs the action, mostly by emitting a
// signal. Keys without an action travel on untouched. The window that was set decides whether
// Escape leaves full screen or closes.
bool isCursorOrFunctionKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Help:
        return true;
    default:
        // Relies on Qt numbering F1 to F35 consecutively.
        return key >= Qt::Key_F1 && key <= Qt::Key_F35;
    }
}

} // namespace

// The order matters: Ctrl+W is matched before the next test rejects every other key held with
// Ctrl, Alt or Meta.
ViewerKeyAction viewerKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool fullScreen)
{
    // With Ctrl held the text is a control character ("\x17" for W), so the
    // key code decides; Shift+Ctrl+W is a different command.
    if (modifiers.testFlag(Qt::ControlModifier) && key == Qt::Key_W && !modifiers.testFlag(Qt::ShiftModifier))
        return ViewerKeyAction::Close;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return ViewerKeyAction::None;
    // Shift+Left or a shifted keypad key does nothing, while Shift with a main-row key goes on,
    // since many layouts need Shift to type "+".
    const bool padOrFunction = modifiers.testFlag(Qt::KeypadModifier) || isCursorOrFunctionKey(key);
    if (modifiers.testFlag(Qt::ShiftModifier) && padOrFunction)
        return ViewerKeyAction::None;

    switch (key) {
    case Qt::Key_Space:
        return ViewerKeyAction::Close;
    case Qt::Key_Escape:
        return fullScreen ? ViewerKeyAction::LeaveFullScreen : ViewerKeyAction::Close;
    case Qt::Key_Left:
        return ViewerKeyAction::StepBack;
    case Qt::Key_Right:
        return ViewerKeyAction::StepForward;
    default:
        break;
    }
    // Matched by the typed text, not the key code, so the keyboard layout decides which key zooms.
    // "=" counts too, as it shares a key with "+" on US layouts.
    if (text == u"+" || text == u"=")
        return ViewerKeyAction::ZoomIn;
    if (text == u"-")
        return ViewerKeyAction::ZoomOut;
    if (text == u"0")
        return ViewerKeyAction::ZoomReset;
    // Lower case only: "F" from Shift or Caps Lock does not match.
    if (text == u"f")
        return ViewerKeyAction::ToggleFullScreen;
    return ViewerKeyAction::None;
}

ViewerKeyMonitor::ViewerKeyMonitor(QObject *parent)
    : QObject(parent)
{
}

ViewerKeyMonitor::~ViewerKeyMonitor()
{
    setActive(false);
}

void ViewerKeyMonitor::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // m_installed records whether the filter is really on the application, apart from m_active, so
    // only an installed filter is removed.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (active && !m_installed)
            app->installEventFilter(this);
        else if (!active && m_installed)
            app->removeEventFilter(this);
        m_installed = active;
    }
    Q_EMIT activeChanged();
}

void ViewerKeyMonitor::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    m_window = window;
    Q_EMIT windowChanged();
}

void ViewerKeyMonitor::setChromeVisible(bool visible)
{
    if (visible == m_chromeVisible)
        return;
    m_chromeVisible = visible;
    Q_EMIT chromeVisibleChanged();
}

bool ViewerKeyMonitor::isFullScreen() const
{
    // Without a window this is false, so Escape then means Close.
    return m_window && m_window->visibility() == QWindow::FullScreen;
}

void ViewerKeyMonitor::toggleFullScreen()
{
    if (!m_window)
        return;
    if (isFullScreen())
        m_window->showNormal();
    else
        m_window->showFullScreen();
}

bool ViewerKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Both types arrive as a QKeyEvent, which the static cast below depends on.
    if (!m_active || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    // A key reaches the filter once per object on its way (window, item);
    // only the window's copy counts, so a key acts once.
    if (!qobject_cast<QWindow *>(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const ViewerKeyAction action = viewerKeyAction(key->key(), key->modifiers(), key->text(), isFullScreen());
    // False lets the event go on to its receiver, so typing and other shortcuts keep working.
    if (action == ViewerKeyAction::None)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepted, so no shortcut of the window takes the key; the press follows.
        event->accept();
        return true;
    }
    // Auto-repeated presses are not filtered out, so holding an arrow key keeps stepping.
    perform(action);
    return true;
}

void ViewerKeyMonitor::perform(ViewerKeyAction action)
{
    switch (action) {
    case ViewerKeyAction::None:
        return;
    case ViewerKeyAction::Close:
        Q_EMIT closeRequested();
        return;
    case ViewerKeyAction::LeaveFullScreen:
        // This action is chosen only while the window is full screen, so the toggle can only leave
        // it here.
        toggleFullScreen();
        return;
    case ViewerKeyAction::StepBack:
        Q_EMIT stepRequested(-1);
        return;
    case ViewerKeyAction::StepForward:
        Q_EMIT stepRequested(1);
        return;
    case ViewerKeyAction::ZoomIn:
        Q_EMIT zoomRequested(true);
        return;
    case ViewerKeyAction::ZoomOut:
        Q_EMIT zoomRequested(false);
        return;
    case ViewerKeyAction::ZoomReset:
        Q_EMIT zoomResetRequested();
        return;
    case ViewerKeyAction::ToggleFullScreen:
        // Unlike leaving with Escape, this is only a request: whoever handles the signal changes
        // the window.
        Q_EMIT fullScreenRequested();
        return;
    }
}

} // namespace Qivo

#include "moc_ViewerKeyMonitor.cpp"
