#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Pages/MediaPageTypes.h"

#include <QMetaEnum>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The media model as the page sees it: the names the page reads and calls,
// with plain values a test sets, and every call recorded.
class FakeScanner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant items MEMBER items NOTIFY changed)
    Q_PROPERTY(bool isAccessRestricted MEMBER isAccessRestricted NOTIFY changed)
    Q_PROPERTY(bool isScanning MEMBER isScanning NOTIFY changed)
    Q_PROPERTY(bool isCatalogComplete MEMBER isCatalogComplete NOTIFY changed)
    Q_PROPERTY(bool hasOpenSession MEMBER hasOpenSession NOTIFY changed)
    Q_PROPERTY(int catalogRevision MEMBER catalogRevision NOTIFY changed)

public:
    QVariant items = QVariant::fromValue(QList<Qivo::MediaItem>());
    bool isAccessRestricted = false;
    bool isScanning = false;
    bool isCatalogComplete = true;
    bool hasOpenSession = false;
    int catalogRevision = 0;
    QSet<QString> visible; // requested and not released
    QStringList calls;

    Q_INVOKABLE void requestThumbnail(const QString &id) { visible.insert(id); }
    Q_INVOKABLE void releaseThumbnail(const QString &id) { visible.remove(id); }
    Q_INVOKABLE void cancelPreviewDownloads() { calls.append(QStringLiteral("cancelPreviewDownloads")); }
    Q_INVOKABLE void cancelDownloads() { calls.append(QStringLiteral("cancelDownloads")); }

    void setItems(const QList<Qivo::MediaItem> &list)
    {
        items = QVariant::fromValue(list);
        ++catalogRevision;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();
};

class FakeDuplicates : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase MEMBER phase NOTIFY changed)
    Q_PROPERTY(int groupCount MEMBER groupCount NOTIFY changed)
public:
    Qivo::DesignSystem::OperationPhase phase;
    int groupCount = 0;
Q_SIGNALS:
    void changed();
};

class FakeMediaModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FakeScanner *scanner READ scannerObject CONSTANT)
    Q_PROPERTY(FakeDuplicates *duplicates READ duplicatesObject CONSTANT)
    Q_PROPERTY(Qivo::MediaBrowse::Mode mode MEMBER mode NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase MEMBER phase NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase previewPhase MEMBER previewPhase NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase deletePhase MEMBER deletePhase NOTIFY changed)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase albumsPhase MEMBER albumsPhase NOTIFY changed)
    Q_PROPERTY(QVariantList comparisonResources MEMBER comparisonResources NOTIFY changed)
    Q_PROPERTY(QVariant exportResult MEMBER exportResult NOTIFY changed)
    Q_PROPERTY(QString viewerItemID MEMBER viewerItemID NOTIFY changed)
    Q_PROPERTY(bool isSelecting MEMBER isSelecting NOTIFY changed)
    Q_PROPERTY(QStringList selectedItems MEMBER selectedItems NOTIFY changed)
    Q_PROPERTY(QString searchText MEMBER searchText NOTIFY changed)
    Q_PROPERTY(QVariant filteredItems MEMBER filteredItems NOTIFY changed)
    Q_PROPERTY(QString previewingItemID MEMBER previewingItemID NOTIFY changed)
    Q_PROPERTY(bool showsUnexported MEMBER showsUnexported NOTIFY changed)
    Q_PROPERTY(QVariant exportedIDs MEMBER exportedIDs NOTIFY changed)
    Q_PROPERTY(QString selectedAlbumID MEMBER selectedAlbumID NOTIFY changed)
    Q_PROPERTY(Qivo::MediaBrowse::TypeFilter selectedFilter MEMBER selectedFilter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(Qivo::MediaBrowse::SortOrder sortOrder MEMBER sortOrder WRITE setSortOrder NOTIFY changed)
    Q_PROPERTY(QString lastBackupDirectory MEMBER lastBackupDirectory NOTIFY changed)
    Q_PROPERTY(QUrl exportFolder MEMBER exportFolder NOTIFY changed)
    Q_PROPERTY(QVariant albums MEMBER albums NOTIFY changed)
    Q_PROPERTY(QVariantMap assetMatches MEMBER assetMatches NOTIFY changed)
    Q_PROPERTY(QVariant libraryAssets MEMBER libraryAssets NOTIFY changed)
    Q_PROPERTY(QVariant previewResource MEMBER previewResource NOTIFY changed)
    Q_PROPERTY(double backupProgress MEMBER backupProgress NOTIFY changed)
    Q_PROPERTY(QVariant librarySyncsWithICloud MEMBER librarySyncsWithICloud NOTIFY changed)
    Q_PROPERTY(bool isSelectionVerified MEMBER isSelectionVerified NOTIFY changed)
    Q_PROPERTY(bool canResumeExport MEMBER canResumeExport NOTIFY changed)
    Q_PROPERTY(double selectedByteCount MEMBER selectedByteCount NOTIFY changed)
    Q_PROPERTY(double filteredByteCount MEMBER filteredByteCount NOTIFY changed)
    Q_PROPERTY(int librarySummary MEMBER librarySummary NOTIFY changed)

public:
    FakeScanner *scannerObject() { return &scanner; }
    FakeDuplicates *duplicatesObject() { return &duplicates; }

    FakeScanner scanner;
    FakeDuplicates duplicates;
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
    QStringList calls;

    void setItems(const QList<Qivo::MediaItem> &list)
    {
        scanner.setItems(list);
        filteredItems = QVariant::fromValue(list);
        qint64 bytes = 0;
        for (const auto &item : list)
            bytes += item.size;
        filteredByteCount = double(bytes);
        Q_EMIT changed();
    }
    void touch() { Q_EMIT changed(); }

    Q_INVOKABLE void activate(const QString &udid) { calls.append(QStringLiteral("activate ") + udid); }
    Q_INVOKABLE void startScan() { calls.append(QStringLiteral("startScan")); }
    Q_INVOKABLE void retryScan() { calls.append(QStringLiteral("retryScan")); }
    // Recorded by the enumerator's name ("setMode Duplicates"): a value the
    // page passes as a plain number or out of range records as "?".
    template <typename E> static QString keyOf(E value)
    {
        const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
        return key ? QString::fromLatin1(key) : QStringLiteral("?");
    }
    Q_INVOKABLE void setMode(Qivo::MediaBrowse::Mode value)
    {
        calls.append(QStringLiteral("setMode ") + keyOf(value));
        mode = value;
        Q_EMIT changed();
    }
    Q_INVOKABLE void setFilter(Qivo::MediaBrowse::TypeFilter type)
    {
        calls.append(QStringLiteral("setFilter ") + keyOf(type));
        selectedFilter = type;
        Q_EMIT changed();
    }
    void setSortOrder(Qivo::MediaBrowse::SortOrder order)
    {
        calls.append(QStringLiteral("setSortOrder ") + keyOf(order));
        sortOrder = order;
        Q_EMIT changed();
    }
    Q_INVOKABLE void filtersDidChange() { calls.append(QStringLiteral("filtersDidChange")); }
    Q_INVOKABLE void startDuplicateScan() { calls.append(QStringLiteral("startDuplicateScan")); }
    Q_INVOKABLE void cancelDuplicateScan() { calls.append(QStringLiteral("cancelDuplicateScan")); }
    Q_INVOKABLE void clearViewerCache() { calls.append(QStringLiteral("clearViewerCache")); }
    Q_INVOKABLE void closePreview() { calls.append(QStringLiteral("closePreview")); }
    Q_INVOKABLE void openPreview(const QString &id) { calls.append(QStringLiteral("openPreview ") + id); }
    Q_INVOKABLE void openViewer(int offset) { calls.append(QStringLiteral("openViewer %1").arg(offset)); }
    Q_INVOKABLE void toggleSelection(const QString &id) { calls.append(QStringLiteral("toggleSelection ") + id); }
    Q_INVOKABLE void prefetchThumbnails(int lower, int upper, int ahead, int behind)
    {
        calls.append(QStringLiteral("prefetch %1 %2 %3 %4").arg(lower).arg(upper).arg(ahead).arg(behind));
    }
    Q_INVOKABLE void refreshExportedIDs(const QUrl &) { calls.append(QStringLiteral("refreshExportedIDs")); }
    Q_INVOKABLE void selectAllFiltered() { calls.append(QStringLiteral("selectAllFiltered")); }
    Q_INVOKABLE void clearSelection() { calls.append(QStringLiteral("clearSelection")); }
    Q_INVOKABLE void setExportFolder(const QUrl &url)
    {
        calls.append(QStringLiteral("setExportFolder ") + url.toLocalFile());
    }
    Q_INVOKABLE void startExport(const QUrl &url) { calls.append(QStringLiteral("startExport ") + url.toLocalFile()); }
    Q_INVOKABLE void resumeExport() { calls.append(QStringLiteral("resumeExport")); }
    Q_INVOKABLE void cancelExport() { calls.append(QStringLiteral("cancelExport")); }
    Q_INVOKABLE void cancelPreviewPreparation() { calls.append(QStringLiteral("cancelPreviewPreparation")); }
    Q_INVOKABLE void deleteExportedItems() { calls.append(QStringLiteral("deleteExportedItems")); }
    Q_INVOKABLE void dismissPreviewFailure() { calls.append(QStringLiteral("dismissPreviewFailure")); }
    Q_INVOKABLE void dismissExportFailure() { calls.append(QStringLiteral("dismissExportFailure")); }
    Q_INVOKABLE void dismissDeleteFailure() { calls.append(QStringLiteral("dismissDeleteFailure")); }
    Q_INVOKABLE QStringList libraryStatus(const QVariant &) { return heldIDs; }
    Q_INVOKABLE QStringList sharedItemIDs(const QVariant &, const QVariantMap &, const QVariant &) { return sharedIDs; }
    QStringList heldIDs;
    QStringList sharedIDs;

Q_SIGNALS:
    void changed();
};
