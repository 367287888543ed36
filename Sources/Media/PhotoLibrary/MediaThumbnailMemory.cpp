// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"

#include <algorithm>
#include <vector>

namespace Qivo {

// Pins are counted, so an id shown in two places needs two releases. The pin is taken even when no
// entry exists yet, which protects bytes that recordThumbnail adds later.
void MediaThumbnailMemory::touchThumbnail(const QString &id)
{
    visible[id] += 1;
    ++clock;
    if (const auto it = entries.find(id); it != entries.end())
        it->use = clock;
}

QStringList MediaThumbnailMemory::releaseThumbnail(const QString &id)
{
    if (const auto it = visible.find(id); it != visible.end()) {
        if (*it > 1)
            *it -= 1;
        else
            visible.erase(it);
    }
    // Pinned entries may have held the total above a limit, so losing a pin is a moment to evict,
    // and the id just released can itself be in the returned list.
    return evictThumbnails();
}

QStringList MediaThumbnailMemory::recordThumbnail(const QString &id, qint64 count)
{
    // An unknown id yields a default entry of 0 bytes, so the total moves by the difference alone:
    // recording 300 over 100 adds 200.
    const qint64 old = entries.value(id).bytes;
    bytes += count - old;
    ++clock;
    entries.insert(id, { count, clock });
    return evictThumbnails();
}

QStringList MediaThumbnailMemory::setVisibleThumbnails(const QHash<QString, qint64> &sizes, const QSet<QString> &ids)
{
    for (auto it = visible.begin(); it != visible.end();)
        it = ids.contains(it.key()) ? std::next(it) : visible.erase(it);
    for (auto it = entries.begin(); it != entries.end();)
        it = sizes.contains(it.key()) ? std::next(it) : entries.erase(it);
    // The old use is read before the insert replaces the entry, so known ids keep their rank.
    // Adopted ones get 0 and are the first to go.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        entries.insert(it.key(), { it.value(), entries.value(it.key()).use });
    bytes = 0;
    for (const Entry &entry : std::as_const(entries))
        bytes += entry.bytes;
    return evictThumbnails();
}

QStringList MediaThumbnailMemory::evictThumbnails()
{
    const bool overBytes = bytes > budget;
    const bool overCount = entryLimit > 0 && entries.size() > entryLimit;
    if (!overBytes && !overCount)
        return {};
    // Stopping a tenth below the limit leaves room, so the next record does not evict again: a
    // budget of 1000 goes down to 900.
    const qint64 target = budget - budget / 10;
    const qsizetype countTarget = entryLimit - entryLimit / 10;
    std::vector<std::pair<quint64, QString>> byUse;
    byUse.reserve(size_t(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        byUse.emplace_back(it->use, it.key());
    std::sort(byUse.begin(), byUse.end());
    QStringList evicted;
    for (const auto &[use, id] : byUse) {
        // Only a limit that was exceeded at the start drives the loop. If the remaining entries
        // are all pinned, it ends with the total still too high.
        if ((!overBytes || bytes <= target) && (!overCount || entries.size() <= countTarget))
            break;
        if (visible.contains(id))
            continue;
        bytes -= entries.value(id).bytes;
        entries.remove(id);
        evicted.append(id);
    }
    return evicted;
}

} // namespace Qivo
