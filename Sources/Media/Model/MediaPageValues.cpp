/*
 * Adapts the model's parts to what QML can hold, in both directions. followPageInputs ties change
 * signals of the scanner and of the model itself to the signals of derived values, so a binding
 * reads its getter again once an input has moved. The getters ask the part that owns the state and
 * turn optionals, sets, hashes and 64-bit counts into variants, sorted lists, maps and doubles.
 * Setters and actions go the other way: empty text and URLs that are not local files become absent
 * values before the owning part is called.
 */
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaHandoffs.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaPreviews.h"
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
    // This test is compiled for MediaItem alone. filteredItemsValue hands QML its items inside a
    // MediaItemList, so the same value passed back to libraryStatus or sharedItemIDs arrives in
    // that wrapper and not as a QList.
    if constexpr (std::is_same_v<T, MediaItem>)
        if (value.metaType() == QMetaType::fromType<MediaItemList>())
            return value.value<MediaItemList>().items;
    // The type has to match exactly; no QVariant conversion is tried. A list that script code left
    // untouched is returned whole, without a visit to its elements.
    if (value.metaType() == QMetaType::fromType<QList<T>>())
        return value.value<QList<T>>();
    // A script array comes wrapped in a QJSValue and must be turned into a variant before it can
    // be read as a list. A null value ends up as an empty list.
    const QVariantList elements = value.metaType() == QMetaType::fromType<QJSValue>()
        ? value.value<QJSValue>().toVariant().toList()
        : value.toList();
    QList<T> list;
    // Elements of another type are left out, so the result can be shorter than the input: three
    // elements with one undefined among them give two. Positions in the result need not match
    // those in the script array.
    for (const QVariant &element : elements)
        if (element.metaType() == QMetaType::fromType<T>())
            list.append(element.value<T>());
    return list;
}

// A QSet has no fixed order, and two equal sets may iterate differently. Sorting makes equal sets
// give equal lists, so the page does not see a change where there is none.
QStringList sortedList(const QSet<QString> &ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

// The resource's fileURL field is treated as a local path and becomes a real file URL here. The
// size goes over as a double because script numbers are doubles, which hold whole bytes exactly up
// to 2^53.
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

// No URL and a URL that is not a local file give the same answer, so callers have one absent case
// to handle instead of two.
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
    // Both ends are signals, so the derived one is emitted with no slot between them and carries
    // no value: a listener has to call the getter again. With the model as the context object,
    // each connection ends when the model is destroyed.
    const auto follow = [this](auto source, auto signal, Signal derived) { connect(source, signal, this, derived); };
    follow(m_scanner, &MediaScanner::catalogRevisionChanged, &MediaViewModel::assetMatchesChanged);
    follow(this, &MediaViewModel::libraryRevisionChanged, &MediaViewModel::assetMatchesChanged);

    for (const Signal signal :
        Signals { &MediaViewModel::libraryRevisionChanged, &MediaViewModel::librarySyncsWithICloudChanged })
        follow(this, signal, &MediaViewModel::librarySummaryChanged);
    // This signal belongs to the scanner, so it cannot join the list above, whose elements are
    // pointers to signals of MediaViewModel.
    follow(m_scanner, &MediaScanner::catalogRevisionChanged, &MediaViewModel::librarySummaryChanged);

    // A thumbnail arriving changes its item in place: the cached list takes
    // it without a new list, and the grid redraws that cell alone.
    for (const auto signal : { &MediaScanner::itemsChanged, &MediaScanner::catalogRevisionChanged })
        follow(m_scanner, signal, &MediaViewModel::filteredItemsChanged);
    connect(m_scanner, &MediaScanner::thumbnailsChanged, this,
        [this](const QStringList &ids) { m_filters->applyThumbnails(ids); });
    for (const Signal signal :
        Signals { &MediaViewModel::selectedAlbumIDChanged, &MediaViewModel::selectedFilterChanged,
            &MediaViewModel::showsUnexportedChanged, &MediaViewModel::exportedRevisionChanged,
            &MediaViewModel::sortOrderChanged, &MediaViewModel::searchTextChanged,
            &MediaViewModel::libraryRevisionChanged, &MediaViewModel::albumsChanged })
        follow(this, signal, &MediaViewModel::filteredItemsChanged);

    for (const Signal signal :
        Signals { &MediaViewModel::selectedItemsChanged, &MediaViewModel::verifiedSelectionIDsChanged })
        follow(this, signal, &MediaViewModel::selectionVerifiedChanged);
    // Derived signals chain. A new search text reaches the byte counts in two hops:
    // searchTextChanged emits filteredItemsChanged, and that emits byteCountsChanged.
    for (const Signal signal : Signals { &MediaViewModel::selectedItemsChanged, &MediaViewModel::filteredItemsChanged })
        follow(this, signal, &MediaViewModel::byteCountsChanged);
    // canResumeExport is asked of the exports part at each read, so its answer can flip without a
    // signal of its own. An input that its rule reads but this list lacks would leave bindings
    // with an old answer.
    for (const Signal signal : Signals { &MediaViewModel::exportResultChanged,
             &MediaViewModel::retryExportDirectoryChanged, &MediaViewModel::selectedItemsChanged,
             &MediaViewModel::exportSelectionChanged, &MediaViewModel::phaseChanged,
             &MediaViewModel::activeWriteCountChanged, &MediaViewModel::deletePhaseChanged })
        follow(this, signal, &MediaViewModel::canResumeExportChanged);
}

