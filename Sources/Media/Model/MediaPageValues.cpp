#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"

#include <QJSValue>

#include <algorithm>

// The model as the media page reads and calls it: the same state under the
// page's names, with values QML can carry, and the page's few actions.
namespace Qivo {

namespace {

// A list of the library's values as it comes back from QML: the list itself,
// or the script array QML made of it.
template <typename T> QList<T> listOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QList<T>>())
        return value.value<QList<T>>();
    const QVariantList elements = value.metaType() == QMetaType::fromType<QJSValue>()
        ? value.value<QJSValue>().toVariant().toList()
        : value.toList();
    QList<T> list;
    for (const QVariant &element : elements)
        if (element.metaType() == QMetaType::fromType<T>())
            list.append(element.value<T>());
    return list;
}

QStringList sortedList(const QSet<QString> &ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

QVariantMap resourceMap(const MediaPreviewResource &resource)
{
    return {
        { QStringLiteral("id"), resource.id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(resource.fileURL) },
        { QStringLiteral("type"), rawValue(resource.type) },
        { QStringLiteral("itemName"), resource.itemName },
        { QStringLiteral("itemPath"), resource.itemPath },
        { QStringLiteral("size"), double(resource.size) },
    };
}

std::optional<QString> folderOf(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return std::nullopt;
    return url.toLocalFile();
}

} // namespace

// Every derived value notifies when one of its inputs does; a read that
// finds its inputs unchanged is a cache hit (the filtered list) or cheap.
void MediaViewModel::followPageInputs()
{
    using Signal = void (MediaViewModel::*)();
    using Signals = std::initializer_list<Signal>;
    const auto follow = [this](auto source, auto signal, Signal derived) { connect(source, signal, this, derived); };
    follow(m_scanner, &MediaScanner::catalogRevisionChanged, &MediaViewModel::assetMatchesChanged);
    follow(this, &MediaViewModel::libraryRevisionChanged, &MediaViewModel::assetMatchesChanged);

    for (const Signal signal :
        Signals { &MediaViewModel::libraryRevisionChanged, &MediaViewModel::librarySyncsWithICloudChanged })
        follow(this, signal, &MediaViewModel::librarySummaryChanged);
    follow(m_scanner, &MediaScanner::catalogRevisionChanged, &MediaViewModel::librarySummaryChanged);

    // A thumbnail arriving changes its item in place: the cached list takes
    // it without a new list, and the grid redraws that cell alone.
    for (const auto signal : { &MediaScanner::itemsChanged, &MediaScanner::catalogRevisionChanged })
        follow(m_scanner, signal, &MediaViewModel::filteredItemsChanged);
    connect(m_scanner, &MediaScanner::thumbnailsChanged, this, &MediaViewModel::applyThumbnails);
    for (const Signal signal :
        Signals { &MediaViewModel::selectedAlbumIDChanged, &MediaViewModel::selectedFilterChanged,
            &MediaViewModel::showsUnexportedChanged, &MediaViewModel::exportedRevisionChanged,
            &MediaViewModel::sortOrderChanged, &MediaViewModel::searchTextChanged,
            &MediaViewModel::libraryRevisionChanged, &MediaViewModel::albumsChanged })
        follow(this, signal, &MediaViewModel::filteredItemsChanged);

    for (const Signal signal :
        Signals { &MediaViewModel::selectedItemsChanged, &MediaViewModel::verifiedSelectionIDsChanged })
        follow(this, signal, &MediaViewModel::selectionVerifiedChanged);
    for (const Signal signal : Signals { &MediaViewModel::selectedItemsChanged, &MediaViewModel::filteredItemsChanged })
        follow(this, signal, &MediaViewModel::byteCountsChanged);
    for (const Signal signal : Signals { &MediaViewModel::exportResultChanged,
             &MediaViewModel::retryExportDirectoryChanged, &MediaViewModel::selectedItemsChanged,
             &MediaViewModel::exportSelectionChanged, &MediaViewModel::phaseChanged,
             &MediaViewModel::activeWriteCountChanged, &MediaViewModel::deletePhaseChanged })
        follow(this, signal, &MediaViewModel::canResumeExportChanged);
}

// ---- actions ----

MediaCatalogSource *MediaViewModel::catalogSource() const
{
    return m_scanner;
}

void MediaViewModel::openPreview(const QString &id)
{
    if (const std::optional<MediaItem> item = m_scanner->itemWithID(id))
        openPreview(*item);
}

