/*
 * Runs a phone's file browser, its serial copy queue and its file previews from one object on the
 * main thread. Changing the phone or the source goes through resetBrowser, which draws a new
 * browser generation; changing the phone also draws a new session. Asynchronous work remembers the
 * generation, session or request it began under, and its late results are checked against the
 * current one. Listings land in m_itemsByPath, which feeds columns and selection. A queue run
 * passes from processQueue through continueQueue, runJob and finishJob, then back to continueQueue
 * until nothing is queued. Change signals lead to refreshPageValues, which recomputes what the
 * page shows.
 */
#include "Transfer/TransferViewModel.h"

#include "DesignSystem/Tile.h"
#include "DeviceServices/FileConduit.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workspace/FileManager.h"
#include "Previews/FileThumbnails.h"
#include "Transfer/TransferBrowserColumns.h"
#include "Transfer/TransferLog.h"
#include "Transfer/TransferPreviewKeys.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace Qivo {

using DesignSystem::OperationPhase;

namespace {

// Runs `then` on `owner`'s thread once the future is done; a future that
// ends without a value hands over `fallback`, so no caller waits for ever.
template <typename T, typename Then> void whenDone(const QFuture<T> &future, QObject *owner, T fallback, Then then)
{
    // The watcher is a child of `owner`, so if the owner is destroyed first the watcher goes too
    // and `then` is not called.
    auto *watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
        [watcher, fallback = std::move(fallback), then = std::move(then)]() mutable {
            // Deletion is deferred because this runs inside the watcher's own signal, and the
            // future is still read from it on the next line.
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            // A cancelled future also reports finished but may hold no value, and then there is
            // nothing for result() to return.
            then(done.resultCount() > 0 ? done.result() : std::move(fallback));
        });
    // The future is set after the connection so that its finished signal cannot be missed. A
    // future that is already done still reports through the event loop, so `then` does not run
    // inside this call.
    watcher->setFuture(future);
}

// There is no value to replace here, so `then` simply runs on finished, which a cancelled future
// reports as well.
template <typename Then> void whenDone(const QFuture<void> &future, QObject *owner, Then then)
{
    auto *watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then = std::move(then)]() mutable {
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(future);
}

// What a copier that ended without a result counts as.
DeviceResult<QString> unansweredCopy()
{
    return deviceError(DeviceError::Kind::Failed, QStringLiteral("copy"), QStringLiteral("no result"));
}

// QPromise can be moved but not copied, so a shared pointer lets several callbacks hold the same
// one. Whoever gets it has to call finish() on each path, or those waiting on its future are held
// up.
std::shared_ptr<QPromise<void>> startedPromise()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    return promise;
}

// Carries calls from a copying thread to the main thread. The relay lives
// on the main thread as long as any copy holds it, so a late report never
// reaches a deleted object; the model itself is checked there.
std::function<void(std::function<void()>)> mainThreadPoster()
{
    // The last copy of the returned function may be released on a copying thread, so the deleter
    // uses deleteLater and the relay is destroyed on the thread it belongs to. Create the poster
    // on the main thread, because the relay takes the thread of its creator.
    std::shared_ptr<QObject> relay(new QObject, [](QObject *object) { object->deleteLater(); });
    return [relay](std::function<void()> call) {
        QMetaObject::invokeMethod(relay.get(), std::move(call), Qt::QueuedConnection);
    };
}

// Counts the bytes of a file, or of the files at any depth below a folder. A symbolic link counts
// as 0 and is not followed, and a missing path gives 0.
qint64 localTreeSize(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return 0;
    if (info.isFile())
        return info.size();
    qint64 total = 0;
    // Hidden and system files are named in the filter because QDirIterator would otherwise leave
    // them out of the sum.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

bool localExists(const QString &path)
{
    // exists() follows a link, so a link to a missing target reports false. The second test makes
    // such a name count as taken.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

// 3725.4 gives "1:02:05", 65 gives "1:05" and a negative value gives "0:00". Infinity and NaN give
// an empty string, since llround has no meaningful result for them.
QString formatTransferDuration(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    // Rounding comes before the split into fields: 59.6 becomes 60 and shows as "1:00", where
    // rounding the seconds field alone would show "0:60".
    const auto s = std::max<long long>(std::llround(seconds), 0);
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return QString::asprintf("%lld:%02lld", (s % 3600) / 60, s % 60);
}

// Numeric mode puts "App 2" before "App 10", and case is ignored. The sort is stable, so apps
// whose names compare equal keep the order they came in.
QList<TransferApp> sortedSharingApps(QList<TransferApp> apps)
{
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(),
        [&](const TransferApp &a, const TransferApp &b) { return collator.compare(a.name, b.name) < 0; });
    return apps;
}

// ---- Construction -----------------------------------------------------------

TransferViewModel::TransferViewModel(QObject *parent)
    : TransferViewModel(std::nullopt, std::nullopt, parent)
{
}

// Either reader may be replaced by the caller. A missing directory reader means the file
// conduit's; what a missing size reader means depends on where the listings come from, as chosen
// below.
TransferViewModel::TransferViewModel(
    std::optional<DirectoryReader> reader, std::optional<SizeReader> sizes, QObject *parent)
    : QObject(parent)
    , m_jobs(new TransferJobList(this))
{
    m_columns = new TransferBrowserColumns(this);
    m_sourceMenu = new TransferSourceMenu(this);
    // The page's values follow what they are made of; each tells only of
    // its own change.
    for (const auto signal : { &TransferViewModel::browserChanged, &TransferViewModel::selectionChanged,
             &TransferViewModel::contentPreviewsChanged, &TransferViewModel::previewChanged,
             &TransferViewModel::sourceChanged, &TransferViewModel::appsChanged, &TransferViewModel::gateChanged,
             &TransferViewModel::sessionChanged, &TransferViewModel::pageUDIDChanged })
        connect(this, signal, this, &TransferViewModel::refreshPageValues);
    // The page's phone is read when the check runs, not when it is set up. That is why setPageUDID
    // and switchDevice call refreshRetry after changing what canRetry looks at.
    m_jobs->retryCheck = [this](const TransferJob &job) { return canRetry(job, m_pageUDID); };
    // The queue panel's thumbnails go through the model's thumbnailer, as
    // assigned when they are made.
    m_jobs->makeThumbnail = [this](const QString &path, const QString &id) { return makeFileThumbnail(path, id); };
    m_jobs->canMakeThumbnail = [this](const QString &fileName) { return canMakeFileThumbnail(fileName); };
    // Sizes are asked of the phone by default only if listings come from it too. With a given
    // directory reader and no size reader, the default answers with an empty map and no device is
    // contacted.
    const bool conduitReads = !reader.has_value();
    if (reader) {
        directoryReader = std::move(*reader);
    } else {
        directoryReader = [](const QString &udid, const QString &path, const TransferSource &source) {
            // The conduit's error is reduced to one message key here, and items that came with a
            // failed listing are not passed on.
            return FileConduit::listDirectory(udid, source, path).then([](const FileConduit::Listing &listing) {
                if (listing.error)
                    return TransferDirectoryListing { {}, textKey(u"transfer.readFailedDetail").toString() };
                return TransferDirectoryListing { listing.items, std::nullopt };
            });
        };
    }
    if (sizes) {
        sizeReader = std::move(*sizes);
    } else if (conduitReads) {
        sizeReader = [](const QString &udid, const QStringList &paths) { return FileConduit::totalSize(udid, paths); };
    } else {
        sizeReader
            = [](const QString &, const QStringList &) { return QtFuture::makeReadyFuture(QHash<QString, qint64> {}); };
    }
    // While the queue runs, its copies share one file-service session.
    download = [this](const QString &udid, const TransferSource &source, const QString &phonePath, bool isDirectory,
                   const QString &destination, std::shared_ptr<TransferCancellation> cancellation, Progress progress) {
        // m_runSession is read at the moment of the call. It is set from processQueue to
        // finishQueue, so a preview copied during a run shares the session, and one copied outside
        // a run passes an empty pointer.
        return FileConduit::download(
            udid, source, phonePath, isDirectory, destination, cancellation, progress, m_runSession);
    };
    upload = [this](const QString &udid, const TransferSource &source, const QString &localPath,
                 const QString &phoneFolder, std::shared_ptr<TransferCancellation> cancellation, Progress progress) {
        return FileConduit::upload(udid, source, localPath, phoneFolder, cancellation, progress, m_runSession);
    };
    makeFileThumbnail
        = [](const QString &path, const QString &id) { return Qivo::makeFileThumbnail(QUrl::fromLocalFile(path), id); };
    canMakeFileThumbnail = [](const QString &fileName) { return Qivo::canMakeFileThumbnail(fileName); };
    previewCache = PreviewCache::transferPreviews();
    reveal = [](const QString &path) { FileManager::reveal(path); };
    // Fills the page's values once, as no change signal has fired yet.
    refreshPageValues();
    // The cast gives null when the application object is not a GUI one or does not exist; the
    // model then works without the refresh on activation.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Coming back to the application lists the open folder again, which picks up what
            // changed on the phone meanwhile.
            if (state == Qt::ApplicationActive && m_pageShown)
                refreshCurrentFolder();
        });
    }
}

