// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

namespace Qivo {

// Runs `then` with the future's value on `owner`'s thread once it is ready,
// unless `owner` has gone by then: the watcher goes with it. A future that
// ends without a value (cancelled, or a worker that threw) runs nothing.
template <typename T, typename Then> void whenReady(const QFuture<T> &future, QObject *owner, Then then)
{
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        if (done.resultCount() > 0)
            then(done.result());
    });
    watcher->setFuture(future);
}

} // namespace Qivo