// ---- values ----

MediaCatalogSource *MediaViewModel::catalogSource() const
{
    return m_scanner;
}

MediaBrowse::Mode MediaViewModel::mode() const
{
    return m_filters->mode();
}

void MediaViewModel::setMode(MediaBrowse::Mode mode)
{
    m_filters->setMode(mode);
}

MediaBrowse::SortOrder MediaViewModel::sortOrder() const
{
    return m_filters->sortOrder();
}

void MediaViewModel::setSortOrder(MediaBrowse::SortOrder order)
{
    m_filters->setSortOrder(order);
}

MediaBrowse::TypeFilter MediaViewModel::selectedFilterValue() const
{
    // The filters part keeps the filter in another form than the page's enum. filterOf converts on
    // the way out and typeOf on the way in, so the two have to stay inverse or a filter would read
    // back as a different one.
    return MediaBrowse::filterOf(m_filters->selectedFilter());
}

void MediaViewModel::setFilter(MediaBrowse::TypeFilter filter)
{
    m_filters->setFilter(MediaBrowse::typeOf(filter));
}

const QString &MediaViewModel::searchText() const
{
    return m_filters->searchText();
}

void MediaViewModel::setSearchText(const QString &text)
{
    m_filters->setSearchText(text);
}

bool MediaViewModel::showsUnexported() const
{
    return m_filters->showsUnexported();
}

void MediaViewModel::setShowsUnexported(bool shows)
{
    m_filters->setShowsUnexported(shows);
}

bool MediaViewModel::isSelecting() const
{
    return m_filters->isSelecting();
}

void MediaViewModel::setIsSelecting(bool selecting)
{
    m_filters->setIsSelecting(selecting);
}

const DesignSystem::OperationPhase &MediaViewModel::deletePhase() const
{
    return m_deletion->deletePhase();
}

const DesignSystem::OperationPhase &MediaViewModel::previewPhase() const
{
    return m_previews->previewPhase();
}

const DesignSystem::OperationPhase &MediaViewModel::albumsPhase() const
{
    return m_library->albumsPhase();
}

double MediaViewModel::backupProgress() const
{
    return m_exports->backupProgress();
}

bool MediaViewModel::isSelectionVerified() const
{
    return m_exports->isSelectionVerified();
}

bool MediaViewModel::canResumeExport() const
{
    return m_exports->canResumeExport();
}