TransferViewModel::~TransferViewModel() = default;

// ---- Observed fields --------------------------------------------------------

void TransferViewModel::setProcessingQueue(bool processing)
{
    // The small setters here share one pattern: nothing happens for an equal value, and otherwise
    // the field is stored before the signal, so a slot reads the new value.
    if (processing == m_isProcessingQueue)
        return;
    m_isProcessingQueue = processing;
    Q_EMIT isProcessingQueueChanged();
}

void TransferViewModel::setActivePreviews(int count)
{
    if (count == m_activePreviews)
        return;
    m_activePreviews = count;
    Q_EMIT activePreviewsChanged();
}

void TransferViewModel::setImporterPresented(bool presented)
{
    if (presented == m_isImporterPresented)
        return;
    m_isImporterPresented = presented;
    Q_EMIT isImporterPresentedChanged();
}

void TransferViewModel::setDropTargeted(bool targeted)
{
    if (targeted == m_isDropTargeted)
        return;
    m_isDropTargeted = targeted;
    Q_EMIT isDropTargetedChanged();
}

void TransferViewModel::setPreviewPhase(const OperationPhase &phase)
{
    if (phase == m_previewPhase)
        return;
    m_previewPhase = phase;
    Q_EMIT previewChanged();
}

void TransferViewModel::setPreviewProgressValue(double progress)
{
    if (progress == m_previewProgress)
        return;
    m_previewProgress = progress;
    Q_EMIT previewChanged();
}

void TransferViewModel::setPreviewingItemID(const std::optional<QString> &id)
{
    if (id == m_previewingItemID)
        return;
    m_previewingItemID = id;
    Q_EMIT previewChanged();
}

void TransferViewModel::setThumbnailLoadingID(const std::optional<QString> &id)
{
    if (id == m_thumbnailLoadingID)
        return;
    m_thumbnailLoadingID = id;
    Q_EMIT previewChanged();
}

void TransferViewModel::setPreviewResource(const std::optional<TransferPreviewResource> &resource)
{
    // Two resources can compare equal while holding different lease objects. The new one is still
    // stored, so the model holds the lease it was just given, but the page is not told because
    // nothing visible changed.
    if (resource == m_previewResource) {
        m_previewResource = resource;
        return;
    }
    m_previewResource = resource;
    Q_EMIT previewChanged();
}

void TransferViewModel::setPageUDID(const QString &udid)
{
    if (udid == m_pageUDID)
        return;
    m_pageUDID = udid;
    Q_EMIT pageUDIDChanged();
    // canRetry compares a job's phone with the page's, so the rows' retry state has to be worked
    // out again.
    m_jobs->refreshRetry();
}

void TransferViewModel::changedBrowser()
{
    // The columns are brought up to date before the signal, so whoever reacts to browserChanged
    // finds them current.
    m_columns->refresh();
    Q_EMIT browserChanged();
}

void TransferViewModel::setSelection(QList<TransferItem> items)
{
    // The last item becomes the anchor, the fixed end of the next shift range in selectItem. An
    // empty selection has no anchor.
    std::optional<TransferItem> anchor;
    if (!items.isEmpty())
        anchor = items.last();
    if (items == m_selectedItems && anchor == m_selectedItem)
        return;
    m_selectedItems = std::move(items);
    m_selectedItem = anchor;
    // Computed from the selection just stored. A folder, several items or none give nullopt here,
    // which also counts as having left the thumbnail's file.
    const auto after = singleSelectedFile();
    // The pane's thumbnail belongs to the file it was started for: another
    // selection stops its copy.
    if (m_thumbnailCancellation && m_paneThumbnailID && (!after || after->id != *m_paneThumbnailID))
        m_thumbnailCancellation->cancel();
    m_columns->refreshSelection();
    Q_EMIT selectionChanged();
}

// ---- Device, source, browser ------------------------------------------------

void TransferViewModel::switchDevice(const std::optional<QString> &udid)
{
    // The same phone again changes nothing, which lets activate call this each time the page is
    // activated.
    if (udid == m_loadedUDID)
        return;
    m_loadedUDID = udid;
    // Jobs carry the session they were made in. With a new one, continueQueue and finishJob tell
    // old jobs apart even when the same phone comes back under the same UDID.
    m_sessionID = QUuid::createUuid();
    // This asks the running copies to stop but does not wait. Their flags stay in m_cancellations
    // until finishJob hears from each copy, and canRetry refuses the job until then.
    for (const auto &flag : std::as_const(m_cancellations))
        flag->cancel();
    bool changed = false;
    // Queued and running rows show as cancelled at once. When a stopped copy answers later,
    // finishJob finds the status no longer running and does not turn it into a failure.
    for (int row = 0; row < m_jobs->rowCount(); ++row) {
        TransferJob job = m_jobs->at(row);
        if (!job.isActive())
            continue;
        job.status = TransferJobStatus::cancelled;
        m_jobs->replace(row, job);
        changed = true;
    }
    if (changed)
        Q_EMIT jobsChanged();
    // The source is put back before resetBrowser, which builds the path stack from it. An app
    // chosen on one phone need not exist on the next.
    if (!m_source.isMedia()) {
        m_source = TransferSource::media();
        Q_EMIT sourceChanged();
    }
    resetBrowser();
    m_jobs->refreshRetry();
    Q_EMIT sessionChanged();
}

QFuture<void> TransferViewModel::activate(const QString &udid)
{
    // This comes first because it may put the source back to the media area, and the root path
    // below depends on the source.
    switchDevice(udid);
    // A root listing that is held, or on its way, is not asked for again.
    const QString root = transferRootPath(m_source);
    if (m_itemsByPath.contains(root) || m_loadingPaths.contains(root))
        return QtFuture::makeReadyFuture();
    return loadDirectory(transferRootPath(m_source), udid);
}

QFuture<void> TransferViewModel::load(const TransferSource &source, const QString &udid)
{
    // A request for a phone that is no longer the loaded one is ignored; its future is ready at
    // once, so a caller that waits goes on.
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return QtFuture::makeReadyFuture();
    if (source == m_source)
        return QtFuture::makeReadyFuture();
    m_source = source;
    Q_EMIT sourceChanged();
    // Called after m_source has changed, since the reset starts the path stack at the new source's
    // root.
    resetBrowser();
    return loadDirectory(transferRootPath(m_source), udid);
}

QString TransferViewModel::currentPath() const
{
    // The last path on the stack is the open folder; uploads go there and the drop label names it.
    return m_pathStack.isEmpty() ? transferRootPath(m_source) : m_pathStack.last();
}

TransferColumn TransferViewModel::makeColumn(const QString &path) const
{
    // A folder not listed yet gives an empty column. After a failed refresh the column keeps its
    // earlier items and carries the error key beside them.
    TransferColumn column { path, m_itemsByPath.value(path), std::nullopt };
    if (const auto error = m_directoryErrorsByPath.constFind(path); error != m_directoryErrorsByPath.constEnd())
        column.errorKey = *error;
    return column;
}

QList<TransferColumn> TransferViewModel::columns() const
{
    QList<TransferColumn> result;
    for (const QString &path : m_pathStack)
        result.append(makeColumn(path));
    return result;
}

bool TransferViewModel::isLoading(const QString &path) const
{
    if (m_loadingPaths.contains(path))
        return true;
    // A folder with neither a listing nor an error counts as loading. selectItem shows the column
    // before its deferred loadDirectory begins, and without this the column would look like an
    // empty folder in between.
    return !m_itemsByPath.contains(path) && !m_directoryErrorsByPath.contains(path);
}

void TransferViewModel::showColumn(const QString &path)
{
    // With the stack "/", "/DCIM", "/DCIM/100APPLE", showing "/DCIM" cuts it to the first two
    // paths. A path that is not on the stack, or is already last, changes nothing.
    const qsizetype index = m_pathStack.indexOf(path);
    if (index < 0 || index == m_pathStack.size() - 1)
        return;
    m_pathStack = m_pathStack.mid(0, index + 1);
    setSelection({});
    changedBrowser();
}

QStringList TransferViewModel::pathStackThrough(const QString &columnPath) const
{
    // A column that is no longer on the stack falls back to the root alone.
    const qsizetype index = m_pathStack.indexOf(columnPath);
    if (index < 0)
        return { transferRootPath(m_source) };
    return m_pathStack.mid(0, index + 1);
}

