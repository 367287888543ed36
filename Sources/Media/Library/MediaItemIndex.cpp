// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaItemIndex.h"

#include <QHashFunctions>

namespace Qivo {

namespace {

// Three quarters full at most: a lookup of a listed id probes about two
// slots on the average, reading the id of the item each taken slot points
// at (an unlisted one up to eight); half full at most cost a large roll
// twice the table for a slot less a lookup.
qsizetype slotsFor(qsizetype count)
{
    qsizetype slots = 16;
    while (slots * 3 < count * 4)
        slots *= 2;
    return slots;
}

} // namespace

void MediaItemIndex::clear()
{
    m_slots = {};
    m_count = 0;
    m_covered = 0;
}

void MediaItemIndex::rebuild(const QList<MediaItem> &items)
{
    m_slots = QList<int>(slotsFor(items.size()), -1);
    m_count = 0;
    for (qsizetype i = 0; i < items.size(); ++i)
        insert(items, int(i));
    m_covered = items.size();
}

void MediaItemIndex::extend(const QList<MediaItem> &items)
{
    // Inserted in the order a rebuild takes, into as many slots: the table
    // comes out as a rebuild would make it.
    if (m_slots.isEmpty() || items.size() < m_covered || slotsFor(items.size()) != m_slots.size())
        return rebuild(items);
    for (qsizetype i = m_covered; i < items.size(); ++i)
        insert(items, int(i));
    m_covered = items.size();
}

void MediaItemIndex::insert(const QList<MediaItem> &items, int position)
{
    const QStringView id = items.at(position).id;
    const size_t mask = size_t(m_slots.size()) - 1;
    for (size_t slot = qHash(id) & mask;; slot = (slot + 1) & mask) {
        int &held = m_slots[qsizetype(slot)];
        if (held < 0) {
            held = position;
            ++m_count;
            return;
        }
        // A repeated id keeps its first item whatever order it comes in.
        if (items.at(held).id == id) {
            held = std::min(held, position);
            return;
        }
    }
}

int MediaItemIndex::indexOf(const QList<MediaItem> &items, QStringView id) const
{
    if (m_slots.isEmpty())
        return -1;
    const size_t mask = size_t(m_slots.size()) - 1;
    for (size_t slot = qHash(id) & mask;; slot = (slot + 1) & mask) {
        const int held = m_slots.at(qsizetype(slot));
        if (held < 0 || held >= items.size())
            return -1;
        if (items.at(held).id == id)
            return held;
    }
}

} // namespace Qivo
