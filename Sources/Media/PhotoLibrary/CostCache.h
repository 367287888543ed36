// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>

#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace Qivo {

// A thread-safe cache of values under keys, bounded by the sum of the
// costs given at insertion: inserting past the limit evicts the least
// recently used entries (a lookup counts as a use). A value costlier than
// the whole limit is not kept. A count limit, when given, bounds the number
// of entries the same way. Values are copied out, so they should be cheap to
// copy (implicitly shared Qt values are).
template <typename Key, typename Value> class CostCache
{
public:
    explicit CostCache(qint64 costLimit, qsizetype countLimit = std::numeric_limits<qsizetype>::max())
        : m_limit(costLimit)
        , m_countLimit(countLimit)
    {
    }

    std::optional<Value> object(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, *it);
        return (*it)->value;
    }

    bool contains(const Key &key) const
    {
        std::lock_guard lock(m_mutex);
        return m_index.contains(key);
    }

    void insert(const Key &key, Value value, qint64 cost)
    {
        std::lock_guard lock(m_mutex);
        removeLocked(key);
        if (cost > m_limit)
            return;
        m_order.push_front({ key, std::move(value), cost });
        m_index.insert(key, m_order.begin());
        m_total += cost;
        while ((m_total > m_limit || m_index.size() > m_countLimit) && !m_order.empty())
            removeLocked(m_order.back().key);
    }

    void remove(const Key &key)
    {
        std::lock_guard lock(m_mutex);
        removeLocked(key);
    }

    void removeAll()
    {
        std::lock_guard lock(m_mutex);
        m_order.clear();
        m_index.clear();
        m_total = 0;
    }

    qint64 totalCost() const
    {
        std::lock_guard lock(m_mutex);
        return m_total;
    }

    qint64 costLimit() const { return m_limit; }
    qsizetype countLimit() const { return m_countLimit; }
    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_index.size();
    }

private:
    struct Slot
    {
        Key key;
        Value value;
        qint64 cost;
    };

    void removeLocked(const Key &key)
    {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return;
        m_total -= (*it)->cost;
        m_order.erase(*it);
        m_index.erase(it);
    }

    mutable std::mutex m_mutex;
    const qint64 m_limit;
    const qsizetype m_countLimit;
    qint64 m_total = 0;
    std::list<Slot> m_order; // most recent first
    QHash<Key, typename std::list<Slot>::iterator> m_index;
};

} // namespace Qivo