// Works out the new selection first and the open columns after it. A click in another folder than
// the selection's starts over with the clicked item, whatever modifier is held. Within one folder
// shift takes a range, then command toggles one item, and if neither applies the item is selected
// alone.
void TransferViewModel::selectItem(
    const TransferItem &item, const QString &columnPath, const QString &udid, bool command, bool shift)
{
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return;
    const QStringList stack = pathStackThrough(columnPath);
    const bool otherFolder = std::any_of(m_selectedItems.cbegin(), m_selectedItems.cend(),
        [&](const TransferItem &selected) { return transferParentPath(selected.path) != columnPath; });
    QList<TransferItem> selection;
    bool chosen = false;
    if (otherFolder) {
        selection = { item };
        chosen = true;
    }
    // A range needs an anchor and a listing. If either end is no longer in the listing, nothing is
    // chosen here and the command or plain case decides.
    if (!chosen && shift && m_selectedItem && m_itemsByPath.contains(columnPath)) {
        const QList<TransferItem> &listing = m_itemsByPath[columnPath];
        const auto indexOf = [&](const QString &id) {
            const auto found = std::find_if(
                listing.cbegin(), listing.cend(), [&](const TransferItem &entry) { return entry.id == id; });
            return found == listing.cend() ? qsizetype(-1) : qsizetype(found - listing.cbegin());
        };
        const qsizetype anchor = indexOf(m_selectedItem->id);
        const qsizetype clicked = indexOf(item.id);
        if (anchor >= 0 && clicked >= 0) {
            // The click may lie on either side of the anchor. With the anchor at 5 and the click
            // at 2, low is 2 and high is 5, so mid(2, 4) takes entries 2 to 5 with both ends.
            const qsizetype low = std::min(anchor, clicked);
            const qsizetype high = std::max(anchor, clicked);
            selection = listing.mid(low, high - low + 1);
            chosen = true;
        }
    }
    if (!chosen && command) {
        // An added item goes to the end, which makes it the next anchor. Removing the last
        // selected item leaves an empty selection.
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
    // Only a plain click opens a folder; with command or shift held, the folder is selected like a
    // file.
    if (item.isDirectory && !command && !shift) {
        m_pathStack = stack;
        m_pathStack.append(item.path);
        changedBrowser();
        // The listing starts on the next turn of the event loop, after this click has been
        // handled. loadDirectory checks the phone again, as it may have changed by then.
        QTimer::singleShot(0, this, [this, path = item.path, udid] { loadDirectory(path, udid); });
    } else if (m_pathStack != stack) {
        // Selecting without opening closes the columns to the right of the clicked one, since they
        // belong to a folder that is no longer the open one.
        m_pathStack = stack;
        changedBrowser();
    }
}

std::optional<TransferItem> TransferViewModel::singleSelectedFile() const
{
    // A single selected folder gives nullopt, as do several items; the detail pane and the preview
    // are for one file.
    if (m_selectedItems.size() == 1 && m_selectedItem && !m_selectedItem->isDirectory)
        return m_selectedItem;
    return std::nullopt;
}

void TransferViewModel::removeContentPreviews(const QStringList &ids)
{
    bool removed = false;
    // remove() stands on the left so that it runs for each ID. With `removed` first, the short
    // circuit would skip the removals after the first hit.
    for (const QString &id : ids)
        removed = m_contentPreviews.remove(id) || removed;
    if (removed) {
        m_columns->refreshPictures();
        Q_EMIT contentPreviewsChanged();
    }
}

void TransferViewModel::storeContentPreview(const FileContentPreview &preview)
{
    m_contentPreviews.insert(preview.id, preview);
    // The cost is the thumbnail's bytes plus the summary's length in UTF-8: a 20000-byte thumbnail
    // with 500 ASCII characters costs 20500.
    const qint64 cost = (preview.thumbnailData ? preview.thumbnailData->size() : 0)
        + (preview.summaryText ? preview.summaryText->toUtf8().size() : 0);
    // The memory does the bookkeeping and names what must go to make room. The map has to follow
    // it, or previews would stay held that are no longer counted.
    const QStringList evicted = m_contentPreviewMemory.recordThumbnail(preview.id, cost);
    for (const QString &id : evicted)
        m_contentPreviews.remove(id);
    m_columns->refreshPictures();
    Q_EMIT contentPreviewsChanged();
}

// Drops everything that belongs to the browser as it was and leaves it at the root of m_source
// with nothing listed. The job list is not touched. Callers set m_source first and then load the
// root themselves, apart from switchDevice, which leaves the loading to activate.
void TransferViewModel::resetBrowser()
{
    // From here on, results begun under the old generation no longer match and are not stored. The
    // new preview request ID does the same for preview progress.
    m_browserGeneration = QUuid::createUuid();
    m_listingRequests.clear();
    m_previewRequestID = QUuid::createUuid();
    // The flags are cancelled before the pointers are dropped, because the running copies hold the
    // same flags and would otherwise go on. The count of active previews is left alone: a pending
    // preview task counts itself out when its copy answers.
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    m_previewCancellation.reset();
    if (m_thumbnailCancellation)
        m_thumbnailCancellation->cancel();
    m_thumbnailCancellation.reset();
    setThumbnailLoadingID(std::nullopt);
    m_rowThumbnailQueue.clear();
    // With the mark cleared, the next requestRowThumbnail can start a worker for the new
    // generation. The old worker finds its generation outdated at its next step and ends.
    m_rowWorkerGeneration.reset();
    setPreviewingItemID(std::nullopt);
    setPreviewPhase(OperationPhase::idle());
    setPreviewProgressValue(0);
    setSelection({});
    // Files picked in a chooser that was opened for the old browser are then refused by
    // handleImportedFiles.
    m_importerGeneration.reset();
    setImporterPresented(false);
    m_pathStack = { transferRootPath(m_source) };
    m_itemsByPath.clear();
    m_rootFolderSizes.clear();
    m_directoryErrorsByPath.clear();
    m_loadingPaths.clear();
    setPreviewResource(std::nullopt);
    if (!m_contentPreviews.isEmpty()) {
        m_contentPreviews.clear();
        Q_EMIT contentPreviewsChanged();
    }
    // The memory's count has to start over together with the emptied map, or it would go on
    // charging for previews that are gone.
    m_contentPreviewMemory = MediaThumbnailMemory(transferThumbnailMemoryBudget);
    changedBrowser();
}

// Lists one folder and merges the answer into the browser. The returned future ends when the
// listing has been handled, also when it failed or came too late, so finishJob can wait for it
// without holding up the queue.
QFuture<void> TransferViewModel::loadDirectory(const QString &path, const QString &udid)
{
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return QtFuture::makeReadyFuture();
    const QUuid generation = m_browserGeneration;
    // Of several requests for one path the newest wins: it overwrites the stored ID, and an older
    // answer no longer matches.
    const QUuid request = QUuid::createUuid();
    m_listingRequests.insert(path, request);
    m_loadingPaths.insert(path);
    changedBrowser();
    const TransferSource source = m_source;
    auto done = startedPromise();
    whenDone(directoryReader(udid, path, source), this,
        TransferDirectoryListing { {}, textKey(u"transfer.readFailedDetail").toString() },
        [this, path, udid, generation, request, source, done](const TransferDirectoryListing &listing) {
            const auto finish = [done] { done->finish(); };
            // A dropped answer still finishes its future. It leaves the loading mark alone,
            // because that belongs to the newer request or was cleared by the reset. An entry
            // missing from the map reads as a null ID, which no created ID equals.
            if (generation != m_browserGeneration || m_listingRequests.value(path) != request)
                return finish();
            // A failed read keeps an earlier listing in place. A folder that had none gets an
            // empty one, so the path counts as listed.
            if (listing.errorKey) {
                qCWarning(lcTransfer).noquote() << "listing" << path << "failed:" << *listing.errorKey;
                m_directoryErrorsByPath.insert(path, *listing.errorKey);
                if (!m_itemsByPath.contains(path))
                    m_itemsByPath.insert(path, {});
            } else {
                m_directoryErrorsByPath.remove(path);
                // Holds pointers into this listing, so it must not outlive the callback. If the
                // phone reports an ID twice, the first entry is used.
                QHash<QString, const TransferItem *> byID;
                for (const TransferItem &item : listing.items) {
                    if (!byID.contains(item.id))
                        byID.insert(item.id, &item);
                }
                QStringList stale;
                // A preview is kept only for an entry that is still there and equal in all its
                // fields. A file that grew from 10 to 12 bytes under the same ID loses its
                // preview, and a later request makes a new one.
                for (const TransferItem &old : m_itemsByPath.value(path)) {
                    const auto found = byID.constFind(old.id);
                    if (found == byID.constEnd() || !(**found == old))
                        stale.append(old.id);
                }
                for (const QString &id : stale)
                    m_contentPreviews.remove(id);
                QHash<QString, qint64> costs;
                QSet<QString> ids;
                // After the removals the memory is handed the complete set of previews still held,
                // with their costs, and names those that no longer fit.
                for (auto it = m_contentPreviews.cbegin(); it != m_contentPreviews.cend(); ++it) {
                    costs.insert(it.key(),
                        (it->thumbnailData ? it->thumbnailData->size() : 0)
                            + (it->summaryText ? it->summaryText->toUtf8().size() : 0));
                    ids.insert(it.key());
                }
                const QStringList evicted = m_contentPreviewMemory.setVisibleThumbnails(costs, ids);
                for (const QString &id : evicted)
                    m_contentPreviews.remove(id);
                if (!stale.isEmpty() || !evicted.isEmpty())
                    Q_EMIT contentPreviewsChanged();
                // Stored after the comparison above, which needed the previous listing.
                m_itemsByPath.insert(path, listing.items);
                QList<TransferItem> selection;
                // Items selected in other folders stay as they are. Those of this folder are
                // replaced by their fresh entries, so size and date are current, and are dropped
                // when they have gone from the phone.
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
            m_loadingPaths.remove(path);
            m_listingRequests.remove(path);
            changedBrowser();
            // The listing is in; the sizes of the root's folders follow on
            // their own, so nobody waits for a walk of the whole tree.
            finish();
            // Only the media area's root has its folders measured. A failed listing has nothing to
            // measure.
            if (path != transferRootPath(source) || !source.isMedia() || listing.errorKey)
                return;
            QStringList folders;
            for (const TransferItem &item : listing.items) {
                if (item.isDirectory)
                    folders.append(item.path);
            }
            if (folders.isEmpty())
                return;
            whenDone(sizeReader(udid, folders), this, QHash<QString, qint64> {},
                [this, udid, generation](const QHash<QString, qint64> &sizes) {
                    // The walk may end long after the browser has moved on, so generation and
                    // phone are checked again. Equal sizes cause no redraw.
                    if (generation == m_browserGeneration && m_loadedUDID == udid && sizes != m_rootFolderSizes) {
                        m_rootFolderSizes = sizes;
                        changedBrowser();
                    }
                });
        });
    return done->future();
}

// ---- Jobs -------------------------------------------------------------------

void TransferViewModel::appendJob(const TransferJob &job)
{
    m_jobs->append(job);
    Q_EMIT jobsChanged();
}

void TransferViewModel::cancelJob(const QUuid &id)
{
    const auto row = m_jobs->rowOf(id);
    if (!row)
        return;
    TransferJob job = m_jobs->at(*row);
    if (!job.isActive())
        return;
    // A flag exists only between runJob and finishJob. A job still waiting has none, and value()
    // then gives a null pointer.
    if (const auto flag = m_cancellations.value(id))
        flag->cancel();
    // The row shows as cancelled without waiting for the copy to stop. If the copy turns out to
    // have finished anyway, finishJob changes the status to succeeded.
    job.status = TransferJobStatus::cancelled;
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
}

bool TransferViewModel::canRetry(const TransferJob &job, const QString &udid) const
{
    // A cancelled job whose copy has not answered yet still has its flag in m_cancellations. It
    // cannot be retried until finishJob removes the flag, so two copies of one job do not overlap.
    return job.udid == udid && m_loadedUDID && *m_loadedUDID == udid && !m_cancellations.contains(job.id)
        && (job.status == TransferJobStatus::failed || job.status == TransferJobStatus::cancelled);
}

// Gives the plain name if it is free, otherwise the first free numbered one, counting from 2.
// `reserved` holds targets of other downloads, whose files may not exist on disk yet.
QString TransferViewModel::freeDownloadPath(
    const QString &folder, const QString &name, const QSet<QString> &reserved) const
{
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    // A numbered name must still fit the folder's file system, or the copy
    // (and every retry of it) fails with "File name too long".
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf returns -1 when it has no answer, and the conduit's own limit is used then. A
    // reported 255 is taken as it is; a very large value is capped at 4096 before it is narrowed
    // to int.
    const int limitBytes = limit > 0 ? int(std::min<long>(limit, 4096)) : FileConduit::nameLimitBytes;
    QString candidate = base + name;
    for (int n = 2; localExists(candidate) || reserved.contains(candidate); ++n)
        candidate = base + FileConduit::numberedFileName(name, n, limitBytes);
    return candidate;
}

void TransferViewModel::retryJob(const TransferJob &given, const QString &udid)
{
    if (!canStartOperation())
        return;
    if (!canRetry(given, udid))
        return;
    const auto row = m_jobs->rowOf(given.id);
    // The caller passes a copy of the job, so its row is looked up by ID; the job may have left
    // the list since.
    if (!row || m_cancellations.contains(given.id))
        return;
    TransferJob job = given;
    // Under a new ID, progress reports and results of the earlier try find no row and cannot
    // change the new one.
    job.id = QUuid::createUuid();
    // The job may stem from an earlier session of the same phone. Without the current session,
    // continueQueue would cancel it instead of running it.
    job.sessionID = m_sessionID;
    job.completedBytes = 0;
    job.status = TransferJobStatus::queued;
    job.failure.reset();
    if (job.direction == TransferDirection::iPhoneToMac) {
        // The first try may have left its name taken (by another copy, or
        // by the user since); the retry takes the next free one.
        QSet<QString> reserved;
        // The job's own target is left out, so it does not block itself: the retry keeps the old
        // path unless a file is there or another download has claimed it.
        for (const TransferJob &other : m_jobs->jobs()) {
            if (other.direction == TransferDirection::iPhoneToMac && other.id != given.id)
                reserved.insert(other.destinationPath);
        }
        if (localExists(job.destinationPath) || reserved.contains(job.destinationPath))
            job.destinationPath
                = freeDownloadPath(QFileInfo(job.destinationPath).absolutePath(), job.fileName, reserved);
    }
    // The new job takes the old one's row, so the list keeps its order.
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
    // If a run is under way, processQueue returns at once and that run picks the job up, because
    // continueQueue searches for the first queued job after each copy.
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

void TransferViewModel::presentImporter(const QString &udid)
{
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return;
    // Remembers which browser the chooser was opened for. If the phone or the source changes while
    // it is open, the files are not sent to the new place.
    m_importerGeneration = m_browserGeneration;
    setImporterPresented(true);
    // Several files and folders, as a drop takes them.
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::FilesAndFolders;
    request.acceptLabel = localized(u"transfer.addFiles");
    // The counter is shared with chooseExportFolder, so an answer counts only if no other chooser
    // has been opened since.
    const int ask = ++m_chooserAsk;
    FileChooser::application().ask(request, this, [this, ask, udid](const std::optional<QStringList> &paths) {
        if (ask != m_chooserAsk)
            return;
        // No value means that nothing was chosen, so nothing is queued and the importer is just
        // marked as closed.
        if (paths) {
            QList<QUrl> urls;
            for (const QString &path : *paths)
                urls.append(QUrl::fromLocalFile(path));
            handleImportedFiles(urls, udid);
        }
        setImporterPresented(false);
    });
}

void TransferViewModel::chooseExportFolder()
{
    // The session is taken now: a choice made after the phone changed
    // exports nothing.
    const QString session = exportSession();
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"transfer.export");
    const int ask = ++m_chooserAsk;
    FileChooser::application().ask(request, this, [this, ask, session](const std::optional<QStringList> &paths) {
        // An answer is expected to hold at least one path; for a folder request the first is used.
        if (ask == m_chooserAsk && paths)
            exportTo(QUrl::fromLocalFile(paths->first()), session);
    });
}

void TransferViewModel::handleImportedFiles(const QList<QUrl> &urls, const QString &udid)
{
    if (!m_importerGeneration || *m_importerGeneration != m_browserGeneration)
        return;
    // The mark is used up by the first answer, so a second call without a new presentImporter does
    // nothing.
    m_importerGeneration.reset();
    enqueueUploads(urls, udid);
}

// Returns true when at least one URL is a local file, which tells the caller that the drop was
// taken. The uploads themselves are queued later.
bool TransferViewModel::handleFileDrop(const QList<QUrl> &urls, const QString &udid)
{
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return false;
    // A drop that the queue could not take now would be lost: refuse it.
    if (!canStartOperation())
        return false;
    const QUuid generation = m_browserGeneration;
    bool accepted = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        accepted = true;
        // Each file is queued in its own turn of the event loop, so the drop is answered first. If
        // the browser was reset in between, the file is left out instead of landing in another
        // folder.
        QTimer::singleShot(0, this, [this, generation, url, udid] {
            if (generation == m_browserGeneration)
                enqueueUploads({ url }, udid);
        });
    }
    return accepted;
}

void TransferViewModel::enqueueUploads(const QList<QUrl> &urls, const QString &udid)
{
    // With the gate closed nothing is added to the list at all, unlike jobs already queued, which
    // wait for operationGateChanged.
    if (!canStartOperation())
        return;
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return;
    bool added = false;
    for (const QUrl &url : urls) {
        // Only files of this computer are uploaded; anything else would name
        // a path that is not the one the user chose.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        TransferJob job;
        job.direction = TransferDirection::macToIPhone;
        job.udid = udid;
        job.sessionID = m_sessionID;
        job.isDirectory = info.isDir();
        job.source = m_source;
        job.fileName = info.fileName();
        job.sourcePath = path;
        // The open folder is fixed now; opening another one before the copy starts does not move
        // the upload.
        job.destinationPath = currentPath();
        // A folder's size is not known here and stays 0; finishJob measures it after the copy. A
        // path that does not exist still becomes a job, with a total of 0.
        job.totalBytes = job.isDirectory ? 0 : (info.exists() ? info.size() : 0);
        m_jobs->append(job);
        added = true;
    }
    if (!added)
        return;
    Q_EMIT jobsChanged();
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

void TransferViewModel::exportSelection(
    const QUrl &destination, const QString &udid, const std::optional<QUuid> &session)
{
    if (!canStartOperation())
        return;
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return;
    if (m_selectedItems.isEmpty())
        return;
    // No session means no check. A given one must be the current session, which stops an export
    // chosen for a phone that has since been replaced.
    if (session && *session != m_sessionID)
        return;
    if (m_lastExportDirectory != destination) {
        m_lastExportDirectory = destination;
        Q_EMIT lastExportDirectoryChanged();
    }
    QSet<QString> reserved;
    // Downloads of any status claim their target, since a failed or cancelled one may be retried
    // to the same path.
    for (const TransferJob &job : m_jobs->jobs()) {
        if (job.direction == TransferDirection::iPhoneToMac)
            reserved.insert(job.destinationPath);
    }
    const QString folder = destination.toLocalFile();
    bool added = false;
    for (const TransferItem &item : std::as_const(m_selectedItems)) {
        // A phone name that is not one plain component would leave the
        // chosen folder.
        if (!FileConduit::isValidEntryName(item.name)) {
            qCWarning(lcTransfer).noquote() << "not exported, the phone gave no valid name:" << item.path;
            continue;
        }
        const QString candidate = freeDownloadPath(folder, item.name, reserved);
        // Claimed at once, because the file will not exist until the queue reaches it. Without
        // this, two exports of "IMG_1.JPG" could be given the same target.
        reserved.insert(candidate);
        TransferJob job;
        job.direction = TransferDirection::iPhoneToMac;
        job.udid = udid;
        job.sessionID = m_sessionID;
        job.isDirectory = item.isDirectory;
        job.source = m_source;
        job.fileName = item.name;
        job.sourcePath = item.path;
        job.destinationPath = candidate;
        job.totalBytes = item.isDirectory ? 0 : item.size;
        m_jobs->append(job);
        added = true;
    }
    if (!added)
        return;
    Q_EMIT jobsChanged();
    QTimer::singleShot(0, this, [this] { processQueue(); });
}

// Starts a run and returns a future that ends with it. With the gate closed or a run already
// going, the future is ready at once and says nothing about the jobs.
QFuture<void> TransferViewModel::processQueue()
{
    if (!canStartOperation())
        return QtFuture::makeReadyFuture();
    if (m_isProcessingQueue)
        return QtFuture::makeReadyFuture();
    setProcessingQueue(true);
    // Made before the first job starts, because the default copiers read it when they are called.
    m_runSession = std::make_shared<FileConduit::KeptSession>();
    auto done = startedPromise();
    // Added before continueQueue, which may reach finishQueue within this very call when no job is
    // queued.
    m_queueWaiters.append(done);
    continueQueue();
    return done->future();
}

void TransferViewModel::finishQueue()
{
    // The last copy that holds it closes the run's session.
    m_runSession.reset();
    // The queue is marked idle before the waiters are told, so one of them can start a new run.
    setProcessingQueue(false);
    // The list is taken out first: a waiter that starts a new run adds its promise to a fresh
    // list, not to the one being walked.
    const auto waiters = std::exchange(m_queueWaiters, {});
    for (const auto &waiter : waiters)
        waiter->finish();
}

void TransferViewModel::continueQueue()
{
    for (;;) {
        // The search starts over each time, because jobs may have been added, cancelled or retried
        // during the last copy.
        const auto row = m_jobs->firstQueued();
        if (!row)
            return finishQueue();
        TransferJob job = m_jobs->at(*row);
        // A job left from another phone or session is cancelled here without a copy, and the loop
        // goes on to the next one.
        if (!m_loadedUDID || *m_loadedUDID != job.udid || job.sessionID != m_sessionID) {
            job.status = TransferJobStatus::cancelled;
            m_jobs->replace(*row, job);
            Q_EMIT jobsChanged();
            continue;
        }
        return runJob(*row);
    }
}

// Starts one copy and returns. The queue moves on from finishJob, which calls continueQueue when
// this copy has answered, so at most one job of the queue runs at a time.
void TransferViewModel::runJob(int row)
{
    TransferJob job = m_jobs->at(row);
    auto cancellation = std::make_shared<TransferCancellation>();
    // Registered before the copy starts, so that cancelJob and switchDevice can reach it from the
    // beginning.
    m_cancellations.insert(job.id, cancellation);
    job.status = TransferJobStatus::running;
    m_jobs->replace(row, job);
    m_jobs->refreshRetry();
    Q_EMIT jobsChanged();

    const auto post = mainThreadPoster();
    const QPointer<TransferViewModel> self(this);
    const QUuid id = job.id;
    // Called on the copying thread. It hands over plain values, and the guarded pointer to the
    // model is tested on the main thread, where the model lives. The expected size is ignored,
    // because the job has its own total.
    Progress progress = [post, self, id](qint64 done, qint64) {
        post([self, id, done] {
            if (self)
                self->updateJobProgress(id, done);
        });
    };
    // The destination differs by direction: a download gets the full path to create, an upload
    // gets the phone folder to put the item in.
    const QFuture<CopyResult> copy = job.direction == TransferDirection::iPhoneToMac
        ? download(job.udid, job.source, job.sourcePath, job.isDirectory, job.destinationPath, cancellation, progress)
        : upload(job.udid, job.source, job.sourcePath, job.destinationPath, cancellation, progress);
    // `job` is a snapshot from the start of the copy. finishJob takes the fixed fields from it and
    // reads the current status from the list by ID.
    whenDone(copy, this, unansweredCopy(),
        [this, job](const CopyResult &result) { finishJob(job, result, [this] { continueQueue(); }); });
}

// Settles one copy. For an upload into the source still shown, the target folder is listed first
// and the row is settled after that, so the new file is there when the job shows as done.
// Otherwise it is settled at once.
void TransferViewModel::finishJob(const TransferJob &job, const CopyResult &result, std::function<void()> next)
{
    const bool succeeded = result.ok();
    // A copy the conduit finished has arrived, whatever was asked of it
    // after its last chunk: it counts, and the folder is listed again.
    const bool relist = succeeded && job.direction == TransferDirection::macToIPhone && m_loadedUDID
        && *m_loadedUDID == job.udid && job.sessionID == m_sessionID && job.source == m_source;
    const auto complete = [this, job, result, succeeded, next] {
        // Removed before refreshRetry below, since canRetry refuses a job that still has its flag.
        m_cancellations.remove(job.id);
        qint64 moved = job.totalBytes;
        // A folder was queued with a total of 0, so its bytes are counted on the computer's side:
        // the source of an upload, the result of a download.
        if (succeeded && job.isDirectory)
            moved
                = localTreeSize(job.direction == TransferDirection::macToIPhone ? job.sourcePath : job.destinationPath);
        if (succeeded && recordTransfer)
            recordTransfer(moved, job.udid);
        const char *what = job.direction == TransferDirection::macToIPhone ? "upload" : "download";
        // A cancel is the user's own choice, not a failure to report.
        if (!succeeded && result.error().kind == DeviceError::Kind::Cancelled)
            qCDebug(lcTransfer).noquote() << what << "of" << job.fileName << "cancelled";
        else if (!succeeded)
            qCWarning(lcTransfer).noquote() << what << "of" << job.fileName << "failed:" << describe(result.error());
        // The row is looked up again, as the list may have changed during the copy. The ledger
        // entry above does not depend on it.
        if (const auto row = m_jobs->rowOf(job.id)) {
            TransferJob current = m_jobs->at(*row);
            // Success overrides even a cancelled row, because the item did arrive.
            if (succeeded) {
                current.status = TransferJobStatus::succeeded;
                // Progress reports may stop short of the end, so a file is set to its full size.
                // For a folder the larger value counts: 900 reported and 1000 measured gives 1000.
                current.completedBytes = job.isDirectory ? std::max(current.completedBytes, moved) : job.totalBytes;
                if (job.isDirectory)
                    current.totalBytes = 0;
            } else if (current.status == TransferJobStatus::running) {
                current.status = TransferJobStatus::failed;
                current.failure = result.error();
            }
            m_jobs->replace(*row, current);
        }
        m_jobs->refreshRetry();
        Q_EMIT jobsChanged();
        // Comes last, so the next job starts when this one's flag and row are settled.
        next();
    };
    // The listing's future also ends for a failed or outdated listing, so the queue does not hang
    // on it.
    if (relist)
        whenDone(loadDirectory(job.destinationPath, job.udid), this, complete);
    else
        complete();
}

void TransferViewModel::updateJobProgress(const QUuid &id, qint64 completed)
{
    const auto row = m_jobs->rowOf(id);
    if (!row)
        return;
    TransferJob job = m_jobs->at(*row);
    // Reports are queued to the main thread and can arrive after the job was cancelled or
    // finished; they must not overwrite its final numbers.
    if (job.status != TransferJobStatus::running || job.completedBytes == completed)
        return;
    job.completedBytes = completed;
    m_jobs->replace(*row, job);
    Q_EMIT jobsChanged();
}

void TransferViewModel::operationGateChanged()
{
    // The signal comes first, so the page's busy notice is up to date before held-back jobs begin.
    Q_EMIT gateChanged();
    if (!m_isProcessingQueue && canStartOperation() && m_jobs->firstQueued())
        processQueue();
}

// ---- Previews ---------------------------------------------------------------

bool TransferViewModel::canPreview(const TransferItem &item) const
{
    return canPreviewWithKinds(item, canMakeFileThumbnail(item.name));
}

std::optional<FileContentPreview> TransferViewModel::cachedContentPreview(const TransferItem &item) const
{
    const auto found = m_contentPreviews.constFind(item.id);
    if (found == m_contentPreviews.constEnd())
        return std::nullopt;
    return *found;
}

// Queues a thumbnail for a row that has come into view. Folders, large files, unsuitable names,
// files that have a preview and files already waiting are passed over, so rows may ask repeatedly.
void TransferViewModel::requestRowThumbnail(const TransferItem &item)
{
    if (item.isDirectory || item.size > rowThumbnailLimit)
        return;
    if (!isRowThumbnailName(item.name))
        return;
    if (m_contentPreviews.contains(item.id))
        return;
    if (std::any_of(m_rowThumbnailQueue.cbegin(), m_rowThumbnailQueue.cend(),
            [&](const TransferItem &queued) { return queued.id == item.id; }))
        return;
    m_rowThumbnailQueue.append(item);
    // One worker serves the whole queue; if it is running, it will reach the new item by itself.
    if (m_rowWorkerGeneration)
        return;
    startRowWorker();
}

void TransferViewModel::startRowWorker()
{
    const QUuid generation = m_browserGeneration;
    m_rowWorkerGeneration = generation;
    // The first step waits for the next turn of the event loop, so rows that appear together are
    // queued before work begins.
    QTimer::singleShot(0, this, [this, generation] { rowWorkerStep(generation); });
}

// Handles one item and calls itself from the callback when that is done, so row thumbnails are
// copied one after the other. It ends when the queue is empty or the browser has been reset.
void TransferViewModel::rowWorkerStep(const QUuid &generation)
{
    if (generation != m_browserGeneration || m_rowWorkerGeneration != generation || m_rowThumbnailQueue.isEmpty()) {
        // The mark is cleared only if it is still this worker's own; after a reset it may belong
        // to a newer worker.
        if (generation == m_browserGeneration && m_rowWorkerGeneration == generation)
            m_rowWorkerGeneration.reset();
        return;
    }
    const TransferItem item = m_rowThumbnailQueue.takeFirst();
    const auto next = [this, generation] { rowWorkerStep(generation); };
    // The preview may have been made since the row was queued, for instance by the detail pane.
    if (m_contentPreviews.contains(item.id) || !m_loadedUDID)
        return next();
    // The flag is new and held nowhere else, so a row's copy is not stopped once it has begun. The
    // fresh request ID matches no open preview, so its progress is not shown.
    whenDone(fetchPreviewResource(item, *m_loadedUDID, m_source, m_sessionID, std::make_shared<TransferCancellation>(),
                 QUuid::createUuid()),
        this, std::optional<TransferPreviewResource>(),
        [this, generation, next](const std::optional<TransferPreviewResource> &resource) {
            if (resource && generation == m_browserGeneration)
                whenDone(makeContentPreview(*resource, generation), this, [resource, next] { next(); });
            else
                next();
        });
}

void TransferViewModel::cancelRowThumbnail(const TransferItem &item)
{
    // Takes back items that are still waiting; the one being copied has already left the queue.
    m_rowThumbnailQueue.removeIf([&](const TransferItem &queued) { return queued.id == item.id; });
}

// Makes the thumbnail and stores it if the browser has not been reset meanwhile. The future ends
// in all cases and does not tell whether a preview was stored; callers look in m_contentPreviews.
QFuture<void> TransferViewModel::makeContentPreview(const TransferPreviewResource &resource, const QUuid &generation)
{
    if (!canMakeFileThumbnail(resource.itemName))
        return QtFuture::makeReadyFuture();
    auto done = startedPromise();
    whenDone(makeFileThumbnail(resource.fileURL.toLocalFile(), resource.id), this, std::optional<FileContentPreview>(),
        [this, generation, done, resource](const std::optional<FileContentPreview> &preview) {
            if (preview && generation == m_browserGeneration)
                storeContentPreview(*preview);
            done->finish();
        });
    return done->future();
}

QString TransferViewModel::previewLocation(
    const TransferItem &item, const QString &udid, const TransferSource &source, const QUuid &session) const
{
    // An empty result tells callers that the item cannot be cached, and they stop there.
    if (!previewCache || !FileConduit::isValidEntryName(item.name))
        return {};
    // The key names a folder of its own and the file keeps its name inside it, so files with the
    // same name but different keys do not collide, and the extension survives.
    return previewCache->directory() + u'/' + transferPreviewCacheKey(udid, source, session, item) + u'/' + item.name;
}

bool TransferViewModel::isLeasedByPreview(const QString &path) const
{
    // fetchPreviewResource asks this before it replaces a file, so that the one on screen is not
    // changed underneath the viewer.
    return m_previewResource && m_previewResource->fileURL.toLocalFile() == path;
}

QFuture<std::optional<TransferPreviewResource>> TransferViewModel::fetchPreviewResource(const TransferItem &item,
    const QString &udid, const TransferSource &source, const QUuid &session,
    std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID)
{
    using Result = std::optional<TransferPreviewResource>;
    // A name that is not one component would put the copy outside its folder.
    const QString target = previewLocation(item, udid, source, session);
    if (target.isEmpty())
        return QtFuture::makeReadyFuture(Result());
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    // The result must be added before finish(), as a finished promise takes no more results.
    const auto deliver = [promise](const Result &result) {
        promise->addResult(result);
        promise->finish();
    };
    // One copy per location at a time: a second request waits for the first
    // and then finds its copy (or makes its own once the first is done).
    if (m_copiesInFlight.contains(target)) {
        // The waiting request runs the whole function again later, with its own flag and request
        // ID. It therefore does not depend on the first one's success and is not stopped when that
        // one is cancelled.
        m_copiesInFlight[target].append([this, item, udid, source, session, cancellation, requestID, deliver] {
            whenDone(
                fetchPreviewResource(item, udid, source, session, cancellation, requestID), this, Result(), deliver);
        });
        return promise->future();
    }
    m_copiesInFlight.insert(target, {});
    // The waiters are taken out, which also frees the location, before they run. The first may
    // then claim the target for a copy of its own, and the rest line up behind it again.
    const auto end = [this, target, deliver](const Result &result) {
        deliver(result);
        const auto waiters = m_copiesInFlight.take(target);
        for (const auto &waiter : waiters)
            waiter();
    };
    const QString folder = QFileInfo(target).absolutePath();
    // The lease is taken before the file is looked at, so the cache keeps the file while it is
    // checked and used.
    whenDone(
        previewCache->leasePreview(target), this, TransferPreviewLease(), [=, this](const TransferPreviewLease &lease) {
            previewCache->ensurePrivateDirectory();
            QDir().mkpath(folder);
            const auto resourceAt = [item](const QString &path, const TransferPreviewLease &held) {
                return TransferPreviewResource { item.id, item.name, item.path, QUrl::fromLocalFile(path),
                    fileSizeAtPath(path), held };
            };
            // An existing copy is reused only when the entry has a modification date and the sizes
            // agree. Without a date, equal size alone is not accepted and the file is copied
            // again.
            if (item.modificationDate && QFileInfo::exists(target) && fileSizeAtPath(target) == item.size)
                return end(resourceAt(target, lease));
            const auto copyTo = [=, this](const QString &path, const TransferPreviewLease &held) {
                const auto post = mainThreadPoster();
                const QPointer<TransferViewModel> self(this);
                Progress progress = [post, self, requestID, cancellation](qint64 done, qint64 expected) {
                    post([self, requestID, cancellation, done, expected] {
                        if (self)
                            self->updatePreviewProgress(requestID, cancellation, done, expected);
                    });
                };
                whenDone(download(udid, source, item.path, false, path, cancellation, progress), this, unansweredCopy(),
                    [=](const CopyResult &copied) {
                        // A copy reported as done is still refused if its length is wrong: 900
                        // bytes of a 1000-byte file end without a resource. The callback holds the
                        // lease for as long as the copy runs.
                        if (copied.ok() && fileSizeAtPath(path) == item.size)
                            return end(resourceAt(path, held));
                        end(Result());
                    });
            };
            if (!isLeasedByPreview(target)) {
                // What is there has failed the check above and is not on screen, so it is removed
                // before the new copy is written.
                FileConduit::removeItemQuietly(target);
                return copyTo(target, lease);
            }
            // The open preview shows the file there: the new copy goes beside it.
            QString beside;
            // Numbers count up from 2 until a name is found that neither exists nor belongs to the
            // open preview.
            for (int n = 2;; ++n) {
                beside = folder + u'/' + FileConduit::numberedFileName(item.name, n);
                if (!localExists(beside) && !isLeasedByPreview(beside))
                    break;
            }
            // The first lease covers `target`; the copy beside it needs one for its own path.
            whenDone(previewCache->leasePreview(beside), this, TransferPreviewLease(),
                [copyTo, beside](const TransferPreviewLease &held) { copyTo(beside, held); });
        });
    return promise->future();
}

void TransferViewModel::updatePreviewProgress(
    const QUuid &requestID, const std::shared_ptr<TransferCancellation> &cancellation, qint64 done, qint64 expected)
{
    // Copies for row and pane thumbnails carry IDs that never become the current preview request,
    // so only the open preview moves the progress value. Late reports of a cancelled or replaced
    // one end here.
    if (requestID != m_previewRequestID || cancellation->isCancelled())
        return;
    // An unknown or zero size shows as 0 instead of dividing by it; 50 of 200 bytes gives 0.25.
    setPreviewProgressValue(expected < 1 ? 0.0 : double(done) / double(expected));
}

// Makes the detail pane's thumbnail, from the cached copy if there is one and otherwise by copying
// the file. The returned future ends on each path, whether or not a thumbnail came of it.
QFuture<void> TransferViewModel::loadContentThumbnail(const TransferItem &item)
{
    if (!canPreview(item) || !canMakeFileThumbnail(item.name))
        return QtFuture::makeReadyFuture();
    if (m_contentPreviews.contains(item.id) || !m_loadedUDID)
        return QtFuture::makeReadyFuture();
    const QString target = previewLocation(item, *m_loadedUDID, m_source, m_sessionID);
    if (target.isEmpty())
        return QtFuture::makeReadyFuture();
    const QUuid generation = m_browserGeneration;
    const QString udid = *m_loadedUDID;
    auto done = startedPromise();
    whenDone(
        previewCache->leasePreview(target), this, TransferPreviewLease(), [=, this](const TransferPreviewLease &lease) {
            // Checked before m_source and m_sessionID are read below: a change of phone or source
            // draws a new generation, so a match means they are still those `target` was built
            // from.
            if (generation != m_browserGeneration)
                return done->finish();
            // A file already in the cache gets its thumbnail whatever its size; the limit below is
            // for files that would have to be copied first.
            if (item.modificationDate && QFileInfo::exists(target) && fileSizeAtPath(target) == item.size) {
                whenDone(makeFileThumbnail(target, item.id), this, std::optional<FileContentPreview>(),
                    [this, generation, done, lease](const std::optional<FileContentPreview> &preview) {
                        if (preview && generation == m_browserGeneration)
                            storeContentPreview(*preview);
                        done->finish();
                    });
                return;
            }
            if (item.size > contentThumbnailDownloadLimit)
                return done->finish();
            // The pane has one copy at a time, so the one for an earlier file is told to stop.
            if (m_thumbnailCancellation)
                m_thumbnailCancellation->cancel();
            auto flag = std::make_shared<TransferCancellation>();
            m_thumbnailCancellation = flag;
            // setSelection compares this ID with the new selection to decide whether the copy is
            // still wanted.
            m_paneThumbnailID = item.id;
            setThumbnailLoadingID(item.id);
            whenDone(fetchPreviewResource(item, udid, m_source, m_sessionID, flag, QUuid::createUuid()), this,
                std::optional<TransferPreviewResource>(),
                [this, item, generation, flag, done, lease](const std::optional<TransferPreviewResource> &resource) {
                    const auto finish = [this, item, done] {
                        // A later request may have put its own ID here, and that loading mark must
                        // stay.
                        if (m_thumbnailLoadingID == item.id)
                            setThumbnailLoadingID(std::nullopt);
                        done->finish();
                    };
                    // A thumbnail cancelled during the copy is not made, even if the file arrived.
                    // The captured resource keeps the lease until the picture is done.
                    if (resource && generation == m_browserGeneration && !flag->isCancelled())
                        whenDone(makeContentPreview(*resource, generation), this, [finish, resource] { finish(); });
                    else
                        finish();
                });
        });
    return done->future();
}

void TransferViewModel::cancelContentThumbnail()
{
    if (m_thumbnailCancellation)
        m_thumbnailCancellation->cancel();
}

// Starts a preview in place of any earlier one. The same item again, while it is being prepared,
// is ignored; a different item cancels the running copy and takes over the request ID.
void TransferViewModel::openPreview(const TransferItem &item, const QString &udid)
{
    if (!m_loadedUDID || *m_loadedUDID != udid)
        return;
    if (!canPreview(item))
        return;
    if (m_previewingItemID == item.id)
        return;
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    auto flag = std::make_shared<TransferCancellation>();
    m_previewCancellation = flag;
    const QUuid request = QUuid::createUuid();
    m_previewRequestID = request;
    const QUuid generation = m_browserGeneration;
    setPreviewingItemID(item.id);
    setPreviewProgressValue(0);
    setPreviewPhase(OperationPhase::running());
    // The set remembers which requests are still counted in m_activePreviews. endPreviewTask takes
    // each out once.
    m_previewTasks.insert(request);
    setActivePreviews(m_activePreviews + 1);
    // Source and session are captured now, so the deferred start uses those of the moment of
    // opening.
    QTimer::singleShot(0, this, [=, this, source = m_source, session = m_sessionID] {
        preparePreview(item, udid, source, session, flag, request, generation);
    });
}

void TransferViewModel::endPreviewTask(const QUuid &requestID)
{
    // Can be called twice for one request, by cancelPreview and later by the task itself; remove()
    // returns false the second time and the count stays right.
    if (m_previewTasks.remove(requestID))
        setActivePreviews(m_activePreviews - 1);
}

void TransferViewModel::preparePreview(const TransferItem &item, const QString &udid, const TransferSource &source,
    const QUuid &session, std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID,
    const QUuid &generation)
{
    whenDone(fetchPreviewResource(item, udid, source, session, cancellation, requestID), this,
        std::optional<TransferPreviewResource>(), [=, this](const std::optional<TransferPreviewResource> &resource) {
            // A replaced or cancelled request only counts itself out. Phase, item and progress
            // belong to the newer request or were already reset.
            if (generation != m_browserGeneration || requestID != m_previewRequestID || cancellation->isCancelled())
                return endPreviewTask(requestID);
            if (!resource) {
                qCWarning(lcTransfer).noquote() << "preview copy of" << item.path << "failed";
                setPreviewPhase(OperationPhase::failed(localized(u"transfer.previewFailedDetail")));
                setPreviewingItemID(std::nullopt);
                setPreviewProgressValue(0);
                return endPreviewTask(requestID);
            }
            // Set before the thumbnail is made, while the phase is still running; previewState
            // reports the preview as ready once the phase is idle again.
            setPreviewResource(resource);
            whenDone(makeContentPreview(*resource, generation), this, [=, this] {
                // Another preview may have been opened while the thumbnail was made, so the
                // request is checked once more before the phase is changed.
                if (generation == m_browserGeneration && requestID == m_previewRequestID) {
                    setPreviewPhase(OperationPhase::idle());
                    setPreviewingItemID(std::nullopt);
                    setPreviewProgressValue(0);
                }
                endPreviewTask(requestID);
            });
        });
}

void TransferViewModel::cancelPreview()
{
    if (!m_previewPhase.isRunning())
        return;
    if (m_previewCancellation)
        m_previewCancellation->cancel();
    m_previewCancellation.reset();
    // The task may be stuck behind a stalled copy: the preview ends now and
    // the task no longer counts.
    endPreviewTask(m_previewRequestID);
    // Drawn after endPreviewTask has used the old ID. From here on, the old task's results and
    // progress no longer match.
    m_previewRequestID = QUuid::createUuid();
    setPreviewPhase(OperationPhase::idle());
    setPreviewingItemID(std::nullopt);
    setPreviewProgressValue(0);
}

void TransferViewModel::closePreview()
{
    // Clearing the resource also releases the model's hold on the file's lease.
    setPreviewResource(std::nullopt);
}

void TransferViewModel::dismissPreviewFailure()
{
    if (m_previewPhase.kind() == OperationPhase::Kind::Failed)
        setPreviewPhase(OperationPhase::idle());
}

// ---- The page ---------------------------------------------------------------

int TransferViewModel::previewState() const
{
    // The page gets a number: 0 for nothing, 1 while preparing, 2 after a failure, 3 when a
    // preview can be shown. Running and failed come before a resource that is still held from an
    // earlier preview.
    switch (m_previewPhase.kind()) {
    case OperationPhase::Kind::Running:
        return 1;
    case OperationPhase::Kind::Failed:
        return 2;
    default:
        return m_previewResource ? 3 : 0;
    }
}

QString TransferViewModel::previewMessage() const
{
    return m_previewPhase.message();
}

void TransferViewModel::activatePage()
{
    if (m_pageUDID.isEmpty())
        return;
    const QString udid = m_pageUDID;
    // The apps are asked for after the root listing has ended, so the two do not start together.
    // The UDID is captured because the page may move to another phone meanwhile.
    whenDone(activate(udid), this, [this, udid] { loadApps(udid); });
}

std::optional<TransferItem> TransferViewModel::findItem(const QString &columnPath, const QString &itemID) const
{
    // The page refers to entries by ID, which may be outdated after a refresh. An unknown folder
    // or ID gives nullopt and the callers then do nothing.
    const auto listing = m_itemsByPath.constFind(columnPath);
    if (listing == m_itemsByPath.constEnd())
        return std::nullopt;
    for (const TransferItem &item : *listing) {
        if (item.id == itemID)
            return item;
    }
    return std::nullopt;
}

void TransferViewModel::clickItem(const QString &columnPath, const QString &itemID, bool command, bool shift)
{
    if (const auto item = findItem(columnPath, itemID))
        selectItem(*item, columnPath, m_pageUDID, command, shift);
}

void TransferViewModel::rowShown(const QString &columnPath, const QString &itemID, bool shown)
{
    const auto item = findItem(columnPath, itemID);
    if (!item)
        return;
    // A row that scrolls out of view gives up its place in the thumbnail queue, which leaves the
    // worker to the rows still visible.
    if (shown)
        requestRowThumbnail(*item);
    else
        cancelRowThumbnail(*item);
}

void TransferViewModel::chooseSource(const QString &bundleID)
{
    const TransferSource chosen = bundleID.isEmpty() ? TransferSource::media() : TransferSource::app(bundleID);
    // Choosing the source that is already open does not load it again; it closes the columns down
    // to the root.
    if (chosen == m_source) {
        showColumn(transferRootPath(m_source));
        return;
    }
    load(chosen, m_pageUDID);
}

QString TransferViewModel::sourceTitleText() const
{
    if (m_source.isMedia())
        return localized(u"transfer.source.media");
    const QString id = *m_source.bundleIdentifier;
    for (const TransferApp &app : sharingApps()) {
        if (app.id == id)
            return app.name;
    }
    // Until the app list has arrived, or if the app is not in it, the bundle identifier serves as
    // the title.
    return id;
}

// TransferSourceMenu reads these maps by their string keys, so a changed key or kind must be
// changed there too.
QVariantList TransferViewModel::sourceMenu() const
{
    QVariantList items;
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("action") },
        { QStringLiteral("title"), localized(u"transfer.source.media") },
        { QStringLiteral("checked"), m_source.isMedia() }, { QStringLiteral("bundleID"), QString() } });
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("divider") } });
    items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("note") },
        { QStringLiteral("title"), localized(u"transfer.source.apps") } });
    const QList<TransferApp> apps = sortedSharingApps(sharingApps());
    // The note tells a list that is still loading from one that came back empty.
    if (apps.isEmpty()) {
        items.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("note") },
            { QStringLiteral("title"),
                appsLoading() ? localized(u"transfer.source.appsLoading") : localized(u"transfer.source.noApps") } });
    }
    for (const TransferApp &app : apps) {
        items.append(
            QVariantMap { { QStringLiteral("kind"), QStringLiteral("action") }, { QStringLiteral("title"), app.name },
                { QStringLiteral("checked"), !m_source.isMedia() && *m_source.bundleIdentifier == app.id },
                { QStringLiteral("bundleID"), app.id } });
    }
    return items;
}

