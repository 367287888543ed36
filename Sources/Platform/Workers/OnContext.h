// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Continuations that run on a context object's thread, as QFuture's own
// then(context, …), onCanceled(context, …) and onFailed(context, …), but that
// are dropped when the context has gone before the future finished: the
// future they return is then cancelled and nothing of theirs runs. Qt 6.4's
// own forms assert that the context is still alive when the future finishes
// (a debug build aborts), and a page or model may well be closed while a
// phone read it started is still running.
//
// Use these wherever a continuation is given a QObject to run on; the forms
// that take a thread pool or QtFuture::Launch need none.
namespace Qivo {

namespace OnContextDetail {

// Qt 6.4 keeps a bare pointer from a future's state to that of the
// continuation chained to it, and cancelling the future writes through it,
// also once the future has ended. The continuation's state is freed when it
// has run and the future's producer has gone, so whoever still held the
// future and cancelled it late (a cancel token, a page that closes) wrote
// into freed memory. A future that has ended has nothing to hand a
// cancellation on to: the link is cut while the continuation's state is
// still alive, from the continuation itself.
struct ContinuationLink : QFutureInterfaceBase
{
    // Only for a future that has finished and whose continuation has run:
    // the continuation slot is replaced by one that does nothing.
    static void cut(const QFutureInterfaceBase &ended)
    {
        void (QFutureInterfaceBase::*replace)(std::function<void(const QFutureInterfaceBase &)>)
            = &ContinuationLink::setContinuation;
        QFutureInterfaceBase state(ended);
        (state.*replace)([](const QFutureInterfaceBase &) {});
    }
};

// Whether a continuation ran while it was being attached, on the attaching
// thread: the future had ended before.
class Attaching
{
public:
    void noteRun()
    {
        if (m_attaching.load() && QThread::currentThread() == m_thread)
            m_ranAtOnce = true;
    }
    bool done()
    {
        m_attaching.store(false);
        return m_ranAtOnce;
    }

private:
    std::atomic<bool> m_attaching { true };
    QThread *const m_thread = QThread::currentThread();
    bool m_ranAtOnce = false;
};

// Calls `deliver(done)` on `context`'s thread once `future` has finished,
// whatever it ended with (results, an exception or a cancellation), unless
// `context` has been destroyed by then: then `deliver` is destroyed uncalled.
template <typename T, typename Deliver> void deliverOn(const QFuture<T> &future, QObject *context, Deliver deliver)
{
    // The call is posted to the application object when the context lives on
    // its thread, and the context is looked at only there: a worker that
    // finishes the future never touches an object the main thread may be
    // destroying at that moment.
    QCoreApplication *app = QCoreApplication::instance();
    const bool onAppThread = app && context->thread() == app->thread();
    auto hop = [context = QPointer<QObject>(context), onAppThread, deliver = std::move(deliver)](
                   const QFuture<T> &done) mutable {
        QObject *target = onAppThread ? QCoreApplication::instance() : context.data();
        if (!target)
            return;
        // Same thread: called at once. Otherwise posted; a posted call whose
        // object is destroyed first is discarded with it.
        QMetaObject::invokeMethod(target, [context, deliver = std::move(deliver), done]() mutable {
            if (context)
                deliver(done);
        });
    };
    // A continuation taking the future is called for results and for an
    // exception; a plain cancellation skips it and reaches onCanceled, which
    // hands on a cancelled future of its own (holding `future` there would
    // make a cycle that keeps both alive until it finishes).
    auto shared = std::make_shared<decltype(hop)>(std::move(hop));
    auto attaching = std::make_shared<Attaching>();
    QFuture<T> source(future);
    source
        .then(QtFuture::Launch::Sync,
            [shared, attaching](const QFuture<T> &done) {
                attaching->noteRun();
                ContinuationLink::cut(QFutureInterfaceBase::get(done));
                (*shared)(done);
            })
        .onCanceled([shared] {
            QPromise<T> cancelled;
            cancelled.start();
            cancelled.future().cancel();
            cancelled.finish();
            (*shared)(cancelled.future());
        });
    // A future that had ended already ran the continuation while it was
    // attached, and Qt linked it only afterwards.
    if (attaching->done())
        ContinuationLink::cut(QFutureInterfaceBase::get(source));
}

// Hands `done`'s exception to `promise` when it ended with one.
template <typename T> bool forwardException(QPromise<T> &promise, const QFuture<T> &done)
{
#ifndef QT_NO_EXCEPTIONS
    try {
        QFuture<T>(done).waitForFinished();
    } catch (...) {
        promise.setException(std::current_exception());
        return true;
    }
#else
    Q_UNUSED(promise);
    Q_UNUSED(done);
#endif
    return false;
}

template <typename T> void forwardResults(QPromise<T> &promise, const QFuture<T> &done)
{
    if constexpr (!std::is_void_v<T>) {
        QFuture<T> source(done);
        if constexpr (std::is_copy_constructible_v<T>) {
            for (int i = 0; i < source.resultCount(); ++i)
                promise.addResult(source.resultAt(i));
        } else if (source.resultCount() > 0) {
            promise.addResult(source.takeResult());
        }
    }
}

// A future that ends as `future` did, on `context`'s thread; cancelled if
// `context` goes first.
template <typename T> QFuture<T> relayTo(const QFuture<T> &future, QObject *context, QPromise<T> promise)
{
    QFuture<T> relayed = promise.future();
    deliverOn(future, context, [promise = std::move(promise)](const QFuture<T> &done) mutable {
        promise.start();
        if (!forwardException(promise, done)) {
            if (QFuture<T>(done).isCanceled())
                promise.future().cancel();
            else
                forwardResults(promise, done);
        }
        promise.finish();
    });
    return relayed;
}

} // namespace OnContextDetail

// future.then(context, function), dropped when context goes first.
template <typename T, typename Function> auto thenOn(const QFuture<T> &future, QObject *context, Function &&function)
{
    QPromise<T> promise;
    // Attached before the relay can finish, so `function` runs where the
    // relay finishes: on `context`'s thread, while it is alive.
    auto continued = promise.future().then(QtFuture::Launch::Sync, std::forward<Function>(function));
    OnContextDetail::relayTo(future, context, std::move(promise));
    return continued;
}

// future.onFailed(context, handler) for a handler that takes nothing,
// dropped when context goes first. Qt 6.4's own onFailed reads a result
// from a future cancelled without one, so a cancellation is handed on here.
template <typename T, typename Handler>
QFuture<T> onFailedOn(const QFuture<T> &future, QObject *context, Handler handler)
{
    static_assert(std::is_invocable_v<Handler>, "the failure handler takes no argument");
    QPromise<T> promise;
    QFuture<T> handled = promise.future();
    OnContextDetail::deliverOn(
        future, context, [promise = std::move(promise), handler = std::move(handler)](const QFuture<T> &done) mutable {
            promise.start();
            bool failed = false;
#ifndef QT_NO_EXCEPTIONS
            try {
                QFuture<T>(done).waitForFinished();
            } catch (...) {
                failed = true;
            }
#endif
            if (failed) {
                if constexpr (std::is_void_v<T>)
                    handler();
                else
                    promise.addResult(handler());
            } else if (QFuture<T>(done).isCanceled()) {
                promise.future().cancel();
            } else {
                OnContextDetail::forwardResults(promise, done);
            }
            promise.finish();
        });
    return handled;
}

// future.onCanceled(context, handler), dropped when context goes first: the
// context's own going is not a cancellation the handler is told of.
template <typename T, typename Handler>
QFuture<T> onCanceledOn(const QFuture<T> &future, QObject *context, Handler handler)
{
    QPromise<T> promise;
    QFuture<T> handled = promise.future();
    OnContextDetail::deliverOn(
        future, context, [promise = std::move(promise), handler = std::move(handler)](const QFuture<T> &done) mutable {
            promise.start();
            if (!OnContextDetail::forwardException(promise, done)) {
                if (!QFuture<T>(done).isCanceled()) {
                    OnContextDetail::forwardResults(promise, done);
                } else if constexpr (std::is_void_v<T>) {
                    handler();
                } else {
                    promise.addResult(handler());
                }
            }
            promise.finish();
        });
    return handled;
}

} // namespace Qivo