void MediaViewModel::prefetchThumbnails(int lower, int upper, int ahead, int behind)
{
    prefetchThumbnails(lower, upper, filteredItems(), ahead, behind);
}

void MediaViewModel::startExport(const QUrl &folder)
{
    if (const std::optional<QString> path = folderOf(folder))
        startExport(*path);
}

void MediaViewModel::setExportFolder(const QUrl &folder)
{
    setExportFolder(folderOf(folder));
}

void MediaViewModel::refreshExportedIDs(const QUrl &folder)
{
    refreshExportedIDs(folderOf(folder));
}

void MediaViewModel::cancelExport()
{
    if (m_exportTask)
        m_exportTask->cancel();
}

void MediaViewModel::cancelPreviewPreparation()
{
    if (m_previewTask)
        m_previewTask->cancel();
    setPreviewTask(nullptr);
    setPreviewingItemID(std::nullopt);
    setPreviewPhase(DesignSystem::OperationPhase::idle());
    m_scanner->cancelPreviewDownloads();
}

void MediaViewModel::cancelDuplicateScan()
{
    m_duplicates->run = QUuid::createUuid();
    if (m_duplicateTask) {
        m_duplicateTask->cancel();
        setDuplicateTask(nullptr);
    }
    m_duplicates->setPhase(DesignSystem::OperationPhase::idle());
}

// A new operation may have started since the notice showed: only a phase
// that is still failed goes back to idle.
void MediaViewModel::dismissPreviewFailure()
{
    if (m_previewPhase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setPreviewPhase(DesignSystem::OperationPhase::idle());
}

void MediaViewModel::dismissExportFailure()
{
    if (m_phase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setPhase(DesignSystem::OperationPhase::idle());
}

void MediaViewModel::dismissDeleteFailure()
{
    if (m_deletePhase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setDeletePhase(DesignSystem::OperationPhase::idle());
}

QStringList MediaViewModel::libraryStatus(const QVariant &items)
{
    return sortedList(libraryStatus(listOf<MediaItem>(items)));
}

QStringList MediaViewModel::sharedItemIDs(const QVariant &items, const QVariantMap &matches, const QVariant &assets)
{
    QHash<QString, qint64> matchHash;
    for (auto it = matches.cbegin(); it != matches.cend(); ++it)
        matchHash.insert(it.key(), it.value().toLongLong());
    return sortedList(
        MediaPhotoGroups::sharedLibraryItemIDs(listOf<MediaItem>(items), matchHash, listOf<LibraryAsset>(assets)));
}

// ---- values ----

QVariant MediaViewModel::albumsValue() const
{
    return QVariant::fromValue(m_albums);
}

QVariant MediaViewModel::libraryAssetsValue() const
{
    return QVariant::fromValue(m_libraryAssets);
}

QVariantMap MediaViewModel::assetMatchesValue()
{
    const QHash<QString, qint64> matches = assetMatches();
    QVariantMap map;
    for (auto it = matches.cbegin(); it != matches.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariant MediaViewModel::librarySyncsValue() const
{
    return m_librarySyncsWithICloud ? QVariant(*m_librarySyncsWithICloud) : QVariant();
}

void MediaViewModel::setSelectedAlbumIDText(const QString &id)
{
    setSelectedAlbumID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QVariant MediaViewModel::filteredItemsValue()
{
    return QVariant::fromValue(filteredItems());
}

QStringList MediaViewModel::selectedItemList() const
{
    return sortedList(m_selectedItems);
}

QVariant MediaViewModel::exportedIDsValue() const
{
    return m_exportedIDs ? QVariant(sortedList(*m_exportedIDs)) : QVariant();
}

QUrl MediaViewModel::exportFolderURL() const
{
    const std::optional<QString> folder = exportFolder();
    return folder ? QUrl::fromLocalFile(*folder) : QUrl();
}

QVariant MediaViewModel::exportResultValue() const
{
    return m_exportResult ? QVariant::fromValue(*m_exportResult) : QVariant();
}

void MediaViewModel::setViewerItemIDText(const QString &id)
{
    setViewerItemID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QVariant MediaViewModel::previewResourceValue() const
{
    return m_previewResource ? QVariant(resourceMap(*m_previewResource)) : QVariant();
}

QVariantList MediaViewModel::comparisonResourceValues() const
{
    QVariantList list;
    for (const MediaPreviewResource &resource : m_comparisonResources)
        list.append(resourceMap(resource));
    return list;
}

} // namespace Qivo