QList<TransferCrumb> TransferViewModel::pathBar() const
{
    QList<TransferCrumb> crumbs;
    // Starts at 1 because the root gets no crumb. "/", "/DCIM", "/DCIM/100APPLE" gives "DCIM" with
    // both flags false, then "100APPLE" with both true: it is the last, and its index is at least
    // 2.
    for (qsizetype k = 1; k < m_pathStack.size(); ++k) {
        const QString &path = m_pathStack.at(k);
        const QString title = path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(u'/') + 1);
        crumbs.append({ path, transferDisplayName(title), k == m_pathStack.size() - 1, k >= 2 });
    }
    return crumbs;
}

bool TransferViewModel::showsExport() const
{
    // True for several items or one folder, false for no selection and for one file alone.
    return !m_selectedItems.isEmpty() && !singleSelectedFile();
}

QString TransferViewModel::busyNotice() const
{
    return canStartOperation() ? QString() : localized(u"transfer.busy");
}

// Below the root the open folder gives the name. At the root it is the app's title, or the general
// name of the media area.
QString TransferViewModel::makeDropLabel() const
{
    const QString root = transferRootPath(m_source);
    const QString path = currentPath();
    QString name;
    if (path != root)
        name = path.mid(path.lastIndexOf(u'/') + 1);
    else if (!m_source.isMedia())
        name = localized(u"transfer.appTitle", sourceTitleText());
    else
        name = localized(u"transfer.rootName");
    return localized(u"transfer.dropInto", transferDisplayName(name));
}

