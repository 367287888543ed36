// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The browser's way of coming back to the main thread after a future: the
// step runs once, in a later turn of the event loop even when the future
// has finished already, with the result, or with none when the future was
// cancelled (a worker pool shutting down, a dropped promise), so every task
// still reaches its end. A step whose context has gone never runs.

#include "Platform/Workers/OnContext.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace Qivo::BrowserSteps {

template <typename T, typename F> void onMain(QObject *context, QFuture<T> future, F &&step)
{
    // The step (and what it holds, an archive among them) is released on
    // the main thread once it ran, never with the future's state on a worker.
    struct Once
    {
        std::optional<std::decay_t<F>> step;
        void operator()(std::optional<T> value)
        {
            if (!step)
                return;
            auto run = std::move(*step);
            step.reset();
            run(std::move(value));
        }
    };
    auto once = std::make_shared<Once>(Once { std::optional<std::decay_t<F>>(std::forward<F>(step)) });
    const QPointer<QObject> self(context);
    // GCC 12 at -O2 takes the empty optional the cancel path passes for one
    // whose value may be read uninitialised when it is moved into the queued
    // call; it never is (a disengaged optional moves no value).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    const auto later = [self, once](std::optional<T> value) {
        QMetaObject::invokeMethod(
            self, [once, value = std::move(value)]() mutable { (*once)(std::move(value)); }, Qt::QueuedConnection);
    };
    onCanceledOn(thenOn(future, context,
                     [later](QFuture<T> finished) {
                         later(finished.resultCount() > 0 ? std::optional<T>(finished.result()) : std::optional<T>());
                     }),
        context, [later] { later(std::optional<T>()); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

template <typename F> void onMainVoid(QObject *context, QFuture<void> future, F &&step)
{
    struct Once
    {
        std::optional<std::decay_t<F>> step;
        void operator()()
        {
            if (!step)
                return;
            auto run = std::move(*step);
            step.reset();
            run();
        }
    };
    auto once = std::make_shared<Once>(Once { std::optional<std::decay_t<F>>(std::forward<F>(step)) });
    const QPointer<QObject> self(context);
    const auto later = [self, once] {
        QMetaObject::invokeMethod(
            self, [once] { (*once)(); }, Qt::QueuedConnection);
    };
    onCanceledOn(thenOn(future, context, later), context, later);
}

} // namespace Qivo::BrowserSteps
