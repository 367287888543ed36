#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace Qivo {

// Byte-budget accounting of the thumbnail data the catalogue's items hold.
// Ids shown by a view are never evicted; the others go least recently used
// first, down to the budget less a tenth, once the budget is exceeded.
struct MediaThumbnailMemory
{
    struct Entry
    {
        qint64 bytes = 0;
        qint64 tick = 0;
        bool operator==(const Entry &) const = default;
    };

    qint64 budget = 64 * 1024 * 1024;
    qint64 bytes = 0;
    QHash<QString, Entry> entries;
    QHash<QString, int> visible;
    qint64 clock = 0;

    QStringList recordThumbnail(const QString &id, qint64 count);
    void touchThumbnail(const QString &id);
    QStringList releaseThumbnail(const QString &id);
    QStringList evictThumbnails();
    // The items that hold thumbnail data now (id → bytes) and the ids of the
    // catalogue; returns the evicted ids.
    QStringList setVisibleThumbnails(const QHash<QString, qint64> &sizes, const QSet<QString> &known);
};

} // namespace Qivo
