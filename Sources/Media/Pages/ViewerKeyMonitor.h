// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// What a key does in the photo viewer.
enum class ViewerKeyAction {
    None,
    Close,
    LeaveFullScreen,
    StepBack,
    StepForward,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    ToggleFullScreen
};

// The viewer's key rules over a Qt key event (Command is Ctrl here):
// Ctrl+W closes (its text is a control character, so the key decides);
// otherwise any key with Ctrl, Alt or Meta passes on, and so does Shift with
// a key of the keypad or a cursor or function key; Space closes, Escape
// leaves full screen or closes, Left and Right step; then the text alone:
// "+" or "=" zoom in, "-" out, "0" back to fit, "f" full screen ("F", with
// Shift or Caps Lock, does not). Qt reports no Caps Lock state, so a Caps
// Lock that blocks the other keys has no rule here.
ViewerKeyAction viewerKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool fullScreen);

// While active, sees every key press of the application before any window
// or shortcut does (an application event filter) and turns the viewer's keys
// into its signals; those keys go no further, the others pass unchanged.
// The window's own buttons belong to the window manager here, so nothing
// follows the chrome's visibility.
class ViewerKeyMonitor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool chromeVisible READ chromeVisible WRITE setChromeVisible NOTIFY chromeVisibleChanged)

public:
    explicit ViewerKeyMonitor(QObject *parent = nullptr);
    ~ViewerKeyMonitor() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);
    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool chromeVisible() const { return m_chromeVisible; }
    // The window buttons cannot be hidden under the window manager's
    // decorations: the value is kept, nothing else happens.
    void setChromeVisible(bool visible);

    // Full screen on or off for the window; nothing without a window.
    Q_INVOKABLE void toggleFullScreen();
    bool isFullScreen() const;

Q_SIGNALS:
    void activeChanged();
    void windowChanged();
    void chromeVisibleChanged();
    void closeRequested();
    void stepRequested(int offset);
    void zoomRequested(bool zoomIn);
    void zoomResetRequested();
    void fullScreenRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void perform(ViewerKeyAction action);

    bool m_active = false;
    bool m_chromeVisible = true;
    bool m_installed = false;
    QPointer<QQuickWindow> m_window;
};

} // namespace Qivo