QVariant MediaViewModel::albumsValue() const
{
    return QVariant::fromValue(m_library->albums());
}

QVariant MediaViewModel::libraryAssetsValue() const
{
    return QVariant::fromValue(m_library->libraryAssets());
}

QVariantMap MediaViewModel::assetMatchesValue()
{
    // Held in a local so that both iterators of the loop belong to one hash. sharedItemIDs takes
    // the resulting map back and rebuilds the hash from it.
    const QHash<QString, qint64> matches = m_library->assetMatches();
    QVariantMap map;
    for (auto it = matches.cbegin(); it != matches.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariant MediaViewModel::librarySyncsValue() const
{
    // Three answers are possible: true, false, and an invalid variant, which QML reads as
    // undefined, when there is no value.
    const std::optional<bool> &syncs = m_library->librarySyncsWithICloud();
    return syncs ? QVariant(*syncs) : QVariant();
}

int MediaViewModel::librarySummaryValue()
{
    // A missing summary and a summary of zero read alike here: both give 0.
    return m_library->librarySummary().value_or(0);
}

QString MediaViewModel::selectedAlbumIDText() const
{
    return m_filters->selectedAlbumID().value_or(QString());
}

void MediaViewModel::setSelectedAlbumIDText(const QString &id)
{
    // The reverse of selectedAlbumIDText, which gives empty text for no album. An album whose id
    // is empty could not be told from none.
    m_filters->setSelectedAlbumID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QVariant MediaViewModel::filteredItemsValue()
{
    return QVariant::fromValue(MediaItemList { m_filters->filteredItems() });
}

QStringList MediaViewModel::selectedItemList() const
{
    return sortedList(m_filters->selectedItems());
}

double MediaViewModel::selectedByteCountValue()
{
    return double(m_filters->selectedBytes());
}

double MediaViewModel::filteredByteCountValue()
{
    return double(m_filters->visibleBytes());
}

QVariant MediaViewModel::exportedIDsValue() const
{
    const std::optional<QSet<QString>> &ids = m_exports->exportedIDs();
    // Absent and empty stay apart: undefined when there is no set of ids at all, an empty list
    // when there is a set with nothing in it.
    return ids ? QVariant(sortedList(*ids)) : QVariant();
}

QUrl MediaViewModel::exportFolderURL() const
{
    const std::optional<QString> folder = m_exports->exportFolder();
    // No folder becomes an empty URL, and folderOf turns an empty URL back into no folder, so the
    // value survives a round trip through setExportFolder.
    return folder ? QUrl::fromLocalFile(*folder) : QUrl();
}

QString MediaViewModel::lastBackupDirectoryText() const
{
    return m_exports->lastBackupDirectory().value_or(QString());
}

QVariant MediaViewModel::exportResultValue() const
{
    const std::optional<MediaBackupResult> &result = m_exports->exportResult();
    return result ? QVariant::fromValue(*result) : QVariant();
}

QString MediaViewModel::previewingItemIDText() const
{
    return m_previews->previewingItemID().value_or(QString());
}

QString MediaViewModel::viewerItemIDText() const
{
    return m_previews->viewerItemID().value_or(QString());
}

void MediaViewModel::setViewerItemIDText(const QString &id)
{
    // Only the id changes and no download starts; openPreview is the call that sets the id and
    // prepares the file together.
    m_previews->setViewerItemID(id.isEmpty() ? std::nullopt : std::optional(id));
}

QVariant MediaViewModel::previewResourceValue() const
{
    const std::optional<MediaPreviewResource> &resource = m_previews->previewResource();
    return resource ? QVariant(resourceMap(*resource)) : QVariant();
}

QVariantList MediaViewModel::comparisonResourceValues() const
{
    QVariantList list;
    for (const MediaPreviewResource &resource : m_previews->comparisonResources())
        list.append(resourceMap(resource));
    return list;
}

// ---- actions ----

void MediaViewModel::filtersDidChange()
{
    m_filters->filtersDidChange();
}

void MediaViewModel::toggleSelection(const QString &id)
{
    m_filters->toggleSelection(id);
}

void MediaViewModel::selectAllFiltered()
{
    m_filters->selectAllFiltered();
}

void MediaViewModel::clearSelection()
{
    m_filters->clearSelection();
}

void MediaViewModel::prefetchThumbnails(int lower, int upper, int ahead, int behind)
{
    // The filtered order is read at the moment of the call, so the range is laid over the list as
    // it stands now, even if the page worked out its bounds a little earlier.
    m_filters->prefetchThumbnails(lower, upper, m_filters->filteredOrder(), ahead, behind);
}

void MediaViewModel::startExport(const QUrl &folder)
{
    // An empty or non-local URL ends the call here: no export is started and no phase changes.
    if (const std::optional<QString> path = folderOf(folder))
        m_exports->startExport(*path);
}

void MediaViewModel::setExportFolder(const QUrl &folder)
{
    // Unlike in startExport, a URL that names no local folder is passed on as an absent one
    // instead of being ignored.
    m_exports->setExportFolder(folderOf(folder));
}

void MediaViewModel::refreshExportedIDs(const QUrl &folder)
{
    m_exports->refreshExportedIDs(folderOf(folder));
}

QFuture<void> MediaViewModel::resumeExport()
{
    return m_exports->resumeExport();
}

void MediaViewModel::cancelExport()
{
    m_exports->cancel();
}

QFuture<void> MediaViewModel::deleteExportedItems()
{
    return m_deletion->deleteExportedItems();
}

void MediaViewModel::openPreview(const QString &id)
{
    // The id is looked up when the call comes. If the scanner no longer has such an item, the
    // viewer and the preview phase stay as they were.
    if (const std::optional<MediaItem> item = m_scanner->itemWithID(id))
        m_previews->openPreview(*item);
}

void MediaViewModel::openViewer(int offset)
{
    m_previews->openViewer(offset);
}

void MediaViewModel::closePreview()
{
    m_previews->closePreview();
}

void MediaViewModel::clearViewerCache()
{
    m_previews->clearViewerCache();
}

void MediaViewModel::cancelPreviewPreparation()
{
    m_previews->cancelPreparation();
}

void MediaViewModel::startDuplicateScan()
{
    m_handoffs->startDuplicateScan();
}

void MediaViewModel::cancelDuplicateScan()
{
    m_handoffs->cancelDuplicateScan();
}

// A new operation may have started since the notice showed: only a phase
// that is still failed goes back to idle.
void MediaViewModel::dismissPreviewFailure()
{
    if (m_previews->previewPhase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        m_previews->setPreviewPhase(DesignSystem::OperationPhase::idle());
}

void MediaViewModel::dismissExportFailure()
{
    // The export's phase is kept by the model itself, while the preview and delete phases are kept
    // by their own parts and changed through them.
    if (m_phase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setPhase(DesignSystem::OperationPhase::idle());
}

void MediaViewModel::dismissDeleteFailure()
{
    if (m_deletion->deletePhase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        m_deletion->setDeletePhase(DesignSystem::OperationPhase::idle());
}

QStringList MediaViewModel::libraryStatus(const QVariant &items)
{
    return sortedList(m_deletion->libraryStatus(listOf<MediaItem>(items)));
}

QStringList MediaViewModel::sharedItemIDs(const QVariant &items, const QVariantMap &matches, const QVariant &assets)
{
    // Asset ids that passed through script may come back as doubles. toLongLong reads those as
    // well as integers, and they are exact up to 2^53; a value that is not a number becomes 0.
    QHash<QString, qint64> matchHash;
    for (auto it = matches.cbegin(); it != matches.cend(); ++it)
        matchHash.insert(it.key(), it.value().toLongLong());
    return sortedList(
        MediaPhotoGroups::sharedLibraryItemIDs(listOf<MediaItem>(items), matchHash, listOf<LibraryAsset>(assets)));
}

} // namespace Qivo
