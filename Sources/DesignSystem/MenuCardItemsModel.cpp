// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MenuCardItemsModel.h"

#include <algorithm>

namespace Qivo::DesignSystem {

// Serves a flat list of menu rows to QML and tracks which row is highlighted. setItems replaces
// the whole list in a model reset and clears the highlight, so a caller has to set the highlight
// after the items. setHighlighted then refreshes just the rows affected, and data works out the
// highlight by comparing the row number with the stored index, so the items carry no flag for it.
int MenuCardItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant MenuCardItemsModel::data(const QModelIndex &index, int role) const
{
    // Turns away out-of-range rows, child indexes and indexes of another model, so at() below
    // stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MenuCardItem &item = m_items.at(index.row());
    const MenuCardAction &action = item.action;
    switch (Role(role)) {
    case KindRole:
        return int(item.kind);
    case TitleRole:
        // A note made by makeNote has an empty action, so its text must come from the item itself.
        return item.kind == MenuCardItem::Kind::Note ? item.note : action.title;
    case IconRole:
        return action.icon.value_or(QString());
    case TrailingRole:
        return action.trailing.value_or(QString());
    case IsCheckedRole:
        return action.isChecked;
    case IsDisabledRole:
        return action.isDisabled;
    case IsHighlightedRole:
        return m_highlighted == index.row();
    }
    return {};
}

QHash<int, QByteArray> MenuCardItemsModel::roleNames() const
{
    return { { KindRole, "kind" }, { TitleRole, "title" }, { IconRole, "icon" }, { TrailingRole, "trailing" },
        { IsCheckedRole, "isChecked" }, { IsDisabledRole, "isDisabled" }, { IsHighlightedRole, "isHighlighted" } };
}

void MenuCardItemsModel::setItems(const QList<MenuCardItem> &items)
{
    beginResetModel();
    m_items = items;
    // An old index would point at an unrelated row of the new list.
    m_highlighted.reset();
    endResetModel();
    Q_EMIT itemsChanged();
}

void MenuCardItemsModel::setHighlighted(std::optional<int> index)
{
    if (m_highlighted == index)
        return;
    const std::optional<int> before = m_highlighted;
    m_highlighted = index;
    // Moving from row 2 to row 4 refreshes both. An out-of-range index is stored but sends no
    // signal for itself.
    for (std::optional<int> row : { before, index }) {
        if (row && *row >= 0 && *row < m_items.size())
            Q_EMIT dataChanged(this->index(*row), this->index(*row), { IsHighlightedRole });
    }
}

bool MenuCardItemsModel::reservesCheckmark() const
{
    return std::any_of(m_items.begin(), m_items.end(),
        [](const MenuCardItem &item) { return item.kind == MenuCardItem::Kind::Action && item.action.isChecked; });
}

bool MenuCardItemsModel::hasIcons() const
{
    // This tests whether an icon is set, so an icon holding an empty string still counts.
    return std::any_of(m_items.begin(), m_items.end(),
        [](const MenuCardItem &item) { return item.kind == MenuCardItem::Kind::Action && item.action.icon; });
}

} // namespace Qivo::DesignSystem

#include "moc_MenuCardItemsModel.cpp"
