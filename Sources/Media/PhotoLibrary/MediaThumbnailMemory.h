// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Qivo {

// Accounting of the thumbnail bytes a model keeps inside its items, with
// least-recently-used eviction that never evicts an item on screen. Owned
// and mutated by one main-thread object; no locks. Every returned list holds
// the ids whose bytes the owner must now drop, in eviction order.
struct MediaThumbnailMemory
{
    struct Entry
    {
        qint64 bytes = 0;
        quint64 use = 0; // clock of its last record or touch; 0 when adopted

        bool operator==(const Entry &) const = default;
    };

    qint64 budget = 0;
    // At most this many entries (0: no bound). Each thumbnail held costs its
    // owner more than its bytes (keys, table nodes, the views' own entries):
    // small thumbnails would fill a byte budget only after many thousands,
    // so what a scroll keeps would still grow with the library.
    qsizetype entryLimit = 0;
    qint64 bytes = 0; // the sum of every entry's bytes
    QHash<QString, Entry> entries;
    QHash<QString, qint64> visible; // pins: touches not yet released
    quint64 clock = 0;

    explicit MediaThumbnailMemory(qint64 budgetBytes = 0, qsizetype maxEntries = 0)
        : budget(budgetBytes)
        , entryLimit(maxEntries)
    {
    }

    // An item came on screen: pins it and refreshes its use. Evicts nothing.
    void touchThumbnail(const QString &id);
    // An item left the screen: one pin fewer.
    QStringList releaseThumbnail(const QString &id);
    // The owner now holds `count` bytes for the item (not a pin).
    QStringList recordThumbnail(const QString &id, qint64 count);
    // After the owner's items changed: `sizes` are the items that hold bytes,
    // `ids` every id the owner still knows.
    QStringList setVisibleThumbnails(const QHash<QString, qint64> &sizes, const QSet<QString> &ids);
    // Down to nine tenths of the budget once above it, and of the entry
    // limit once above that, skipping pinned ids.
    QStringList evictThumbnails();
};

inline constexpr qint64 scannerThumbnailMemoryBudget = 67108864; // 64 MiB
// Twenty screens of the grid's cells and more: scrolling back that far finds
// the thumbnails at hand, and anything further comes back from the disk.
inline constexpr qsizetype scannerThumbnailEntryLimit = 1000;
inline constexpr qint64 transferThumbnailMemoryBudget = 16777216; // 16 MiB

} // namespace Qivo
