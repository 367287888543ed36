// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Qivo {

// The cancel token of one asynchronous operation: the caller raises it, the
// work checks it at its stop points and handlers run at once when it is
// raised (on the raising thread). Once raised it stays raised. Thread-safe.
class Cancellation
{
public:
    using HandlerId = quint64;

    void cancel()
    {
        std::map<HandlerId, std::function<void()>> handlers;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return;
            m_cancelled = true;
            handlers.swap(m_handlers);
        }
        for (auto &[id, handler] : handlers)
            handler();
    }
    bool isCancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    // Runs `handler` when the token is raised, or at once when it already is.
    HandlerId onCancel(std::function<void()> handler)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_cancelled) {
                m_handlers[++m_lastId] = std::move(handler);
                return m_lastId;
            }
        }
        handler();
        return 0;
    }
    void removeHandler(HandlerId id)
    {
        std::lock_guard lock(m_mutex);
        m_handlers.erase(id);
    }

    static bool raised(const std::shared_ptr<Cancellation> &token) { return token && token->isCancelled(); }

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    HandlerId m_lastId = 0;
    std::map<HandlerId, std::function<void()>> m_handlers;
};

} // namespace Qivo
