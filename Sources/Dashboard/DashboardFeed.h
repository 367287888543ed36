#pragma once

namespace Qivo {

class DashboardModel;
class DeviceCoordinator;

// Keeps the dashboard model in step with the device coordinator: the state,
// the listed phones, the switch target, the phone being opened or last seen,
// the screen pictures, the home screen, the cable facts and the photo-usage
// read. The page's screenshot request and the phone switch go back to the
// coordinator. Both must live on the main thread; the connections end with
// either object.
void followCoordinator(DashboardModel &model, DeviceCoordinator &coordinator);

} // namespace Qivo
