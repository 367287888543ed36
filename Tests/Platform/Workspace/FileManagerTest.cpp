// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workspace/FileManager.h"

#include "MessageCatcher.h"
#include "Slowness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

struct Recorded
{
    QList<QDBusMessage> calls;
    QList<QUrl> opened;
    QStringList told;
};

// `opens`: whether the desktop has a handler that opens a folder.
FileManager::Effects answering(
    Recorded &recorded, std::function<QDBusPendingCall(const QDBusMessage &)> answer, bool opens = true)
{
    FileManager::Effects effects;
    effects.send = [&recorded, answer](const QDBusMessage &call) {
        recorded.calls << call;
        return answer(call);
    };
    effects.openFolder = [&recorded, opens](const QUrl &folder, const DesktopOpener::Done &done) {
        recorded.opened << folder;
        done(opens);
    };
    effects.unopened = [&recorded](const QString &folder) { recorded.told << folder; };
    return effects;
}

} // namespace

TEST(FileManager, AsksTheFileManagerAndOpensTheFolderOnlyWhenTheCallFails)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString file = root.filePath(QStringLiteral("Backup 1.plist"));
    struct Case
    {
        const char *name;
        QString path;
        std::function<QDBusPendingCall(const QDBusMessage &)> answer;
        QList<QUrl> opened;
        bool warns;
        // Nothing on the desktop opens a folder: the user is told which.
        bool opens = true;
    };
    const auto fails = [](const QDBusMessage &) {
        return QDBusPendingCall::fromError(
            QDBusError(QDBusError::ServiceUnknown, QStringLiteral("org.freedesktop.FileManager1 not owned")));
    };
    const auto answers
        = [](const QDBusMessage &call) { return QDBusPendingCall::fromCompletedCall(call.createReply()); };
    const QList<Case> cases {
        { "shown", root.path(), answers, {}, false },
        { "no file manager: the folder opens", root.path(), fails, { QUrl::fromLocalFile(root.path()) }, true },
        { "a file: its folder opens", file, fails, { QUrl::fromLocalFile(root.path()) }, true },
        { "no session bus: the folder opens", root.path(),
            [](const QDBusMessage &call) { return QDBusConnection(QStringLiteral("qivo-no-bus")).asyncCall(call); },
            { QUrl::fromLocalFile(root.path()) }, true },
        { "no file manager, nothing opens the folder: told", file, fails, { QUrl::fromLocalFile(root.path()) }, true,
            false },
        { "no session bus, nothing opens the folder: told", root.path(),
            [](const QDBusMessage &call) { return QDBusConnection(QStringLiteral("qivo-no-bus")).asyncCall(call); },
            { QUrl::fromLocalFile(root.path()) }, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        QivoTest::MessageCatcher messages;
        FileManager::reveal(c.path, answering(recorded, c.answer, c.opens));
        ASSERT_EQ(recorded.calls.size(), 1);
        const QDBusMessage &call = recorded.calls.first();
        EXPECT_EQ(call.service(), QStringLiteral("org.freedesktop.FileManager1"));
        EXPECT_EQ(call.path(), QStringLiteral("/org/freedesktop/FileManager1"));
        EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.FileManager1"));
        EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
        ASSERT_EQ(call.arguments().size(), 2);
        EXPECT_EQ(call.arguments().at(0).toStringList(), QStringList { QUrl::fromLocalFile(c.path).toString() });
        EXPECT_EQ(call.arguments().at(1).toString(), QString());
        EXPECT_TRUE(recorded.opened.isEmpty()) << "the answer is handled by the event loop, not awaited";

        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(recorded.opened, c.opened);
        EXPECT_EQ(recorded.told, c.opens ? QStringList() : QStringList { root.path() });
        EXPECT_EQ(messages.warnings().size(), c.warns ? 1 : 0) << messages.warnings().join(u'\n').toStdString();
        if (c.warns) {
            EXPECT_TRUE(messages.warnings().first().contains(QStringLiteral("org.freedesktop.DBus.Error")))
                << messages.warnings().first().toStdString();
        }
    }
}

// The standard effects tell through the reporter in place when the answer
// comes; without one nothing is told and nothing breaks.
TEST(FileManager, TheStandardEffectsTellThroughTheProcesssReporter)
{
    QStringList told;
    FileManager::Effects effects = FileManager::Effects::standard();
    ASSERT_TRUE(effects.unopened);
    effects.unopened(QStringLiteral("/nowhere"));
    FileManager::setUnopenedReporter([&told](const QString &folder) { told << folder; });
    effects.unopened(QStringLiteral("/home/someone/Pictures"));
    FileManager::setUnopenedReporter({});
    effects.unopened(QStringLiteral("/gone"));
    EXPECT_EQ(told, QStringList { QStringLiteral("/home/someone/Pictures") });
}

namespace {

// The desktop's file manager as the bus sees it: records what it is asked
// to show and answers.
class FakeFileManager : public QDBusVirtualObject
{
public:
    QStringList shown;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QStringLiteral("ShowItems"))
            return false;
        shown << message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
};

// Runs the event loop until `done` holds: it waits for events (the bus
// answering), not for a time; the bound only keeps a broken bus from
// hanging the test.
bool turnUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer bound(QivoTest::boundMs(10000));
    while (!done() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A private session bus for one test, started by dbus-daemon and stopped
// with it.
struct PrivateBus
{
    QProcess daemon;
    QString address;

    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        daemon.start(program,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address") });
        // The daemon prints its address once it listens.
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead())
            return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("qivo-test-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("qivo-test-filemanager"));
        daemon.kill();
        daemon.waitForFinished();
    }
};

} // namespace

TEST(FileManager, OverASessionBusTheCallReturnsBeforeTheFileManagerAnswers)
{
    PrivateBus bus;
    if (!bus.start())
        GTEST_SKIP() << "dbus-daemon could not be started here";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("qivo-test-client"));
    ASSERT_TRUE(client.isConnected()) << client.lastError().message().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    QList<QUrl> opened;
    FileManager::Effects effects;
    effects.send = [client](const QDBusMessage &call) { return client.asyncCall(call); };
    effects.openFolder = [&opened](const QUrl &url, const DesktopOpener::Done &done) {
        opened << url;
        done(true);
    };

    // Nobody owns the name yet: the bus answers with an error, the folder opens.
    QivoTest::MessageCatcher messages;
    FileManager::reveal(folder.path(), effects);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(turnUntil([&opened] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(folder.path()) });
    EXPECT_EQ(messages.warnings().size(), 1);

    // A file manager on the bus, served by this very thread: the call must
    // return before it can have been answered.
    FakeFileManager fileManager;
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("qivo-test-filemanager"));
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    opened.clear();
    FileManager::reveal(folder.path(), effects);
    EXPECT_TRUE(fileManager.shown.isEmpty());
    EXPECT_TRUE(turnUntil([&fileManager] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown, QStringList { QUrl::fromLocalFile(folder.path()).toString() });
    // A round trip after the answer: the answer has reached the client by
    // then, and is handled in the next turns.
    EXPECT_TRUE(client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value());
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(messages.warnings().size(), 1) << "no second warning";
}
