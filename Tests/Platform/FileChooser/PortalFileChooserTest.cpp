// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/PortalFileChooser.h"
#include "MessageCatcher.h"
#include "Platform/FileChooser/DesktopFileChooser.h"
#include "Slowness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Plays the desktop portal's FileChooser on a private bus: records each
// request and answers it on the request object the portal would make, with
// the code and URIs the test set.
class StandInPortal : public QDBusVirtualObject
{
public:
    // One request as it arrived over the bus, kept so that a test can compare it with what it
    // asked of the chooser.
    struct Call
    {
        QString member;
        QString parentWindow;
        QString title;
        QVariantMap options;
    };
    // Grows by one for each call on the FileChooser interface, in order of arrival. Tests wait on
    // its size to know that a request has reached the portal.
    QList<Call> calls;
    // The response code of the next answer: 0 sends the URIs along, and the tests use 1 for the
    // user's cancel and 2 for any other ending.
    uint code = 0;
    QStringList uris;
    // When false, a request is only recorded and given its handle, and the test calls answer()
    // itself when it wants one.
    bool answerAtOnce = true;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false tells Qt D-Bus that the message was not handled here.
        if (message.interface() != QStringLiteral("org.freedesktop.portal.FileChooser"))
            return false;
        const QList<QVariant> args = message.arguments();
        // value() gives an invalid QVariant for a missing argument, so a short request is recorded
        // with empty fields and fails the test's comparisons instead of crashing here.
        Call call { message.member(), args.value(0).toString(), args.value(1).toString(), {} };
        // The options arrive as a{sv}; filters stay marshalled, the rest are plain.
        call.options = qdbus_cast<QVariantMap>(args.value(2));
        calls.append(call);
        // The path follows from the caller's unique bus name and its handle_token, so the chooser
        // can work it out, and listen there, before the reply arrives.
        const QString handle = PortalFileChooser::requestPath(
            message.service(), call.options.value(QStringLiteral("handle_token")).toString());
        // The reply goes out before the Response signal, and messages from one connection arrive
        // in the order sent. With answerAtOnce the signal follows directly, so a chooser that
        // began to listen only after handling the reply could miss it.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (answerAtOnce)
            answer(connection, handle);
        return true;
    }
    // Emits the Response on the request's own path, not the portal's. It reads code and uris as
    // they stand now, so values set after the request was recorded still count.
    void answer(const QDBusConnection &connection, const QString &handle) const
    {
        QDBusMessage response = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        // Only success carries URIs; any other code sends an empty map, even if uris is still set.
        if (code == 0)
            results.insert(QStringLiteral("uris"), uris);
        response << code << results;
        connection.send(response);
    }
};

