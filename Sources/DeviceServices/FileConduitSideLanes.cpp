// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitSideLanes.h"

#include "DeviceServices/FileConduitLocal.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace Qivo::FileConduit {

SideLanes::SideLanes(CopyContext &context, bool wanted, int capacity)
    : m_context(context)
    , m_capacity(std::max(capacity, 1))
{
    if (wanted)
        start();
}

void SideLanes::start()
{
    if (!m_threads.empty() || !m_context.secondConnection)
        return;
    for (int i = 0; i < m_context.sideLanes; ++i) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to spare: the lanes started so far, or the copy's
            // own connection, copy every file.
            break;
        }
    }
}

SideLanes::~SideLanes()
{
    finish();
}

bool SideLanes::full() const
{
    return qsizetype(m_jobs.size()) + m_running >= qsizetype(m_capacity) * m_open;
}

bool SideLanes::offer(Job job, qint64 size)
{
    // The files the lanes finished are taken with the new one handed over:
    // taken after, the list could already hold the new one's end, told
    // before the ends of the copy's own files in between.
    QList<qint64> finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_open == 0 || m_stop || m_error || full())
            return false;
        finished = std::exchange(m_finished, {});
        m_jobs.push_back({ std::move(job), size });
    }
    m_used = true;
    m_changed.notify_all();
    report(finished);
    return true;
}

std::optional<DeviceError> SideLanes::settle()
{
    std::optional<DeviceError> error;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.empty() && m_running == 0; });
        error = m_error;
    }
    reportFinished();
    return error;
}

std::optional<DeviceError> SideLanes::failure()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void SideLanes::abandon()
{
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
    m_changed.notify_all();
}

std::optional<DeviceError> SideLanes::finish()
{
    auto error = settle();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
    return error;
}

void SideLanes::reportFinished()
{
    QList<qint64> finished;
    {
        std::lock_guard lock(m_mutex);
        finished = std::exchange(m_finished, {});
    }
    report(finished);
}

void SideLanes::report(const QList<qint64> &finished)
{
    for (const qint64 bytes : finished) {
        m_context.copiedWhole(bytes);
        if (m_context.progress)
            m_context.progress(bytes, bytes);
    }
}

void SideLanes::run()
{
    // Freed on this thread, before the copy's own connection.
    const std::shared_ptr<AfcFileSystem> afc = m_context.secondConnection();
    if (!afc)
        return;
    CopyContext lane { *afc, m_context.cancellation, {}, m_context.uptimeMs, m_context.temporaryId, {}, {} };
    std::unique_lock lock(m_mutex);
    // Opened after the copy stopped or failed: no file is left for it.
    if (m_stop || m_error)
        return;
    ++m_open;
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stop || m_error; });
        if (m_jobs.empty() || m_error)
            break;
        const Queued queued = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        lane.error.reset();
        const bool copied = queued.job(lane);
        lock.lock();
        if (copied)
            m_finished.append(queued.size);
        else if (!m_error)
            m_error = lane.error.value_or(deviceError(DeviceError::Kind::Failed, QStringLiteral("copy")));
        --m_running;
        // The copy fails with the first failure: the files waiting are
        // never copied, by this lane or another.
        if (m_error)
            m_jobs.clear();
        m_changed.notify_all();
    }
    --m_open;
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
        if (entries.fileInfo().size() <= sideLaneLargest && ++found >= files)
            return true;
    }
    return false;
}

} // namespace Qivo::FileConduit
