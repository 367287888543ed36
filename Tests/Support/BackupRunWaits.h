// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Waiting on a backup that runs against the virtual phone from the test's
// thread: the service's steps return to this thread, so it keeps serving
// events while the engine and the phone work on theirs.

#include "VirtualPhone/Phone.h"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QString>

#include <memory>
#include <thread>

namespace QivoTest {

// Spins an event loop until the future is done.
template <typename T> void waitFor(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

// The phone's backup service receiving `command` for the `count`th time, as
// a future the event loop can wait for; false when the phone's own wait
// gives up.
inline QFuture<bool> phoneReaches(VirtualPhone::Phone &phone, const QString &command, int count)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    std::thread([promise, &phone, command, count] {
        promise->addResult(phone.waitForRequest(QLatin1String(VirtualPhone::Services::backup), command, count));
        promise->finish();
    }).detach();
    return future;
}

} // namespace QivoTest
