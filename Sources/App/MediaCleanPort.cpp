// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MediaCleanPort.h"

#include "App/AppLog.h"
#include "DeviceServices/AfcSession.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Workers/Workers.h"

#include <QTimer>

namespace Qivo {

// Presents the media model to the cleaning pages as a single port. Reads and actions are forwarded
// to the part of the model that holds them, and no copies are kept here. News flows the other way:
// follow() gathers the signals of those parts into one delayed changed(), while a completed
// catalogue and new thumbnails have signals of their own. itemsOnPhone() is the exception to plain
// forwarding: it asks the phone through m_lookup, which this constructor sets to lookUpOnPhone().
MediaCleanPort::MediaCleanPort(MediaViewModel &media, QObject *parent)
    : MediaCleanPort(media, &MediaCleanPort::lookUpOnPhone, parent)
{
}

// The lookup can be replaced, so itemsOnPhone() can be answered without a phone.
MediaCleanPort::MediaCleanPort(MediaViewModel &media, PhoneLookup lookup, QObject *parent)
    : CleanMediaPort(parent)
    , m_media(&media)
    , m_lookup(std::move(lookup))
{
    // To be called once: a second call would connect everything again and double each notice.
    follow();
}

void MediaCleanPort::follow()
{
    // One notice per turn of the event loop however many of the model's
    // values moved in it: a scan moves its count once per picture.
    auto *notice = new QTimer(this);
    // Single shot with a zero interval: it fires once, when control is next back in the event
    // loop. 300 changes made within one handler thus give one changed(), and listeners read the
    // values as they stand by then.
    notice->setSingleShot(true);
    notice->setInterval(0);
    connect(notice, &QTimer::timeout, this, &CleanMediaPort::changed);
    const auto changedSoon = [notice] {
        if (!notice->isActive())
            notice->start();
    };
    MediaScanner *scanner = m_media->scanner();
    // Told from the event loop, once whoever else heard the completion has
    // taken the published catalogue in.
    connect(scanner, &MediaScanner::isCatalogCompleteChanged, this, [this, scanner] {
        // The signal also tells of the catalogue becoming incomplete, which is no completion.
        if (scanner->isCatalogComplete())
            QMetaObject::invokeMethod(
                this,
                [this, scanner] {
                    // Asked again because the call was queued: a new scan may have begun in
                    // between, and listeners would take a partial catalogue for a whole one.
                    if (scanner->isCatalogComplete())
                        Q_EMIT catalogCompleted();
                },
                Qt::QueuedConnection);
    });
    // A completed catalogue also counts as an ordinary change, so it leads to both changed() and
    // catalogCompleted().
    for (const auto signal :
        { &MediaScanner::itemsChanged, &MediaScanner::catalogRevisionChanged, &MediaScanner::isCatalogCompleteChanged })
        connect(scanner, signal, this, changedSoon);
    // Passed on at once and not merged with the rest, so a new picture does not make listeners of
    // changed() read everything again.
    connect(scanner, &MediaScanner::thumbnailsChanged, this, &CleanMediaPort::thumbnailsChanged);
    for (const auto signal : std::initializer_list<void (MediaViewModel::*)()> {
             &MediaViewModel::sessionChanged, &MediaViewModel::phaseChanged })
        connect(m_media, signal, this, changedSoon);
    // The connections from here on cover values that the getters below hand out. A getter added
    // for another value needs its signal here as well, or the pages keep showing the old one.
    MediaFilters *filters = &m_media->filters();
    for (const auto signal : std::initializer_list<void (MediaFilters::*)()> {
             &MediaFilters::selectedItemsChanged, &MediaFilters::exportedIDsChanged, &MediaFilters::modeChanged })
        connect(filters, signal, this, changedSoon);
    MediaDeletion *deletion = &m_media->deletion();
    for (const auto signal : std::initializer_list<void (MediaDeletion::*)()> {
             &MediaDeletion::deletePhaseChanged, &MediaDeletion::lastHeldOriginalCountChanged })
        connect(deletion, signal, this, changedSoon);
    MediaLibraryFacts *library = &m_media->library();
    for (const auto signal : std::initializer_list<void (MediaLibraryFacts::*)()> { &MediaLibraryFacts::albumsChanged,
             &MediaLibraryFacts::albumsPhaseChanged, &MediaLibraryFacts::recentlyDeletedChanged,
             &MediaLibraryFacts::libraryAssetsChanged, &MediaLibraryFacts::libraryRevisionChanged,
             &MediaLibraryFacts::librarySyncsWithICloudChanged })
        connect(library, signal, this, changedSoon);
    connect(&m_media->exports(), &MediaExports::verifiedSelectionIDsChanged, this, changedSoon);
    MediaDuplicateState *duplicates = m_media->duplicates();
    for (const auto signal : { &MediaDuplicateState::groupsChanged, &MediaDuplicateState::selectionChanged,
             &MediaDuplicateState::phaseChanged, &MediaDuplicateState::scannedChanged,
             &MediaDuplicateState::totalChanged, &MediaDuplicateState::hasScannedChanged,
             &MediaDuplicateState::missedChanged })
        connect(duplicates, signal, this, changedSoon);
}

QFuture<QSet<QString>> MediaCleanPort::lookUpOnPhone(const QString &udid, const QHash<QString, QString> &pathsByID)
{
    // Nothing to ask, so no session is opened and no worker is taken.
    if (pathsByID.isEmpty())
        return QtFuture::makeReadyFuture(QSet<QString> {});
    // The job holds its own copies of the UDID and paths and touches no member of the port, so the
    // port may be gone before it ends.
    return QtConcurrent::run(&WorkerPools::shared().shortJobs(), [udid, pathsByID] {
        QSet<QString> found;
        auto session = AfcSession::open(udid, TransferSource::media());
        if (!session) {
            qCWarning(lcApp) << "Could not ask the phone which photos it holds:" << describe(session.error());
            // An empty set is also the answer when the phone could not be asked. Callers must not
            // take a missing id as proof that the photo is gone.
            return found;
        }
        int unreadable = 0;
        for (auto it = pathsByID.cbegin(); it != pathsByID.cend(); ++it) {
            QHash<QByteArray, QByteArray> info;
            const afc_error_t status = (*session)->files().fileInfo(it.value(), info);
            // Only a plain success counts as present. Of 5 paths with 3 successes, 1 not found and
            // 1 other error, the result holds 3 ids and only the last one is counted as
            // unreadable.
            if (status == AFC_E_SUCCESS)
                found.insert(it.key());
            else if (status != AFC_E_OBJECT_NOT_FOUND)
                ++unreadable;
        }
        // One warning with the count, as a connection lost midway could fail for every remaining
        // path.
        if (unreadable > 0)
            qCWarning(lcApp) << "The phone did not say whether" << unreadable << "photos are still there";
        return found;
    });
}

DesignSystem::OperationPhase MediaCleanPort::phase() const
{
    return model().phase();
}

DesignSystem::OperationPhase MediaCleanPort::deletePhase() const
{
    return model().deletion().deletePhase();
}

QSet<QString> MediaCleanPort::selectedItems() const
{
    return model().filters().selectedItems();
}

int MediaCleanPort::lastHeldOriginalCount() const
{
    return model().deletion().lastHeldOriginalCount();
}

DesignSystem::OperationPhase MediaCleanPort::albumsPhase() const
{
    return model().library().albumsPhase();
}

std::optional<PhotoLibrary::RecentlyDeleted> MediaCleanPort::recentlyDeleted() const
{
    return model().library().recentlyDeleted();
}

QList<LibraryAsset> MediaCleanPort::libraryAssets() const
{
    return model().library().libraryAssets();
}

std::optional<bool> MediaCleanPort::librarySyncsWithICloud() const
{
    return model().library().librarySyncsWithICloud();
}

QList<DuplicateGroup> MediaCleanPort::duplicateGroups() const
{
    return model().duplicates()->groups();
}

QSet<QString> MediaCleanPort::duplicateSelection() const
{
    return model().duplicates()->selection();
}

DesignSystem::OperationPhase MediaCleanPort::duplicatePhase() const
{
    return model().duplicates()->phase();
}

int MediaCleanPort::duplicateScanned() const
{
    return model().duplicates()->scanned();
}

int MediaCleanPort::duplicateTotal() const
{
    return model().duplicates()->total();
}

bool MediaCleanPort::hasScannedDuplicates() const
{
    return model().duplicates()->hasScanned();
}

void MediaCleanPort::activate(const QString &udid)
{
    model().activate(udid);
}

void MediaCleanPort::startDuplicateScanIfNeeded()
{
    model().duplicateScan().startIfNeeded();
}

QList<MediaItem> MediaCleanPort::itemsMatchingAssets() const
{
    return model().library().primaryItems();
}

QList<MediaItem> MediaCleanPort::albumItems(PhotoAlbum::Kind kind) const
{
    return model().library().albumItems(kind);
}

QHash<QString, qint64> MediaCleanPort::cleanCandidates() const
{
    // Hands over the library's sizes by id as they are; nothing is filtered here.
    return model().library().itemSizes();
}

QHash<QString, qint64> MediaCleanPort::assetMatches() const
{
    return model().library().assetMatches();
}

QSet<QString> MediaCleanPort::libraryStatus(const QList<MediaItem> &items) const
{
    return model().deletion().libraryStatus(items);
}

void MediaCleanPort::replaceDuplicateSelection(const QSet<QString> &ids)
{
    // Written through the scan but read back from duplicates(), whose selectionChanged then leads
    // to changed().
    model().duplicateScan().replaceSelection(ids);
}

void MediaCleanPort::setSelection(const QSet<QString> &ids)
{
    model().filters().setSelection(ids);
}

void MediaCleanPort::endSelection()
{
    model().filters().endSelection();
}

void MediaCleanPort::setMode(Mode mode)
{
    // Every mode other than Duplicates becomes Library, so a mode added to the port needs its own
    // case here.
    model().filters().setMode(mode == Mode::Duplicates ? MediaBrowse::Mode::Duplicates : MediaBrowse::Mode::Library);
}

void MediaCleanPort::showInLibrary(PhotoAlbum::Kind kind)
{
    model().filters().showInLibrary(kind);
}

void MediaCleanPort::showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order)
{
    // Only SizeDescending is matched; every other order falls to oldest first.
    model().filters().showLibrary(
        type, order == SortOrder::SizeDescending ? MediaBrowse::SortOrder::SizeDesc : MediaBrowse::SortOrder::DateAsc);
}

