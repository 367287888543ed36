// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workers/OnContext.h"

#include "Eventually.h"
#include "ScribbledMemory.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace Qivo;

namespace {

constexpr int stuckMs = 20000;

// A future finished from a worker thread when the test says so. It is
// finished only once the worker runs it: waiting on a job not yet started
// would run it on the waiting thread instead.
struct HeldJob
{
    std::shared_ptr<QSemaphore> started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    QFuture<int> future;

    explicit HeldJob(int value)
    {
        future = QtConcurrent::run([started = started, gate = gate, value] {
            started->release();
            gate->acquire();
            return value;
        });
    }
    void finish()
    {
        EXPECT_TRUE(started->tryAcquire(1, stuckMs));
        gate->release();
        future.waitForFinished();
    }
};

bool finished(const QFuture<int> &future)
{
    return QivoTest::eventually([&] { return future.isFinished(); }, stuckMs);
}

} // namespace

// The continuation runs on the context's thread with the value, in each of
// the forms a continuation takes.
TEST(OnContext, RunsOnTheContextsThreadWithTheValue)
{
    // A future takes one continuation: one job for each form.
    QObject context;
    HeldJob first(20), second(20), third(20);
    QThread *ranOn = nullptr;
    QFuture<int> byValue = thenOn(first.future, &context, [&ranOn](int value) {
        ranOn = QThread::currentThread();
        return value + 1;
    });
    QFuture<int> byFuture = thenOn(second.future, &context, [](QFuture<int> done) { return done.result() + 2; });
    bool plain = false;
    QFuture<void> withNothing = thenOn(QFuture<void>(third.future), &context, [&plain] { plain = true; });
    first.finish();
    second.finish();
    third.finish();

    ASSERT_TRUE(finished(byValue));
    ASSERT_TRUE(finished(byFuture));
    ASSERT_TRUE(QivoTest::eventually([&] { return withNothing.isFinished(); }, stuckMs));
    EXPECT_EQ(ranOn, context.thread());
    ASSERT_EQ(byValue.resultCount(), 1);
    EXPECT_EQ(byValue.result(), 21);
    ASSERT_EQ(byFuture.resultCount(), 1);
    EXPECT_EQ(byFuture.result(), 22);
    EXPECT_TRUE(plain);
    EXPECT_FALSE(byValue.isCanceled());

    // A future already finished runs its continuation at once, as Qt's does.
    QFuture<int> atOnce = thenOn(QtFuture::makeReadyFuture(5), &context, [](int value) { return value * 2; });
    ASSERT_TRUE(atOnce.isFinished());
    EXPECT_EQ(atOnce.result(), 10);
}

// A context that goes before the future finishes runs nothing and cancels
// what it was to give, whether it went before the worker ended or after the
// worker had already posted the call to it.
TEST(OnContext, AContextThatGoesFirstRunsNothingAndCancels)
{
    for (const bool afterPosting : { false, true }) {
        SCOPED_TRACE(afterPosting ? "gone after the call was posted" : "gone before the worker ended");
        auto context = std::make_unique<QObject>();
        HeldJob job(1), other(2);
        int ran = 0;
        bool toldCancelled = false;
        QFuture<int> continued = thenOn(job.future, context.get(), [&ran](int value) {
            ++ran;
            return value;
        });
        QFuture<int> chained = thenOn(continued, context.get(), [&ran](int value) {
            ++ran;
            return value;
        });
        QFuture<int> guarded = onCanceledOn(other.future, context.get(), [&toldCancelled] {
            toldCancelled = true;
            return 0;
        });
        if (afterPosting) {
            job.finish(); // the calls are queued to this thread, not yet run
            other.finish();
            context.reset();
        } else {
            context.reset();
            job.finish();
            other.finish();
        }
        ASSERT_TRUE(finished(continued));
        ASSERT_TRUE(finished(chained));
        ASSERT_TRUE(finished(guarded));
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(toldCancelled);
        EXPECT_TRUE(continued.isCanceled());
        EXPECT_TRUE(chained.isCanceled());
        EXPECT_TRUE(guarded.isCanceled());
    }
}

