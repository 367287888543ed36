// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/MenuCardItem.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace Qivo::DesignSystem {

// The rows of the shown menu card, ready to draw.
class MenuCardItemsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the presenter")
    Q_PROPERTY(bool reservesCheckmark READ reservesCheckmark NOTIFY itemsChanged)
    Q_PROPERTY(bool hasIcons READ hasIcons NOTIFY itemsChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // 0 action, 1 note, 2 divider
        TitleRole, // action title or note text
        IconRole, // symbol name, empty for none
        TrailingRole, // empty for none
        IsCheckedRole,
        IsDisabledRole,
        IsHighlightedRole, // the keyboard highlight is on this row
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(const QList<MenuCardItem> &items);
    void setHighlighted(std::optional<int> index);
    bool reservesCheckmark() const;
    bool hasIcons() const;
    int count() const { return int(m_items.size()); }

Q_SIGNALS:
    void itemsChanged();

private:
    QList<MenuCardItem> m_items;
    std::optional<int> m_highlighted;
};

} // namespace Qivo::DesignSystem
