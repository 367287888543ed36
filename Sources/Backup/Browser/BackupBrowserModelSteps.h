#pragma once

// The model's way of coming back to the main thread after a future: the
// step runs once, with the result, or with none when the future was
// cancelled (a worker pool shutting down, a dropped promise), so every task
// still reaches its end.

#include "Backup/Browser/BackupBrowserModel.h"

namespace Qivo {

template <typename T, typename F> void BackupBrowserModel::onMain(QFuture<T> future, F &&step)
{
    struct Once
    {
        std::decay_t<F> step;
        bool ran = false;
        void operator()(std::optional<T> value)
        {
            if (std::exchange(ran, true))
                return;
            step(std::move(value));
        }
    };
    auto once = std::make_shared<Once>(Once { std::forward<F>(step) });
    future
        .then(this,
            [once](QFuture<T> finished) {
                (*once)(finished.resultCount() > 0 ? std::optional<T>(finished.result()) : std::optional<T>());
            })
        .onCanceled(this, [once] { (*once)(std::optional<T>()); });
}

template <typename F> void BackupBrowserModel::onMainVoid(QFuture<void> future, F &&step)
{
    struct Once
    {
        std::decay_t<F> step;
        bool ran = false;
        void operator()()
        {
            if (!std::exchange(ran, true))
                step();
        }
    };
    auto once = std::make_shared<Once>(Once { std::forward<F>(step) });
    future.then(this, [once] { (*once)(); }).onCanceled(this, [once] { (*once)(); });
}

} // namespace Qivo