void TransferViewModel::exportTo(const QUrl &folder, const QString &session)
{
    if (!folder.isLocalFile())
        return;
    // A string that is no UUID parses to a null one. That still counts as a given session and does
    // not match, so nothing is exported.
    exportSelection(folder, m_pageUDID, QUuid::fromString(session));
}

void TransferViewModel::cancelJobAt(int row)
{
    // Row numbers come from the page and may be outdated, so the row methods here check the range
    // before at().
    if (row >= 0 && row < m_jobs->rowCount())
        cancelJob(m_jobs->at(row).id);
}

void TransferViewModel::retryJobAt(int row)
{
    if (row >= 0 && row < m_jobs->rowCount())
        retryJob(m_jobs->at(row), m_pageUDID);
}

void TransferViewModel::revealJobAt(int row)
{
    if (row < 0 || row >= m_jobs->rowCount())
        return;
    const TransferJob &job = m_jobs->at(row);
    // For a download the destination is a path on this computer. An upload's is a phone folder,
    // which cannot be shown in the file manager.
    if (job.direction == TransferDirection::iPhoneToMac && reveal)
        reveal(job.destinationPath);
}

void TransferViewModel::runJobActionAt(int row)
{
    if (row < 0 || row >= m_jobs->rowCount())
        return;
    switch (TransferJobList::actionOf(m_jobs->at(row))) {
    case TransferJobList::Cancel:
        return cancelJobAt(row);
    case TransferJobList::Retry:
        return retryJobAt(row);
    case TransferJobList::Reveal:
        return revealJobAt(row);
    case TransferJobList::None:
        break;
    }
}

