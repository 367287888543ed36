// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaSession.h"
#include "Media/Model/MediaTask.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace Qivo {

class MediaDuplicateState;
class MediaLibraryFacts;
class MediaScanner;

// The duplicate scan's start and end, with its guard and inputs, the run
// that is current, and the duplicate selection; what the scan finds it
// writes into the MediaDuplicateState. The scan itself is the environment's
// (`makeDuplicateScan`), given here once the model is made. Owned by the
// model, over its session, scanner, library facts and duplicate state.
// Main thread.
class MediaDuplicateScan : public Qivo::MediaDuplicateScanSource
{
    Q_OBJECT

public:
    using Run = MediaModelEnvironment::DuplicateScanRun;

    MediaDuplicateScan(MediaSession &session, MediaScanner &scanner, MediaLibraryFacts &library,
        MediaDuplicateState &duplicates, QObject *parent = nullptr);

    // The scan that runs; none: no scan starts.
    void setRun(Run run) { m_run = std::move(run); }
    // False when no duplicate scan was made.
    bool canScan() const { return bool(m_run); }

    // Once the catalogue is complete, unless scanned already or a delete runs.
    void startIfNeeded();
    // While the photo library is read, the scan shows as running and
    // begins once the read has ended.
    void start() override;
    // Ends the running scan (also on a change of phone): its later results
    // are dropped.
    void cancel() override;
    bool isCurrentRun(const QUuid &session, const QUuid &run) const;
    const MediaTaskHandle &task() const { return m_task; }
    static QHash<QString, double> videoDurations(const QList<MediaItem> &items, const QHash<QString, qint64> &matches,
        const QHash<qint64, LibraryAsset> &assetsByID);

    void toggleSelection(const QString &id, const QStringList &group);
    void setSelection(const QString &keep, const QStringList &group);
    void replaceSelection(const QSet<QString> &ids);
    // The bytes a delete of the marked duplicates frees (a wholly marked group frees nothing).
    qint64 selectedBytes() const;

private:
    void begin();
    void libraryPhaseChanged();

    MediaSession &m_session;
    MediaScanner &m_scanner;
    MediaLibraryFacts &m_library;
    MediaDuplicateState &m_duplicates;
    Run m_run;
    MediaTaskHandle m_task;
    bool m_waitsForLibrary = false;
};

} // namespace Qivo
