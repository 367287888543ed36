// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Pages/MediaPageTypes.h"

#include <QHash>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace QivoTest {

// Emits each signal without arguments that `type` declares, on `object`:
// a fake whose plain values a test set tells every binding at once.
inline void emitEverySignal(QObject *object, const QMetaObject &type)
{
    // Starting at the type's own offset leaves out what its bases declare, so QObject's
    // destroyed() is not emitted on a live object. The type passed must therefore be the class
    // that declares the signals, not a fake derived from it.
    for (int i = type.methodOffset(); i < type.methodCount(); ++i) {
        const QMetaMethod method = type.method(i);
        // Signals with arguments are passed over, as there is no value to send with them. The
        // direct call emits before the loop moves on, so directly connected slots have run by the
        // time the function returns.
        if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
            method.invoke(object, Qt::DirectConnection);
    }
}

} // namespace QivoTest

// The media model as the page sees it: the names the page reads and calls,
// with plain values a test sets (then `changed()` or `touch()`), and every
// call recorded.
class FakeScanner : public Qivo::MediaCatalogSource
{
    Q_OBJECT

public:
    // Has to hold a QList of MediaItem: a variant of another type that cannot convert reads as an
    // empty list. A test that assigns it directly must call changed() itself and move `revision`
    // if that matters.
    QVariant items = QVariant::fromValue(QList<Qivo::MediaItem>());
    bool scanning = false;
    bool catalogComplete = true;
    bool accessRestricted = false;
    bool openSession = false;
    bool listingCut = false;
    // Goes up by one in setItems() only; a thumbnail arriving leaves it alone.
    qint64 revision = 0;
    QSet<QString> visible; // requested and not released
    // The scanner's own list, apart from the one the model shares with its other parts, so its
    // cancel calls are not found there.
    QStringList calls;

    bool isScanning() const override { return scanning; }
    bool isCatalogComplete() const override { return catalogComplete; }
    bool isAccessRestricted() const override { return accessRestricted; }
    qint64 catalogRevision() const override { return revision; }
    // The page gets the list wrapped in a MediaItemList, while tests set the bare list.
    QVariant itemsValue() const override { return QVariant::fromValue(Qivo::MediaItemList { itemList() }); }
    QList<Qivo::MediaItem> itemList() const { return items.value<QList<Qivo::MediaItem>>(); }
    int itemCount() const override { return int(itemList().size()); }
    bool hasOpenSession() const override { return openSession; }
    bool listingFailed() const override { return listingCut; }
    // Searches in list order, so with duplicate IDs the first item wins; an unknown ID gives
    // nullopt.
    std::optional<Qivo::MediaItem> itemWithID(const QString &id) const override
    {
        for (const Qivo::MediaItem &item : items.value<QList<Qivo::MediaItem>>())
            if (item.id == id)
                return item;
        return std::nullopt;
    }

    // A set, not a count: an ID requested twice and released once is no longer visible.
    void requestThumbnail(const QString &id) override { visible.insert(id); }
    void releaseThumbnail(const QString &id) override { visible.remove(id); }
    void cancelPreviewDownloads() override { calls.append(QStringLiteral("cancelPreviewDownloads")); }
    void cancelDownloads() override { calls.append(QStringLiteral("cancelDownloads")); }

    // The list and the revision are both in place before the signals go out, so a slot that reads
    // them back sees the new pair. Setting an equal list still counts as a change: two calls take
    // the revision from 0 to 2.
    void setItems(const QList<Qivo::MediaItem> &list)
    {
        items = QVariant::fromValue(list);
        ++revision;
        changed();
    }
    // Answers only with a size given to setThumbnail(), and never falls back to the item's own
    // dimensions.
    std::optional<QSize> shownSizeOf(const QString &id) const override
    {
        const auto found = shownSizes.constFind(id);
        return found == shownSizes.cend() ? std::nullopt : std::optional<QSize>(*found);
    }

