// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <functional>
#include <memory>

namespace Qivo::TransferFutures {

// Runs `then` on `owner`'s thread once the future is done; a future that
// ends without a value hands over `fallback`, so no caller waits for ever.
template <typename T, typename Then> void whenDone(const QFuture<T> &future, QObject *owner, T fallback, Then then)
{
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
        [watcher, fallback = std::move(fallback), then = std::move(then)]() mutable {
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            then(done.resultCount() > 0 ? done.result() : std::move(fallback));
        });
    watcher->setFuture(future);
}

template <typename Then> void whenDone(const QFuture<void> &future, QObject *owner, Then then)
{
    auto *watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)]() mutable {
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(future);
}

inline std::shared_ptr<QPromise<void>> startedPromise()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

// Carries calls from a copying thread to the main thread. The relay lives
// on the main thread as long as any copy holds it, so a late report never
// reaches a deleted object; the receiver itself is checked there.
inline std::function<void(std::function<void()>)> mainThreadPoster()
{
    std::shared_ptr<QObject> relay(new QObject, [](QObject *object) { object->deleteLater(); });
    return [relay](std::function<void()> call) {
        QMetaObject::invokeMethod(relay.get(), std::move(call), Qt::QueuedConnection);
    };
}

} // namespace Qivo::TransferFutures
