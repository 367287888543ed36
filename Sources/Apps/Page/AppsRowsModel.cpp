// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/AppsRowsModel.h"

#include <algorithm>

namespace Qivo {

int AppsRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and rows have no children, so only the
    // invalid root index reports the count.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AppsRowsModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows out of range and indexes of another model, so the at() below, which
    // asserts on a bad position, gets a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (Role(role)) {
    case BundleIdRole:
        return row.bundleId;
    case NameRole:
        return row.name;
    case IconDataRole:
        return row.iconData;
    case MetaTextRole:
        return row.metaText;
    case MetaPlainRole:
        return row.metaPlain;
    case SizeTextRole:
        return row.sizeText;
    case HasSizeRole:
        return row.hasSize;
    case UninstallingRole:
        return row.isUninstalling;
    case QueuedRole:
        return row.isQueued;
    case SelectedRole:
        return row.isSelected;
    case ExpandedRole:
        return row.isExpanded;
    case SharesFilesRole:
        return row.sharesFiles;
    case DetailCellsRole:
        return row.detailCells;
    }
    // Roles outside the enum, such as Qt::DisplayRole, match no case and yield an invalid
    // QVariant.
    return {};
}

QHash<int, QByteArray> AppsRowsModel::roleNames() const
{
    return {
        { BundleIdRole, "bundleId" },
        { NameRole, "name" },
        { IconDataRole, "iconData" },
        { MetaTextRole, "metaText" },
        { MetaPlainRole, "metaPlain" },
        { SizeTextRole, "sizeText" },
        { HasSizeRole, "hasSize" },
        { UninstallingRole, "isUninstalling" },
        { QueuedRole, "isQueued" },
        { SelectedRole, "isSelected" },
        { ExpandedRole, "isExpanded" },
        { SharesFilesRole, "sharesFiles" },
        { DetailCellsRole, "detailCells" },
    };
}

void AppsRowsModel::setRows(const QList<Row> &rows)
{
    // Sizes are compared first because this form of std::equal reads as many elements from m_rows
    // as rows holds and would run past a shorter list. Order counts: going from [a, b] to [b, a]
    // is a reset, while [a, b] with only b's size text changed is an in-place update.
    const bool sameIdentities = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
            [](const Row &a, const Row &b) { return a.bundleId == b.bundleId; });
    if (!sameIdentities) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i))
            continue;
        // The row is stored before the signal, since views call data() while handling it. No role
        // list is passed, which tells views that any role may have changed.
        m_rows[i] = rows.at(i);
        const QModelIndex changed = index(int(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

int AppsRowsModel::indexOf(const QString &bundleId) const
{
    const auto found
        = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const Row &row) { return row.bundleId == bundleId; });
    // The distance from the start is the row number; with duplicate identifiers the first one
    // wins.
    return found == m_rows.cend() ? -1 : int(found - m_rows.cbegin());
}

} // namespace Qivo

#include "moc_AppsRowsModel.cpp"
