// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferBrowser.h"

#include "DeviceServices/FileConduit.h"
#include "Platform/Text/Localized.h"
#include "Transfer/TransferFutures.h"
#include "Transfer/TransferLog.h"

#include <QTimer>

#include <algorithm>

namespace Qivo {

using TransferFutures::startedPromise;
using TransferFutures::whenDone;

// Fills in the readers the environment leaves out, so the other methods can call both without
// testing them.
TransferBrowser::TransferBrowser(Environment environment, TransferBrowserColumns::Pictures pictures, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Noted before the reader is filled in, because the choice of size reader depends on it: a
    // supplied directory reader without a size reader gets empty sizes, and no size request goes
    // to the conduit.
    const bool conduitReads = !m_env.directoryReader;
    if (conduitReads) {
        m_env.directoryReader = [](const QString &udid, const QString &path, const TransferSource &source) {
            return FileConduit::listDirectory(udid, source, path).then([](const FileConduit::Listing &listing) {
                // Any conduit error becomes one general text key, and items that came along with
                // it are dropped.
                if (listing.error)
                    return TransferDirectoryListing { {}, textKey(u"transfer.readFailedDetail").toString() };
                return TransferDirectoryListing { listing.items, std::nullopt };
            });
        };
    }
    if (!m_env.sizeReader && conduitReads) {
        m_env.sizeReader
            = [](const QString &udid, const QStringList &paths) { return FileConduit::totalSize(udid, paths); };
    } else if (!m_env.sizeReader) {
        m_env.sizeReader
            = [](const QString &, const QStringList &) { return QtFuture::makeReadyFuture(QHash<QString, qint64> {}); };
    }
    m_columns = new TransferBrowserColumns(this, std::move(pictures));
}

// The columns are brought up to date first, so listeners to browserChanged find them matching the
// new state.
void TransferBrowser::changedBrowser()
{
    m_columns->refresh();
    Q_EMIT browserChanged();
}

// The last item becomes the anchor from which a later shift click measures its range. An unchanged
// selection returns early and emits nothing.
void TransferBrowser::setSelection(QList<TransferItem> items)
{
    std::optional<TransferItem> anchor;
    if (!items.isEmpty())
        anchor = items.last();
    if (items == m_selectedItems && anchor == m_selectedItem)
        return;
    m_selectedItems = std::move(items);
    m_selectedItem = anchor;
    m_columns->refreshSelection();
    Q_EMIT selectionChanged();
}

void TransferBrowser::switchDevice(const std::optional<QString> &udid)
{
    if (udid == m_loadedUDID)
        return;
    m_loadedUDID = udid;
    m_sessionID = QUuid::createUuid();
    // Must come before resetBrowser, which builds the path stack from the root of the current
    // source.
    if (!m_source.isMedia()) {
        m_source = TransferSource::media();
        Q_EMIT sourceChanged();
    }
    resetBrowser();
    Q_EMIT sessionChanged();
}

QFuture<void> TransferBrowser::activate(const QString &udid)
{
    switchDevice(udid);
    // A root listing that is held, or on its way, is not asked for again.
    const QString root = transferRootPath(m_source);
    // A root whose listing failed counts as held too, because loadDirectory files an empty list
    // for it; relistDirectory asks again.
    if (m_itemsByPath.contains(root) || m_loadingPaths.contains(root))
        return QtFuture::makeReadyFuture();
    return loadDirectory(root, udid);
}

// Does nothing for a phone that is not the loaded one or for the source already shown. The reset
// has to precede the load: it renews the generation that loadDirectory captures, so answers for
// the old source are dropped and the new one is kept.
QFuture<void> TransferBrowser::load(const TransferSource &source, const QString &udid)
{
    if (!isLoaded(udid) || source == m_source)
        return QtFuture::makeReadyFuture();
    m_source = source;
    Q_EMIT sourceChanged();
    resetBrowser();
    return loadDirectory(transferRootPath(m_source), udid);
}

QString TransferBrowser::currentPath() const
{
    return m_pathStack.isEmpty() ? transferRootPath(m_source) : m_pathStack.last();
}

// A path without a listing gives a column with no items. Items and an error can appear together,
// since a failed relisting keeps the earlier items.
TransferColumn TransferBrowser::makeColumn(const QString &path) const
{
    TransferColumn column { path, m_itemsByPath.value(path), std::nullopt };
    if (const auto error = m_directoryErrorsByPath.constFind(path); error != m_directoryErrorsByPath.constEnd())
        column.errorKey = *error;
    return column;
}

QList<TransferColumn> TransferBrowser::columns() const
{
    QList<TransferColumn> result;
    for (const QString &path : m_pathStack)
        result.append(makeColumn(path));
    return result;
}

// A path with neither a listing nor an error counts as loading. This covers the moment after
// selectItem has added a folder's column and before its deferred load begins.
bool TransferBrowser::isLoading(const QString &path) const
{
    if (m_loadingPaths.contains(path))
        return true;
    return !m_itemsByPath.contains(path) && !m_directoryErrorsByPath.contains(path);
}

// Closes the columns to the right of `path`: for the stack /, /a, /a/b and the path /a the index
// is 1, and the first two entries stay. An unknown path or the last column changes nothing, so the
// selection survives.
void TransferBrowser::showColumn(const QString &path)
{
    const qsizetype index = m_pathStack.indexOf(path);
    if (index < 0 || index == m_pathStack.size() - 1)
        return;
    m_pathStack = m_pathStack.mid(0, index + 1);
    setSelection({});
    changedBrowser();
}

// A column that is no longer on the stack falls back to the root alone.
QStringList TransferBrowser::pathStackThrough(const QString &columnPath) const
{
    const qsizetype index = m_pathStack.indexOf(columnPath);
    if (index < 0)
        return { transferRootPath(m_source) };
    return m_pathStack.mid(0, index + 1);
}

// Rules apply in order, and `chosen` stops the later ones: a click in another folder starts
// afresh, shift takes a range, command toggles one item, and anything else selects just that item.
// The path stack is adjusted only after the selection is set.
void TransferBrowser::selectItem(
    const TransferItem &item, const QString &columnPath, const QString &udid, bool command, bool shift)
{
    if (!isLoaded(udid))
        return;
    const QStringList stack = pathStackThrough(columnPath);
    // False for an empty selection, so a first click goes on to the rules below.
    const bool otherFolder = std::any_of(m_selectedItems.cbegin(), m_selectedItems.cend(),
        [&](const TransferItem &selected) { return transferParentPath(selected.path) != columnPath; });
    QList<TransferItem> selection;
    bool chosen = false;
    if (otherFolder) {
        selection = { item };
        chosen = true;
    }
    if (!chosen && shift && m_selectedItem && m_itemsByPath.contains(columnPath)) {
        // The contains() test above matters here, since operator[] would otherwise insert an empty
        // listing for the path.
        const QList<TransferItem> &listing = m_itemsByPath[columnPath];
        const auto indexOf = [&](const QString &id) {
            const auto found = std::find_if(
                listing.cbegin(), listing.cend(), [&](const TransferItem &entry) { return entry.id == id; });
            return found == listing.cend() ? qsizetype(-1) : qsizetype(found - listing.cbegin());
        };
        const qsizetype anchor = indexOf(m_selectedItem->id);
        const qsizetype clicked = indexOf(item.id);
        // If either end is no longer in the listing, no range is made and the click is treated as
        // a command click or a plain one.
        if (anchor >= 0 && clicked >= 0) {
            const qsizetype low = std::min(anchor, clicked);
            const qsizetype high = std::max(anchor, clicked);
            // Works in both directions: with the anchor in row 3 and a click in row 1, low is 1
            // and the count is 3, which takes rows 1, 2 and 3.
            selection = listing.mid(low, high - low + 1);
            chosen = true;
        }
    }
    if (!chosen && command) {
        // An item added here goes to the end and so becomes the anchor; removing the last one
        // hands the anchor to the item before it.
        selection = m_selectedItems;
        const bool present
            = std::any_of(selection.cbegin(), selection.cend(), [&](const TransferItem &s) { return s.id == item.id; });
        if (present)
            selection.removeIf([&](const TransferItem &s) { return s.id == item.id; });
        else
            selection.append(item);
        chosen = true;
    }
    if (!chosen)
        selection = { item };
    setSelection(std::move(selection));
    // Only a plain click opens a folder. With a modifier the folder is just selected, and the
    // branch below merely closes deeper columns.
    if (item.isDirectory && !command && !shift) {
        m_pathStack = stack;
        m_pathStack.append(item.path);
        changedBrowser();
        // Deferred to the next turn of the event loop, after this click has been handled. The
        // phone may change in between, so loadDirectory checks `udid` again, and the timer is
        // dropped if the browser is destroyed.
        QTimer::singleShot(0, this, [this, path = item.path, udid] { loadDirectory(path, udid); });
    } else if (m_pathStack != stack) {
        m_pathStack = stack;
        changedBrowser();
    }
}

// The anchor is the last selected item, so with exactly one selected it is that item.
std::optional<TransferItem> TransferBrowser::singleSelectedFile() const
{
    if (m_selectedItems.size() == 1 && m_selectedItem && !m_selectedItem->isDirectory)
        return m_selectedItem;
    return std::nullopt;
}

std::optional<TransferItem> TransferBrowser::findItem(const QString &columnPath, const QString &itemID) const
{
    const auto listing = m_itemsByPath.constFind(columnPath);
    if (listing == m_itemsByPath.constEnd())
        return std::nullopt;
    for (const TransferItem &item : *listing) {
        if (item.id == itemID)
            return item;
    }
    return std::nullopt;
}

void TransferBrowser::resetBrowser()
{
    // Renewed first, so a listing or size answer still on its way no longer matches and is ignored
    // when it arrives.
    m_generation = QUuid::createUuid();
    m_listingRequests.clear();
    m_relistsOwed.clear();
    // Emitted while the old listings and selection are still in place; they are cleared only
    // afterwards.
    Q_EMIT resetting();
    setSelection({});
    m_pathStack = { transferRootPath(m_source) };
    m_itemsByPath.clear();
    m_rootFolderSizes.clear();
    m_directoryErrorsByPath.clear();
    m_loadingPaths.clear();
    changedBrowser();
}

QFuture<void> TransferBrowser::loadDirectory(const QString &path, const QString &udid)
{
    if (!isLoaded(udid))
        return QtFuture::makeReadyFuture();
    const QUuid generation = m_generation;
    // Tells apart two listings of the same path within one generation: the later call overwrites
    // the entry, and the earlier answer then fails the comparison and is dropped.
    const QUuid request = QUuid::createUuid();
    m_listingRequests.insert(path, request);
    m_loadingPaths.insert(path);
    changedBrowser();
    const TransferSource source = m_source;
    auto done = startedPromise();
    whenDone(m_env.directoryReader(udid, path, source), this,
        TransferDirectoryListing { {}, textKey(u"transfer.readFailedDetail").toString() },
        [this, path, udid, generation, request, source, done](const TransferDirectoryListing &listing) {
            const auto finish = [done] { done->finish(); };
            // A dropped answer still finishes the promise, so a caller waiting on the future is
            // not left hanging.
            if (generation != m_generation || m_listingRequests.value(path) != request)
                return finish();
            if (listing.errorKey) {
                qCWarning(lcTransfer).noquote() << "listing" << path << "failed:" << *listing.errorKey;
                m_directoryErrorsByPath.insert(path, *listing.errorKey);
                // Earlier items survive a failed relisting. A path never listed gets an empty
                // list, so it no longer counts as missing.
                if (!m_itemsByPath.contains(path))
                    m_itemsByPath.insert(path, {});
            } else {
                m_directoryErrorsByPath.remove(path);
                // Points into `listing`, so it is valid only inside this callback. The first of
                // several items with the same ID wins.
                QHash<QString, const TransferItem *> byID;
                for (const TransferItem &item : listing.items) {
                    if (!byID.contains(item.id))
                        byID.insert(item.id, &item);
                }
                // Collects entries that vanished or changed, not new ones: old a, b, c against a,
                // a changed b and d gives b and c.
                QStringList stale;
                for (const TransferItem &old : m_itemsByPath.value(path)) {
                    const auto found = byID.constFind(old.id);
                    if (found == byID.constEnd() || !(**found == old))
                        stale.append(old.id);
                }
                Q_EMIT entriesChanged(stale);
                m_itemsByPath.insert(path, listing.items);
                // Selected items of this folder are swapped for their fresh versions, or dropped
                // when gone; those of other folders stay as they are.
                QList<TransferItem> selection;
                for (const TransferItem &selected : std::as_const(m_selectedItems)) {
                    if (transferParentPath(selected.path) != path) {
                        selection.append(selected);
                        continue;
                    }
                    if (const auto found = byID.constFind(selected.id); found != byID.constEnd())
                        selection.append(**found);
                }
                setSelection(std::move(selection));
            }
            // What is shown now may predate something that landed since:
            // the folder stays loading until the listing owed for it is in.
            const bool owed = m_relistsOwed.remove(path) && isLoaded(udid);
            // While a relisting is owed, the path keeps its loading mark and its request entry;
            // the load started below replaces the entry.
            if (!owed) {
                m_loadingPaths.remove(path);
                m_listingRequests.remove(path);
            }
            changedBrowser();
            // The listing is in; the sizes of the root's folders follow on
            // their own, so nobody waits for a walk of the whole tree.
            finish();
            // Comes after finish(), so the future of this call ends with its own listing and does
            // not wait for the second one.
            if (owed)
                loadDirectory(path, udid);
            // Sizes are read only for the media root. The captured source is used, the one this
            // listing was made for.
            if (path != transferRootPath(source) || !source.isMedia() || listing.errorKey)
                return;
            QStringList folders;
            for (const TransferItem &item : listing.items) {
                if (item.isDirectory)
                    folders.append(item.path);
            }
            if (folders.isEmpty())
                return;
            whenDone(m_env.sizeReader(udid, folders), this, QHash<QString, qint64> {},
                [this, udid, generation](const QHash<QString, qint64> &sizes) {
                    // Sizes can arrive long after the listing, so the generation and the phone are
                    // tested again; equal sizes cause no refresh.
                    if (generation == m_generation && m_loadedUDID == udid && sizes != m_rootFolderSizes) {
                        m_rootFolderSizes = sizes;
                        changedBrowser();
                    }
                });
        });
    return done->future();
}

// Calls made while the folder is loading collapse into one: three of them leave a single entry in
// the set, and one more listing follows when the current one is in. That listing starts after the
// last change reported, which the running one may have missed.
void TransferBrowser::relistDirectory(const QString &path, const QString &udid)
{
    if (!isLoaded(udid))
        return;
    if (m_loadingPaths.contains(path)) {
        m_relistsOwed.insert(path);
        return;
    }
    loadDirectory(path, udid);
}

} // namespace Qivo

#include "moc_TransferBrowser.cpp"