void TransferViewModel::refreshCurrentFolder()
{
    // loadDirectory refuses when the page's phone is not the loaded one, so this may be called
    // before a phone is active.
    loadDirectory(currentPath(), m_pageUDID);
}

void TransferViewModel::openSelectedPreview()
{
    if (const auto item = singleSelectedFile())
        openPreview(*item, m_pageUDID);
}

void TransferViewModel::loadSelectedThumbnail()
{
    if (const auto item = singleSelectedFile())
        loadContentThumbnail(*item);
}

TransferPaneValues TransferViewModel::makePane() const
{
    const auto item = singleSelectedFile();
    // Without exactly one selected file the pane keeps its default values.
    if (!item)
        return {};
    const auto preview = cachedContentPreview(*item);
    TransferPaneValues pane;
    pane.present = true;
    pane.metrics.append({ localized(u"transfer.metric.size"), DesignSystem::sizeText(item->size) });
    pane.metrics.append({ localized(u"transfer.metric.modified"),
        item->modificationDate ? mediumDateTimeText(*item->modificationDate) : localized(u"transfer.noDate") });
    if (preview && preview->dimensionsText())
        pane.metrics.append({ localized(u"transfer.metric.dimensions"), *preview->dimensionsText() });
    // Duration is shown for videos alone, and only when it is a finite number, since
    // formatTransferDuration would give an empty text otherwise.
    if (preview && preview->kind == FileContentPreview::Kind::Video && preview->duration
        && std::isfinite(*preview->duration))
        pane.metrics.append({ localized(u"transfer.metric.duration"), formatTransferDuration(*preview->duration) });
    // The picture travels inside the URL itself, so no file is needed; the bytes are declared as
    // PNG.
    if (preview && preview->thumbnailData && !preview->thumbnailData->isEmpty())
        pane.thumbnail
            = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(preview->thumbnailData->toBase64());
    pane.id = item->id;
    pane.name = transferDisplayName(item->name);
    pane.location = localized(u"transfer.fileLocation", transferDisplayName(transferParentPath(item->path)));
    pane.icon = transferIconName(*item);
    pane.canPreview = canPreview(*item);
    // Covers both kinds of work on this file, a preview being opened and a thumbnail being
    // fetched.
    pane.preparing = m_previewingItemID == item->id || m_thumbnailLoadingID == item->id;
    // Applies while any preview is being prepared, not just this file's.
    pane.previewDisabled = m_previewPhase.isRunning();
    pane.summary = preview && preview->summaryText ? *preview->summaryText : QString();
    pane.summaryMono = preview && preview->kind == FileContentPreview::Kind::Text;
    return pane;
}

TransferPreviewCardValues TransferViewModel::makePreviewCard() const
{
    if (!m_previewResource)
        return {};
    const TransferPreviewResource &r = *m_previewResource;
    return { transferDisplayName(r.itemName), r.itemPath, r.fileURL, double(r.size), localized(u"transfer.reveal") };
}

// Recomputes the page's values in full and tells about each one separately. It hangs on many
// signals, and the comparison keeps a change in one part from redrawing the others.
void TransferViewModel::refreshPageValues()
{
    const auto store = [this](auto &field, auto value, void (TransferViewModel::*changed)()) {
        if (field == value)
            return;
        // The field is stored before its signal, so the page reads the new value when it reacts.
        field = std::move(value);
        Q_EMIT(this->*changed)();
    };
    store(m_toolbar, TransferToolbarValues { sourceTitleText(), pathBar(), busyNotice(), showsExport() },
        &TransferViewModel::toolbarChanged);
    store(m_pane, makePane(), &TransferViewModel::paneChanged);
    store(m_previewCard, makePreviewCard(), &TransferViewModel::previewCardChanged);
    store(m_dropLabel, makeDropLabel(), &TransferViewModel::dropLabelChanged);
}

} // namespace Qivo
