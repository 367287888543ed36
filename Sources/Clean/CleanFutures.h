// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <functional>
#include <optional>
#include <utility>

namespace Qivo {

// Runs `then` on `owner`'s thread once the future has finished, in every
// way it can finish (a cancelled future too), unless `owner` has gone.
inline void afterDone(const QFuture<void> &future, QObject *owner, std::function<void()> then)
{
    auto *watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(future);
}

// The same with the future's value, none when it finished without one.
template <typename T, typename Then> void afterFinished(const QFuture<T> &future, QObject *owner, Then then)
{
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        then(done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt);
    });
    watcher->setFuture(future);
}

} // namespace Qivo
