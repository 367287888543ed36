// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <functional>
#include <mutex>
#include <optional>

namespace Qivo {

// Hands one result to one waiting caller exactly once, whichever source
// delivers first: the phone's answer on the layer's thread or the timer on
// the main thread. A result that comes before the caller is installed is
// kept for it. The caller is resumed outside the lock.
class ResumeOnce
{
public:
    using Continuation = std::function<void(const std::optional<QByteArray> &)>;

    void install(Continuation continuation)
    {
        std::optional<std::optional<QByteArray>> ready;
        {
            std::lock_guard lock(m_lock);
            if (!m_result)
                m_continuation = std::move(continuation);
            else
                ready = m_result;
        }
        if (ready)
            continuation(*ready);
    }

    void resume(const std::optional<QByteArray> &value)
    {
        Continuation taken;
        {
            std::lock_guard lock(m_lock);
            if (m_result)
                return;
            m_result = value;
            taken = std::move(m_continuation);
            m_continuation = nullptr;
        }
        if (taken)
            taken(value);
    }

private:
    std::mutex m_lock;
    Continuation m_continuation;
    std::optional<std::optional<QByteArray>> m_result; // unset, none, or data
};

} // namespace Qivo
