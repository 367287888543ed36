// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "MessageCatcher.h"
#include "ViewHarness.h"

#include <QQuickItem>

#include <gtest/gtest.h>

using namespace Qivo;

// Creates TabStatusView once per row from a set of properties, renders it and reads whether its
// detail and retry items are visible. In the table the detail shows when its text is non-empty,
// while the retry needs both a title and offersRetry. The shared AppState is set before the first
// view and cleared once the last harness is gone.
TEST(TabStatusView, ShowsTheTextsItIsGivenAndARetryOnlyWhenAskedFor)
{
    struct Case
    {
        const char *name;
        QString detail;
        QString retryTitle;
        bool offersRetry;
        bool detailShown;
        bool retryShown;
    };
    // The third and fourth rows each give half of what the retry needs, "Try Again" without
    // offersRetry and then the reverse, and both must keep it hidden.
    const QList<Case> cases {
        { "title only", {}, {}, false, false, false },
        { "with detail", QStringLiteral("The phone is locked."), {}, false, true, false },
        { "retry title without action", {}, QStringLiteral("Try Again"), false, false, false },
        { "action without title", {}, {}, true, false, false },
        { "retry", QStringLiteral("Failed."), QStringLiteral("Try Again"), true, true, true },
    };
    auto [coordinator, state] = QivoTest::makeState();
    AppState::setSharedInstance(state.get());
    QivoTest::MessageCatcher messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::ViewHarness harness;
        QObject *view = harness.create(QStringLiteral("Qivo.App"), QStringLiteral("TabStatusView"),
            { { QStringLiteral("title"), QStringLiteral("Loading apps…") }, { QStringLiteral("detail"), c.detail },
                { QStringLiteral("retryTitle"), c.retryTitle }, { QStringLiteral("offersRetry"), c.offersRetry },
                { QStringLiteral("showsSpinner"), true } });
        ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        // Comes before the visibility checks because isVisible() gives the effective state, which
        // is false under a hidden parent whatever the item's own setting.
        harness.render(view, QSize(600, 400));
        const auto *detail = view->findChild<QQuickItem *>(QStringLiteral("statusDetail"));
        const auto *retry = view->findChild<QQuickItem *>(QStringLiteral("statusRetry"));
        ASSERT_NE(detail, nullptr);
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(detail->isVisible(), c.detailShown);
        EXPECT_EQ(retry->isVisible(), c.retryShown);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
    AppState::setSharedInstance(nullptr);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}
