#include "AppFixtures.h"

#include "App/SupportReport.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Text/Localized.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Qivo;

TEST(SupportReport, TheTextHasFiveLinesAndNoFinalLineFeed)
{
    SupportReport report;
    report.appVersion = QStringLiteral("2.3.1");
    report.build = QStringLiteral("231");
    report.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm), Linux 6.1.0");
    report.language = QStringLiteral("zh-Hans");
    report.connected = true;
    EXPECT_EQ(report.text(), QStringLiteral("Qivo 2.3.1 (231)\n"
                                            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0\n"
                                            "Language: zh-Hans\n"
                                            "iPhone connected: true\n"
                                            "Operation running: false"));

    // Missing versions give empty texts, never a failure.
    EXPECT_TRUE(SupportReport{}.text().startsWith(QStringLiteral("Qivo  ()\n")));
}

TEST(SupportReport, OnlyAReadablePhoneCountsAsConnectedAndAnyBusyStateAsRunning)
{
    struct Case
    {
        const char *name;
        DeviceState state;
        bool connected;
    };
    ConnectedDevice wireless;
    wireless.isWireless = true;
    const QList<Case> cases{
        {"nothing", DeviceStates::Disconnected{}, false},
        {"waiting for unlock", DeviceStates::Pairing{PairingStep::Unlock}, false},
        {"waiting for trust", DeviceStates::Pairing{PairingStep::Trust}, false},
        {"trust refused", DeviceStates::Pairing{PairingStep::Denied}, false},
        {"on the cable", DeviceStates::Connected{ConnectedDevice{}}, true},
        {"over the network", DeviceStates::Connected{wireless}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [coordinator, state] = QivoTest::makeState();
        coordinator->deviceState = c.state;
        EXPECT_EQ(SupportReport::current(*state).connected, c.connected);
        EXPECT_FALSE(SupportReport::current(*state).operationRunning);
        state->media()->setActiveWriteCount(1);
        EXPECT_TRUE(SupportReport::current(*state).operationRunning);
    }
}

TEST(SupportReport, TheDialogShowsTheTextAsItWasAndCopiesItAlone)
{
    auto [coordinator, state] = QivoTest::makeState();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    showSupportReport(*state);
    const auto *dialog = state->menuCardPresenter()->dialog();
    ASSERT_NE(dialog, nullptr);
    const QString shown = dialog->message;
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 4);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Operation running: false")));
    EXPECT_EQ(dialog->title, localized(u"support.report"));
    EXPECT_EQ(dialog->primaryTitle, std::optional<QString>(localized(u"support.copy")));
    EXPECT_EQ(dialog->secondaryTitle, localized(u"common.cancel"));
    EXPECT_FALSE(state->menuCardPresenter()->dialogAnchored());

    // Cancelling leaves the clipboard alone.
    dialog->onCancel();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    // Later changes do not reach the text that is copied.
    state->media()->setActiveWriteCount(1);
    dialog->onConfirm();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
}

TEST(SupportReport, TheSystemLineNamesTheKernel)
{
    EXPECT_TRUE(systemDescription().contains(QStringLiteral(", Linux ")));
}
