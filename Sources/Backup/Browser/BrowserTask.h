// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QList>
#include <QPromise>

#include <atomic>
#include <functional>
#include <memory>

namespace Qivo {

// One task of the backup browser: a cancel flag its steps look at, a hook
// that ends a wait early, and a future that finishes when the task has ended.
// A task ends when one of its steps calls finish(), or at the latest when the
// last step holding it is destroyed, so a dropped continuation never leaves
// a close waiting. Cancelling and finishing happen on the main thread.
class BrowserTask
{
public:
    BrowserTask() { m_promise.start(); }
    ~BrowserTask() { finish(); }
    BrowserTask(const BrowserTask &) = delete;
    BrowserTask &operator=(const BrowserTask &) = delete;

    bool isCancelled() const { return m_cancelled.load(); }
    void cancel()
    {
        if (m_cancelled.exchange(true))
            return;
        if (auto hook = std::exchange(m_onCancel, {}))
            hook();
    }
    // Run once when the task is cancelled (a pending wait stops early).
    void setOnCancel(std::function<void()> hook) { m_onCancel = std::move(hook); }

    void finish()
    {
        if (m_finished.exchange(true))
            return;
        m_onCancel = {};
        m_promise.finish();
    }
    QFuture<void> done() { return m_promise.future(); }

private:
    std::atomic_bool m_cancelled = false;
    std::atomic_bool m_finished = false;
    std::function<void()> m_onCancel;
    QPromise<void> m_promise;
};

using BrowserTaskPtr = std::shared_ptr<BrowserTask>;

// A future that finishes once every one of `futures` has finished or been
// cancelled; at once for none.
inline QFuture<void> allFinished(const QList<QFuture<void>> &futures)
{
    if (futures.isEmpty())
        return QtFuture::makeReadyFuture();
    struct Gate
    {
        QPromise<void> promise;
        std::atomic_int left;
    };
    auto gate = std::make_shared<Gate>();
    gate->left = int(futures.size());
    gate->promise.start();
    const auto arrived = [gate] {
        if (gate->left.fetch_sub(1) == 1)
            gate->promise.finish();
    };
    for (QFuture<void> future : futures)
        future.then(arrived).onCanceled(arrived);
    return gate->promise.future();
}

} // namespace Qivo
