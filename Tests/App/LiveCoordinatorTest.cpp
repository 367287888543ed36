// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "App/LiveCoordinator.h"
#include "Apps/Model/AppsViewModel.h"
#include "Hardware/HardwareCheckModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;

// The state over the real coordinator: a phone the coordinator applies
// reaches the models through the change callback, and its state is the
// one the shell reads. The UDID marks a fixture, so no follow-up read
// touches a device.
TEST(LiveCoordinator, ThePhoneTheCoordinatorAppliesReachesTheState)
{
    DeviceCoordinator::Functions functions = DeviceCoordinator::Functions::defaults();
    functions.schedule = [](DeviceCoordinator::Milliseconds, std::function<void()>) {};
    functions.loadPreferredUDID = [] { return std::optional<QString>(); };
    functions.storePreferredUDID = [](const QString &) {};
    auto *coordinator = new DeviceCoordinator(functions, ScreenPictureStore(std::nullopt));
    auto *live = new LiveCoordinator(coordinator);
    AppState state(live, new AppsViewModel, QivoTest::testEnvironment());
    QSignalSpy stateChanged(live, &DeviceCoordinatorPort::stateChanged);

    ConnectedDevice device;
    device.info.udid = QStringLiteral("debug-fixture-live");
    coordinator->applyDeviceRead(DeviceStates::Connected { device });

    EXPECT_GE(stateChanged.count(), 1);
    EXPECT_TRUE(live->isConnected());
    EXPECT_TRUE(state.hasConnectedDevice());
    EXPECT_EQ(state.apps()->currentUDID(), std::optional<QString>(device.info.udid));
    EXPECT_EQ(state.hardware()->currentUDID(), std::optional<QString>(device.info.udid));
    EXPECT_EQ(live->runtimeID(), coordinator->runtimeID());

    const QUuid runtime = live->runtimeID();
    live->stopRuntime();
    EXPECT_NE(live->runtimeID(), runtime);

    coordinator->applyDeviceRead(DeviceStates::Disconnected {});
    EXPECT_FALSE(state.hasConnectedDevice());
}
