// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicatePublication.h"
#include "Duplicates/DuplicateThumbnailStream.h"
#include "Platform/Time/Clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>

namespace Qivo {

class MediaDuplicateState;

// What the media model hands a duplicate scan when it starts one.
struct DuplicateScanRequest
{
    QUuid sessionID;
    QUuid runID;
    QList<MediaItem> candidates; // photos, and videos the library knows the length of, in catalogue order
    QString udid; // the cache key; empty without a phone
    QSet<QString> screenshotIDs;
    QHash<QString, double> durations; // video lengths in seconds by item id
    Duplicates::AssetMatches assetMatches;
    QHash<qint64, LibraryAsset> assetsByID;
};

class DuplicateScanRun;

// Where a finished run spent its time, by the scanner's clock: reading the
// thumbnails into signatures, the text-likeness passes (all rounds) and the
// quality pass, with the number of thumbnails each pass measured.
struct DuplicateScanTimes
{
    qint64 signaturesMs = 0;
    qint64 textMs = 0;
    qint64 qualityMs = 0;
    int textMeasured = 0;
    int qualityMeasured = 0;
};

// Runs the media model's duplicate scans: cached signatures first, the
// others from the scanner's thumbnails (four computed at once), interim
// groups every two seconds while reading, then grouping with text likeness
// where it decides, the library's duplicate albums, quality and keeper
// choice, and one final publication into the duplicate state. Text likeness
// and quality are measured `measureTasks` at once; each score is kept under
// its id and used only once its pass has every answer, so the count changes
// no result.
//
// Lives as long as the media model; one run at a time is the model's to
// ensure. Main thread; the heavy steps run on its own worker pool. A run
// writes the state only while `isCurrent(sessionID, runID)` holds, and stops
// silently at the first check that fails. A thumbnail that does not arrive
// leaves the scan incomplete: the state's `missed` counts it, and the scan
// is not marked done, so the page offers a rescan.
class DuplicateScanner : public QObject
{
    Q_OBJECT

public:
    using IsCurrent = std::function<bool(const QUuid &sessionID, const QUuid &runID)>;

    DuplicateScanner(MediaDuplicateState &state, DuplicateThumbnailStream thumbnails, Duplicates::Catalog catalog,
        Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~DuplicateScanner() override;

    // Where the signature cache lives; the user's caches folder unless set.
    QString cacheDirectory;
    // Signatures computed at once.
    static constexpr int signatureTasks = 4;
    // Text-likeness and quality measurements computed at once (1 to
    // `signatureTasks`); each worker thread keeps its own text reader.
    int measureTasks = signatureTasks;
    static constexpr int thumbnailsInFlight = 8;
    static constexpr qint64 interimIntervalMs = 2000;
    static constexpr qint64 stripIntervalMs = 250;
    static constexpr int saveEvery = 1000;
    static constexpr int textRoundLimit = 3;

    // Starts a run; it ends on its own (finished() then), or at its next
    // check once `isCurrent` gives false.
    void runDuplicateScan(const DuplicateScanRequest &inputs, IsCurrent isCurrent);
    // Stops the running scan at its next check, as a cancelled task does.
    void cancel();
    bool isRunning() const { return !m_run.isNull(); }
    // The time split of the last run that published its groups.
    DuplicateScanTimes lastTimes() const { return m_lastTimes; }

Q_SIGNALS:
    // A run ended, finished or stopped.
    void finished();
    // The cache was written (after 1000 signatures, on a stop, before rating).
    void cacheSaved();
    // An interim grouping ended (its groups published when its run is current).
    void interimGroupingFinished();

private:
    friend class DuplicateScanRun;
    MediaDuplicateState &m_state;
    DuplicateThumbnailStream m_thumbnails;
    Duplicates::Catalog m_catalog;
    Clock &m_clock;
    QThreadPool m_pool;
    qint64 m_lastInterimPublish;
    qint64 m_lastThumbnailFeed;
    QPointer<DuplicateScanRun> m_run;
    DuplicateScanTimes m_lastTimes;
};

} // namespace Qivo
