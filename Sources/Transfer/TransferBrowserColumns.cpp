// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferBrowserColumns.h"

#include "DesignSystem/Tile.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"
#include "Transfer/TransferBrowser.h"

#include <QLocale>

#include <algorithm>

namespace Qivo {

namespace {

// Turns the browser's state into what the views draw: one column per folder of the path stack, and
// in each column one row per entry. The columns pull paths, listings and loading states from the
// browser in refresh and hand each listing to that folder's row model. Rows keep only their
// entries; selection, folder sizes, pictures and app icons are asked for again through the columns
// whenever a role is read. So a change in those needs one of the refresh calls, or the views go on
// showing the old answer.
QString imageUrl(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(data.toBase64());
}

} // namespace

qreal transferLastColumnWidth(qreal browserWidth, int columnCount)
{
    const int others = std::max(columnCount - 1, 0);
    // With a browser 1000 wide and 3 columns, the other two take 2 * 257 = 514 and the last gets
    // 486. With 4 columns only 229 would be left, so it gets the minimum of 240.
    return std::max(transferColumnWidth, browserWidth - (transferColumnWidth + transferColumnGap) * others);
}

QString transferRowDetail(const TransferItem &item, const QString &columnPath, const QHash<QString, qint64> &sizes)
{
    if (!item.isDirectory)
        return DesignSystem::sizeText(item.size);
    if (columnPath != QLatin1String("/"))
        return localized(u"transfer.folder");
    QString text = localized(mediaRootTitle(item.name));
    const qint64 size = sizes.value(item.path, 0);
    // The size is left out while no sizes have arrived, and also for a folder that is missing from
    // them or counts as 0 bytes.
    if (!sizes.isEmpty() && size >= 1)
        text += QStringLiteral(" \u00B7 ") + DesignSystem::sizeText(size);
    return text;
}

TransferColumnRows::TransferColumnRows(TransferBrowserColumns *columns, QString path)
    : QAbstractListModel(columns)
    , m_columns(columns)
    , m_path(std::move(path))
{
}

int TransferColumnRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TransferColumnRows::data(const QModelIndex &index, int role) const
{
    // The row count can have shrunk since a view made its index, so a row past the end answers
    // with an empty value.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const TransferItem &item = m_items.at(index.row());
    const TransferBrowser &browser = *m_columns->browser();
    const bool mediaRoot = m_path == QLatin1String("/") && browser.source().isMedia();
    switch (role) {
    case ItemIdRole:
        return item.id;
    case NameRole:
        return transferDisplayName(item.name);
    case DetailRole:
        // Any path other than "/" selects the plain folder text. The "-" does that for the root of
        // a source that is not the media area, whose folders have no media titles.
        return transferRowDetail(item, mediaRoot ? m_path : QStringLiteral("-"), browser.rootFolderSizes());
    case IconRole:
        return item.isDirectory && mediaRoot ? mediaRootSymbol(item.name) : transferIconName(item);
    case IsDirectoryRole:
        return item.isDirectory;
    case PictureRole:
        return m_columns->pictureOf(item);
    case AppIconRole: {
        if (!mediaRoot || !item.isDirectory)
            return QString();
        const auto bundle = mediaRootBundleID(item.name);
        return bundle ? imageUrl(m_columns->appIconOf(*bundle)) : QString();
    }
    case SelectedRole: {
        const auto &selected = browser.selectedItems();
        // A folder that is open in a later column counts as selected too, so the trail of open
        // folders stays marked beside the actual selection.
        return browser.pathStack().contains(item.path)
            || std::any_of(selected.cbegin(), selected.cend(), [&](const TransferItem &s) { return s.id == item.id; });
    }
    case DateTextRole:
        return item.modificationDate ? mediumDateTimeText(*item.modificationDate) : QString();
    }
    return {};
}

QHash<int, QByteArray> TransferColumnRows::roleNames() const
{
    return { { ItemIdRole, "itemID" }, { NameRole, "name" }, { DetailRole, "detail" }, { IconRole, "icon" },
        { IsDirectoryRole, "isDirectory" }, { PictureRole, "picture" }, { AppIconRole, "appIcon" },
        { SelectedRole, "selected" }, { DateTextRole, "dateText" } };
}

// Resets the rows only when the entries differ, because a reset makes a list rebuild its rows. An
// equal listing just has the roles announced that depend on data held elsewhere.
void TransferColumnRows::setItems(const QList<TransferItem> &items)
{
    if (items == m_items) {
        // Sizes of the media root may have arrived.
        refreshRoles({ DetailRole, AppIconRole });
        return;
    }
    beginResetModel();
    m_items = items;
    endResetModel();
}

void TransferColumnRows::refreshRoles(const QList<int> &roles)
{
    // An empty model has no first and last row to name in the signal.
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), roles);
}

