// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"

#include <QList>
#include <QStringView>

namespace Qivo {

// The positions of a list's items by their ids: an open-addressed table of
// positions, each slot probed by the id of the item it points at. About 5
// to 11 bytes an item, where a hash of ids to positions cost 44 (a node with the
// id's handle, its bucket and spare room). The table keeps no ids: every
// call takes the very list it was built over, unchanged since, and the
// owner renews it whenever the list changes. A repeated id finds its first
// item. Not thread-safe.
class MediaItemIndex
{
public:
    // The table renewed over every item of the list.
    void rebuild(const QList<MediaItem> &items);
    // The table extended over the items appended to the list it was built
    // over (those it holds unchanged, in place, the new ones after them): a
    // listing's burst costs its own items, not the whole list again. Built
    // afresh over a list shorter than the one it knew, and when it grows
    // past the room of its slots.
    void extend(const QList<MediaItem> &items);
    void clear();

    // The first position of the id in the list, or -1.
    int indexOf(const QList<MediaItem> &items, QStringView id) const;
    // How many distinct ids the table holds.
    qsizetype size() const { return m_count; }

private:
    void insert(const QList<MediaItem> &items, int position);

    QList<int> m_slots; // positions; -1 is free; a power of two long
    qsizetype m_count = 0;
    qsizetype m_covered = 0; // the positions inserted: the list's length when last built
};

} // namespace Qivo
