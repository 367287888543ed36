// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Transfer/TransferBrowserColumns.h"
#include "Transfer/TransferTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// The column browser of the transfer page: which phone and which file area
// it shows, the stack of open folders with their listings, the sizes of the
// media root's folders, and the selection (click, Ctrl-click, Shift-click).
// Main thread only; listings come from the injected readers and are dropped
// when the phone, the browser or the request has moved on.
class TransferBrowser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transfer page model owns its browser.")
    Q_PROPERTY(Qivo::TransferBrowserColumns *columns READ browserColumns CONSTANT)

public:
    using DirectoryReader = std::function<QFuture<TransferDirectoryListing>(
        const QString &udid, const QString &path, const TransferSource &)>;
    using SizeReader = std::function<QFuture<QHash<QString, qint64>>(const QString &udid, const QStringList &paths)>;

    struct Environment
    {
        // Empty: the file conduit's listing.
        DirectoryReader directoryReader;
        // Empty: the file conduit's folder sizes when the listing is the
        // conduit's too; beside an injected listing, sizes answer empty.
        SizeReader sizeReader;
    };

    // `pictures` go to the columns: what their rows ask of the page.
    explicit TransferBrowser(
        Environment environment = {}, TransferBrowserColumns::Pictures pictures = {}, QObject *parent = nullptr);

    // As made: both readers filled.
    const Environment &environment() const { return m_env; }

    TransferBrowserColumns *browserColumns() const { return m_columns; }
    const TransferSource &source() const { return m_source; }
    const QStringList &pathStack() const { return m_pathStack; }
    const QHash<QString, QList<TransferItem>> &itemsByPath() const { return m_itemsByPath; }
    const QSet<QString> &loadingPaths() const { return m_loadingPaths; }
    const QHash<QString, qint64> &rootFolderSizes() const { return m_rootFolderSizes; }
    const QList<TransferItem> &selectedItems() const { return m_selectedItems; }
    const std::optional<TransferItem> &selectedItem() const { return m_selectedItem; }
    const std::optional<QString> &loadedUDID() const { return m_loadedUDID; }
    bool isLoaded(const QString &udid) const { return m_loadedUDID && *m_loadedUDID == udid; }
    QUuid sessionID() const { return m_sessionID; }
    // Changes on every reset: work started for an older browser is dropped.
    QUuid generation() const { return m_generation; }

    // Another phone (or none): a new session, the media area, a new browser.
    void switchDevice(const std::optional<QString> &udid);
    // Switches to the phone and lists the root unless that listing is held
    // or on its way.
    QFuture<void> activate(const QString &udid);
    QFuture<void> load(const TransferSource &source, const QString &udid);
    QString currentPath() const;
    QList<TransferColumn> columns() const;
    TransferColumn makeColumn(const QString &path) const;
    bool isLoading(const QString &path) const;
    Q_INVOKABLE void showColumn(const QString &path);
    QStringList pathStackThrough(const QString &columnPath) const;
    void selectItem(const TransferItem &item, const QString &columnPath, const QString &udid, bool command, bool shift);
    std::optional<TransferItem> singleSelectedFile() const;
    std::optional<TransferItem> findItem(const QString &columnPath, const QString &itemID) const;
    void resetBrowser();
    QFuture<void> loadDirectory(const QString &path, const QString &udid);
    // Lists `path` again after something landed in it. A listing of it on
    // its way may have read the folder before that, so one more follows it
    // at once (one, however many land meanwhile), and the folder counts as
    // loading until the last of them is in.
    void relistDirectory(const QString &path, const QString &udid);

Q_SIGNALS:
    void sessionChanged();
    void browserChanged();
    void selectionChanged();
    void sourceChanged();
    // The browser starts over (another phone, another source): what was
    // made for the old one goes.
    void resetting();
    // A listing replaced entries that changed or went.
    void entriesChanged(const QStringList &staleIDs);

private:
    void setSelection(QList<TransferItem> items);
    void changedBrowser();

    TransferBrowserColumns *m_columns;
    TransferSource m_source;
    QStringList m_pathStack { QStringLiteral("/") };
    QHash<QString, QList<TransferItem>> m_itemsByPath;
    QHash<QString, QString> m_directoryErrorsByPath;
    QSet<QString> m_loadingPaths;
    QHash<QString, QUuid> m_listingRequests;
    QSet<QString> m_relistsOwed;
    QHash<QString, qint64> m_rootFolderSizes;
    QList<TransferItem> m_selectedItems;
    Environment m_env;
    std::optional<TransferItem> m_selectedItem;
    std::optional<QString> m_loadedUDID;
    QUuid m_sessionID = QUuid::createUuid();
    QUuid m_generation = QUuid::createUuid();
};

} // namespace Qivo
