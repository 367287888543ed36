// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanListModels.h"

#include <algorithm>
#include <iterator>

namespace Qivo {

namespace {

// Brings a keyed list to `target` in place, in the target's order: an entry
// whose key stays is handed to `change`, those whose key went to `remove`
// (first and last index), new keys to `insert` where the target has them.
template <typename Current, typename Target, typename KeyOf, typename Insert, typename Remove, typename Change>
void syncByKey(
    const Current &current, const QList<Target> &target, KeyOf keyOf, Insert insert, Remove remove, Change change)
{
    // Everything before `at` already matches the front of the target. Going from A B C to B D: B
    // is found at 1, so 0..0 is removed and B is changed at 0; D is not found and is inserted at
    // 1; C, by then at 2, goes with the tail.
    int at = 0;
    for (const Target &wanted : target) {
        const QString &key = wanted.id;
        int found = -1;
        // The size is read anew on each pass because the callbacks change the very list that
        // `current` refers to.
        for (int c = at; c < int(current.size()); ++c) {
            if (keyOf(current[size_t(c)]) == key) {
                found = c;
                break;
            }
        }
        if (found < 0) {
            insert(at, wanted);
        } else {
            // Entries that are skipped over are removed, not moved. Going from A B to B A removes
            // A and later inserts it again at 1, so a reordered entry loses its delegate while B
            // keeps its own.
            if (found > at)
                remove(at, found - 1);
            // With the entries in front of it gone, the match now sits at `at`, so that is the
            // index to report.
            change(at, wanted);
        }
        ++at;
    }
    // What is left has no counterpart in the target. An empty target skips the loop and clears the
    // list here in one removal.
    if (at < int(current.size()))
        remove(at, int(current.size()) - 1);
}

} // namespace

template <typename Entry> void CleanKeyedListModel<Entry>::sync(const QList<Entry> &entries, int role)
{
    // The callbacks change m_entries between the begin and end calls that tell the views, one step
    // at a time, so the row numbers a view hears fit the list it holds at that moment.
    syncByKey(
        m_entries, entries, [](const Entry &entry) { return entry.id; },
        [this](int at, const Entry &entry) {
            beginInsertRows({}, at, at);
            m_entries.insert(at, entry);
            endInsertRows();
        },
        [this](int first, int last) {
            beginRemoveRows({}, first, last);
            m_entries.remove(first, last - first + 1);
            endRemoveRows();
        },
        [this, role](int at, const Entry &entry) {
            // An equal entry sends no notice, so an unchanged row costs its delegate nothing.
            if (m_entries[at] == entry)
                return;
            m_entries[at] = entry;
            Q_EMIT dataChanged(index(at), index(at), { role });
        });
}

// The body of sync() is only in this file, so each entry type a model uses needs its instantiation
// here; without it the program does not link.
template class CleanKeyedListModel<CleanRowValues>;
template class CleanKeyedListModel<CleanCell>;

QVariant CleanRowListModel::data(const QModelIndex &index, int role) const
{
    // Turns away an index that is invalid, out of range, nested or from another model, so the
    // lookup below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CleanRowValues &row = m_entries[index.row()];
    switch (role) {
    case IdRole:
        return row.id;
    case RowRole:
        return QVariant::fromValue(row);
    default:
        return {};
    }
}

QHash<int, QByteArray> CleanRowListModel::roleNames() const
{
    return { { IdRole, "rowID" }, { RowRole, "row" } };
}

QVariantList CleanCellListModel::cellList() const
{
    QVariantList cells;
    cells.reserve(m_entries.size());
    for (const CleanCell &cell : m_entries)
        cells << QVariant::fromValue(cell);
    return cells;
}

void CleanCellListModel::setCells(const QVariantList &cells)
{
    QList<CleanCell> entries;
    entries.reserve(cells.size());
    // A value that neither holds a CleanCell nor converts to one becomes a default-constructed
    // cell, so the count stays that of the given list.
    for (const QVariant &cell : cells)
        entries << cell.value<CleanCell>();
    // Writing the same cells again stops here, so a binding that is evaluated anew without a real
    // change sends no cellsChanged.
    if (entries == m_entries)
        return;
    sync(entries, CellRole);
    // Sent once, after all row notices, so whoever reads `cells` on it gets the finished list.
    Q_EMIT cellsChanged();
}

QVariant CleanCellListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CleanCell &cell = m_entries[index.row()];
    switch (role) {
    case IdRole:
        return cell.id;
    case CellRole:
        return QVariant::fromValue(cell);
    default:
        return {};
    }
}

QHash<int, QByteArray> CleanCellListModel::roleNames() const
{
    return { { IdRole, "cellID" }, { CellRole, "cell" } };
}

// The sections are members and go before the QObject base. Each row model leaves its parent's
// child list as it is deleted, so the parent does not delete it a second time.
CleanSectionListModel::~CleanSectionListModel() = default;

void CleanSectionListModel::update(const QList<CleanSectionValues> &sections)
{
    syncByKey(
        m_sections, sections, [](const Section &section) { return section.id; },
        [this](int at, const CleanSectionValues &wanted) {
            // A child as well, so that QML never takes it for its own.
            Section made { wanted.id, wanted.title, std::make_unique<CleanRowListModel>(this) };
            // The rows are filled in before the section is announced, so a view that builds its
            // delegate on the insertion finds them there.
            made.rows->update(wanted.rows);
            beginInsertRows({}, at, at);
            m_sections.insert(m_sections.begin() + at, std::move(made));
            endInsertRows();
        },
        [this](int first, int last) {
            // Their rows go once the views have let go of the sections.
            std::vector<Section> gone;
            beginRemoveRows({}, first, last);
            // `last` is included in the range, while the iterators want the position after it,
            // hence the + 1.
            std::move(m_sections.begin() + first, m_sections.begin() + last + 1, std::back_inserter(gone));
            m_sections.erase(m_sections.begin() + first, m_sections.begin() + last + 1);
            endRemoveRows();
        },
        [this](int at, const CleanSectionValues &wanted) {
            Section &section = m_sections[size_t(at)];
            // The rows come before the title check, since they may change under an unchanged
            // title. They tell of their changes through their own model, whose pointer stays the
            // same, so RowsRole needs no notice here.
            section.rows->update(wanted.rows);
            if (section.title == wanted.title)
                return;
            section.title = wanted.title;
            Q_EMIT dataChanged(index(at), index(at), { TitleRole });
        });
}

int CleanSectionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sections.size());
}

QVariant CleanSectionListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Section &section = m_sections[size_t(index.row())];
    switch (role) {
    case IdRole:
        return section.id;
    case TitleRole:
        return section.title;
    case RowsRole:
        // Hands out a bare pointer while the section keeps ownership; it is good only as long as
        // the section is listed.
        return QVariant::fromValue(section.rows.get());
    default:
        return {};
    }
}

QHash<int, QByteArray> CleanSectionListModel::roleNames() const
{
    return { { IdRole, "sectionID" }, { TitleRole, "title" }, { RowsRole, "rows" } };
}

} // namespace Qivo

#include "moc_CleanListModels.cpp"
