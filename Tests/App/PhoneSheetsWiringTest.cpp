// SPDX-License-Identifier: GPL-3.0-or-later
// The phone sheets as the state wires them: every function of their
// environments is bound, and each reaches the state's models, coordinator
// and phone tools.
#include "AppFixtures.h"

#include "App/HardwareSheetModel.h"
#include "App/ProfilesSheetModel.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

const QString phoneUDID = QStringLiteral("00008110-000A1B2C3D4E5F60");

QString udidOf(const DeviceState &state)
{
    const ConnectedDevice *device = connectedDevice(state);
    return device ? device->info.udid : QString();
}

} // namespace

TEST(PhoneSheetsWiring, TheHardwareSheetReadsTheStateAndItsCoordinator)
{
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->connect(phoneUDID);
    // A field added to the environment stops this binding from compiling
    // until it is checked here too.
    const auto &[hardware, deviceState, connectionID] = state->hardwareSheet()->environment();
    EXPECT_EQ(hardware, state->hardware());
    ASSERT_TRUE(deviceState);
    EXPECT_EQ(udidOf(deviceState()), phoneUDID);
    ASSERT_TRUE(connectionID);
    EXPECT_EQ(connectionID(), coordinator->connection);
    coordinator->reconnect();
    EXPECT_EQ(connectionID(), coordinator->connection) << "read when asked, not when made";
}

TEST(PhoneSheetsWiring, TheProfilesSheetReadsTheStateAndRunsThePhoneTools)
{
    auto [coordinator, state] = QivoTest::makeState();
    coordinator->connect(phoneUDID);
    const auto &[profiles, presenter, deviceState, connectionID, isBusy, installFonts, addProfile]
        = state->profilesSheet()->environment();
    EXPECT_EQ(profiles, state->profiles());
    EXPECT_EQ(presenter, state->menuCardPresenter());
    ASSERT_TRUE(deviceState);
    EXPECT_EQ(udidOf(deviceState()), phoneUDID);
    ASSERT_TRUE(connectionID);
    EXPECT_EQ(connectionID(), coordinator->connection);
    ASSERT_TRUE(isBusy);
    EXPECT_FALSE(isBusy());
    state->profiles()->setActiveWrites(1);
    EXPECT_TRUE(isBusy()) << "an install under way keeps the state busy";
    state->profiles()->setActiveWrites(0);

    // Each tool asks for its files for the phone it was given.
    const ConnectedDevice phone = *connectedDevice(coordinator->deviceState);
    const struct
    {
        const char *name;
        const std::function<void(const ConnectedDevice &)> &tool;
        QString title;
        bool several;
    } tools[] = {
        { "installFonts", installFonts, localized(u"fonts.panelMessage"), true },
        { "addProfile", addProfile, localized(u"profiles.panelMessage"), false },
    };
    for (const auto &[name, tool, title, several] : tools) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tool);
        tool(phone);
        ToolFileChooser &chooser = *state->fileChooser();
        EXPECT_TRUE(chooser.pending());
        EXPECT_EQ(chooser.title(), title);
        EXPECT_EQ(chooser.allowsMultiple(), several);
        chooser.cancel();
        QivoTest::settleViews();
    }
}
