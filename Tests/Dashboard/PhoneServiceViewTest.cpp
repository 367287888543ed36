// SPDX-License-Identifier: GPL-3.0-or-later
// The no-phone view over the real device coordinator while the phone service
// (usbmuxd) is away: no socket, a socket that refuses, and the virtual daemon
// coming up on that socket while the page shows.
#include "Dashboard/DashboardFeed.h"
#include "Dashboard/DashboardModel.h"
#include "Device/DeviceCoordinator.h"
#include "Platform/Text/Localized.h"

#include "DeadSocket.h"
#include "MessageCatcher.h"
#include "SteppedCoordinator.h"
#include "ViewHarness.h"
#include "ViewItems.h"
#include "VirtualPhone/Daemon.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::MessageCatcher;
using QivoTest::ViewHarness;

namespace {

// Runs the real coordinator, model and dashboard page against a socket path inside a temporary
// folder. The fixture points the usbmuxd address there, builds the coordinator on a clock the test
// steps, and lets the model follow it. A test then alternates polling rounds with a look at the
// page's texts, and at some point starts the virtual daemon on that same path. What the page says,
// what was logged and what state the coordinator holds are checked together, so a change in one
// that the others miss shows up.
class PhoneServiceViewTest : public ::testing::Test
{
public:
    PhoneServiceViewTest()
    {
        // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
        // this flag is what tells the two apart on restoring.
        m_hadAddress = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
        m_previousAddress = qgetenv("USBMUXD_SOCKET_ADDRESS");
        // The address is replaced before the coordinator exists, so that it cannot pick up the
        // machine's own phone service.
        qputenv("USBMUXD_SOCKET_ADDRESS", QByteArrayLiteral("UNIX:") + QFile::encodeName(socketPath()));
        // The lambda reads the clock member at each call, so adding seconds to it in a test moves
        // the coordinator's time as well.
        coordinator = std::make_unique<DeviceCoordinator>(
            QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        followCoordinator(model, *coordinator);
    }
    // Takes things down from the user to the used: workers settle first, then the coordinator
    // goes, then the daemon it may be talking to, and the environment comes back last.
    ~PhoneServiceViewTest() override
    {
        QivoTest::settleWorkers();
        coordinator.reset();
        // Null when a test ends on a failed ASSERT before it gets to startDaemon.
        if (daemon)
            daemon->stop();
        if (m_hadAddress)
            qputenv("USBMUXD_SOCKET_ADDRESS", m_previousAddress);
        else
            qunsetenv("USBMUXD_SOCKET_ADDRESS");
    }
    // The page is made here and not in the constructor because ASSERT macros return from the
    // function, which a constructor does not allow.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        view = harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DashboardView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) } });
        ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }

    // The one source of the path: the environment variable, the daemon, the dead socket and the
    // expected log lines all take it from here, so they cannot drift apart.
    QString socketPath() const { return folder.filePath(QStringLiteral("usbmuxd.sock")); }

    // One polling round, then the page as drawn: the texts it shows.
    QStringList pollAndLook(const QString &picture)
    {
        QivoTest::pollToEnd(*coordinator);
        QivoTest::keepPicture(harness.render(view, QSize(1280, 760)), picture);
        return QivoTest::shownTexts(qobject_cast<QQuickItem *>(view));
    }

    // The daemon comes up on the same socket; with a phone that trusts us.
    void startDaemon(bool withPhone)
    {
        // A failed ASSERT in this helper ends the helper only; the test body carries on to its own
        // expectations.
        daemon = std::make_unique<VirtualPhone::Daemon>(socketPath());
        QString error;
        ASSERT_TRUE(daemon->start(&error)) << error.toStdString();
        if (!withPhone)
            return;
        VirtualPhone::Phone &phone = daemon->addPhone(VirtualPhone::defaultProfile());
        // The same id goes into the pair record and into the phone's trust, since the two sides
        // have to name the same host. Both are in place before attach, so the phone is already
        // paired when it first appears.
        const QString hostId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        daemon->setPairRecord(phone.udid(), daemon->makePairRecord(hostId));
        phone.trustHost(hostId);
        ASSERT_TRUE(phone.attach());
    }

    QTemporaryDir folder;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    // Declared before the harness, and so destroyed after it: the view made by the harness holds a
    // pointer to this model.
    DashboardModel model;
    std::unique_ptr<DeviceCoordinator> coordinator;
    std::unique_ptr<VirtualPhone::Daemon> daemon;
    ViewHarness harness;
    QObject *view = nullptr;

private:
    bool m_hadAddress = false;
    QByteArray m_previousAddress;
};

} // namespace

TEST_F(PhoneServiceViewTest, NoSocketSaysTheServiceIsNotRunningUntilTheDaemonComesUpWithAPhone)
{
    const QString title = localized(u"offline.service.title");
    const QString detail = localized(u"offline.service.detail");
    MessageCatcher messages;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QStringList shown = pollAndLook(QStringLiteral("phone-service-missing.png"));
        EXPECT_TRUE(shown.contains(title)) << shown.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shown.contains(detail));
        EXPECT_FALSE(shown.contains(localized(u"offline.connect")));
        // Rounds run at 0, 2 and 4 seconds from the start, and the round after the loop, with the
        // daemon up, at 6.
        clock = clock.addSecs(2);
    }
    const QStringList warnings = messages.warningsIn("qivo.device");
    // ASSERT and not EXPECT, because first() on an empty list would be invalid.
    ASSERT_EQ(warnings.size(), 1) << "one line for the change, none for the rounds after it";
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("no socket at ") + socketPath()))
        << warnings.first().toStdString();

    // The page leaves that state by itself: the next round sees the phone.
    startDaemon(true);
    const QStringList shown = pollAndLook(QStringLiteral("phone-service-up.png"));
    EXPECT_TRUE(model.isConnected());
    EXPECT_FALSE(shown.contains(title));
    EXPECT_FALSE(shown.contains(detail));
    // findChild gives null when nothing in the view carries that object name, so the whole offline
    // page has to be gone, not just its text changed.
    EXPECT_EQ(view->findChild<QQuickItem *>(QStringLiteral("offlineTitle")), nullptr) << "the phone's page shows";
    EXPECT_EQ(messages.warningsIn("qivo.device").size(), 1) << "the service answering again is no warning";
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(PhoneServiceViewTest, ASocketThatRefusesSaysTheSameUntilTheDaemonAnswers)
{
    // Here something lies at the path but does not accept connections. The page shows the same two
    // texts as with no socket; only the log line tells the cases apart.
    QivoTest::leaveDeadSocket(socketPath());
    MessageCatcher messages;
    QStringList shown = pollAndLook(QStringLiteral("phone-service-refusing.png"));
    EXPECT_TRUE(shown.contains(localized(u"offline.service.title"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.contains(localized(u"offline.service.detail")));
    const QStringList warnings = messages.warningsIn("qivo.device");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(socketPath() + QStringLiteral(" refuses connections")))
        << warnings.first().toStdString();

    // The daemon answers with no phone attached: plain "no phone" again.
    startDaemon(false);
    shown = pollAndLook(QStringLiteral("phone-service-no-phone.png"));
    EXPECT_TRUE(shown.contains(localized(u"offline.connect"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(shown.contains(localized(u"offline.service.title")));
    EXPECT_FALSE(shown.contains(localized(u"offline.service.detail")));
    // Service and phone are separate facts: the service counts as answering although no phone is
    // attached.
    EXPECT_EQ(coordinator->phoneService(), DeviceCoordinator::PhoneService::Answering);
    EXPECT_EQ(messages.warningsIn("qivo.device").size(), 1);
}
