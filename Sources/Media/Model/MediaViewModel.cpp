#include "Media/Model/MediaViewModel.h"

#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaHandoffs.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/Clock.h"

#include <QPointer>

namespace Qivo {

MediaViewModel::MediaViewModel(Environment environment, QObject *parent)
    : MediaViewModel(new MediaScanner(Clock::system()), std::move(environment), parent)
{
}

MediaViewModel::MediaViewModel(MediaScanner *scanner, Environment environment, QObject *parent)
    : MediaPageSource(parent)
    , m_scanner(scanner)
    , m_env(std::move(environment))
    , m_duplicates(new MediaDuplicateState(this))
    , m_library(std::make_unique<MediaLibraryFacts>(*this))
    , m_filters(std::make_unique<MediaFilters>(*this))
    , m_exports(std::make_unique<MediaExports>(*this))
    , m_deletion(std::make_unique<MediaDeletion>(*this))
    , m_previews(std::make_unique<MediaPreviews>(*this))
    , m_handoffs(std::make_unique<MediaHandoffs>(*this))
{
    m_scanner->setParent(this);
    if (!m_env.settings)
        m_env.settings = &Settings::standard();
    if (!m_env.loadPhotoLibrary)
        m_env.loadPhotoLibrary = [](const QString &udid) { return PhotoLibraryReader::load(udid); };
    if (!m_env.preparePreview)
        m_env.preparePreview = [scanner](const MediaItem &item) { return scanner->preparePreview(item); };
    followPageInputs();
    if (m_env.makeDuplicateScan)
        m_runDuplicateScan = m_env.makeDuplicateScan(*this);
}

MediaViewModel::~MediaViewModel()
{
    // Tasks still running find the model gone (their guards are QPointers);
    // raising their tokens stops their work early.
    for (const MediaTaskHandle &task : { m_exports->exportTask(), m_previews->previewTask(), m_previews->neighborTask(),
             m_library->albumTask(), m_scanTask, m_handoffs->duplicateTask() })
        if (task)
            task->cancel();
}

void MediaViewModel::runDuplicateScan(const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) const
{
    if (m_runDuplicateScan)
        m_runDuplicateScan(session, run, std::move(inputs));
}

void MediaViewModel::setActiveWriteCount(int count)
{
    setIfChanged(this, m_activeWriteCount, count, &MediaViewModel::activeWriteCountChanged);
}

void MediaViewModel::setPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &MediaViewModel::phaseChanged);
}

// ---- session ----

// Steps one to seven of a reset: a new token first, then every task of the
// old phone cancelled. The scanner itself stays.
void MediaViewModel::cancelOldSession()
{
    m_session = QUuid::createUuid();
    m_exports->cancel();
    m_scanner->cancelDownloads();
    m_handoffs->cancelDuplicateScan();
    m_previews->cancelPreparation();
    if (m_scanTask)
        m_scanTask->cancel();
    m_library->cancel();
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
    m_library->loadAlbums(udid);
    startScan();
    return true;
}

void MediaViewModel::clearSessionState()
{
    m_filters->filtersDidChange();
    m_exports->clear();
    setPhase(DesignSystem::OperationPhase::idle());
    m_deletion->clear();
    m_previews->clear();
    m_library->clear();
    m_filters->setSelectedAlbumID(std::nullopt);
    m_duplicates->clear();
}

void MediaViewModel::startScan()
{
    if (m_scanner->isScanning())
        return;
    auto task = std::make_shared<MediaTask>();
    m_scanTask = task;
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

} // namespace Qivo
