// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/Cancellation.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// A piece of work the media model started for one session. Cancelling only
// raises its token: the work stops at its next check, and what it would
// apply is also dropped by the session test, so a late result never lands.
// Main thread only.
class MediaTask
{
public:
    MediaTask()
        : token(std::make_shared<Cancellation>())
    {
    }
    void cancel() { token->cancel(); }
    bool isCancelled() const { return token->isCancelled(); }
    bool isFinished() const { return finished; }

    std::shared_ptr<Cancellation> token;
    bool finished = false;
};
using MediaTaskHandle = std::shared_ptr<MediaTask>;

// A value that arrives once and may be awaited by several waiters (the
// viewer's neighbour download, awaited by its own loop and by a preview
// that steps onto the item). Waiters run in the order they were added, on
// the main thread; a waiter added after the value came runs at once.
template <typename T> class MediaShared
{
public:
    void await(std::function<void(const T &)> waiter)
    {
        if (m_value)
            return waiter(*m_value);
        m_waiters.append(std::move(waiter));
    }
    void resolve(T value)
    {
        if (m_value)
            return;
        m_value = std::move(value);
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto &waiter : waiters)
            waiter(*m_value);
    }
    bool isResolved() const { return m_value.has_value(); }

private:
    std::optional<T> m_value;
    QList<std::function<void(const T &)>> m_waiters;
};

// Runs `done` on `owner`'s thread when the future ends, with its value or
// none when it ended without one (cancelled, or its worker gave up). Nothing
// runs once `owner` is gone.
template <typename T>
void awaitFuture(const QFuture<T> &future, QObject *owner, std::function<void(std::optional<T>)> done)
{
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QFuture<T> ended = watcher->future();
        done(ended.resultCount() > 0 ? std::optional<T>(ended.result()) : std::nullopt);
    });
    watcher->setFuture(future);
}

} // namespace Qivo
