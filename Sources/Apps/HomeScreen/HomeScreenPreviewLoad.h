// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "DeviceServices/HomeScreen.h"

#include <QObject>

#include <variant>

namespace Qivo {

// The state of the before-and-after preview the layout sheet waits for.
class HomeScreenPreviewLoad : public QObject
{
    Q_OBJECT
public:
    struct Ready
    {
        HomeScreenPreview preview;
        bool operator==(const Ready &) const = default;
    };
    struct Loading
    {
        bool operator==(const Loading &) const = default;
    };
    struct Failed
    {
        DeviceError cause;
        bool operator==(const Failed &) const = default;
    };
    using Phase = std::variant<Loading, Ready, Failed>;

    explicit HomeScreenPreviewLoad(QObject *parent = nullptr);

    const Phase &phase() const { return m_phase; }
    // Notifies only when the phase differs from the current one.
    void setPhase(Phase phase);

Q_SIGNALS:
    void phaseChanged();

private:
    Phase m_phase;
};

} // namespace Qivo