bool turnUntil(const std::function<bool()> &done)
{
    // WaitForMoreEvents sleeps until something happens. The 20 ms timer makes sure something does,
    // so done() and the deadline are looked at again even when the bus is silent.
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer bound(QivoTest::boundMs(10000));
    while (!done() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A private session bus, with our client and the stand-in portal on it. The
// process's DBUS_SESSION_BUS_ADDRESS points at it while the test runs, and
// is restored afterwards.
class PortalFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the first ASSERT, because TearDown() runs even when SetUp() stops at one,
        // and restores from these two. The flag tells an unset variable from an empty one, which
        // both read as an empty array.
        m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        m_savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ASSERT_FALSE(program.isEmpty()) << "dbus-daemon is missing: scripts/install-deps installs it";
        // Without forking, the daemon stays the process that m_daemon holds, so TearDown() can
        // kill it. Its address comes on standard output.
        m_daemon.start(program,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address") });
        ASSERT_TRUE(m_daemon.waitForStarted(10000));
        // The address may come in pieces, so this reads up to the newline that ends it. A timeout
        // or the daemon's exit ends the loop too, and with nothing read the check below fails.
        while (!m_address.contains('\n') && m_daemon.waitForReadyRead(10000))
            m_address += m_daemon.readAllStandardOutput();
        m_address = m_address.trimmed();
        ASSERT_FALSE(m_address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        // A named connection, not sessionBus(): Qt shares that one across the process, while each
        // test here has a daemon of its own.
        client = QDBusConnection::connectToBus(QString::fromUtf8(m_address), QStringLiteral("chooser-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override
    {
        // Frees both names, since connectToBus() hands back the existing connection for a name in
        // use and the next test needs one to its own daemon. A name never connected, as where
        // servePortal() was not called, is ignored.
        QDBusConnection::disconnectFromBus(QStringLiteral("chooser-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("chooser-portal"));
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
        if (m_hadAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Kept out of SetUp() so that a test can have a bus without a portal. The object is registered
    // before the service name, because a request may come as soon as the name is owned. The portal
    // has its own connection, so requests cross the bus and carry the client's unique name as
    // their sender.
    void servePortal()
    {
        portalBus = QDBusConnection::connectToBus(QString::fromUtf8(m_address), QStringLiteral("chooser-portal"));
        ASSERT_TRUE(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // QDBusConnection has no default constructor, so both members start with a placeholder and are
    // replaced once the bus's address is known.
    QDBusConnection client { QString() };
    QDBusConnection portalBus { QString() };
    StandInPortal portal;

private:
    QProcess m_daemon;
    QByteArray m_address;
    QByteArray m_savedAddress;
    bool m_hadAddress = false;
};

// The flag is separate from the answer, so that "not called back yet" cannot be mistaken for
// whatever outcome a fresh Answer starts with.
struct Asked
{
    bool answered = false;
    PortalFileChooser::Answer answer;
};

} // namespace

// Each case sets the portal's reply, asks, and then checks both directions: the answer handed back
// and the request the portal recorded.
TEST_F(PortalFixture, TheStandInPortalChoosesOrCancelsAndWhatItIsAskedFollowsTheRequest)
{
    servePortal();
    using Kind = FileChoiceRequest::Kind;
    using Outcome = PortalFileChooser::Answer::Outcome;
    // code and uris feed the portal, outcome and paths are what the asker should get, and the last
    // three are what the portal should have been asked.
    struct Case
    {
        const char *name;
        FileChoiceRequest request;
        uint code;
        QStringList uris;
        Outcome outcome;
        QStringList paths;
        QString member;
        bool directory;
        bool multiple;
    };
    const QString start = QStringLiteral("/home/anna/Exports");
    // Each request lists its kind, title, accept label, start folder, name filters and proposed
    // name. Remote URIs are dropped: two file URIs and one https give two paths, while a lone sftp
    // URI leaves none and counts as cancelled although the code is 0. Escapes are decoded, so
    // a%20b.ttf becomes "a b.ttf".
    const Case cases[] = {
        { "an empty folder chosen",
            { Kind::Folder, QStringLiteral("Export to"), QStringLiteral("Choose"), start, {}, {} }, 0,
            { QStringLiteral("file:///home/anna/Exports/Empty") }, Outcome::Chosen,
            { QStringLiteral("/home/anna/Exports/Empty") }, QStringLiteral("OpenFile"), true, false },
        { "several files chosen",
            { Kind::Files, {}, QStringLiteral("Add Files"), {}, { QStringLiteral("Fonts (*.ttf *.otf)") }, {} }, 0,
            { QStringLiteral("file:///tmp/a%20b.ttf"), QStringLiteral("file:///tmp/c.otf"),
                QStringLiteral("https://example.invalid/remote.ttf") },
            Outcome::Chosen, { QStringLiteral("/tmp/a b.ttf"), QStringLiteral("/tmp/c.otf") },
            QStringLiteral("OpenFile"), false, true },
        { "one file asked, two given: the first", { Kind::File, {}, {}, {}, {}, {} }, 0,
            { QStringLiteral("file:///tmp/one"), QStringLiteral("file:///tmp/two") }, Outcome::Chosen,
            { QStringLiteral("/tmp/one") }, QStringLiteral("OpenFile"), false, false },
        { "files and folders ask for files", { Kind::FilesAndFolders, {}, {}, {}, {}, {} }, 0,
            { QStringLiteral("file:///tmp/x") }, Outcome::Chosen, { QStringLiteral("/tmp/x") },
            QStringLiteral("OpenFile"), false, true },
        { "cancelled by the user", { Kind::Folder, {}, {}, {}, {}, {} }, 1, {}, Outcome::Cancelled, {},
            QStringLiteral("OpenFile"), true, false },
        { "ended another way", { Kind::Files, {}, {}, {}, {}, {} }, 2, {}, Outcome::Cancelled, {},
            QStringLiteral("OpenFile"), false, true },
        { "only remote files", { Kind::Files, {}, {}, {}, {}, {} }, 0, { QStringLiteral("sftp://host/x") },
            Outcome::Cancelled, {}, QStringLiteral("OpenFile"), false, true },
        { "a file saved",
            { Kind::SaveFile, {}, {}, start, { QStringLiteral("PNG (*.png)") }, QStringLiteral("Office.png") }, 0,
            { QStringLiteral("file:///home/anna/Office.png") }, Outcome::Chosen,
            { QStringLiteral("/home/anna/Office.png") }, QStringLiteral("SaveFile"), false, false },
    };
    PortalFileChooser chooser(client);
    // Set up outside the loop, because the count at the end spans all the cases.
    QivoTest::MessageCatcher messages;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        portal.calls.clear();
        portal.code = c.code;
        portal.uris = c.uris;
        Asked asked;
        // Declared after asked and so destroyed before it: the callback's receiver is gone before
        // the state it writes to.
        QObject receiver;
        chooser.ask(
            c.request, QStringLiteral("x11:1a00007"), &receiver, [&asked](const PortalFileChooser::Answer &answer) {
                asked.answered = true;
                asked.answer = answer;
            });
        EXPECT_FALSE(asked.answered) << "never inside ask()";
        ASSERT_TRUE(turnUntil([&asked] { return asked.answered; }));
        EXPECT_EQ(asked.answer.outcome, c.outcome);
        EXPECT_EQ(asked.answer.paths, c.paths);
        ASSERT_EQ(portal.calls.size(), 1);
        const StandInPortal::Call &call = portal.calls.first();
        EXPECT_EQ(call.member, c.member);
        EXPECT_EQ(call.parentWindow, QStringLiteral("x11:1a00007"));
        EXPECT_EQ(call.title, c.request.title);
        EXPECT_EQ(call.options.value(QStringLiteral("modal")).toBool(), true);
        // directory and multiple belong to OpenFile and current_name to SaveFile, so the saved
        // file's two flags in the table are not compared.
        if (c.member == u"OpenFile") {
            EXPECT_EQ(call.options.value(QStringLiteral("directory")).toBool(), c.directory);
            EXPECT_EQ(call.options.value(QStringLiteral("multiple")).toBool(), c.multiple);
        } else {
            EXPECT_EQ(call.options.value(QStringLiteral("current_name")).toString(), c.request.proposedName);
        }
        EXPECT_EQ(call.options.value(QStringLiteral("accept_label")).toString(), c.request.acceptLabel);
        if (!c.request.startFolder.isEmpty()) {
            // The folder travels as bytes with a closing null: the 18 bytes of /home/anna/Exports
            // are sent as 19.
            EXPECT_EQ(call.options.value(QStringLiteral("current_folder")).toByteArray(),
                c.request.startFolder.toUtf8() + '\0');
        }
        // Without name filters the key must be absent, not an empty list.
        EXPECT_EQ(call.options.contains(QStringLiteral("filters")), !c.request.nameFilters.isEmpty());
    }
    // One line for the portal that ended without the user's cancel.
    EXPECT_EQ(messages.warnings().size(), 1);
}

TEST_F(PortalFixture, AnAnswerForAnAskerThatIsGoneAndARequestReplacedByTheNextAreToldOnce)
{
    servePortal();
    portal.answerAtOnce = false;
    PortalFileChooser chooser(client);
    // A count, not a flag, so that a second call of the same callback would show.
    int firstAnswers = 0;
    PortalFileChooser::Answer first;
    QObject receiver;
    chooser.ask({ FileChoiceRequest::Kind::Folder, {}, {}, {}, {}, {} }, {}, &receiver,
        [&](const PortalFileChooser::Answer &answer) {
            ++firstAnswers;
            first = answer;
        });
    // The first request must have reached the portal, or the second would not be replacing an open
    // one.
    ASSERT_TRUE(turnUntil([this] { return portal.calls.size() == 1; }));
    // The second request closes the first, which is told it was cancelled.
    Asked second;
    {
        // The second request's receiver dies with this block while second outlives it, so a wrong
        // late call would show in second.answered.
        QObject gone;
        chooser.ask({ FileChoiceRequest::Kind::Files, {}, {}, {}, {}, {} }, {}, &gone,
            [&second](const PortalFileChooser::Answer &answer) {
                second.answered = true;
                second.answer = answer;
            });
        // Checked without turning the event loop: the first asker is told within the second ask().
        EXPECT_EQ(firstAnswers, 1);
        EXPECT_EQ(first.outcome, PortalFileChooser::Answer::Outcome::Cancelled);
        ASSERT_TRUE(turnUntil([this] { return portal.calls.size() == 2; }));
    }
    // The portal answers after the second asker is gone: nobody is called.
    portal.uris = { QStringLiteral("file:///tmp/late") };
    // Rebuilds the handle as handleMessage() made it; last() is the second request.
    const QString handle = PortalFileChooser::requestPath(
        client.baseService(), portal.calls.last().options.value(QStringLiteral("handle_token")).toString());
    portal.answer(portalBus, handle);
    // A blocking round trip on the client's connection, which gives the Response just sent on the
    // other one time to arrive. The turns below then deliver what came.
    EXPECT_TRUE(client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value());
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(second.answered);
    EXPECT_EQ(firstAnswers, 1);
}

TEST_F(PortalFixture, WithoutAPortalTheDesktopChooserFallsBackToItsOwnPanel)
{
    // The bus runs, but nobody owns the portal's name.
    DesktopFileChooser::Backends backends;
    backends.bus = client;
    // With no native dialog either, the panel is the only choice left.
    backends.nativeAvailable = [] { return false; };
    DesktopFileChooser chooser(backends);
    QObject receiver;
    std::optional<QStringList> chosen;
    bool answered = false;
    const FileChoiceRequest request { FileChoiceRequest::Kind::Folder, QStringLiteral("Export"), {}, {}, {}, {} };
    chooser.ask(request, &receiver, [&](const std::optional<QStringList> &paths) {
        answered = true;
        chosen = paths;
    });
    // That the portal is missing is learned over the bus, so the panel opens only in a later turn
    // of the loop.
    ASSERT_TRUE(turnUntil([&chooser] { return chooser.fallback()->pending(); }));
    EXPECT_EQ(chooser.fallback()->title(), QStringLiteral("Export"));
    // choose() calls the asker back before it returns, so the result is checked at once.
    chooser.fallback()->choose({ QStringLiteral("/tmp/there") });
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, QStringList { QStringLiteral("/tmp/there") });

    // Settled for the run: the next request goes to the panel at once.
    answered = false;
    chooser.ask(request, &receiver, [&](const std::optional<QStringList> &paths) {
        answered = true;
        chosen = paths;
    });
    EXPECT_TRUE(chooser.fallback()->pending());
    chooser.fallback()->cancel();
    EXPECT_TRUE(answered);
    // A cancel is told as nullopt, which must replace the path chosen still holds from the first
    // request.
    EXPECT_FALSE(chosen.has_value());
}

TEST_F(PortalFixture, WithAPortalTheDesktopChooserAsksItAndNotThePanel)
{
    servePortal();
    portal.uris = { QStringLiteral("file:///srv/backups") };
    DesktopFileChooser::Backends backends;
    backends.bus = client;
    // A native dialog is on offer too, so the recorded request shows that the portal comes before
    // it.
    backends.nativeAvailable = [] { return true; };
    DesktopFileChooser chooser(backends);
    QObject receiver;
    std::optional<QStringList> chosen;
    chooser.ask({ FileChoiceRequest::Kind::Folder, {}, {}, {}, {}, {} }, &receiver,
        [&chosen](const std::optional<QStringList> &paths) { chosen = paths; });
    // Only a real choice ends this wait; a cancel would leave chosen empty until the bound passes
    // and the check fails.
    ASSERT_TRUE(turnUntil([&chosen] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, QStringList { QStringLiteral("/srv/backups") });
    EXPECT_FALSE(chooser.fallback()->pending());
    EXPECT_EQ(portal.calls.size(), 1);
}

TEST(DesktopFileChooser, WithoutABusAndAThemeThatGivesNoDialogOurOwnPanelAnswers)
{
    // A theme that claims a native dialog but makes none (as here, offscreen)
    // must not leave the asker waiting.
    DesktopFileChooser::Backends backends;
    backends.bus = QDBusConnection(QString());
    backends.nativeAvailable = [] { return true; };
    DesktopFileChooser chooser(backends);
    QObject receiver;
    std::optional<QStringList> chosen;
    chooser.ask({ FileChoiceRequest::Kind::Files, {}, {}, {}, {}, {} }, &receiver,
        [&chosen](const std::optional<QStringList> &paths) { chosen = paths; });
    // Checked without turning the loop: with no bus to wait on, the panel is reached within ask().
    ASSERT_TRUE(chooser.fallback()->pending());
    EXPECT_EQ(chooser.fallback()->mode(), FallbackFileChooser::Mode::Files);
    chooser.fallback()->choose({ QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b") });
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(chosen, (QStringList { QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b") }));
}
