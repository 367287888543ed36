// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

class DashboardModel;
class DeviceCoordinator;

// Keeps the dashboard model in step with the device coordinator: the state,
// the listed phones, the switch target, the phone being opened or last seen,
// the screen pictures, the home screen, the cable facts, the photo-usage
// read and whether the phone service answers. Both must live on the main
// thread; the connections end with either object. The page's own requests
// (a screenshot, a switch) are its environment's, which whoever builds it
// points at the coordinator.
void followCoordinator(DashboardModel &model, DeviceCoordinator &coordinator);

} // namespace Qivo