bool MediaCleanPort::isSelectionVerified() const
{
    return model().exports().isSelectionVerified();
}

QFuture<void> MediaCleanPort::startExport(const QString &folder)
{
    return model().exports().startExport(folder);
}

QFuture<void> MediaCleanPort::deleteItems()
{
    return model().deletion().deleteItems();
}

QFuture<void> MediaCleanPort::deleteExportedItems()
{
    return model().deletion().deleteExportedItems();
}

QFuture<QSet<QString>> MediaCleanPort::itemsOnPhone(const QSet<QString> &ids)
{
    const std::optional<QString> &udid = model().currentUDID();
    // Without a current phone or any ids the answer is ready at once and the lookup is not called.
    if (!udid || ids.isEmpty())
        return QtFuture::makeReadyFuture(QSet<QString> {});
    QHash<QString, QString> paths;
    // Ids the scanner does not know have no path to ask about and are left out: of 3 ids with 1
    // unknown, 2 are looked up, and the third is missing from the answer just like a deleted
    // photo.
    for (const QString &id : ids)
        if (const auto item = model().scanner()->itemWithID(id))
            paths.insert(id, item->path());
    // The paths are gathered before this call, so the lookup can run on a worker without touching
    // the scanner.
    return m_lookup(*udid, paths);
}

QList<MediaItem> MediaCleanPort::items() const
{
    return model().scanner()->items();
}

bool MediaCleanPort::isCatalogComplete() const
{
    return model().scanner()->isCatalogComplete();
}

std::optional<MediaItem> MediaCleanPort::itemWithID(const QString &id) const
{
    return model().scanner()->itemWithID(id);
}

void MediaCleanPort::requestThumbnail(const QString &id)
{
    // Nothing is returned here; listeners learn of pictures through thumbnailsChanged.
    model().scanner()->requestThumbnail(id);
}

void MediaCleanPort::releaseThumbnail(const QString &id)
{
    model().scanner()->releaseThumbnail(id);
}

} // namespace Qivo

#include "moc_MediaCleanPort.cpp"