    // A thumbnail arrives in place, as the scanner's do: the list stays, and
    // a size it is shown at is kept apart from the item's own.
    void setThumbnail(const QString &id, const std::optional<QByteArray> &bytes, int width = 0, int height = 0)
    {
        // The variant hands out a copy, so the items are changed there and the list is stored back
        // below.
        QList<Qivo::MediaItem> list = items.value<QList<Qivo::MediaItem>>();
        for (Qivo::MediaItem &item : list) {
            if (item.id != id)
                continue;
            // Passing nullopt takes the thumbnail away again.
            item.thumbnailData = bytes;
            // Both sides must be positive. The default 0 × 0 therefore keeps a size recorded
            // earlier: bytes with 300 × 200, then bytes alone, still answers 300 × 200.
            if (width > 0 && height > 0)
                shownSizes.insert(id, QSize(width, height));
        }
        items = QVariant::fromValue(list);
        // Sent after the list is stored, and for an unknown ID too. changed() would not do in its
        // place, because it leaves out signals that carry arguments.
        Q_EMIT thumbnailsChanged({ id });
    }
    // Kept by ID and not emptied by setItems(), so a size outlives the list it was set for.
    QHash<QString, QSize> shownSizes;
    // Every value may have changed.
    void changed() { QivoTest::emitEverySignal(this, Qivo::MediaCatalogSource::staticMetaObject); }
};

// The parts of the media model as the page sees them: each a narrow fake
// over its own face, with plain values a test sets (then `touch()`), and
// every call recorded, by the names the page's actions had, in one list the
// model's fake shares with its parts, so a test reads their order.

// Recorded by the enumerator's name ("setMode Duplicates"): a value the
// page passes as a plain number or out of range records as "?".
template <typename E> QString keyOf(E value)
{
    // valueToKey() gives null for a number that no enumerator has, which is why the result is
    // checked before it becomes a string. The enum must be registered with Qt's meta-object system
    // for fromType() to compile.
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : QStringLiteral("?");
}

// Setters store the value and tell every binding; the selection actions are only recorded. A test
// that needs a selection to change sets `values` and calls touch() itself.
class FakeFilters : public Qivo::MediaFiltersSource
{
    Q_OBJECT

public:
    struct Values
    {
        Qivo::MediaBrowse::Mode mode = Qivo::MediaBrowse::Mode::Library;
        bool isSelecting = false;
        QStringList selectedItems;
        QString searchText;
        QVariant filteredItems = QVariant::fromValue(QList<Qivo::MediaItem>());
        bool showsUnexported = false;
        // Invalid until a test sets it, which differs from a valid but empty list.
        QVariant exportedIDs;
        QString selectedAlbumID;
        Qivo::MediaBrowse::TypeFilter selectedFilter = Qivo::MediaBrowse::TypeFilter::AllTypes;
        Qivo::MediaBrowse::SortOrder sortOrder = Qivo::MediaBrowse::SortOrder::DateDesc;
        double selectedByteCount = 0;
        double filteredByteCount = 0;
    };

    explicit FakeFilters(QStringList &calls)
        : calls(calls)
    {
    }

    Values values;
    // A reference to the owner's list, which must outlive this object.
    QStringList &calls;

