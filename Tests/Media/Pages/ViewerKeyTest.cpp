// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/ViewerKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qivo;

// The rules are called directly with the parts of a key event, so no window or monitor is needed.
// Key code and text are both passed because neither is enough alone: f and Caps Lock F share
// Qt::Key_F and differ in text, while the text of Ctrl+W is a control character.
TEST(ViewerKeys, RulesWithQtsKeyEvents)
{
    using A = ViewerKeyAction;
    const auto none = Qt::NoModifier;
    struct Case
    {
        const char *name;
        int key;
        // Qt marks keypad keys with KeypadModifier, so comparing with NoModifier would miss them.
        // Keypad Left still steps back, but keypad Right with Shift as well gives None.
        Qt::KeyboardModifiers modifiers;
        QString text;
        // Changes what Escape means: the same key and text give Close when false and
        // LeaveFullScreen when true.
        bool fullScreen;
        A expected;
    };
    const Case cases[] = {
        // Ctrl+W's text is the control character 0x17, not "w".
        { "Ctrl+W closes", Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"), false, A::Close },
        { "Ctrl+Alt+W closes", Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("\x17"), false,
            A::Close },
        { "Ctrl+Shift+W is another command", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x17"),
            false, A::None },
        { "Ctrl with another key passes", Qt::Key_F, Qt::ControlModifier, QStringLiteral("\x06"), false, A::None },
        { "Ctrl+Left passes", Qt::Key_Left, Qt::ControlModifier, {}, false, A::None },
        { "Alt+= passes", Qt::Key_Equal, Qt::AltModifier, QStringLiteral("="), false, A::None },
        { "plain w does nothing", Qt::Key_W, none, QStringLiteral("w"), false, A::None },
        { "Space closes", Qt::Key_Space, none, QStringLiteral(" "), false, A::Close },
        { "Shift+Space closes", Qt::Key_Space, Qt::ShiftModifier, QStringLiteral(" "), false, A::Close },
        { "Escape closes", Qt::Key_Escape, none, QStringLiteral("\x1b"), false, A::Close },
        { "Escape leaves full screen", Qt::Key_Escape, none, QStringLiteral("\x1b"), true, A::LeaveFullScreen },
        { "Left steps back", Qt::Key_Left, none, {}, false, A::StepBack },
        { "Right steps on", Qt::Key_Right, none, {}, false, A::StepForward },
        { "Left on the keypad steps back", Qt::Key_Left, Qt::KeypadModifier, {}, false, A::StepBack },
        // Shift with a cursor key passes, on whichever keyboard.
        { "Shift+Right passes", Qt::Key_Right, Qt::ShiftModifier, {}, false, A::None },
        { "Shift+keypad Right passes", Qt::Key_Right, Qt::ShiftModifier | Qt::KeypadModifier, {}, false, A::None },
        { "= zooms in", Qt::Key_Equal, none, QStringLiteral("="), false, A::ZoomIn },
        { "Shift+= gives + and zooms in", Qt::Key_Plus, Qt::ShiftModifier, QStringLiteral("+"), false, A::ZoomIn },
        { "keypad + zooms in", Qt::Key_Plus, Qt::KeypadModifier, QStringLiteral("+"), false, A::ZoomIn },
        { "Shift+keypad + passes", Qt::Key_Plus, Qt::KeypadModifier | Qt::ShiftModifier, QStringLiteral("+"), false,
            A::None },
        { "- zooms out", Qt::Key_Minus, none, QStringLiteral("-"), false, A::ZoomOut },
        { "0 fits", Qt::Key_0, none, QStringLiteral("0"), false, A::ZoomReset },
        { "keypad 0 fits", Qt::Key_0, Qt::KeypadModifier, QStringLiteral("0"), false, A::ZoomReset },
        { "f goes full screen", Qt::Key_F, none, QStringLiteral("f"), false, A::ToggleFullScreen },
        // With Shift, or with Caps Lock (which Qt does not report), F is "F".
        { "F does not", Qt::Key_F, Qt::ShiftModifier, QStringLiteral("F"), false, A::None },
        { "Caps Lock f does not", Qt::Key_F, none, QStringLiteral("F"), false, A::None },
        { "Meta+f passes", Qt::Key_F, Qt::MetaModifier, QStringLiteral("f"), false, A::None },
        { "F5 does nothing", Qt::Key_F5, none, {}, false, A::None },
    };
    for (const Case &c : cases) {
        // Adds the case's name to a failure message, which would otherwise show just the two
        // differing actions.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewerKeyAction(c.key, c.modifiers, c.text, c.fullScreen), c.expected);
    }
}

// The monitor is not given the window, yet it has to pick up key events sent to it. The test takes
// it through inactive, active and inactive again, and counts signals to see which presses had an
// effect.
TEST(ViewerKeys, MonitorTakesTheViewersKeysOnlyWhileActive)
{
    QWindow window;
    ViewerKeyMonitor monitor;
    // The spies are attached before the first press, so a signal sent while the monitor is still
    // inactive would be counted too.
    QSignalSpy closes(&monitor, &ViewerKeyMonitor::closeRequested);
    QSignalSpy steps(&monitor, &ViewerKeyMonitor::stepRequested);
    QSignalSpy zooms(&monitor, &ViewerKeyMonitor::zoomRequested);

    // sendEvent delivers the event before it returns, so the event can live on the stack and the
    // counts can be read straight after a press without running an event loop.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString &text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        event.setAccepted(false);
        QCoreApplication::sendEvent(&window, &event);
    };
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(closes.count(), 0); // not active yet

    monitor.setActive(true);
    // Right, minus and Ctrl+W should each raise a different signal, and the plain a none, so a
    // count of one per spy also shows that no key set off a second action.
    press(Qt::Key_Right, Qt::NoModifier, {});
    press(Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
    press(Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"));
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // Stops the test here if there was no signal, since the next line reads the first one's
    // argument.
    ASSERT_EQ(steps.count(), 1);
    // The argument is the direction of the step: 1 for forward.
    EXPECT_EQ(steps[0][0].toInt(), 1);
    ASSERT_EQ(zooms.count(), 1);
    // False stands for zooming out, as the minus key asks.
    EXPECT_FALSE(zooms[0][0].toBool());
    EXPECT_EQ(closes.count(), 1);

    // A handled key's shortcut check is accepted, so no window shortcut takes it.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier, QStringLiteral("\x17"));
    // A QKeyEvent starts out accepted, so without this line the check for acceptance below would
    // pass even if the monitor ignored the event.
    override.setAccepted(false);
    QCoreApplication::sendEvent(&window, &override);
    EXPECT_TRUE(override.isAccepted());
    EXPECT_EQ(closes.count(), 1); // only the press acts
    // Ctrl+S is not one of the viewer's keys. Its check must stay unaccepted, so that a shortcut
    // of the window can still have it.
    QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"));
    other.setAccepted(false);
    QCoreApplication::sendEvent(&window, &other);
    EXPECT_FALSE(other.isAccepted());

    monitor.setActive(false);
    // Space closes while the monitor is active, so a count that stays at 1 shows that switching it
    // off took effect.
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(closes.count(), 1);

    // The window buttons belong to the window manager: the value is kept.
    monitor.setChromeVisible(false);
    EXPECT_FALSE(monitor.chromeVisible());
    monitor.toggleFullScreen(); // no window: nothing
    EXPECT_FALSE(monitor.isFullScreen());
}
