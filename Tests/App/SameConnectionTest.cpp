// SPDX-License-Identifier: GPL-3.0-or-later
// "The same connection" over the real coordinator: the cable pulled and
// plugged in again is a new connection for the hardware sheet, a profile
// removal waiting in its dialog and an app's Documents, even though the
// phone, its UDID and the application's run stay the same.
#include "PhoneToolsFixture.h"

#include "App/HardwareSheetModel.h"
#include "App/ProfilesSheetModel.h"
#include "Hardware/HardwareCheckModel.h"
#include "Tools/ProfilesModel.h"
#include "Transfer/TransferPageModel.h"
#include "VirtualPhone/ProfileService.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Unplugs and replugs a virtual phone and checks what the hardware sheet, a waiting profile
// removal and a request for an app's Documents do with work begun on the earlier connection. The
// base fixture supplies the phone, the coordinator and the state, and this class adds a count of
// hardware inspections. The tests set poll(), which stays on one connection, against replug(),
// which begins another, and settle before they compare.
class SameConnectionTest : public QivoTest::PhoneToolsTest
{
public:
    SameConnectionTest()
        : PhoneToolsTest(QivoTest::profileWithScreen({}), [this](AppState::Environment &environment) {
            environment.profilesDevice = {}; // the phone's own profile service
            environment.hardwareInspect = [this](const QString &) {
                // Only the number of calls matters to the tests, so the inspection answers at once
                // with an error instead of a report.
                ++inspections;
                return QtFuture::makeReadyFuture(
                    DeviceResult<HardwareReport>(deviceError(DeviceError::Kind::NoDevice, QStringLiteral("inspect"))));
            };
        })
    {
    }

    int inspections = 0;
};

} // namespace

TEST_F(SameConnectionTest, TheHardwareSheetInspectsAgainOnlyWhenThePhoneIsPluggedInAgain)
{
    HardwareSheetModel &sheet = *state->hardwareSheet();
    sheet.inspect();
    settle();
    EXPECT_EQ(inspections, 1);

    poll(); // a polling round on the same connection
    settle();
    EXPECT_EQ(inspections, 1);

    // Kept to show that the second inspection follows from the new connection and not from a new
    // run.
    const QUuid runtime = coordinator->runtimeID();
    replug();
    settle();
    EXPECT_EQ(coordinator->runtimeID(), runtime) << "the application's run goes on";
    EXPECT_EQ(inspections, 2);

    sheet.dismiss(); // the sheet went
    replug();
    settle();
    EXPECT_EQ(inspections, 2) << "a closed sheet inspects nothing";
}

TEST_F(SameConnectionTest, ARemovalConfirmedAfterAReplugIsNotSent)
{
    VirtualPhone::InstalledProfile installed;
    installed.identifier = QStringLiteral("com.example.vpn");
    installed.uuid = QStringLiteral("U1");
    installed.displayName = QStringLiteral("VPN");
    phone().configurationProfiles().preinstall(installed);
    const QString udid = connectedDevice(coordinator->state())->info.udid;
    state->profiles()->load(udid);
    settleUntil([this] { return !state->profiles()->profiles().isEmpty(); });
    ASSERT_EQ(state->profiles()->profiles().size(), 1);

    ProfilesSheetModel &sheet = *state->profilesSheet();
    sheet.load();
    settle();
    sheet.confirmRemoval(QStringLiteral("com.example.vpn"));
    const DesignSystem::ActionInterceptRequest *dialog = presenter().dialog();
    ASSERT_NE(dialog, nullptr);
    // Both callbacks are copied out of the dialog, so the test can still call them after the
    // replug without relying on the presenter's pointer.
    const auto stillCurrent = dialog->isStillCurrent;
    const auto confirm = dialog->onConfirm;
    poll();
    EXPECT_TRUE(stillCurrent()) << "a polling round is the same connection";

    replug();
    // The profile is listed again before the confirmation, so a missing entry cannot be the reason
    // that nothing is removed.
    state->profiles()->load(udid);
    settleUntil([this] { return !state->profiles()->profiles().isEmpty(); });
    EXPECT_FALSE(stillCurrent());
    // Called without asking stillCurrent() first, so the refusal has to come from the confirmation
    // itself.
    confirm();
    settle();
    EXPECT_EQ(phone().configurationProfiles().installed().size(), 1) << "nothing was removed";
}

TEST_F(SameConnectionTest, AnAppsDocumentsOpenOnlyForTheConnectionTheUserPointedAt)
{
    InstalledApp notes;
    notes.id = QStringLiteral("com.example.notes");
    notes.name = QStringLiteral("Notes");
    notes.sharesFiles = true;
    const QUuid before = coordinator->connectionID();

    // Makes the ID in before outdated. The app is set afterwards, so the two calls below differ
    // only in the connection they name.
    replug();
    state->apps()->setApps({ notes });
    state->openAppDocuments(notes.id, before);
    settle();
    EXPECT_NE(state->selectedTab(), AppState::Tab::Transfer);

    state->openAppDocuments(notes.id, coordinator->connectionID());
    settle();
    EXPECT_EQ(state->selectedTab(), AppState::Tab::Transfer);
    EXPECT_EQ(state->transfer()->browser()->source(), TransferSource::app(notes.id));
}
