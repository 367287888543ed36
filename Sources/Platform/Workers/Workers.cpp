// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Workers/Workers.h"

namespace Qivo {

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

} // namespace Qivo