    // Uses the source's meta-object because the signals are declared there; the fake's own would
    // start past them and emit nothing.
    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaFiltersSource::staticMetaObject); }

    Qivo::MediaBrowse::Mode mode() const override { return values.mode; }
    Qivo::MediaBrowse::SortOrder sortOrder() const override { return values.sortOrder; }
    // The call is recorded before the signals go out, so a call that a slot makes in response
    // lands after it in the list. An equal value is not filtered out: it is recorded and signalled
    // again.
    void setSortOrder(Qivo::MediaBrowse::SortOrder order) override
    {
        calls.append(QStringLiteral("setSortOrder ") + keyOf(order));
        values.sortOrder = order;
        touch();
    }
    Qivo::MediaBrowse::TypeFilter selectedFilterValue() const override { return values.selectedFilter; }
    const QString &searchText() const override { return values.searchText; }
    // Not recorded, as with the other plain property setters here; a test reads
    // `values.searchText` instead.
    void setSearchText(const QString &text) override
    {
        values.searchText = text;
        touch();
    }
    bool showsUnexported() const override { return values.showsUnexported; }
    void setShowsUnexported(bool shows) override
    {
        values.showsUnexported = shows;
        touch();
    }
    bool isSelecting() const override { return values.isSelecting; }
    void setIsSelecting(bool selecting) override
    {
        values.isSelecting = selecting;
        touch();
    }
    QString selectedAlbumIDText() const override { return values.selectedAlbumID; }
    void setSelectedAlbumIDText(const QString &id) override
    {
        values.selectedAlbumID = id;
        touch();
    }
    // Returns what the test put in, whatever the filter, search text or sort order: setFilter()
    // changes the stored filter and not this list.
    QVariant filteredItemsValue() override
    {
        return QVariant::fromValue(Qivo::MediaItemList { values.filteredItems.value<QList<Qivo::MediaItem>>() });
    }
    QStringList selectedItemList() const override { return values.selectedItems; }
    // A plain value too: toggling or selecting items does not move it.
    double selectedByteCountValue() override { return values.selectedByteCount; }
    double filteredByteCountValue() override { return values.filteredByteCount; }
    QVariant exportedIDsValue() const override { return values.exportedIDs; }

    void setMode(Qivo::MediaBrowse::Mode value) override
    {
        calls.append(QStringLiteral("setMode ") + keyOf(value));
        values.mode = value;
        touch();
    }
    void setFilter(Qivo::MediaBrowse::TypeFilter type) override
    {
        calls.append(QStringLiteral("setFilter ") + keyOf(type));
        values.selectedFilter = type;
        touch();
    }
    // Leaves `isSelecting` and `selectedItems` as they are, so the page stays in selection until
    // the test changes them.
    void endSelection() override { calls.append(QStringLiteral("endSelection")); }
    void toggleSelection(const QString &id) override { calls.append(QStringLiteral("toggleSelection ") + id); }
    void selectAllFiltered() override { calls.append(QStringLiteral("selectAllFiltered")); }
    void clearSelection() override { calls.append(QStringLiteral("clearSelection")); }
    // The four numbers are recorded in argument order: a range of 0 to 20 with 10 ahead and 5
    // behind gives "prefetch 0 20 10 5".
    void prefetchThumbnails(int lower, int upper, int ahead, int behind) override
    {
        calls.append(QStringLiteral("prefetch %1 %2 %3 %4").arg(lower).arg(upper).arg(ahead).arg(behind));
    }
};

// Takes no call list, because its methods only answer from stored values and record nothing.
class FakeLibrary : public Qivo::MediaLibrarySource
{
    Q_OBJECT

public:
    struct Values
    {
        QVariant albums = QVariant::fromValue(QList<Qivo::PhotoAlbum>());
        Qivo::DesignSystem::OperationPhase albumsPhase;
        QHash<QString, qint64> assetMatches;
        // Starts invalid, so it says neither yes nor no until a test sets it.
        QVariant librarySyncsWithICloud;
        int librarySummary = 0;
        QHash<QString, double> videoDurations;
    };

    Values values;
    // What sharedItemIDs answers.
    QStringList sharedIDs;

    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaLibrarySource::staticMetaObject); }

    QVariant albumsValue() const override { return values.albums; }
    const Qivo::DesignSystem::OperationPhase &albumsPhase() const override { return values.albumsPhase; }
    // Wraps the hash in the type the page reads, so a test can fill a plain QHash.
    QVariant assetMatchesValue() override
    {
        return QVariant::fromValue(Qivo::MediaAssetMatches { values.assetMatches });
    }
    QVariant librarySyncsValue() const override { return values.librarySyncsWithICloud; }
    int librarySummaryValue() override { return values.librarySummary; }
    // The argument is ignored: any set of items gets the same answer.
    QStringList sharedItemIDs(const QVariant &) override { return sharedIDs; }
    QHash<QString, double> videoDurations() override { return values.videoDurations; }
};

// No export runs here. Progress, result and the resume flag move only when a test sets them and
// calls touch(), whatever calls were recorded.
class FakeExports : public Qivo::MediaExportsSource
{
    Q_OBJECT

public:
    struct Values
    {
        double progress = 0;
        QUrl exportFolder;
        QString lastExportDirectory;
        QVariant exportResult;
        bool canResumeExport = false;
        bool isSelectionVerified = false;
    };

    explicit FakeExports(QStringList &calls)
        : calls(calls)
    {
    }

