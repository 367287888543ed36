// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <limits>

namespace Qivo {

// Thumbnails waiting to be fetched from the phone, most urgent first, and
// the fetches under way. Owned by the scanner on the main thread; the owner
// moves ids from the front of `pending` into `active` while fewer than
// `limit` run, and out of `active` when a fetch ends.
struct MediaThumbnailQueue
{
    static constexpr qint64 noOrder = std::numeric_limits<qint64>::max();
    // Orders from here up (and a missing one) are look-ahead: near the
    // visible range but not on screen.
    static constexpr qint64 aheadOrders = 4611686018427387903; // 2^62 - 1

    QStringList pending; // each id at most once
    QHash<QString, qint64> orders; // smaller is more urgent; missing ranks as noOrder
    QSet<QString> active;
    int limit = 4;

    qint64 orderOf(const QString &id) const { return orders.value(id, noOrder); }

    // A request can only move an id forward; equal orders keep arrival order.
    // An active id is left alone.
    void enqueueThumbnail(const QString &id, qint64 order);
    // Drops the pending look-ahead ids that are not in `wanted`.
    void trimAheadThumbnails(const QSet<QString> &wanted);
    // Drops a pending id; a fetch under way runs to its end.
    void removeQueuedThumbnail(const QString &id);
};

} // namespace Qivo
