/*
 * Keeps a running byte total beside a table of entry sizes and ticks, and returns the ids whose
 * thumbnails no longer fit. Recording, releasing and resyncing each end in the same eviction pass,
 * while touching only pins an id and refreshes its tick. No image data passes through here, so the
 * caller has to report each change and drop what is returned.
 */
#include "Media/Library/ThumbnailMemory.h"

#include <algorithm>

namespace Qivo {

QStringList MediaThumbnailMemory::recordThumbnail(const QString &id, qint64 count)
{
    // A missing entry reads as 0 bytes, so a first record adds its full size, while replacing 300
    // bytes by 500 adds 200.
    bytes += count - entries.value(id).bytes;
    ++clock;
    entries.insert(id, { count, clock });
    return evictThumbnails();
}

void MediaThumbnailMemory::touchThumbnail(const QString &id)
{
    visible[id] += 1;
    ++clock;
    if (auto it = entries.find(id); it != entries.end())
        it->tick = clock;
}

QStringList MediaThumbnailMemory::releaseThumbnail(const QString &id)
{
    if (auto it = visible.find(id); it != visible.end() && *it >= 2)
        --*it;
    else
        visible.remove(id);
    return evictThumbnails();
}

QStringList MediaThumbnailMemory::evictThumbnails()
{
    QStringList evicted;
    if (bytes <= budget)
        return evicted;
    // With a budget of 1000 the pass starts at 1001 and stops at 900 or less, so the next few
    // records do not evict again.
    const qint64 target = budget - budget / 10;
    QList<std::pair<QString, Entry>> sorted;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        sorted.append({ it.key(), it.value() });
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second.tick != b.second.tick ? a.second.tick < b.second.tick : a.first < b.first;
    });
    for (const auto &[id, entry] : sorted) {
        if (bytes <= target)
            break;
        // Pinned ids are passed over, so the total can stay above the target.
        if (visible.contains(id))
            continue;
        entries.remove(id);
        bytes -= entry.bytes;
        evicted.append(id);
    }
    return evicted;
}

QStringList MediaThumbnailMemory::setVisibleThumbnails(const QHash<QString, qint64> &sizes, const QSet<QString> &known)
{
    for (auto it = visible.begin(); it != visible.end();)
        it = known.contains(it.key()) ? std::next(it) : visible.erase(it);
    for (auto it = entries.begin(); it != entries.end();)
        it = sizes.contains(it.key()) ? std::next(it) : entries.erase(it);
    qint64 total = 0;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        // An id not recorded before gets tick 0 here and so is among the first to go.
        entries[it.key()].bytes = it.value();
        total += it.value();
    }
    bytes = total;
    return evictThumbnails();
}

} // namespace Qivo