    Values values;
    QStringList &calls;

    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaExportsSource::staticMetaObject); }

    double progress() const override { return values.progress; }
    QUrl exportFolderURL() const override { return values.exportFolder; }
    QString lastExportDirectoryText() const override { return values.lastExportDirectory; }
    QVariant exportResultValue() const override { return values.exportResult; }
    bool canResumeExport() const override { return values.canResumeExport; }
    bool isSelectionVerified() const override { return values.isSelectionVerified; }

    void exportTo(const QUrl &url) override { calls.append(QStringLiteral("exportTo ") + url.toLocalFile()); }
    // Only the call is recorded, without its folder.
    void refreshExportedIDs(const QUrl &) override { calls.append(QStringLiteral("refreshExportedIDs")); }
    // The future is already finished, so a caller that waits on it or chains to it is not held up.
    QFuture<void> resumeExport() override
    {
        calls.append(QStringLiteral("resumeExport"));
        return QtFuture::makeReadyFuture();
    }
    void cancelExport() override { calls.append(QStringLiteral("cancelExport")); }
    // Exports, deletion and previews each have a dismissFailure(), so each records its own name to
    // stay apart in the shared list.
    void dismissFailure() override { calls.append(QStringLiteral("dismissExportFailure")); }
};

// Deleting is recorded and nothing more: `phase` stays put until a test sets it and calls touch().
class FakeDeletion : public Qivo::MediaDeletionSource
{
    Q_OBJECT

public:
    explicit FakeDeletion(QStringList &calls)
        : calls(calls)
    {
    }

    Qivo::DesignSystem::OperationPhase phase;
    // What libraryStatus answers.
    QStringList heldIDs;
    QStringList &calls;

    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaDeletionSource::staticMetaObject); }

    const Qivo::DesignSystem::OperationPhase &deletePhase() const override { return phase; }
    // Gives the same IDs for any argument, so a test sets `heldIDs` before the page asks.
    QStringList libraryStatus(const QVariant &) override { return heldIDs; }
    QFuture<void> deleteExportedItems() override
    {
        calls.append(QStringLiteral("deleteExportedItems"));
        return QtFuture::makeReadyFuture();
    }
    void dismissFailure() override { calls.append(QStringLiteral("dismissDeleteFailure")); }
};

// Opening and closing are recorded without moving the IDs or the resources. The viewer's item
// changes through its setter, directly in `values`, or from the `opened` hook.
class FakePreviews : public Qivo::MediaPreviewsSource
{
    Q_OBJECT

public:
    struct Values
    {
        Qivo::DesignSystem::OperationPhase phase;
        QString previewingItemID;
        QString viewerItemID;
        QVariant previewResource;
        QVariantList comparisonResources;
    };

    explicit FakePreviews(QStringList &calls)
        : calls(calls)
    {
    }

    Values values;
    QStringList &calls;

    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaPreviewsSource::staticMetaObject); }

    const Qivo::DesignSystem::OperationPhase &previewPhase() const override { return values.phase; }
    QString previewingItemIDText() const override { return values.previewingItemID; }
    QString viewerItemIDText() const override { return values.viewerItemID; }
    // Stored and signalled but not recorded, so the call list does not show a change of the
    // viewer's item.
    void setViewerItemIDText(const QString &id) override
    {
        values.viewerItemID = id;
        touch();
    }
    QVariant previewResourceValue() const override { return values.previewResource; }
    QVariantList comparisonResourceValues() const override { return values.comparisonResources; }

    void openPreview(const QString &id) override
    {
        calls.append(QStringLiteral("openPreview ") + id);
        // An empty std::function throws when called, and the hook is optional. It runs after the
        // recording, so calls it causes come later in the list.
        if (opened)
            opened(id);
    }
    // What opening does beyond being recorded (a test opens the viewer).
    std::function<void(const QString &)> opened;
    // The offset is kept with its sign, as in "openViewer -1"; the viewer's item does not move by
    // it.
    void openViewer(int offset) override { calls.append(QStringLiteral("openViewer %1").arg(offset)); }
    void closePreview() override { calls.append(QStringLiteral("closePreview")); }
    void clearViewerCache() override { calls.append(QStringLiteral("clearViewerCache")); }
    void closeViewer() override { calls.append(QStringLiteral("closeViewer")); }
    void cancelPreparation() override { calls.append(QStringLiteral("cancelPreviewPreparation")); }
    void dismissFailure() override { calls.append(QStringLiteral("dismissPreviewFailure")); }
};

