// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/RootWindow.h"
#include "AppFixtures.h"
#include "MessageCatcher.h"
#include "ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using QivoTest::MessageCatcher;
using QivoTest::ViewHarness;

TEST(MainWindow, LoadsWithoutWarningsAndHostsTheRootView)
{
    auto [coordinator, state] = QivoTest::makeState();
    // Set before the window is created, since the root view reads the shared state as it loads.
    Qivo::AppState::setSharedInstance(state.get());
    MessageCatcher messages;
    ViewHarness harness;
    QObject *object = harness.create(Qivo::rootWindowUrl());
    ASSERT_NE(object, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    auto *window = qobject_cast<QQuickWindow *>(object);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Qivo"));
    EXPECT_EQ(window->color(), QColor(15, 19, 23));
    EXPECT_EQ(window->minimumSize(), QSize(1080, 720));
    EXPECT_NE(window->findChild<QQuickItem *>(QStringLiteral("contentView")), nullptr);

    const QImage frame = harness.render(window, QSize(1280, 820));
    ASSERT_FALSE(frame.isNull());
    // The image is in device pixels: at a ratio of 2 the frame is 2560 by 1640.
    EXPECT_EQ(frame.size(), QSize(1280, 820) * window->devicePixelRatio());
    // The lower edge lies in the dark canvas, not in an unpainted frame.
    EXPECT_LT(qGray(frame.pixel(4, frame.height() - 4)), 40);

    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    // Two sources are checked: the warnings the harness gathered and the messages the catcher saw.
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
    // `state` is destroyed at the end of this test, so the shared pointer is cleared first and
    // later tests do not find a dead object.
    Qivo::AppState::setSharedInstance(nullptr);
}
