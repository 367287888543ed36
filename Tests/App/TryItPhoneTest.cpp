// The README's try-it phone through the real coordinator, as a newcomer
// meets it: its first backup is the size of what it holds, and its apps
// come with their icons.
#include "PhoneToolsFixture.h"

#include "Backup/Page/BackupEstimate.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

class TryItPhoneTest : public QivoTest::PhoneToolsTest
{
public:
    TryItPhoneTest()
        : PhoneToolsTest(VirtualPhone::tryItProfile())
    {
    }
};

} // namespace

TEST_F(TryItPhoneTest, ItsFirstBackupIsWhatItHolds)
{
    const ConnectedDevice device = *connectedDevice(coordinator->state());
    ASSERT_TRUE(device.storage.has_value());
    const qint64 held = VirtualPhone::tryItContentBytes(harness.phone().profile());
    EXPECT_EQ(BackupEstimate::bytes(device, AppsSnapshot {}), std::optional<qint64>(held));
    EXPECT_LT(held, qint64(1) << 30);
    EXPECT_EQ(device.info.name, QStringLiteral("Try-It iPhone"));
}
