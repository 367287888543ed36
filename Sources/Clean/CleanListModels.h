#pragma once

#include "Clean/CleanRows.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace Qivo {

// The rows of one section of the clean list, kept by their ids: a refresh
// changes a row in place (dataChanged), adds and removes only the rows that
// come and go, so a row's delegate lives on and can animate what changed
// (its expansion). Main thread only.
class CleanRowListModel : public QAbstractListModel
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

    using QAbstractListModel::QAbstractListModel;

    void update(const QList<CleanRowValues> &rows);
    const QList<CleanRowValues> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<CleanRowValues> m_rows;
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
