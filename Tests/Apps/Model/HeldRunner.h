// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <vector>

namespace QivoTest {

// Background work the test runs when it chooses: each job waits until
// run() (all, oldest first) or runOne(i), so a test can hold an answer back
// across a change of phone. Continuations reach the model once the events
// are drained.
class HeldRunner
{
public:
    struct Job
    {
        std::function<void()> work;
        std::shared_ptr<QPromise<void>> promise;
    };

    std::function<QFuture<void>(std::function<void()>)> runner()
    {
        return [this](std::function<void()> work) {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            m_jobs.push_back(Job { std::move(work), promise });
            return promise->future();
        };
    }

    size_t pending() const { return m_jobs.size(); }

    void runOne(size_t index = 0)
    {
        Job job = std::move(m_jobs.at(index));
        m_jobs.erase(m_jobs.begin() + qsizetype(index));
        job.work();
        job.promise->finish();
        drain();
    }

    // Runs every job, also those queued by the jobs' own continuations.
    void run()
    {
        while (!m_jobs.empty())
            runOne(0);
    }

    static void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

private:
    std::vector<Job> m_jobs;
};

} // namespace QivoTest