// Has no values and no touch(): a scan's outcome is set on the model's `duplicateState`, and these
// calls only leave their names.
class FakeDuplicateScan : public Qivo::MediaDuplicateScanSource
{
    Q_OBJECT

public:
    explicit FakeDuplicateScan(QStringList &calls)
        : calls(calls)
    {
    }

    QStringList &calls;

    void start() override { calls.append(QStringLiteral("startDuplicateScan")); }
    void cancel() override { calls.append(QStringLiteral("cancelDuplicateScan")); }
};

// The model's own face over the part fakes: the session's calls and the
// scan's and export's phase.
class FakeMediaModel : public Qivo::MediaPageSource
{
    Q_OBJECT

public:
    // Declared ahead of the parts that hold a reference to it, so it is built before them and
    // destroyed after them.
    QStringList calls;
    FakeScanner scanner;
    // The real state class and not a fake, so its own logic runs in tests.
    Qivo::MediaDuplicateState duplicateState;
    FakeFilters filters { calls };
    FakeLibrary library;
    FakeExports exports { calls };
    FakeDeletion deletion { calls };
    FakePreviews previews { calls };
    FakeDuplicateScan duplicateScan { calls };
    Qivo::DesignSystem::OperationPhase phaseValue;

    // The scanner signals first, while the filtered list is still the old one; the touch() at the
    // end tells the page once both agree. The filtered list becomes the whole list, with its byte
    // total: items of 100 and 250 bytes give 350.
    void setItems(const QList<Qivo::MediaItem> &list)
    {
        scanner.setItems(list);
        filters.values.filteredItems = QVariant::fromValue(list);
        qint64 bytes = 0;
        for (const auto &item : list)
            bytes += item.size;
        filters.values.filteredByteCount = double(bytes);
        touch();
    }
    // Every value of every part may have changed.
    void touch()
    {
        // The model's own signals go first, then those of the parts. The scanner is not among
        // them: it signals through its own changed(), which setItems() has already caused by this
        // point.
        QivoTest::emitEverySignal(this, Qivo::MediaPageSource::staticMetaObject);
        filters.touch();
        library.touch();
        exports.touch();
        deletion.touch();
        previews.touch();
    }

    // The getters are const but the page needs objects it can call and connect to, hence the
    // casts, which are valid as long as the model itself is not a const object. The pointers lead
    // to members: they live as long as the model and must not be deleted.
    Qivo::MediaCatalogSource *catalogSource() const override { return const_cast<FakeScanner *>(&scanner); }
    Qivo::MediaDuplicateState *duplicates() const override
    {
        return const_cast<Qivo::MediaDuplicateState *>(&duplicateState);
    }
    Qivo::MediaFiltersSource *filtersSource() const override { return const_cast<FakeFilters *>(&filters); }
    Qivo::MediaLibrarySource *librarySource() const override { return const_cast<FakeLibrary *>(&library); }
    Qivo::MediaExportsSource *exportsSource() const override { return const_cast<FakeExports *>(&exports); }
    Qivo::MediaDeletionSource *deletionSource() const override { return const_cast<FakeDeletion *>(&deletion); }
    Qivo::MediaPreviewsSource *previewsSource() const override { return const_cast<FakePreviews *>(&previews); }
    Qivo::MediaDuplicateScanSource *duplicateScanSource() const override
    {
        return const_cast<FakeDuplicateScan *>(&duplicateScan);
    }
    // Returns a reference to the member, so an assignment to `phaseValue` shows at once, but
    // bindings hear of it only through touch().
    const Qivo::DesignSystem::OperationPhase &phase() const override { return phaseValue; }

    // The session calls leave the phase and the items alone; a test plays out a scan by setting
    // them after the call.
    void activate(const QString &udid) override { calls.append(QStringLiteral("activate ") + udid); }
    void startScan() override { calls.append(QStringLiteral("startScan")); }
    void retryScan() override { calls.append(QStringLiteral("retryScan")); }
};
