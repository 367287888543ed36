// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transfer/TransferTypes.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace Qivo {

class TransferBrowser;
class TransferBrowserColumns;

inline constexpr qreal transferColumnWidth = 240;
inline constexpr qreal transferColumnGap = 17; // the divider after a column
inline constexpr qreal transferDatesWidth = 440;

// The last column takes what the others leave, at least one column's width.
qreal transferLastColumnWidth(qreal browserWidth, int columnCount);

// The second line of a row: a file's size, "Folder", or at the media root
// the folder's title and its total size when known.
QString transferRowDetail(const TransferItem &item, const QString &columnPath, const QHash<QString, qint64> &sizes);

// The entries of one column as rows; lazily drawn by its list.
class TransferColumnRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the browser columns.")

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        NameRole,
        DetailRole,
        IconRole,
        IsDirectoryRole,
        PictureRole,
        AppIconRole,
        SelectedRole,
        DateTextRole,
    };

    TransferColumnRows(TransferBrowserColumns *columns, QString path);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString &path() const { return m_path; }
    void setItems(const QList<TransferItem> &items);
    void refreshRoles(const QList<int> &roles);

private:
    const TransferBrowserColumns *m_columns;
    QString m_path;
    QList<TransferItem> m_items;
};

// The browser's columns, one per folder of the path stack, with their
// status, widths and rows.
class TransferBrowserColumns : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer model owns its columns.")
    Q_PROPERTY(qreal browserWidth READ browserWidth WRITE setBrowserWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal lastColumnWidth READ lastColumnWidth NOTIFY layoutChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY layoutChanged)

public:
    // What a column shows: a spinner, a failure, an empty folder or its rows.
    enum State { Loading, Failed, Empty, List };
    Q_ENUM(State)

    enum Role {
        PathRole = Qt::UserRole + 1,
        StateRole, // a State
        StatusTitleRole,
        StatusDetailRole,
        WidthRole,
        IsLastRole,
        ShowsDatesRole,
        RowsRole,
    };

    // What the rows ask of the page they are drawn on, given when they are
    // made; left empty: no pictures, no icons.
    struct Pictures
    {
        // A row's picture: an image URL, or "".
        std::function<QString(const TransferItem &)> picture;
        // The phone's icon of an app by bundle identifier (PNG), or none.
        std::function<QByteArray(const QString &bundleID)> appIcon;
    };

    TransferBrowserColumns(TransferBrowser *browser, Pictures pictures);

    const TransferBrowser *browser() const { return m_browser; }
    QString pictureOf(const TransferItem &item) const
    {
        return m_pictures.picture ? m_pictures.picture(item) : QString();
    }
    QByteArray appIconOf(const QString &bundleID) const
    {
        return m_pictures.appIcon ? m_pictures.appIcon(bundleID) : QByteArray();
    }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qreal browserWidth() const { return m_browserWidth; }
    void setBrowserWidth(qreal width);
    qreal lastColumnWidth() const;
    bool showsDates() const { return lastColumnWidth() >= transferDatesWidth; }

    // The model's browser changed: columns, listings or loading states.
    void refresh();
    void refreshSelection();
    void refreshPictures();
    TransferColumnRows *rowsFor(const QString &path) const { return m_rows.value(path); }

Q_SIGNALS:
    void layoutChanged();

private:
    TransferBrowser *m_browser;
    Pictures m_pictures;
    QStringList m_paths;
    QHash<QString, TransferColumnRows *> m_rows;
    qreal m_browserWidth = 0;
};

} // namespace Qivo
