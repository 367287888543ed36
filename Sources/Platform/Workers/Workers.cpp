// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>

#include <malloc.h>

namespace Qivo {

// Sets up four separately bounded thread pools, waits for them to drain, and tunes how glibc's
// malloc returns memory. Jobs reach the pools through shared(), and the destructor waits while all
// four still exist. Trimming takes two steps: a restartable timer on the application's thread,
// then a job on Qt's global pool.
WorkerPools::WorkerPools()
{
    m_detection.setObjectName(QStringLiteral("qivo-detection"));
    m_detection.setMaxThreadCount(detectionThreads);
    m_shortJobs.setObjectName(QStringLiteral("qivo-short-jobs"));
    m_shortJobs.setMaxThreadCount(shortJobThreads);
    m_longJobs.setObjectName(QStringLiteral("qivo-long-jobs"));
    m_longJobs.setMaxThreadCount(longJobThreads);
    m_stateFiles.setObjectName(QStringLiteral("qivo-state-files"));
    m_stateFiles.setMaxThreadCount(stateFileThreads);
}

WorkerPools::~WorkerPools()
{
    waitForAll();
}

WorkerPools &WorkerPools::shared()
{
    static WorkerPools pools;
    return pools;
}

void WorkerPools::waitForAll()
{
    // A job on one pool may queue another on a pool already waited for:
    // repeat until a pass ends with all of them idle.
    do {
        m_detection.waitForDone();
        m_shortJobs.waitForDone();
        m_longJobs.waitForDone();
        m_stateFiles.waitForDone();
    } while (m_detection.activeThreadCount() + m_shortJobs.activeThreadCount() + m_longJobs.activeThreadCount()
            + m_stateFiles.activeThreadCount()
        > 0);
}

void releaseFreeMemory()
{
    // The application object owns the timer; QPointer turns null when it is deleted, so a later
    // call never starts a dangling one.
    static QPointer<QTimer> rest;
    if (!rest) {
        rest = new QTimer(QCoreApplication::instance());
        rest->setSingleShot(true);
        rest->setInterval(releaseFreeMemoryAfterMs);
        QObject::connect(rest, &QTimer::timeout, [] {
            static std::atomic<bool> queued = false;
            // At most one trim waits in the global pool, however often the timer fires.
            if (queued.exchange(true))
                return;
            QThreadPool::globalInstance()->start([] {
                // Cleared before trimming, so a timeout during the trim can queue another for
                // memory freed meanwhile.
                queued = false;
                malloc_trim(0);
            });
        });
    }
    rest->start();
}

void fixAllocatorThresholds()
{
    // Setting a threshold explicitly also switches off glibc's dynamic adjustment of it.
    mallopt(M_MMAP_THRESHOLD, allocatorThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, allocatorThresholdBytes);
}

} // namespace Qivo
