// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>

namespace Qivo {

// The end of one asynchronous step of the coordinator, for those who await
// it. It completes when finish() is called or, at the latest, when the last
// copy is gone, so every way out of a step ends it.
class Completion
{
public:
    Completion()
        : m_state(std::make_shared<State>())
    {
    }

    QFuture<void> future() const { return m_state->promise.future(); }
    void finish() const { m_state->finish(); }
    // A completed future, for steps that stop before they wait.
    QFuture<void> finished() const
    {
        finish();
        return future();
    }

private:
    struct State
    {
        QPromise<void> promise;
        bool done = false;
        State() { promise.start(); }
        ~State() { finish(); }
        void finish()
        {
            if (done)
                return;
            done = true;
            promise.finish();
        }
    };
    std::shared_ptr<State> m_state;
};

} // namespace Qivo
