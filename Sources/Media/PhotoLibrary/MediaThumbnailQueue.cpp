// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/MediaThumbnailQueue.h"

namespace Qivo {

void MediaThumbnailQueue::enqueueThumbnail(const QString &id, qint64 order)
{
    if (active.contains(id))
        return;
    // A waiting id is requeued only for a strictly smaller order, and its old place is removed
    // first so that it stays in the list once.
    if (const qsizetype at = pending.indexOf(id); at >= 0) {
        if (order >= orderOf(id))
            return;
        pending.removeAt(at);
    }
    orders.insert(id, order);
    // Inserting before the first larger order puts equals behind those already waiting: with
    // orders 1, 3, 3, a new 2 goes to index 1 and a new 3 to the end.
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (orderOf(pending.at(i)) > order) {
            pending.insert(i, id);
            return;
        }
    }
    pending.append(id);
}

void MediaThumbnailQueue::trimAheadThumbnails(const QSet<QString> &wanted)
{
    QStringList kept;
    kept.reserve(pending.size());
    for (const QString &id : std::as_const(pending)) {
        if (orderOf(id) < aheadOrders || wanted.contains(id)) {
            kept.append(id);
        } else {
            orders.remove(id);
        }
    }
    pending = kept;
}

void MediaThumbnailQueue::removeQueuedThumbnail(const QString &id)
{
    pending.removeAll(id);
    orders.remove(id);
}

} // namespace Qivo