// A cancelled future reaches the cancel handler on the context's thread and
// skips the continuation; an exception reaches the failure handler; a value
// passes both by.
TEST(OnContext, CancellationAndFailureReachTheirHandlers)
{
    QObject context;
    const auto cancelledFuture = [] {
        QPromise<int> cancelling;
        cancelling.start();
        cancelling.future().cancel();
        cancelling.finish();
        return cancelling.future();
    };

    bool continued = false;
    QFuture<int> skipped = thenOn(cancelledFuture(), &context, [&continued](int value) {
        continued = true;
        return value;
    });
    QFuture<int> handled = onCanceledOn(cancelledFuture(), &context, [] { return 7; });
    QFuture<int> passed = onCanceledOn(QtFuture::makeReadyFuture(1), &context, [] { return 7; });
    ASSERT_TRUE(finished(skipped));
    ASSERT_TRUE(finished(handled));
    ASSERT_TRUE(finished(passed));
    EXPECT_FALSE(continued);
    EXPECT_TRUE(skipped.isCanceled());
    ASSERT_EQ(handled.resultCount(), 1);
    EXPECT_EQ(handled.result(), 7);
    ASSERT_EQ(passed.resultCount(), 1);
    EXPECT_EQ(passed.result(), 1);

    QFuture<int> failing = QtConcurrent::run([]() -> int { throw std::runtime_error("lost"); });
    QFuture<int> recovered = onFailedOn(failing, &context, [] { return -1; });
    QFuture<int> notFailed = onFailedOn(QtFuture::makeReadyFuture(3), &context, [] { return -1; });
    ASSERT_TRUE(finished(recovered));
    ASSERT_TRUE(finished(notFailed));
    ASSERT_EQ(recovered.resultCount(), 1);
    EXPECT_EQ(recovered.result(), -1);
    ASSERT_EQ(notFailed.resultCount(), 1);
    EXPECT_EQ(notFailed.result(), 3);
    // Qt 6.4's own onFailed reads a result a cancelled future never had.
    QFuture<int> stillCancelled = onFailedOn(cancelledFuture(), &context, [] { return -1; });
    ASSERT_TRUE(finished(stillCancelled));
    EXPECT_TRUE(stillCancelled.isCanceled());
    EXPECT_EQ(stillCancelled.resultCount(), 0);
}

namespace {

enum class Step { Attach, Finish, DropProducer, Cancel };

struct Form
{
    const char *name;
    // What the form ends with, as a future, for a source that gave 7.
    std::function<QFuture<int>(const QFuture<int> &, QObject *)> attach;
    std::optional<int> afterValue;
    std::optional<int> afterCancel;
};

std::array<Form, 4> formsCounting(int &delivered)
{
    return { {
        { "deliverOn",
            [&delivered](const QFuture<int> &source, QObject *on) {
                QPromise<int> outcome;
                QFuture<int> told = outcome.future();
                OnContextDetail::deliverOn(
                    source, on, [&delivered, outcome = std::move(outcome)](const QFuture<int> &done) mutable {
                        ++delivered;
                        outcome.start();
                        if (!done.isCanceled() && done.resultCount() > 0)
                            outcome.addResult(done.result());
                        else
                            outcome.future().cancel();
                        outcome.finish();
                    });
                return told;
            },
            7, std::nullopt },
        { "thenOn",
            [](const QFuture<int> &source, QObject *on) {
                return thenOn(source, on, [](int value) { return value + 1; });
            },
            8, std::nullopt },
        { "onFailedOn",
            [](const QFuture<int> &source, QObject *on) { return onFailedOn(source, on, [] { return -1; }); }, 7,
            std::nullopt },
        { "onCanceledOn",
            [](const QFuture<int> &source, QObject *on) { return onCanceledOn(source, on, [] { return -2; }); }, 7,
            -2 },
    } };
}

} // namespace

