// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For tests that run the real device coordinator against the virtual phone.
// Header only: the support library itself does not link the device code.
#include "Device/DeviceCoordinator.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QDateTime>

#include <functional>

namespace QivoTest {

// The coordinator's real device functions, with its clock, its timers,
// its detached work and the stored phone choice taken over by the test:
// rounds run only when the test steps them, and nothing waits for real time.
inline Qivo::DeviceCoordinator::Functions steppedFunctions(std::function<QDateTime()> now)
{
    Qivo::DeviceCoordinator::Functions functions = Qivo::DeviceCoordinator::Functions::defaults();
    functions.now = std::move(now);
    functions.schedule = [](Qivo::DeviceCoordinator::Milliseconds, std::function<void()>) {};
    functions.runDetached = [](std::function<void()>) {};
    functions.loadPreferredUDID = [] { return std::optional<QString>(); };
    functions.storePreferredUDID = [](const QString &) {};
    return functions;
}

// Lets the reads already started finish and delivers their results.
inline void settleWorkers()
{
    Qivo::WorkerPools::shared().waitForAll();
    QCoreApplication::processEvents();
}

// One polling round with its follow-up reads, run to the end.
inline void pollToEnd(Qivo::DeviceCoordinator &coordinator)
{
    const QFuture<void> round = coordinator.pollOnce();
    while (!round.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    settleWorkers();
}

} // namespace QivoTest
