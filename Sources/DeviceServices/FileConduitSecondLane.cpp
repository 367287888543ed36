// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitSecondLane.h"

#include "DeviceServices/FileConduitLocal.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace Qivo::FileConduit {

// Copies files of a folder copy on a worker thread with its own connection, while the copy's
// thread carries on with others. offer() queues a job, run() takes it and executes it with the
// mutex released, and finished sizes wait in m_finished until offer() or settle() reports them on
// the calling thread. The mutex guards the queue, the finished sizes and the first error, and
// m_changed announces changes in both directions.
SecondLane::SecondLane(CopyContext &context, bool wanted, int capacity)
    : m_context(context)
    , m_capacity(std::max(capacity, 1))
{
    if (wanted)
        start();
}

void SecondLane::start()
{
    if (m_thread.joinable() || !m_context.secondConnection)
        return;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // No thread to spare: the copy's own connection copies every file.
    }
}

SecondLane::~SecondLane()
{
    finish();
}

bool SecondLane::offer(Job job, qint64 size)
{
    // The files the lane finished are taken with the new one handed over:
    // taken after, the list could already hold the new one's end, told
    // before the ends of the copy's own files in between.
    QList<qint64> finished;
    {
        std::lock_guard lock(m_mutex);
        // Waiting and running files both count: at capacity 1 a file in hand gives 0 + 1 >= 1 and
        // refuses, while at capacity 2 it gives 1 >= 2 and accepts one more.
        if (!m_open || m_stop || m_error || qsizetype(m_jobs.size()) + (m_running ? 1 : 0) >= m_capacity)
            return false;
        finished = std::exchange(m_finished, {});
        m_jobs.push_back({ std::move(job), size });
    }
    m_used = true;
    m_changed.notify_all();
    report(finished);
    return true;
}

std::optional<DeviceError> SecondLane::settle()
{
    std::optional<DeviceError> error;
    {
        std::unique_lock lock(m_mutex);
        // True at once while the connection is still opening, since offer() queues nothing before
        // then. After a failure run() empties the queue, so this wait still ends.
        m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
        error = m_error;
    }
    reportFinished();
    return error;
}

std::optional<DeviceError> SecondLane::failure()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<DeviceError> SecondLane::finish()
{
    auto error = settle();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // Not joinable when no thread started or an earlier finish() joined it, so the destructor may
    // call this again.
    if (m_thread.joinable())
        m_thread.join();
    return error;
}

void SecondLane::reportFinished()
{
    QList<qint64> finished;
    {
        std::lock_guard lock(m_mutex);
        finished = std::exchange(m_finished, {});
    }
    report(finished);
}

void SecondLane::report(const QList<qint64> &finished)
{
    if (!m_context.progress)
        return;
    for (const qint64 bytes : finished)
        m_context.progress(bytes, bytes);
}

void SecondLane::run()
{
    // Freed on this thread, before the copy's own connection.
    const std::shared_ptr<AfcFileSystem> afc = m_context.secondConnection();
    if (!afc)
        return;
    CopyContext lane { *afc, m_context.cancellation, {}, m_context.uptimeMs, m_context.temporaryId, {}, {} };
    std::unique_lock lock(m_mutex);
    m_open = true;
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stop; });
        // Jobs are looked at before m_stop, so an empty queue here means stop.
        if (m_jobs.empty())
            return;
        const Queued queued = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the mutex is released; otherwise settle() could see an empty queue and return
        // while this file is still being copied.
        m_running = true;
        lock.unlock();
        lane.error.reset();
        const bool copied = queued.job(lane);
        lock.lock();
        if (copied)
            m_finished.append(queued.size);
        else if (!m_error)
            m_error = lane.error.value_or(deviceError(DeviceError::Kind::Failed, QStringLiteral("copy")));
        m_running = false;
        // The copy fails with the first failure: the files waiting are
        // never copied.
        if (m_error)
            m_jobs.clear();
        m_changed.notify_all();
        if (m_error)
            return;
    }
}

bool holdsSmallFiles(const QString &path, int files)
{
    if (files <= 0)
        return true;
    QDirIterator entries(
        path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    int found = 0;
    while (entries.hasNext()) {
        entries.next();
        // Larger files leave the count alone: with `files` 2 and sizes small, large, small, the
        // third entry returns true.
        if (entries.fileInfo().size() <= secondLaneLargest && ++found >= files)
            return true;
    }
    return false;
}

} // namespace Qivo::FileConduit
