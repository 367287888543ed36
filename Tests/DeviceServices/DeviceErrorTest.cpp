// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/DeviceSession.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Qivo;
using Kind = DeviceError::Kind;

// Checks that errors from the separate device libraries end up as one DeviceError kind while the
// library's own number is kept, and that describe turns such an error into a readable line. The
// last test goes through DeviceHandle::open, to see the same kinds come out of a real call that
// fails.
TEST(DeviceError, MapsLibraryCodesIntoOneVocabulary)
{
    struct Case
    {
        const char *name;
        DeviceError error;
        Kind expected;
        int code;
    };
    // The number alone cannot decide the kind: -3 is NoDevice from the device library but
    // ConnectionLost from house arrest. The enum type of the argument has to select the mapping.
    const Case cases[] = {
        { "device timeout", deviceError(IDEVICE_E_TIMEOUT, {}), Kind::Timeout, -7 },
        { "no device", deviceError(IDEVICE_E_NO_DEVICE, {}), Kind::NoDevice, -3 },
        { "lockdown timeout", deviceError(LOCKDOWN_E_RECEIVE_TIMEOUT, {}), Kind::Timeout, -7 },
        { "afc timeout", deviceError(AFC_E_OP_TIMEOUT, {}), Kind::Timeout, 12 },
        { "service timeout", deviceError(SERVICE_E_TIMEOUT, {}), Kind::Timeout, -7 },
        { "plist service timeout", deviceError(PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT, {}), Kind::Timeout, -5 },
        { "screenshot timeout", deviceError(SCREENSHOTR_E_RECEIVE_TIMEOUT, {}), Kind::Timeout, -5 },
        { "passcode", deviceError(LOCKDOWN_E_PASSWORD_PROTECTED, {}), Kind::Locked, -17 },
        { "denied", deviceError(LOCKDOWN_E_USER_DENIED_PAIRING, {}), Kind::TrustDenied, -18 },
        { "pending", deviceError(LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, {}), Kind::NotTrusted, -19 },
        { "missing pair record", deviceError(LOCKDOWN_E_MISSING_PAIR_RECORD, {}), Kind::NotTrusted, -29 },
        { "invalid service", deviceError(LOCKDOWN_E_INVALID_SERVICE, {}), Kind::ServiceUnavailable, -27 },
        { "afc not found", deviceError(AFC_E_OBJECT_NOT_FOUND, {}), Kind::NotFound, 8 },
        { "afc exists", deviceError(AFC_E_OBJECT_EXISTS, {}), Kind::AlreadyExists, 16 },
        { "afc full", deviceError(AFC_E_NO_SPACE_LEFT, {}), Kind::NoSpace, 18 },
        { "afc mux", deviceError(AFC_E_MUX_ERROR, {}), Kind::ConnectionLost, 30 },
        { "house arrest connection", deviceError(HOUSE_ARREST_E_CONN_FAILED, {}), Kind::ConnectionLost, -3 },
        { "springboard plist", deviceError(SBSERVICES_E_PLIST_ERROR, {}), Kind::InvalidReply, -2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.kind, c.expected);
        EXPECT_EQ(c.error.code, c.code);
    }
}

TEST(DeviceError, DescribesTheCallTheKindAndTheLibraryCode)
{
    EXPECT_EQ(describe(deviceError(AFC_E_OP_TIMEOUT, QStringLiteral("afc_file_read"))),
        QStringLiteral("afc_file_read: timeout (AFC 12)"));
    // An error made from a kind alone has neither call nor library code, so the "call: " prefix
    // and the bracketed part both drop out.
    EXPECT_EQ(describe(deviceError(Kind::Cancelled, {})), QStringLiteral("cancelled"));
}

TEST(DeviceSession, OpeningAPhoneThatIsNotThereIsNoDevice)
{
    // Points the device library at a socket nobody listens on.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This has to be set before the open below. The folder is new and none.sock is never created
    // in it, so a daemon running on the test machine is not reached.
    qputenv("USBMUXD_SOCKET_ADDRESS", (QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("none.sock"))).toUtf8());
    const auto device = DeviceHandle::open(QStringLiteral("00008101-000000000000001E"));
    // Stops the test here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().kind, Kind::NoDevice);

    // An empty id is reported as a bad argument, not as a missing phone, although the daemon is
    // just as unreachable as before.
    const auto empty = DeviceHandle::open(QString());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind, Kind::InvalidArgument);
}