// Whoever holds the source may cancel it at any time, also after it ended
// and after its producer has gone: the continuations chained to it have
// run by then, and their state must not be reached through the source.
// Every order of attaching, finishing, dropping the producer and cancelling
// delivers once, and the value only when it came before the cancel.
TEST(OnContext, CancellingTheSourceInAnyOrderAfterItEndedDeliversOnce)
{
    QObject context;
    int delivered = 0;
    const std::array<Form, 4> forms = formsCounting(delivered);
    std::array<Step, 4> order = { Step::Attach, Step::Finish, Step::DropProducer, Step::Cancel };
    do {
        static constexpr std::array<const char *, 4> names = { "attach", "finish", "drop", "cancel" };
        std::string trace;
        for (const Step step : order)
            trace += std::string(names[std::size_t(step)]) + ' ';
        for (const Form &form : forms) {
            SCOPED_TRACE(std::string(form.name) + ": " + trace);
            delivered = 0;
            auto producer = std::make_unique<QPromise<int>>();
            producer->start();
            QFuture<int> source = producer->future();
            QFuture<int> outcome;
            bool finishedFirst = false;
            bool cancelled = false;
            bool attachedBeforeCancel = false;
            for (const Step step : order) {
                switch (step) {
                case Step::Attach:
                    outcome = form.attach(source, &context);
                    attachedBeforeCancel = !cancelled;
                    break;
                case Step::Finish:
                    if (producer) {
                        finishedFirst = !cancelled;
                        producer->addResult(7);
                        producer->finish();
                    }
                    break;
                case Step::DropProducer:
                    producer.reset();
                    break;
                case Step::Cancel: {
                    QivoTest::Scribbled scribbled;
                    scribbled.take();
                    source.cancel();
                    cancelled = true;
                    break;
                }
                }
                QCoreApplication::processEvents();
            }
            producer.reset();
            ASSERT_TRUE(QivoTest::eventually([&] { return outcome.isFinished(); }, stuckMs));
            QCoreApplication::processEvents();
            if (std::string_view(form.name) == "deliverOn") {
                EXPECT_EQ(delivered, 1);
            }
            const std::optional<int> expected
                = finishedFirst && attachedBeforeCancel ? form.afterValue : form.afterCancel;
            if (expected) {
                ASSERT_EQ(outcome.resultCount(), 1);
                EXPECT_EQ(outcome.result(), *expected);
            } else {
                EXPECT_TRUE(outcome.isCanceled());
                EXPECT_EQ(outcome.resultCount(), 0);
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// The same on the thread the work ran on, as a phone read is: the source
// ends there, its continuation runs there and its promise is freed there
// (a job given a promise drops the continuation with it) while a page on
// the main thread still holds the source and cancels it.
TEST(OnContext, CancellingASourceThatEndedOnItsWorkerDeliversOnce)
{
    QObject context;
    int delivered = 0;
    const std::array<Form, 4> forms = formsCounting(delivered);
    for (const bool deliveredFirst : { true, false })
        for (const Form &form : forms) {
            SCOPED_TRACE(
                std::string(form.name) + (deliveredFirst ? ", delivered, cancelled" : ", cancelled, delivered"));
            delivered = 0;
            QThreadPool pool;
            // One thread that stays, so the continuation and the scribbling run
            // on the same thread and the same freed memory.
            pool.setMaxThreadCount(1);
            pool.setExpiryTimeout(-1);
            auto gate = std::make_shared<QSemaphore>();
            QFuture<int> source = QtConcurrent::run(&pool, [gate](QPromise<int> &promise) {
                gate->acquire();
                promise.addResult(7);
            });
            QFuture<int> outcome = form.attach(source, &context);
            gate->release();
            pool.waitForDone();
            QivoTest::Scribbled scribbled;
            pool.start([&scribbled] { scribbled.take(); });
            pool.waitForDone();
            if (deliveredFirst)
                QCoreApplication::processEvents();
            source.cancel();
            ASSERT_TRUE(QivoTest::eventually([&] { return outcome.isFinished(); }, stuckMs));
            QCoreApplication::processEvents();
            if (std::string_view(form.name) == "deliverOn") {
                EXPECT_EQ(delivered, 1);
            }
            // A cancel that reached the source before the call did is what
            // the context is told of.
            const std::optional<int> expected = deliveredFirst ? form.afterValue : form.afterCancel;
            if (expected) {
                ASSERT_EQ(outcome.resultCount(), 1);
                EXPECT_EQ(outcome.result(), *expected);
            } else {
                EXPECT_TRUE(outcome.isCanceled());
            }
        }
}
