// SPDX-License-Identifier: GPL-3.0-or-later
// How the application starts the front: off when the user named a daemon
// (the tests, the try-it phone); otherwise on a private socket of the user's
// runtime folder, with the device library pointed at it, in front of the
// system daemon.
#include "Platform/NetworkPhones/NetworkPhones.h"

#include "../../Backup/Engine/EngineRun.h"
#include "Device/DeviceListing.h"
#include "VirtualPhone/Harness.h"
#include "WifiFront.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using QivoTest::ScopedVariable;

namespace {

// Gives the permission bits without the file type, or 0 when the path cannot be read, so a missing
// file fails the comparisons below too.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

TEST(ApplicationFront, StaysOffForADaemonTheUserNamedAndIsOtherwiseWhereTheDeviceLibraryLooks)
{
    VirtualPhone::Harness harness(QivoTest::quickProfile());
    ASSERT_TRUE(harness.isReady());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    // The variables take the UNIX: form, while the harness gives a bare path.
    const QString daemon = QStringLiteral("UNIX:") + harness.daemon().socketPath();
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
    const ScopedVariable systemDaemon("QIVO_SYSTEM_USBMUXD_ADDRESS", daemon);
    const QString cablePhone = harness.phone().udid();

    {
        // Set for this block alone, so that the second half starts without a named daemon. The
        // value is the same daemon the front would use: being named is what keeps it off.
        const ScopedVariable named("USBMUXD_SOCKET_ADDRESS", daemon);
        EXPECT_EQ(NetworkPhones::startForApplication(), nullptr);
        EXPECT_EQ(qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS"), daemon);
        EXPECT_EQ(NetworkPhones::application(), nullptr);
        EXPECT_TRUE(NetworkPhones::supportLine(nullptr).contains(QStringLiteral("USBMUXD_SOCKET_ADDRESS")));
    }

    // No value means that the variable is unset, not empty. It has to be gone before
    // startForApplication, which then sets it to the front's own socket.
    const ScopedVariable unnamed("USBMUXD_SOCKET_ADDRESS", std::nullopt);
    std::unique_ptr<NetworkPhones::Service> front = NetworkPhones::startForApplication();
    ASSERT_NE(front, nullptr);
    const QString folder = runtime.path() + QStringLiteral("/Qivo");
    EXPECT_EQ(qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS"),
        QStringLiteral("UNIX:") + folder + QStringLiteral("/usbmuxd.sock"));
    // The runtime folder was empty, so this folder and the socket in it were made by the start,
    // both closed to other users.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/usbmuxd.sock")), 0600u);
    // The caller owns the service; application() just points at it.
    EXPECT_EQ(NetworkPhones::application(), front.get());
    EXPECT_EQ(DeviceListing::listPhones().phones, (QList<DeviceListing::ListedPhone> { { cablePhone, false } }))
        << "the system daemon's cable phone, through the front";
    EXPECT_EQ(DeviceListing::readSummary(cablePhone).name, QStringLiteral("Virtual iPhone"));

    // Destroying the service is enough to clear the application's pointer, with no separate stop.
    front.reset();
    EXPECT_EQ(NetworkPhones::application(), nullptr);
}
