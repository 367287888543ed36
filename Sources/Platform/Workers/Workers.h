// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace Qivo {

// The thread pools blocking work runs on, kept apart so that one kind of work
// never waits behind another: a stalled file request can hold a phone
// connection for many seconds, and Qt's global pool has only as many threads
// as the machine has cores.
//
//   detection  one thread of its own: listing phones and the polling round's
//              reads. Nothing else is queued there, so a new phone is seen
//              however many transfers run.
//   shortJobs  one-shot phone reads and commands that answer within a request
//              (screenshot, icons, cable, a setting written), and small disk
//              writes that follow them.
//   longJobs   transfers, folder sizes and other reads whose length depends on
//              what the phone holds. Bounded, so long work cannot starve the
//              machine either.
//   stateFiles one thread: the read-modify-write of the small state files
//              (hardware baselines, battery history), one at a time and in
//              the order asked, so two callers never interleave on a file.
//
// Work not tied to a phone (desktop settings, scratch folders) stays on Qt's
// global pool. The pools live as long as their owner; waitForAll() returns
// once every job queued on any of them has ended.
class WorkerPools
{
public:
    static constexpr int detectionThreads = 1;
    static constexpr int shortJobThreads = 2;
    static constexpr int longJobThreads = 3;
    static constexpr int stateFileThreads = 1;

    WorkerPools();
    ~WorkerPools(); // waits for every job, as waitForAll()
    WorkerPools(const WorkerPools &) = delete;
    WorkerPools &operator=(const WorkerPools &) = delete;

    // The application's pools, made on first use and destroyed at exit; the
    // application calls waitForAll() while the objects its jobs use are
    // still alive.
    static WorkerPools &shared();

    QThreadPool &detection() { return m_detection; }
    QThreadPool &shortJobs() { return m_shortJobs; }
    QThreadPool &longJobs() { return m_longJobs; }
    QThreadPool &stateFiles() { return m_stateFiles; }

    void waitForAll();

private:
    QThreadPool m_detection;
    QThreadPool m_shortJobs;
    QThreadPool m_longJobs;
    QThreadPool m_stateFiles;
};

// QtConcurrent::run on one of the shared pools.
namespace Workers {

template <typename Function, typename... Args> auto detection(Function &&function, Args &&...args)
{
    return QtConcurrent::run(
        &WorkerPools::shared().detection(), std::forward<Function>(function), std::forward<Args>(args)...);
}

template <typename Function, typename... Args> auto shortJob(Function &&function, Args &&...args)
{
    return QtConcurrent::run(
        &WorkerPools::shared().shortJobs(), std::forward<Function>(function), std::forward<Args>(args)...);
}

template <typename Function, typename... Args> auto longJob(Function &&function, Args &&...args)
{
    return QtConcurrent::run(
        &WorkerPools::shared().longJobs(), std::forward<Function>(function), std::forward<Args>(args)...);
}

template <typename Function, typename... Args> auto stateFile(Function &&function, Args &&...args)
{
    return QtConcurrent::run(
        &WorkerPools::shared().stateFiles(), std::forward<Function>(function), std::forward<Args>(args)...);
}

} // namespace Workers

// Hands the allocator's free pages back to the system, on Qt's global pool,
// once a second has passed without another call (the GUI thread's; each call
// starts the second again). Work that makes and drops many small blocks on
// several threads (a listing of a large camera roll, the photo library's
// read, a long scroll's thumbnails) leaves most of its pages free but still
// resident: the process held them until it ended, several times what it
// keeps. Waiting for the work to rest hands back what its last burst freed
// too, and never trims in the middle of a burst.
void releaseFreeMemory();
inline constexpr int releaseFreeMemoryAfterMs = 1000;

// Fixes the allocator's thresholds for blocks of their own and for handing
// back a heap's free top, before the first thread starts. Left to glibc,
// both rise with the largest block freed so far: after one decoded picture
// of a few MiB, every thread's heap kept up to twice that free at its top,
// resident, and a trim does not reach a thread heap's top. On a large roll
// that was a fifth of what the media page held.
void fixAllocatorThresholds();
inline constexpr int allocatorThresholdBytes = 128 * 1024;

} // namespace Qivo
