// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Model/MediaViewModel.h"

#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/PhotoLibrary/PhotoLibraryReader.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"

#include <QPointer>

namespace Qivo {

MediaViewModel::MediaViewModel(Environment environment, QObject *parent)
    : MediaViewModel(new MediaScanner(Clock::system()), std::move(environment), parent)
{
}

namespace {

// The environment with its defaults: the reader over AFC, the scanner's own
// preview copier, the user's settings.
MediaModelEnvironment filled(MediaModelEnvironment env, MediaScanner *scanner)
{
    if (!env.settings)
        env.settings = &Settings::standard();
    if (!env.loadPhotoLibrary)
        env.loadPhotoLibrary = [](const QString &udid) { return PhotoLibraryReader::load(udid); };
    if (!env.releaseFreeMemory)
        env.releaseFreeMemory = [] { releaseFreeMemory(); };
    if (!env.preparePreview)
        env.preparePreview
            = [previews = &scanner->previews()](const MediaItem &item) { return previews->prepare(item); };
    return env;
}

} // namespace

MediaViewModel::MediaViewModel(MediaScanner *scanner, Environment environment, QObject *parent)
    : MediaPageSource(parent)
    , m_scanner(scanner)
    , m_session(new MediaSession(filled(std::move(environment), scanner), this))
    , m_duplicates(new MediaDuplicateState(this))
    , m_library(new MediaLibraryFacts(*m_session, *m_scanner, this))
    , m_filters(new MediaFilters(*m_scanner, *m_library, this))
    , m_exports(new MediaExports(*m_session, *m_scanner, *m_library, *m_filters, this))
    , m_deletion(new MediaDeletion({ *m_session, *m_scanner, *m_library, *m_filters, *m_exports, *m_duplicates }, this))
    , m_previews(new MediaPreviews(*m_session, *m_scanner, *m_filters, this))
    , m_duplicateScan(new MediaDuplicateScan(*m_session, *m_scanner, *m_library, *m_duplicates, this))
{
    m_scanner->setParent(this);
    connect(m_session, &MediaSession::phaseChanged, this, &MediaViewModel::phaseChanged);
    connect(m_session, &MediaSession::activeWriteCountChanged, this, &MediaViewModel::activeWriteCountChanged);
    // A complete listing, a library read and the thumbnails a scroll brings
    // each leave behind the many blocks they made and dropped on their way.
    connect(m_scanner, &MediaCatalogSource::isCatalogCompleteChanged, this, [this] {
        if (m_scanner->isCatalogComplete())
            m_session->environment().releaseFreeMemory();
    });
    connect(m_library, &MediaLibraryFacts::libraryAssetsChanged, this, [this] {
        if (!m_library->libraryAssets().isEmpty())
            m_session->environment().releaseFreeMemory();
    });
    connect(m_scanner, &MediaCatalogSource::thumbnailsChanged, this,
        [this] { m_session->environment().releaseFreeMemory(); });
    if (m_session->environment().makeDuplicateScan)
        m_duplicateScan->setRun(m_session->environment().makeDuplicateScan(*this));
}

MediaViewModel::~MediaViewModel()
{
    // Tasks still running find the parts gone (their guards are QPointers);
    // raising their tokens stops their work early.
    for (const MediaTaskHandle &task : { m_exports->exportTask(), m_previews->previewTask(), m_previews->neighborTask(),
             m_library->albumTask(), m_scanTask, m_duplicateScan->task() })
        if (task)
            task->cancel();
}

const MediaModelEnvironment &MediaViewModel::environment() const
{
    return m_session->environment();
}

bool MediaViewModel::canStartOperation() const
{
    return m_session->canStartOperation();
}

bool MediaViewModel::canScanDuplicates() const
{
    return m_duplicateScan->canScan();
}

const std::optional<QString> &MediaViewModel::currentUDID() const
{
    return m_session->udid();
}

QUuid MediaViewModel::sessionID() const
{
    return m_session->id();
}

int MediaViewModel::activeWriteCount() const
{
    return m_session->activeWriteCount();
}

void MediaViewModel::setActiveWriteCount(int count)
{
    m_session->setActiveWriteCount(count);
}

const DesignSystem::OperationPhase &MediaViewModel::phase() const
{
    return m_session->phase();
}

void MediaViewModel::setPhase(const DesignSystem::OperationPhase &phase)
{
    m_session->setPhase(phase);
}

MediaCatalogSource *MediaViewModel::catalogSource() const
{
    return m_scanner;
}

MediaFiltersSource *MediaViewModel::filtersSource() const
{
    return m_filters;
}

MediaLibrarySource *MediaViewModel::librarySource() const
{
    return m_library;
}

MediaExportsSource *MediaViewModel::exportsSource() const
{
    return m_exports;
}

MediaDeletionSource *MediaViewModel::deletionSource() const
{
    return m_deletion;
}

MediaPreviewsSource *MediaViewModel::previewsSource() const
{
    return m_previews;
}

MediaDuplicateScanSource *MediaViewModel::duplicateScanSource() const
{
    return m_duplicateScan;
}

// ---- session ----

// The first half of a reset. The session gets a new token before anything
// is cancelled, so that a task of the old phone that finishes meanwhile is
// dropped and never writes into the new session. The scanner itself stays:
// it follows the phone on its own.
void MediaViewModel::cancelOldSession()
{
    m_session->renew();
    m_exports->cancel();
    m_scanner->cancelDownloads();
    m_duplicateScan->cancel();
    m_previews->cancelPreparation();
    if (m_scanTask)
        m_scanTask->cancel();
    m_library->cancel();
}

// One notice per call: the observers of the session see the reset and the
// activation inside it as one change.
void MediaViewModel::resetMediaSession(const std::optional<QString> &udid)
{
    holdHandMarks();
    cancelOldSession();
    m_scanner->reset();
    m_session->setUDID(std::nullopt);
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
    if (m_session->udid() == udid) {
        if (!m_scanner->items().isEmpty() || m_scanner->isScanning() || phase().isRunning())
            return false;
        startScan();
        return false;
    }
    holdHandMarks();
    cancelOldSession();
    m_session->setUDID(udid);
    clearSessionState();
    m_duplicates->dropHandMarksUnless(udid);
    if (m_scanner->expectedUDID() != udid) {
        m_scanner->cancelDownloads();
        m_scanner->setExpectedUDID(udid);
        m_scanner->attach();
    }
    m_library->loadAlbums(udid);
    startScan();
    return true;
}

// The phone going (its daemon restarted, its cable pulled) is no choice of
// another phone: the user's duplicate marks wait for it to come back.
void MediaViewModel::holdHandMarks()
{
    if (const std::optional<QString> udid = m_session->udid())
        m_duplicates->holdHandMarks(*udid);
}

void MediaViewModel::clearSessionState()
{
    m_filters->endSelection();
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
    const QUuid session = sessionID();
    setPhase(DesignSystem::OperationPhase::running());
    QPointer<MediaViewModel> self(this);
    awaitFuture<QList<MediaItem>>(
        m_scanner->startBrowsing(task->token), this, [self, task, session](const std::optional<QList<MediaItem>> &) {
            task->finished = true;
            if (!self || self->sessionID() != session || task->isCancelled())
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

#include "moc_MediaViewModel.cpp"
