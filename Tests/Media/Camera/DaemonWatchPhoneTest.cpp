// SPDX-License-Identifier: GPL-3.0-or-later
// The camera browser's watch on the phone's daemon, against the virtual
// daemon: a restart is told once, however the new daemon numbers its phones,
// and nothing else is taken for one.
#include "Media/Camera/DaemonWatch.h"
#include "PhoneTest.h"
#include "ProcessState.h"

#include <gtest/gtest.h>

using namespace Qivo::Camera;

namespace {

class DaemonWatchPhoneTest : public QivoTest::PhoneTest
{
};

} // namespace

TEST_F(DaemonWatchPhoneTest, ARestartIsToldOnceWhateverTheNewDaemonListsAndEventsAreNoRestart)
{
    DaemonWatch watch;
    EXPECT_FALSE(watch.daemonWent()) << "the first watch tells nothing";
    EXPECT_FALSE(watch.daemonWent());
    // The daemon's events reach the watch and are drained unread.
    for (int plug = 0; plug < 20; ++plug) {
        phone().detach();
        ASSERT_TRUE(phone().attach());
    }
    EXPECT_FALSE(watch.daemonWent()) << "a phone plugged in again is no restart";

    for (const bool afresh : { false, true }) {
        SCOPED_TRACE(afresh ? "numbered afresh" : "new ids");
        harness.daemon().numberAfreshOnRestart(afresh);
        harness.daemon().silenceTunnelsOnRestart(afresh);
        ASSERT_TRUE(harness.daemon().restart());
        EXPECT_TRUE(watch.daemonWent());
        EXPECT_FALSE(watch.daemonWent()) << "told once, and watching the new daemon";
    }

    // A daemon that went and is still down is told at once; the one that
    // comes up later is watched from then on as a first one, told nothing:
    // the listing has found its phones gone meanwhile.
    harness.daemon().stop();
    EXPECT_TRUE(watch.daemonWent());
    EXPECT_FALSE(watch.daemonWent());
    QString error;
    ASSERT_TRUE(harness.daemon().start(&error)) << error.toStdString();
    EXPECT_FALSE(watch.daemonWent());
    EXPECT_FALSE(watch.daemonWent());

    // Dropped while nobody browses: taken up again as a first watch.
    watch.close();
    ASSERT_TRUE(harness.daemon().restart());
    EXPECT_FALSE(watch.daemonWent());
}

// Where the watch connects, read as the device library reads the variable.
TEST(DaemonWatch, WatchesTheSocketTheDeviceLibraryConnectsTo)
{
    const struct
    {
        const char *name;
        std::optional<QString> variable;
        std::optional<QByteArray> path;
    } cases[] = {
        { "unset", std::nullopt, QByteArray("/var/run/usbmuxd") },
        { "a UNIX path", QStringLiteral("UNIX:/tmp/x/usbmuxd.sock"), QByteArray("/tmp/x/usbmuxd.sock") },
        { "UNIX: alone", QStringLiteral("UNIX:"), QByteArray("/var/run/usbmuxd") },
        { "a TCP address", QStringLiteral("127.0.0.1:27015"), std::nullopt },
        { "a host and port", QStringLiteral("localhost:27015"), std::nullopt },
        { "a port out of range", QStringLiteral("127.0.0.1:70000"), QByteArray("/var/run/usbmuxd") },
        { "no port", QStringLiteral("localhost"), QByteArray("/var/run/usbmuxd") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QivoTest::ScopedVariable address("USBMUXD_SOCKET_ADDRESS", c.variable);
        EXPECT_EQ(DaemonWatch::daemonSocketPath(), c.path);
    }
}
