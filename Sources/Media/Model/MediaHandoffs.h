#pragma once

#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaTask.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace Qivo {

class MediaViewModel;

// What the clean, dashboard and duplicates pages take from the media model:
// the library views they prepare, album lists and sizes, the start of the
// duplicate scan with its guard and inputs (the scan itself is the model's
// `runDuplicateScan`), and the duplicate selection. Owned by the model; the
// duplicate scan's notices are its state's. Main thread.
class MediaHandoffs
{
public:
    explicit MediaHandoffs(MediaViewModel &model);

    void showInLibrary(PhotoAlbum::Kind kind);
    void showLibrary(std::optional<MediaItem::MediaType> type, MediaBrowse::SortOrder order);
    QList<MediaItem> albumItems(PhotoAlbum::Kind kind);
    // Each item's bytes; a photo group's first member counts its whole group.
    QHash<QString, qint64> itemSizes();
    // The bytes a delete of the marked duplicates frees (a wholly marked group frees nothing).
    qint64 selectedDuplicateBytes() const;

    // Once the catalogue is complete, unless scanned already or a delete runs.
    void startDuplicateScanIfNeeded();
    void startDuplicateScan();
    // Ends the running scan (also on a change of phone): its later results
    // are dropped.
    void cancelDuplicateScan();
    static QHash<QString, double> videoDurations(const QList<MediaItem> &items, const QHash<QString, qint64> &matches,
        const QHash<qint64, LibraryAsset> &assetsByID);
    bool isCurrentDuplicateRun(const QUuid &session, const QUuid &run) const;
    const MediaTaskHandle &duplicateTask() const { return m_duplicateTask; }

    void toggleDuplicateSelection(const QString &id, const QStringList &group);
    void setDuplicateSelection(const QString &keep, const QStringList &group);
    void replaceDuplicateSelection(const QSet<QString> &ids);

private:
    MediaViewModel &m_model;
    MediaTaskHandle m_duplicateTask;
};

} // namespace Qivo
