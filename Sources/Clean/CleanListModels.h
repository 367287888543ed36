// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanRows.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace Qivo {

// A list kept by its entries' ids: an update changes an entry in place
// (dataChanged on `role`), adds and removes only the entries that come and
// go, so each delegate lives on and can animate what changed. Main thread
// only.
template <typename Entry> class CleanKeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }

protected:
    void sync(const QList<Entry> &entries, int role);
    QList<Entry> m_entries;
};

// The rows of one section of the clean list: a refresh changes a row in
// place, so its delegate can animate its expansion.
class CleanRowListModel : public CleanKeyedListModel<CleanRowValues>
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the clean page's section list")

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString: the row's id
        RowRole, // cleanRowValues: everything the row shows
    };
    Q_ENUM(Role)

    using CleanKeyedListModel::CleanKeyedListModel;

    void update(const QList<CleanRowValues> &rows) { sync(rows, RowRole); }
    const QList<CleanRowValues> &rows() const { return m_entries; }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The cells of an expanded row's picker, made by the view from the row's
// cells: a row that changes (a cell ticked, a thumbnail arrived, a member
// gone) keeps the cell items of the cells that stay.
class CleanCellListModel : public CleanKeyedListModel<CleanCell>
{
    Q_OBJECT
    QML_ELEMENT
    // The row's cells (cleanCell values), in their order.
    Q_PROPERTY(QVariantList cells READ cellList WRITE setCells NOTIFY cellsChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString: the cell's item id
        CellRole, // cleanCell: everything the cell shows
    };
    Q_ENUM(Role)

    using CleanKeyedListModel::CleanKeyedListModel;

    QVariantList cellList() const;
    void setCells(const QVariantList &cells);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void cellsChanged();
};

// The sections of the clean list, kept by their ids ("reclaimable", "move",
// "largest") in the same way; each holds its rows' model, which lives as
// long as its section is listed.
class CleanSectionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the clean page")

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString
        TitleRole, // QString: the localized title
        RowsRole, // CleanRowListModel *, owned by this model
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;
    ~CleanSectionListModel() override;

    void update(const QList<CleanSectionValues> &sections);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Section
    {
        QString id;
        QString title;
        std::unique_ptr<CleanRowListModel> rows;
    };
    std::vector<Section> m_sections;
};

} // namespace Qivo
