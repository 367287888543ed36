// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The rows of the apps list, in the list's order, each ready to show.
//
// Roles:
//   BundleIdRole       "bundleId"       QString      the app's identity
//   NameRole           "name"           QString
//   IconDataRole       "iconData"       QByteArray   the icon as the phone gave it; empty: none
//   MetaTextRole       "metaText"       QString      styled text of the meta line
//   MetaPlainRole      "metaPlain"      QString      the same line, plain
//   SizeTextRole       "sizeText"       QString      total size, or "--"
//   HasSizeRole        "hasSize"        bool         false: "--" is shown dimmer
//   UninstallingRole   "isUninstalling" bool
//   QueuedRole         "isQueued"       bool
//   SelectedRole       "isSelected"     bool
//   ExpandedRole       "isExpanded"     bool
//   SharesFilesRole    "sharesFiles"    bool         the icon opens the app's files
//   DetailCellsRole    "detailCells"    QStringList  the details grid: six cells (title,
//                                                    value × 3) per row, short rows padded
//                                                    with empty cells
class AppsRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the apps page holds the rows")

public:
    enum Role {
        BundleIdRole = Qt::UserRole + 1,
        NameRole,
        IconDataRole,
        MetaTextRole,
        MetaPlainRole,
        SizeTextRole,
        HasSizeRole,
        UninstallingRole,
        QueuedRole,
        SelectedRole,
        ExpandedRole,
        SharesFilesRole,
        DetailCellsRole,
    };
    Q_ENUM(Role)

    struct Row
    {
        QString bundleId;
        QString name;
        QByteArray iconData;
        QString metaText;
        QString metaPlain;
        QString sizeText;
        bool hasSize = false;
        bool isUninstalling = false;
        bool isQueued = false;
        bool isSelected = false;
        bool isExpanded = false;
        bool sharesFiles = false;
        QStringList detailCells;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Changes rows in place while the identities and their order stay, else
    // resets.
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    // The row of a bundle identifier; -1 when it is not listed.
    int indexOf(const QString &bundleId) const;

private:
    QList<Row> m_rows;
};

} // namespace Qivo
