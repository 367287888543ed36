#include "Media/Model/MediaViewModel.h"

#include "Media/Library/MediaScanner.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Platform/CameraDevice/PhoneCamera.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/Clock.h"

#include <QPointer>

namespace Qivo {

QString MediaViewModel::rawValue(Mode mode)
{
    return mode == Mode::Library ? QStringLiteral("library") : QStringLiteral("duplicates");
}

QString MediaViewModel::rawValue(SortOrder order)
{
    switch (order) {
    case SortOrder::DateDesc:
        return QStringLiteral("Newest");
    case SortOrder::DateAsc:
        return QStringLiteral("Oldest");
    case SortOrder::SizeDesc:
        return QStringLiteral("Largest");
    case SortOrder::SizeAsc:
        return QStringLiteral("Smallest");
    }
    return QString();
}

MediaViewModel::MediaViewModel(QObject *parent)
    : MediaViewModel(new MediaScanner(Clock::system()), Clock::system(), parent)
{
}

MediaViewModel::MediaViewModel(MediaScanner *scanner, Clock &clock, QObject *parent)
    : MediaPageSource(parent)
    , m_scanner(scanner)
    , m_clock(clock)
    , m_duplicates(new MediaDuplicateState(this))
{
    m_scanner->setParent(this);
    lastInterimPublish = m_clock.continuousMs();
    lastThumbnailFeed = lastInterimPublish;
    installDefaults();
    followPageInputs();
}

MediaViewModel::~MediaViewModel()
{
    // Tasks still running find the model gone (their guards are QPointers);
    // raising their tokens stops their work early.
    for (const MediaTaskHandle &task :
        { m_exportTask, m_previewTask, m_neighborTask, m_albumTask, m_scanTask, m_duplicateTask })
        if (task)
            task->cancel();
}

void MediaViewModel::installDefaults()
{
    settings = &Settings::standard();
    loadPhotoLibrary = [](const QString &udid) { return PhotoLibraryReader::load(udid); };
    // Until the scanner copies items for viewing, nothing can be prepared.
    preparePreview = [](const MediaItem &) { return QtFuture::makeReadyFuture(std::optional<MediaPreviewResource>()); };
}

void MediaViewModel::setActiveWriteCount(int count)
{
    setIfChanged(this, m_activeWriteCount, count, &MediaViewModel::activeWriteCountChanged);
}

void MediaViewModel::setPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &MediaViewModel::phaseChanged);
}

void MediaViewModel::setScanTask(MediaTaskHandle task)
{
    setIfChanged(this, m_scanTask, std::move(task), &MediaViewModel::scanTaskChanged);
}

void MediaViewModel::setAlbumTask(MediaTaskHandle task)
{
    setIfChanged(this, m_albumTask, std::move(task), &MediaViewModel::albumTaskChanged);
}

void MediaViewModel::setExportTask(MediaTaskHandle task)
{
    setIfChanged(this, m_exportTask, std::move(task), &MediaViewModel::exportTaskChanged);
}

void MediaViewModel::setPreviewTask(MediaTaskHandle task)
{
    setIfChanged(this, m_previewTask, std::move(task), &MediaViewModel::previewTaskChanged);
}

void MediaViewModel::setDuplicateTask(MediaTaskHandle task)
{
    setIfChanged(this, m_duplicateTask, std::move(task), &MediaViewModel::duplicateTaskChanged);
}

// ---- session ----

// Steps one to seven of a reset: a new token first, then every task of the
// old phone cancelled. The scanner itself stays.
void MediaViewModel::cancelOldSession()
{
    m_session = QUuid::createUuid();
    if (m_exportTask)
        m_exportTask->cancel();
    m_scanner->cancelDownloads();
    m_duplicates->run = QUuid::createUuid();
    if (m_duplicateTask)
        m_duplicateTask->cancel();
    setDuplicateTask(nullptr);
    m_duplicates->setPhase(DesignSystem::OperationPhase::idle());
    cancelPreviewPreparation();
    if (m_scanTask)
        m_scanTask->cancel();
    if (m_albumTask)
        m_albumTask->cancel();
}

// One notice per call: the observers of the session see the reset and the
// activation inside it as one change.
void MediaViewModel::resetMediaSession(const std::optional<QString> &udid)
{
    cancelOldSession();
    m_scanner->reset();
    m_udid.reset();
    clearSessionState();
    if (udid)
        activateSession(*udid);
    Q_EMIT sessionChanged();
}

void MediaViewModel::activate(const QString &udid)
{
    if (activateSession(udid))
        Q_EMIT sessionChanged();
}

bool MediaViewModel::activateSession(const QString &udid)
{
    if (m_udid == udid) {
        if (!m_scanner->items().isEmpty() || m_scanner->isScanning() || m_phase.isRunning())
            return false;
        startScan();
        return false;
    }
    cancelOldSession();
    m_udid = udid;
    clearSessionState();
    if (m_scanner->expectedUDID() != udid) {
        m_scanner->cancelDownloads();
        m_scanner->setExpectedUDID(udid);
        m_scanner->attach();
    }
    loadAlbums(udid);
    startScan();
    return true;
}

void MediaViewModel::clearSessionState()
{
    filtersDidChange();
    setVerifiedSelectionIDs({});
    setRecheckIDs({});
    setExportedIDs(std::nullopt);
    setLastBackupManifest(std::nullopt);
    setLastBackupDirectory(std::nullopt);
    setExportResult(std::nullopt);
    setRetryExportDirectory(std::nullopt);
    setExportSelection({});
    setPhase(DesignSystem::OperationPhase::idle());
    setDeletePhase(DesignSystem::OperationPhase::idle());
    setBackupProgress(0);
    setDeleteProgress(0);
    setPreviewResource(std::nullopt);
    setPreviewPhase(DesignSystem::OperationPhase::idle());
    setComparisonResources({});
    setPreviewingItemID(std::nullopt);
    setViewerItemID(std::nullopt);
    clearViewerCache();
    m_assetMatchCache = {};
    setAlbums({});
    setAlbumsPhase(DesignSystem::OperationPhase::idle());
    setLibraryAssets({});
    setLibrarySyncsWithICloud(std::nullopt);
    setRecentlyDeleted(std::nullopt);
    setSelectedAlbumID(std::nullopt);
    m_duplicates->setGroups({});
    m_duplicates->setPhase(DesignSystem::OperationPhase::idle());
    m_duplicates->setProgress(0);
    m_duplicates->setSelection({});
    m_duplicates->setHasScanned(false);
    resetDuplicateScanState();
}

void MediaViewModel::startScan()
{
    if (m_scanner->isScanning())
        return;
    auto task = std::make_shared<MediaTask>();
    setScanTask(task);
    const QUuid session = m_session;
    setPhase(DesignSystem::OperationPhase::running());
    QPointer<MediaViewModel> self(this);
    awaitFuture<QList<MediaItem>>(
        m_scanner->startBrowsing(task->token), this, [self, task, session](const std::optional<QList<MediaItem>> &) {
            task->finished = true;
            if (!self || self->m_session != session || task->isCancelled())
                return;
            self->setPhase(DesignSystem::OperationPhase::idle());
        });
}

void MediaViewModel::retryScan()
{
    if (m_scanner->isScanning())
        return;
    m_scanner->renewCamera();
    startScan();
}

void MediaViewModel::startDuplicateScanIfNeeded()
{
    if (!m_scanner->isCatalogComplete() || m_duplicates->hasScanned() || m_deletePhase.isRunning())
        return;
    startDuplicateScan();
}

} // namespace Qivo
