#pragma once

#include "Device/DeviceState.h"

#include <QPointer>
#include <QRectF>

namespace Qivo {

class AppState;

// The one-shot actions of the phone menu on one connected phone. Each starts
// its own work and reports the outcome in a dialog. Main thread only.
class PhoneTools
{
public:
    PhoneTools(AppState &state, ConnectedDevice device);

    // The phone's screen as a framed picture; not built yet, which it says.
    void screenshot();
    // Turns the phone's Wi-Fi connections on or off and reports the outcome.
    void enableWifiSync(bool enabled);
    // Asks first; sends the restart or shut-down on confirmation. Does
    // nothing while the application is busy.
    void confirmPowerAction(bool shutDown);
    // Asks for a new name, prefilled with the current one, pointing at
    // `anchor` (centred when it is the null rectangle); a confirmed name is
    // sent to the phone and a refusal is reported.
    void rename(const QRectF &anchor);

private:
    void notify(const QString &title, const QString &message = {}) const;

    QPointer<AppState> m_state;
    ConnectedDevice m_device;
};

} // namespace Qivo
