#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Pages/MediaPageTypes.h"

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
    for (int i = type.methodOffset(); i < type.methodCount(); ++i) {
        const QMetaMethod method = type.method(i);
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
    QVariant items = QVariant::fromValue(QList<Qivo::MediaItem>());
    bool scanning = false;
    bool catalogComplete = true;
    bool accessRestricted = false;
    bool openSession = false;
    qint64 revision = 0;
    QSet<QString> visible; // requested and not released
    QStringList calls;

    bool isScanning() const override { return scanning; }
    bool isCatalogComplete() const override { return catalogComplete; }
    bool isAccessRestricted() const override { return accessRestricted; }
    qint64 catalogRevision() const override { return revision; }
    QVariant itemsValue() const override { return QVariant::fromValue(Qivo::MediaItemList { itemList() }); }
    QList<Qivo::MediaItem> itemList() const { return items.value<QList<Qivo::MediaItem>>(); }
    bool hasOpenSession() const override { return openSession; }
    std::optional<Qivo::MediaItem> itemWithID(const QString &id) const override
    {
        for (const Qivo::MediaItem &item : items.value<QList<Qivo::MediaItem>>())
            if (item.id == id)
                return item;
        return std::nullopt;
    }

    void requestThumbnail(const QString &id) override { visible.insert(id); }
    void releaseThumbnail(const QString &id) override { visible.remove(id); }
    void cancelPreviewDownloads() override { calls.append(QStringLiteral("cancelPreviewDownloads")); }
    void cancelDownloads() override { calls.append(QStringLiteral("cancelDownloads")); }

    void setItems(const QList<Qivo::MediaItem> &list)
    {
        items = QVariant::fromValue(list);
        ++revision;
        changed();
    }
    // A thumbnail arrives in place, as the scanner's do: the list stays.
    void setThumbnail(const QString &id, const std::optional<QByteArray> &bytes, int width = 0, int height = 0)
    {
        QList<Qivo::MediaItem> list = items.value<QList<Qivo::MediaItem>>();
        for (Qivo::MediaItem &item : list) {
            if (item.id != id)
                continue;
            item.thumbnailData = bytes;
            if (width > 0 && height > 0) {
                item.pixelWidth = width;
                item.pixelHeight = height;
            }
        }
        items = QVariant::fromValue(list);
        Q_EMIT thumbnailsChanged({ id });
    }
    // Every value may have changed.
    void changed() { QivoTest::emitEverySignal(this, Qivo::MediaCatalogSource::staticMetaObject); }
};

class FakeMediaModel : public Qivo::MediaPageSource
{
    Q_OBJECT

public:
    // The values the page reads, as a test sets them.
    struct Values
    {
        Qivo::MediaBrowse::Mode mode = Qivo::MediaBrowse::Mode::Library;
        Qivo::DesignSystem::OperationPhase phase;
        Qivo::DesignSystem::OperationPhase previewPhase;
        Qivo::DesignSystem::OperationPhase deletePhase;
        Qivo::DesignSystem::OperationPhase albumsPhase;
        QVariantList comparisonResources;
        QVariant exportResult;
        QString viewerItemID;
        bool isSelecting = false;
        QStringList selectedItems;
        QString searchText;
        QVariant filteredItems = QVariant::fromValue(QList<Qivo::MediaItem>());
        QString previewingItemID;
        bool showsUnexported = false;
        QVariant exportedIDs;
        QString selectedAlbumID;
        Qivo::MediaBrowse::TypeFilter selectedFilter = Qivo::MediaBrowse::TypeFilter::AllTypes;
        Qivo::MediaBrowse::SortOrder sortOrder = Qivo::MediaBrowse::SortOrder::DateDesc;
        QString lastBackupDirectory;
        QUrl exportFolder;
        QVariant albums = QVariant::fromValue(QList<Qivo::PhotoAlbum>());
        QVariantMap assetMatches;
        QVariant libraryAssets;
        QVariant previewResource;
        double backupProgress = 0;
        QVariant librarySyncsWithICloud;
        bool isSelectionVerified = false;
        bool canResumeExport = false;
        double selectedByteCount = 0;
        double filteredByteCount = 0;
        int librarySummary = 0;
    };

    FakeScanner scanner;
    Qivo::MediaDuplicateState duplicateState;
    Values values;
    QStringList heldIDs;
    QStringList sharedIDs;
    QStringList calls;

    void setItems(const QList<Qivo::MediaItem> &list)
    {
        scanner.setItems(list);
        values.filteredItems = QVariant::fromValue(list);
        qint64 bytes = 0;
        for (const auto &item : list)
            bytes += item.size;
        values.filteredByteCount = double(bytes);
        touch();
    }
    // Every value may have changed.
    void touch() { QivoTest::emitEverySignal(this, Qivo::MediaPageSource::staticMetaObject); }

    // Recorded by the enumerator's name ("setMode Duplicates"): a value the
    // page passes as a plain number or out of range records as "?".
    template <typename E> static QString keyOf(E value)
    {
        const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
        return key ? QString::fromLatin1(key) : QStringLiteral("?");
    }

