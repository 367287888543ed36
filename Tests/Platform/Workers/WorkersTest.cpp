// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workers/Workers.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Qivo;

namespace {

// A bound on waiting for a job that should run at once; reached only when
// the job is stuck behind others, which is the fault under test.
constexpr int stuckMs = 20000;

// Fills a pool with jobs that hold their thread until released, plus one
// more that has to queue. The jobs share their state, so they may outlive
// this object.
class BlockedJobs
{
public:
    explicit BlockedJobs(QThreadPool &pool)
        : m_threads(pool.maxThreadCount())
        , m_count(m_threads + 1)
    {
        for (int i = 0; i < m_count; ++i) {
            pool.start([state = m_state] {
                state->started.release();
                state->latch.acquire();
                state->ended.fetch_add(1);
            });
        }
    }
    ~BlockedJobs() { release(); }

    bool allThreadsHeld() { return m_state->started.tryAcquire(m_threads, stuckMs); }
    int startedBeyondThreads() const { return m_state->started.available(); }
    int count() const { return m_count; }
    int ended() const { return m_state->ended.load(); }

    void release()
    {
        if (!m_released) {
            m_state->latch.release(m_count);
            m_released = true;
        }
    }

private:
    struct State
    {
        QSemaphore started;
        QSemaphore latch;
        std::atomic<int> ended = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    const int m_threads;
    const int m_count;
    bool m_released = false;
};

} // namespace

// With every long-job, short-job and global-pool thread held by a stalled
// request, the detection thread and nothing else answers.
TEST(WorkerPools, DetectionRunsWhileEveryOtherPoolIsStalled)
{
    WorkerPools &pools = WorkerPools::shared();
    ASSERT_NE(&pools.detection(), QThreadPool::globalInstance());
    EXPECT_EQ(pools.detection().maxThreadCount(), 1);

    BlockedJobs longJobs(pools.longJobs());
    BlockedJobs shortJobs(pools.shortJobs());
    BlockedJobs global(*QThreadPool::globalInstance());
    ASSERT_TRUE(longJobs.allThreadsHeld());
    ASSERT_TRUE(shortJobs.allThreadsHeld());
    ASSERT_TRUE(global.allThreadsHeld());

    QSemaphore answered;
    QFuture<int> listing = Workers::detection([&answered] {
        answered.release();
        return 2;
    });
    EXPECT_TRUE(answered.tryAcquire(1, stuckMs));
    listing.waitForFinished();
    EXPECT_EQ(listing.result(), 2);

    // The long-job pool is bounded: the extra job still waits for a thread.
    EXPECT_EQ(longJobs.startedBeyondThreads(), 0);
    EXPECT_EQ(shortJobs.startedBeyondThreads(), 0);

    longJobs.release();
    shortJobs.release();
    global.release();
    pools.waitForAll();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(longJobs.ended(), longJobs.count());
    EXPECT_EQ(shortJobs.ended(), shortJobs.count());
}

// A short read queued while long jobs hold every long-job thread does not
// wait for them either.
TEST(WorkerPools, ShortJobsRunWhileLongJobsAreStalled)
{
    WorkerPools pools;
    BlockedJobs longJobs(pools.longJobs());
    ASSERT_TRUE(longJobs.allThreadsHeld());

    QSemaphore answered;
    pools.shortJobs().start([&answered] { answered.release(); });
    EXPECT_TRUE(answered.tryAcquire(1, stuckMs));
    longJobs.release();
}

// At exit the application waits once; a job that hands work on to another
// pool, one already waited for, is waited for too.
TEST(WorkerPools, WaitForAllWaitsForWorkHandedOnBetweenPools)
{
    WorkerPools pools;
    std::atomic<int> steps = 0;
    QSemaphore go;
    pools.longJobs().start([&] {
        go.acquire();
        steps.fetch_add(1);
        pools.detection().start([&] {
            steps.fetch_add(1);
            pools.shortJobs().start([&] { steps.fetch_add(1); });
        });
    });
    go.release();
    pools.waitForAll();
    EXPECT_EQ(steps.load(), 3);
}
