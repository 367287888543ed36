// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicate scan's start with its guard and inputs, its end, the run
// that is current, and the duplicate selection.
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaLibraryFacts.h"

#include <QPointer>

namespace Qivo {

MediaDuplicateScan::MediaDuplicateScan(MediaSession &session, MediaScanner &scanner, MediaLibraryFacts &library,
    MediaDuplicateState &duplicates, QObject *parent)
    : MediaDuplicateScanSource(parent)
    , m_session(session)
    , m_scanner(scanner)
    , m_library(library)
    , m_duplicates(duplicates)
{
    connect(&m_library, &MediaLibraryFacts::albumsPhaseChanged, this, &MediaDuplicateScan::libraryPhaseChanged);
}

qint64 MediaDuplicateScan::selectedBytes() const
{
    QHash<QString, qint64> sizes;
    for (const MediaItem &item : m_scanner.items())
        if (!sizes.contains(item.id))
            sizes.insert(item.id, item.size);
    // Only what a delete would remove: a wholly marked group deletes nothing.
    qint64 total = 0;
    for (const QString &id : duplicateDeletionIDs(m_duplicates.selection(), m_duplicates.groups()))
        total += sizes.value(id, 0);
    return total;
}

QHash<QString, double> MediaDuplicateScan::videoDurations(
    const QList<MediaItem> &items, const QHash<QString, qint64> &matches, const QHash<qint64, LibraryAsset> &assetsByID)
{
    QHash<QString, double> durations;
    for (const MediaItem &item : items) {
        if (item.type != MediaItem::MediaType::Video)
            continue;
        const auto match = matches.constFind(item.id);
        if (match == matches.cend())
            continue;
        const auto asset = assetsByID.constFind(*match);
        if (asset != assetsByID.cend() && asset->duration)
            durations.insert(item.id, *asset->duration);
    }
    return durations;
}

void MediaDuplicateScan::start()
{
    if (m_duplicates.phase().isRunning())
        return;
    // The scan groups videos by the lengths the photo library gives: one
    // begun while the library is still being read (after a change of phone,
    // or once the phone's daemon restarted) would leave every video out.
    // It shows as running and begins once the read is through.
    if (m_library.albumsPhase().isRunning() && canScan()) {
        m_waitsForLibrary = true;
        m_duplicates.setPhase(DesignSystem::OperationPhase::running());
        return;
    }
    begin();
}

void MediaDuplicateScan::libraryPhaseChanged()
{
    if (!m_waitsForLibrary || m_library.albumsPhase().isRunning())
        return;
    m_waitsForLibrary = false;
    // The catalogue the scan waited with may have gone meanwhile: a phone
    // plugged in again is read through its old camera first, whose removal
    // empties the catalogue until its successor's is read. A scan begun now
    // would find nothing to compare and count as done, and the successor's
    // complete catalogue would then start none; that completion starts it.
    if (!m_scanner.isCatalogComplete()) {
        m_duplicates.setHasScanned(false);
        m_duplicates.setPhase(DesignSystem::OperationPhase::idle());
        return;
    }
    begin();
}

void MediaDuplicateScan::begin()
{
    DuplicateScanInputs inputs;
    inputs.matches = m_library.assetMatches();
    for (const LibraryAsset &asset : std::as_const(m_library.libraryAssets()))
        if (!inputs.assetsByID.contains(asset.id))
            inputs.assetsByID.insert(asset.id, asset);
    inputs.videoDurations = videoDurations(m_scanner.items(), inputs.matches, inputs.assetsByID);
    for (const MediaItem &item : m_scanner.items())
        if (item.type == MediaItem::MediaType::Photo || inputs.videoDurations.contains(item.id))
            inputs.candidates.append(item);
    if (inputs.candidates.size() < 2) {
        m_duplicates.setGroups({});
        m_duplicates.setSelection({});
        m_duplicates.setHasScanned(true);
        m_duplicates.setPhase(DesignSystem::OperationPhase::idle());
        return;
    }
    // Without a scan to run, nothing would ever end the phase: the run is
    // not started and the pages keep saying duplicates are not available.
    if (!canScan()) {
        m_duplicates.setPhase(DesignSystem::OperationPhase::idle());
        return;
    }
    const QUuid session = m_session.id();
    const QUuid run = QUuid::createUuid();
    inputs.udid = m_session.udid().value_or(QString());
    const std::optional<PhotoAlbum> screenshots = m_library.albumOfKind(PhotoAlbum::Kind::Screenshots);
    for (const MediaItem &item : std::as_const(inputs.candidates)) {
        const auto match = inputs.matches.constFind(item.id);
        const bool inAlbum
            = screenshots && match != inputs.matches.cend() && screenshots->memberAssets.contains(*match);
        if (item.name.toLower().endsWith(QLatin1String(".png")) || inAlbum)
            inputs.screenshotIDs.insert(item.id);
    }
    m_duplicates.run = run;
    m_duplicates.setPhase(DesignSystem::OperationPhase::running());
    m_duplicates.setProgress(0);
    m_duplicates.holdHandMarks(inputs.udid);
    m_duplicates.resetScanState();
    m_duplicates.restoreHandMarks(inputs.udid);
    m_duplicates.setTotal(int(inputs.candidates.size()));
    auto task = std::make_shared<MediaTask>();
    m_task = task;
    // Started from the event loop, as a task of its own: the caller's state
    // changes are all in before the scan first looks at the model.
    QPointer<MediaDuplicateScan> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, session, run, task, inputs = std::move(inputs)]() mutable {
            if (self && !task->isCancelled() && self->m_run)
                self->m_run(session, run, std::move(inputs));
        },
        Qt::QueuedConnection);
}

bool MediaDuplicateScan::isCurrentRun(const QUuid &session, const QUuid &run) const
{
    return m_session.id() == session && m_duplicates.run == run && m_task && !m_task->isCancelled();
}

void MediaDuplicateScan::toggleSelection(const QString &id, const QStringList &group)
{
    m_duplicates.touched.insert(id);
    QSet<QString> selection = m_duplicates.selection();
    if (selection.remove(id)) {
        m_duplicates.setSelection(selection);
        return;
    }
    const bool anotherStays = std::any_of(group.cbegin(), group.cend(),
        [&](const QString &member) { return member != id && !selection.contains(member); });
    if (!anotherStays)
        return;
    selection.insert(id);
    m_duplicates.setSelection(selection);
}

void MediaDuplicateScan::setSelection(const QString &keep, const QStringList &group)
{
    QSet<QString> selection = m_duplicates.selection();
    for (const QString &member : group) {
        m_duplicates.touched.insert(member);
        selection.remove(member);
    }
    for (const QString &member : group)
        if (member != keep)
            selection.insert(member);
    m_duplicates.setSelection(selection);
}

void MediaDuplicateScan::replaceSelection(const QSet<QString> &ids)
{
    m_duplicates.setSelection(ids);
}

void MediaDuplicateScan::startIfNeeded()
{
    if (!m_scanner.isCatalogComplete() || m_duplicates.hasScanned() || m_session.isDeleting())
        return;
    start();
}

void MediaDuplicateScan::cancel()
{
    m_waitsForLibrary = false;
    m_duplicates.run = QUuid::createUuid();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    m_duplicates.setPhase(DesignSystem::OperationPhase::idle());
}

} // namespace Qivo

#include "moc_MediaDuplicateScan.cpp"