    // ---- values ----
    Qivo::MediaCatalogSource *catalogSource() const override { return const_cast<FakeScanner *>(&scanner); }
    Qivo::MediaDuplicateState *duplicates() const override
    {
        return const_cast<Qivo::MediaDuplicateState *>(&duplicateState);
    }
    Qivo::MediaBrowse::Mode mode() const override { return values.mode; }
    Qivo::MediaBrowse::SortOrder sortOrder() const override { return values.sortOrder; }
    void setSortOrder(Qivo::MediaBrowse::SortOrder order) override
    {
        calls.append(QStringLiteral("setSortOrder ") + keyOf(order));
        values.sortOrder = order;
        touch();
    }
    Qivo::MediaBrowse::TypeFilter selectedFilterValue() const override { return values.selectedFilter; }
    const QString &searchText() const override { return values.searchText; }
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
    const Qivo::DesignSystem::OperationPhase &phase() const override { return values.phase; }
    const Qivo::DesignSystem::OperationPhase &deletePhase() const override { return values.deletePhase; }
    const Qivo::DesignSystem::OperationPhase &previewPhase() const override { return values.previewPhase; }
    const Qivo::DesignSystem::OperationPhase &albumsPhase() const override { return values.albumsPhase; }
    double backupProgress() const override { return values.backupProgress; }
    QVariant albumsValue() const override { return values.albums; }
    QVariant libraryAssetsValue() const override { return values.libraryAssets; }
    QVariantMap assetMatchesValue() override { return values.assetMatches; }
    QVariant librarySyncsValue() const override { return values.librarySyncsWithICloud; }
    int librarySummaryValue() override { return values.librarySummary; }
    QString selectedAlbumIDText() const override { return values.selectedAlbumID; }
    void setSelectedAlbumIDText(const QString &id) override
    {
        values.selectedAlbumID = id;
        touch();
    }
    QVariant filteredItemsValue() override
    {
        return QVariant::fromValue(Qivo::MediaItemList { values.filteredItems.value<QList<Qivo::MediaItem>>() });
    }
    QStringList selectedItemList() const override { return values.selectedItems; }
    bool isSelectionVerified() const override { return values.isSelectionVerified; }
    double selectedByteCountValue() override { return values.selectedByteCount; }
    double filteredByteCountValue() override { return values.filteredByteCount; }
    QVariant exportedIDsValue() const override { return values.exportedIDs; }
    QUrl exportFolderURL() const override { return values.exportFolder; }
    QString lastBackupDirectoryText() const override { return values.lastBackupDirectory; }
    QVariant exportResultValue() const override { return values.exportResult; }
    bool canResumeExport() const override { return values.canResumeExport; }
    QString previewingItemIDText() const override { return values.previewingItemID; }
    QString viewerItemIDText() const override { return values.viewerItemID; }
    void setViewerItemIDText(const QString &id) override
    {
        values.viewerItemID = id;
        touch();
    }
    QVariant previewResourceValue() const override { return values.previewResource; }
    QVariantList comparisonResourceValues() const override { return values.comparisonResources; }

    // ---- calls ----
    void activate(const QString &udid) override { calls.append(QStringLiteral("activate ") + udid); }
    void startScan() override { calls.append(QStringLiteral("startScan")); }
    void retryScan() override { calls.append(QStringLiteral("retryScan")); }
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
    void filtersDidChange() override { calls.append(QStringLiteral("filtersDidChange")); }
    void startDuplicateScan() override { calls.append(QStringLiteral("startDuplicateScan")); }
    void cancelDuplicateScan() override { calls.append(QStringLiteral("cancelDuplicateScan")); }
    void clearViewerCache() override { calls.append(QStringLiteral("clearViewerCache")); }
    void closePreview() override { calls.append(QStringLiteral("closePreview")); }
    void openPreview(const QString &id) override { calls.append(QStringLiteral("openPreview ") + id); }
    void openViewer(int offset) override { calls.append(QStringLiteral("openViewer %1").arg(offset)); }
    void toggleSelection(const QString &id) override { calls.append(QStringLiteral("toggleSelection ") + id); }
    void prefetchThumbnails(int lower, int upper, int ahead, int behind) override
    {
        calls.append(QStringLiteral("prefetch %1 %2 %3 %4").arg(lower).arg(upper).arg(ahead).arg(behind));
    }
    void refreshExportedIDs(const QUrl &) override { calls.append(QStringLiteral("refreshExportedIDs")); }
    void selectAllFiltered() override { calls.append(QStringLiteral("selectAllFiltered")); }
    void clearSelection() override { calls.append(QStringLiteral("clearSelection")); }
    void setExportFolder(const QUrl &url) override
    {
        calls.append(QStringLiteral("setExportFolder ") + url.toLocalFile());
    }
    void startExport(const QUrl &url) override { calls.append(QStringLiteral("startExport ") + url.toLocalFile()); }
    QFuture<void> resumeExport() override
    {
        calls.append(QStringLiteral("resumeExport"));
        return QtFuture::makeReadyFuture();
    }
    void cancelExport() override { calls.append(QStringLiteral("cancelExport")); }
    void cancelPreviewPreparation() override { calls.append(QStringLiteral("cancelPreviewPreparation")); }
    QFuture<void> deleteExportedItems() override
    {
        calls.append(QStringLiteral("deleteExportedItems"));
        return QtFuture::makeReadyFuture();
    }
    void dismissPreviewFailure() override { calls.append(QStringLiteral("dismissPreviewFailure")); }
    void dismissExportFailure() override { calls.append(QStringLiteral("dismissExportFailure")); }
    void dismissDeleteFailure() override { calls.append(QStringLiteral("dismissDeleteFailure")); }
    QStringList libraryStatus(const QVariant &) override { return heldIDs; }
    QStringList sharedItemIDs(const QVariant &, const QVariantMap &, const QVariant &) override { return sharedIDs; }
};
