// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Qivo {

// What the clean page and the clean run use of the media model's scanner.
// Main thread only.
class CleanMediaScanner
{
public:
    virtual ~CleanMediaScanner() = default;
    // The phone's current camera catalogue; an item deleted on the phone
    // leaves it.
    virtual QList<MediaItem> items() const = 0;
    virtual bool isCatalogComplete() const = 0;
    virtual std::optional<MediaItem> itemWithID(const QString &id) const = 0;
    // The item came on screen / left it; the scanner fetches in that order.
    virtual void requestThumbnail(const QString &id) = 0;
    virtual void releaseThumbnail(const QString &id) = 0;
};

// What the clean page and the clean run read and call of the media model,
// and nothing more, so that the media model is adapted to it in one place. Every operation runs on the main thread; the
// asynchronous ones return a future that finishes when the operation is over (never with an error: the outcome is in
// the phases and fields). `changed` is emitted whenever anything read here may have changed.
class CleanMediaPort : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Library, Duplicates };
    enum class SortOrder { SizeDescending, DateAscending };

    using QObject::QObject;

    virtual CleanMediaScanner &scanner() = 0;
    virtual DesignSystem::OperationPhase phase() const = 0;
    virtual DesignSystem::OperationPhase deletePhase() const = 0;
    virtual QSet<QString> selectedItems() const = 0;
    virtual int lastHeldOriginalCount() const = 0;
    virtual DesignSystem::OperationPhase albumsPhase() const = 0;
    virtual std::optional<PhotoLibrary::RecentlyDeleted> recentlyDeleted() const = 0;
    virtual QList<LibraryAsset> libraryAssets() const = 0;
    virtual std::optional<bool> librarySyncsWithICloud() const = 0;
    virtual QList<DuplicateGroup> duplicateGroups() const = 0;
    virtual QSet<QString> duplicateSelection() const = 0;
    virtual DesignSystem::OperationPhase duplicatePhase() const = 0;
    virtual int duplicateScanned() const = 0;
    virtual int duplicateTotal() const = 0;
    virtual bool hasScannedDuplicates() const = 0;

    virtual void activate(const QString &udid) = 0;
    virtual void startDuplicateScanIfNeeded() = 0;
    // One item per photo group (its first), in the groups' order.
    virtual QList<MediaItem> itemsMatchingAssets() const = 0;
    virtual QList<MediaItem> albumItems(PhotoAlbum::Kind kind) const = 0;
    // Every scanned item's id to the bytes its removal frees (a group's
    // first item carries the group's total).
    virtual QHash<QString, qint64> cleanCandidates() const = 0;
    virtual QHash<QString, qint64> assetMatches() const = 0;
    virtual QSet<QString> libraryStatus(const QList<MediaItem> &items) const = 0;
    virtual void replaceDuplicateSelection(const QSet<QString> &ids) = 0;
    virtual void setSelection(const QSet<QString> &ids) = 0;
    // Turns selection mode off and empties the selection, as a change of
    // the filters does, so that no pick of the run stays selected.
    virtual void endSelection() = 0;
    virtual void setMode(Mode mode) = 0;
    virtual void showInLibrary(PhotoAlbum::Kind kind) = 0;
    virtual void showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order) = 0;
    // Every selected id has a copy whose SHA-256 equals the phone's bytes.
    virtual bool isSelectionVerified() const = 0;
    virtual QFuture<void> startExport(const QString &folder) = 0;
    virtual QFuture<void> deleteItems() = 0;
    virtual QFuture<void> deleteExportedItems() = 0;

    // Asks the phone itself (not the scanner's list) which of the ids it
    // still holds; the run confirms the members it keeps of a duplicate group
    // before it deletes the others, since a keeper removed behind the app's
    // back still stands in the scanner's list.
    virtual QFuture<QSet<QString>> itemsOnPhone(const QSet<QString> &ids) = 0;

Q_SIGNALS:
    void changed();
    // The scanner's catalogue turned complete (a phone's catalogue was read
    // anew), emitted once it is published, each time it turns: `changed`
    // gathers its notices, so a catalogue that went and came back between
    // two of them is told here all the same.
    void catalogCompleted();
    // Thumbnails of these items arrived or were let go. Kept apart from
    // `changed`: no count, size or list depends on a thumbnail, so only a
    // page that shows one of these items has anything to redraw.
    void thumbnailsChanged(const QStringList &ids);
};

} // namespace Qivo
