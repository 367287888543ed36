// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitSecondLane.h"

#include "DeviceServices/FileConduitLocal.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace Qivo::FileConduit {

SecondLane::SecondLane(CopyContext &context, bool wanted)
    : m_context(context)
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
    // The file the lane finished last is taken with the new one handed over:
    // taken after, it could already be the new one's, and the last one's end
    // was never told.
    std::optional<qint64> finished;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open || m_busy || m_stop || m_error)
            return false;
        finished = std::exchange(m_finished, std::nullopt);
        m_job = std::move(job);
        m_size = size;
        m_busy = true;
    }
    m_used = true;
    m_changed.notify_all();
    if (finished && m_context.progress)
        m_context.progress(*finished, *finished);
    return true;
}

std::optional<DeviceError> SecondLane::settle()
{
    std::optional<DeviceError> error;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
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
    if (m_thread.joinable())
        m_thread.join();
    return error;
}

void SecondLane::reportFinished()
{
    std::optional<qint64> bytes;
    {
        std::lock_guard lock(m_mutex);
        bytes = std::exchange(m_finished, std::nullopt);
    }
    if (bytes && m_context.progress)
        m_context.progress(*bytes, *bytes);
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
        m_changed.wait(lock, [this] { return m_busy || m_stop; });
        if (!m_busy)
            return;
        const Job job = std::exchange(m_job, {});
        lock.unlock();
        lane.error.reset();
        const bool copied = job(lane);
        lock.lock();
        if (copied)
            m_finished = m_size;
        else if (!m_error)
            m_error = lane.error.value_or(deviceError(DeviceError::Kind::Failed, QStringLiteral("copy")));
        m_busy = false;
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
        if (entries.fileInfo().size() <= secondLaneLargest && ++found >= files)
            return true;
    }
    return false;
}

} // namespace Qivo::FileConduit