TransferBrowserColumns::TransferBrowserColumns(TransferBrowser *browser, Pictures pictures)
    : QAbstractListModel(browser)
    , m_browser(browser)
    , m_pictures(std::move(pictures))
{
    // Reads the browser's path stack and listings at once, so the browser must have those members
    // constructed before it makes its columns.
    refresh();
}

int TransferBrowserColumns::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_paths.size());
}

QVariant TransferBrowserColumns::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_paths.size())
        return {};
    const QString &path = m_paths.at(index.row());
    const TransferColumn column = m_browser->makeColumn(path);
    const bool last = index.row() == m_paths.size() - 1;
    State state = List;
    // Loading shows only while there is nothing to list, so a folder being listed again keeps its
    // rows on screen. An error comes before the empty check, as a failed folder usually has no
    // entries either.
    if (m_browser->isLoading(path) && column.items.isEmpty())
        state = Loading;
    else if (column.errorKey)
        state = Failed;
    else if (column.items.isEmpty())
        state = Empty;
    switch (role) {
    case PathRole:
        return path;
    case StateRole:
        return int(state);
    case StatusTitleRole:
        switch (state) {
        case Loading:
            return localized(u"transfer.loading");
        case Failed:
            return localized(u"transfer.readFailed");
        case Empty:
            return localized(u"transfer.emptyFolder");
        case List:
            break;
        }
        return QString();
    case StatusDetailRole:
        return column.errorKey ? localized(*column.errorKey) : QString();
    case WidthRole:
        return last ? lastColumnWidth() : transferColumnWidth;
    case IsLastRole:
        return last;
    case ShowsDatesRole:
        return last && showsDates();
    case RowsRole:
        // Null when no row model is held for the path; refresh fills the models before it
        // announces new paths.
        return QVariant::fromValue<QObject *>(m_rows.value(path));
    }
    return {};
}

QHash<int, QByteArray> TransferBrowserColumns::roleNames() const
{
    return { { PathRole, "path" }, { StateRole, "columnState" }, { StatusTitleRole, "statusTitle" },
        { StatusDetailRole, "statusDetail" }, { WidthRole, "columnWidth" }, { IsLastRole, "isLast" },
        { ShowsDatesRole, "showsDates" }, { RowsRole, "rows" } };
}

void TransferBrowserColumns::setBrowserWidth(qreal width)
{
    // qFuzzyCompare is of no use against zero, which is the starting width, so both sides are
    // moved up by one.
    if (qFuzzyCompare(width + 1, m_browserWidth + 1))
        return;
    m_browserWidth = width;
    // Every column is announced, though only the last one's width and dates depend on the
    // browser's width.
    if (!m_paths.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_paths.size()) - 1), { WidthRole, ShowsDatesRole });
    Q_EMIT layoutChanged();
}

qreal TransferBrowserColumns::lastColumnWidth() const
{
    return transferLastColumnWidth(m_browserWidth, int(m_paths.size()));
}

void TransferBrowserColumns::refresh()
{
    const QStringList paths = m_browser->pathStack();
    // Rows of folders that left the stack go; the others keep their model so
    // their lists keep their scroll positions.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!paths.contains(it.key())) {
            // A view may still be using this model until the reset below reaches it, so deletion
            // waits for the event loop.
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &path : paths) {
        if (!m_rows.contains(path))
            m_rows.insert(path, new TransferColumnRows(this, path));
        // A folder without a listing yet gets an empty list, which data then shows as loading,
        // failed or empty.
        m_rows.value(path)->setItems(m_browser->itemsByPath().value(path));
    }
    // The row models are in place before this reset, since views read the rows role as soon as it
    // ends. With an unchanged stack a plain dataChanged is enough, and the columns are not
    // rebuilt.
    if (paths != m_paths) {
        beginResetModel();
        m_paths = paths;
        endResetModel();
        Q_EMIT layoutChanged();
    } else if (!m_paths.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_paths.size()) - 1));
    }
}

// No selection is stored here: the rows are told to read the role again, and data works it out
// from the browser.
void TransferBrowserColumns::refreshSelection()
{
    for (TransferColumnRows *rows : std::as_const(m_rows))
        rows->refreshRoles({ TransferColumnRows::SelectedRole });
}

// Covers pictures only; app icons are announced again by setItems when a listing comes in
// unchanged.
void TransferBrowserColumns::refreshPictures()
{
    for (TransferColumnRows *rows : std::as_const(m_rows))
        rows->refreshRoles({ TransferColumnRows::PictureRole });
}

} // namespace Qivo

#include "moc_TransferBrowserColumns.cpp"
