// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferJobList.h"

#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>
#include <QFutureWatcher>

#include <algorithm>

namespace Qivo {

// Holds the transfer jobs as rows for the queue view and derives texts, progress, colours and the
// row's button from each job when a role is read. Jobs enter through append and change through
// replace, which also keep the id lookup, the count of active jobs and the marker for the next
// queued row in step. Thumbnails are kept by row only while the row is shown; they are made
// through the hooks and arrive later. A key taken from the job's paths and status tells whether a
// finished thumbnail still fits its row.
TransferJobList::TransferJobList(Hooks hooks, QObject *parent)
    : QAbstractListModel(parent)
    , m_hooks(std::move(hooks))
{
}

int TransferJobList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_jobs.size());
}

double TransferJobList::progressOf(const TransferJob &job)
{
    // A folder of many small files costs per file far more than per byte,
    // and a download learns its sizes only as it goes: its files count.
    if (job.isDirectory) {
        const FolderTally &tally = job.tally;
        // Checked before the file count, so an empty folder that succeeded is full rather than at
        // zero.
        if (job.status == TransferJobStatus::Succeeded)
            return 1.0;
        if (tally.filesFound < 1)
            return 0.0;
        // The file being copied counts as a fraction of one file. With 10 files found, 3 copied
        // and 50 of 200 bytes in hand, the progress is (3 + 0.25) / 10 = 0.325.
        const double inHand
            = tally.inHandSize > 0 ? std::clamp(double(tally.inHandCopied) / double(tally.inHandSize), 0.0, 1.0) : 0;
        // More files may be found while copying goes on, so this value can fall between two
        // reports; the clamp only keeps it between 0 and 1.
        return std::clamp((double(tally.filesCopied) + inHand) / double(tally.filesFound), 0.0, 1.0);
    }
    // Without a known size there is nothing to divide by, so such a file stays at 0 until it
    // succeeds and then jumps to 1.
    if (job.totalBytes >= 1)
        return std::clamp(double(job.completedBytes) / double(job.totalBytes), 0.0, 1.0);
    return job.status == TransferJobStatus::Succeeded ? 1.0 : 0.0;
}

// Gives the one button a row offers in its present status. The symbol, tint, text key and enabled
// roles all start from this answer, so they cannot disagree.
TransferJobList::Action TransferJobList::actionOf(const TransferJob &job)
{
    switch (job.status) {
    case TransferJobStatus::Queued:
    case TransferJobStatus::Running:
        return Cancel;
    case TransferJobStatus::Failed:
    case TransferJobStatus::Cancelled:
        return Retry;
    case TransferJobStatus::Succeeded:
        // Only a download has left a file on this computer that can be revealed; a finished upload
        // offers nothing.
        return job.direction == TransferDirection::IPhoneToMac ? Reveal : None;
    }
    return None;
}

QString TransferJobList::timeLeftText(qint64 seconds)
{
    // Steps a reader can take in at a glance, and that do not flicker with
    // every report.
    if (seconds <= 55)
        return localized(u"transfer.folder.secondsLeft", int(std::max<qint64>(5, (seconds + 4) / 5 * 5)));
    // Minutes round up as well: 56 seconds read as 1 minute, 61 as 2.
    return localized(u"transfer.folder.minutesLeft", int((seconds + 59) / 60));
}

// Empty for single files, for folders where nothing has been found yet, and for queued or failed
// jobs; detailOf then falls back to the direction.
QString TransferJobList::folderTallyText(const TransferJob &job)
{
    const FolderTally &tally = job.tally;
    if (!job.isDirectory || tally.filesFound < 1)
        return {};
    switch (job.status) {
    case TransferJobStatus::Running: {
        QString text = localized(u"transfer.folder.progress", tally.filesCopied, tally.filesFound);
        // The time left is optional, and the text ends after the file counts while there is no
        // estimate.
        if (job.secondsLeft)
            text += QStringLiteral(" · ") + timeLeftText(*job.secondsLeft);
        return text;
    }
    case TransferJobStatus::Succeeded:
        return localized(u"transfer.folder.done", tally.filesCopied, byteCountText(tally.bytesCopied));
    case TransferJobStatus::Cancelled:
        // A folder lands whole or not at all: what was copied is removed.
        return localized(u"transfer.folder.cancelled", tally.filesCopied, tally.filesFound);
    case TransferJobStatus::Queued:
    case TransferJobStatus::Failed:
        break;
    }
    return {};
}

QString TransferJobList::displayNameOf(const TransferJob &job)
{
    // The name it has (or will have) where it goes: a taken name gives the
    // copy a numbered one.
    const QString landed = job.direction == TransferDirection::IPhoneToMac ? job.destinationPath : job.landedPath;
    const QString name = landed.section(u'/', -1);
    // An empty path has no last part, so until the final name is known the job's own file name is
    // shown.
    return transferDisplayName(name.isEmpty() ? job.fileName : name);
}

QString TransferJobList::detailOf(const TransferJob &job)
{
    // The reason for a failure comes first. A failed job without one gets no tally either and ends
    // at the direction text.
    if (job.status == TransferJobStatus::Failed && job.failure)
        return transferFailureText(*job.failure, job.direction);
    if (const QString tally = folderTallyText(job); !tally.isEmpty())
        return tally;
    return job.direction == TransferDirection::MacToIPhone ? localized(u"transfer.direction.upload")
                                                           : localized(u"transfer.direction.download");
}

namespace {

using DesignSystem::DesignTokens;

QString actionSymbol(TransferJobList::Action action)
{
    switch (action) {
    case TransferJobList::Cancel:
        return QStringLiteral("xmark");
    case TransferJobList::Retry:
        return QStringLiteral("qivo.refresh");
    case TransferJobList::Reveal:
        return QStringLiteral("qivo.folder");
    case TransferJobList::None:
        break;
    }
    return {};
}

QColor actionTint(TransferJobList::Action action)
{
    switch (action) {
    case TransferJobList::Retry:
        return DesignTokens::caution();
    case TransferJobList::Reveal:
        return DesignTokens::highlight();
    case TransferJobList::Cancel:
    case TransferJobList::None:
        break;
    }
    return DesignTokens::textSecondary();
}

// Returns the key of the text and not the translated text, unlike the roles that go through
// localized.
QString actionTextKey(TransferJobList::Action action)
{
    switch (action) {
    case TransferJobList::Cancel:
        return textKey(u"common.cancel").toString();
    case TransferJobList::Retry:
        return textKey(u"transfer.retry").toString();
    case TransferJobList::Reveal:
        return textKey(u"transfer.reveal").toString();
    case TransferJobList::None:
        break;
    }
    return {};
}

QColor statusColor(TransferJobStatus status)
{
    switch (status) {
    case TransferJobStatus::Running:
        return DesignTokens::highlight();
    case TransferJobStatus::Succeeded:
        return DesignTokens::positive();
    case TransferJobStatus::Failed:
        return DesignTokens::destructive();
    case TransferJobStatus::Queued:
    case TransferJobStatus::Cancelled:
        break;
    }
    return DesignTokens::textTertiary();
}

} // namespace

QVariant TransferJobList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_jobs.size())
        return {};
    const TransferJob &job = m_jobs.at(index.row());
    const bool upload = job.direction == TransferDirection::MacToIPhone;
    switch (role) {
    case IdRole:
        return job.id.toString();
    case FileNameRole:
        return displayNameOf(job);
    case DirectionTextRole:
        return upload ? localized(u"transfer.direction.upload") : localized(u"transfer.direction.download");
    case DetailTextRole:
        return detailOf(job);
    case IsUploadRole:
        return upload;
    case StatusRole:
        return int(job.status);
    case StatusTextRole:
        return localized(transferStatusKey(job.status));
    case StatusColorRole:
        return statusColor(job.status);
    case ProgressRole:
        return progressOf(job);
    case ActionRole:
        return int(actionOf(job));
    case ActionSymbolRole:
        return actionSymbol(actionOf(job));
    case ActionTintRole:
        return actionTint(actionOf(job));
    case ActionTextKeyRole:
        return actionTextKey(actionOf(job));
    case ActionEnabledRole:
        // Cancel and Reveal are enabled whenever they are offered. Retry can be offered and still
        // be disabled, when canRetry says no for the job.
        return actionOf(job) != None && (actionOf(job) != Retry || canRetry(job));
    case CanRetryRole:
        return canRetry(job);
    case SymbolRole:
        return upload ? QStringLiteral("qivo.toIPhone") : QStringLiteral("qivo.toMac");
    case ThumbnailRole: {
        const auto preview = thumbnailAt(index.row());
        // A preview can exist without image data, and then the row gets an empty string instead of
        // a data URL with nothing in it.
        if (!preview || !preview->thumbnailData || preview->thumbnailData->isEmpty())
            return QString();
        return QString(
            QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(preview->thumbnailData->toBase64()));
    }
    case ThumbnailIsVideoRole: {
        const auto preview = thumbnailAt(index.row());
        return preview && preview->kind == FileContentPreview::Kind::Video;
    }
    }
    return {};
}

QHash<int, QByteArray> TransferJobList::roleNames() const
{
    return { { IdRole, "jobID" }, { FileNameRole, "fileName" }, { DirectionTextRole, "directionText" },
        { DetailTextRole, "detailText" }, { IsUploadRole, "isUpload" }, { StatusRole, "status" },
        { StatusTextRole, "statusText" }, { StatusColorRole, "statusColor" }, { ProgressRole, "progress" },
        { ActionRole, "action" }, { ActionSymbolRole, "actionSymbol" }, { ActionTintRole, "actionTint" },
        { ActionTextKeyRole, "actionTextKey" }, { ActionEnabledRole, "actionEnabled" }, { CanRetryRole, "canRetry" },
        { SymbolRole, "symbol" }, { ThumbnailRole, "thumbnail" }, { ThumbnailIsVideoRole, "thumbnailIsVideo" } };
}

QString TransferJobList::thumbnailKey(const TransferJob &job)
{
    // The status is part of the key because a download has no file to show until it succeeds.
    // Going from running to succeeded changes the key, which makes replace try the thumbnail
    // again.
    return job.sourcePath + u'|' + job.destinationPath + u'|' + transferStatusKey(job.status);
}

// Names the local file to draw from: an upload's source is here from the start, a download's
// destination only once the job has succeeded.
std::optional<QString> TransferJobList::thumbnailFile(const TransferJob &job)
{
    if (job.direction == TransferDirection::IPhoneToMac)
        return job.status == TransferJobStatus::Succeeded ? std::optional(job.destinationPath) : std::nullopt;
    return job.sourcePath;
}

std::optional<FileContentPreview> TransferJobList::thumbnailAt(int row) const
{
    const auto found = m_thumbnails.constFind(row);
    return found == m_thumbnails.constEnd() ? std::nullopt : found->preview;
}

// An entry in m_thumbnails marks the row as shown. Hiding the row removes the entry and its
// picture, and a result that comes in while it is hidden finds no entry and is dropped.
void TransferJobList::rowShown(int row, bool shown)
{
    if (row < 0 || row >= m_jobs.size())
        return;
    if (!shown) {
        m_thumbnails.remove(row);
        return;
    }
    // A row reported as shown twice keeps its picture and does not start a second task.
    if (!m_thumbnails.contains(row))
        startThumbnail(row);
}

// Whatever stops the task (a download not yet here, a kind without
// thumbnails, a file since deleted, a failed thumbnail) leaves the picture
// the row already has.
void TransferJobList::startThumbnail(int row)
{
    const TransferJob &job = m_jobs.at(row);
    const QString key = thumbnailKey(job);
    // Makes the entry on first showing, or finds the existing one with its preview still in place.
    Thumbnail &slot = m_thumbnails[row];
    // Set before any early return, so a row without a usable file still counts as shown and
    // replace can compare keys later.
    slot.key = key;
    const auto file = thumbnailFile(job);
    // The order matters: the file and both hooks must be there before they are used, and the disk
    // is asked last.
    if (!file || !m_hooks.makeThumbnail || !m_hooks.canMakeThumbnail
        || !m_hooks.canMakeThumbnail(QFileInfo(*file).fileName()) || !QFileInfo::exists(*file))
        return;
    auto *watcher = new QFutureWatcher<std::optional<FileContentPreview>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, row, key] {
        watcher->deleteLater();
        const auto done = watcher->future();
        const auto found = m_thumbnails.find(row);
        // The row may have been hidden or its job may have changed while the task ran. A result
        // whose key no longer matches belongs to the earlier state and must not overwrite the
        // current one.
        if (found == m_thumbnails.end() || found->key != key || done.resultCount() == 0 || !done.result())
            return;
        found->preview = done.result();
        const QModelIndex changed = index(row);
        Q_EMIT dataChanged(changed, changed, { ThumbnailRole, ThumbnailIsVideoRole });
    });
    // The watcher gets its future only after the connection is made, so a task that is already
    // done still reports.
    watcher->setFuture(m_hooks.makeThumbnail(*file, key));
}

std::optional<int> TransferJobList::rowOf(const QUuid &id) const
{
    const auto found = m_rows.constFind(id);
    if (found == m_rows.constEnd())
        return std::nullopt;
    return *found;
}

void TransferJobList::append(const TransferJob &job)
{
    const int row = int(m_jobs.size());
    beginInsertRows({}, row, row);
    m_jobs.append(job);
    // The lookup is filled before endInsertRows, since views and listeners may react to the new
    // row at once.
    m_rows.insert(job.id, row);
    endInsertRows();
    // Keeps the rule firstQueued relies on: no queued job sits before m_nextQueued.
    if (job.status == TransferJobStatus::Queued)
        m_nextQueued = std::min(m_nextQueued, row);
    Q_EMIT countChanged();
    // Counted before stateChanged goes out, because stateLine reads the count.
    if (job.isActive())
        ++m_activeCount;
    Q_EMIT stateChanged();
}

// Puts a new state of a job into its row. An equal job changes nothing and sends no signal. The
// row must exist, as it is not checked here.
void TransferJobList::replace(int row, const TransferJob &job)
{
    TransferJob &slot = m_jobs[row];
    if (slot == job)
        return;
    // A row can be given a job with another id. The old id then leaves the lookup, so rowOf no
    // longer finds the row under it.
    if (slot.id != job.id) {
        m_rows.remove(slot.id);
        m_rows.insert(job.id, row);
    }
    const bool statusChanged = slot.status != job.status;
    // Must run before the slot is overwritten, as it compares old and new. Running to succeeded
    // gives 0 - 1 and takes one off; queued to running gives 1 - 1 and changes nothing.
    m_activeCount += int(job.isActive()) - int(slot.isActive());
    slot = job;
    // A job queued again may lie before the marker, which then moves back: with the marker at 4
    // and row 1 queued again, it becomes 1.
    if (job.status == TransferJobStatus::Queued)
        m_nextQueued = std::min(m_nextQueued, row);
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
    // Progress reports leave the status as it is, so they update the row without announcing a
    // change of the whole queue.
    if (statusChanged)
        Q_EMIT stateChanged();
    // Only shown rows have an entry, so hidden rows start no thumbnail work here.
    const auto shown = m_thumbnails.constFind(row);
    if (shown != m_thumbnails.constEnd() && shown->key != thumbnailKey(job))
        startThumbnail(row);
}

// Moves the marker past rows that are no longer queued and leaves it there, so later calls do not
// scan them again. The row found is not taken: the same one is returned until its status changes.
std::optional<int> TransferJobList::firstQueued()
{
    while (m_nextQueued < m_jobs.size() && m_jobs.at(m_nextQueued).status != TransferJobStatus::Queued)
        ++m_nextQueued;
    if (m_nextQueued >= m_jobs.size())
        return std::nullopt;
    return m_nextQueued;
}

void TransferJobList::refreshRetry()
{
    // The row's button is enabled by the same answer: a job cancelled while
    // it ran, or one of a phone that came back, is offered again.
    if (!m_jobs.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_jobs.size()) - 1), { CanRetryRole, ActionEnabledRole });
}

// Active jobs outrank everything, then one failure outranks any cancelled job. With 3 succeeded, 1
// cancelled and 1 failed, the line reports the failure. The complete text is what remains, also
// for an empty list.
QString TransferJobList::stateLine() const
{
    if (m_activeCount >= 1)
        return localized(u"transfer.queue.active", m_activeCount);
    const auto any = [this](TransferJobStatus status) {
        return std::any_of(
            m_jobs.cbegin(), m_jobs.cend(), [status](const TransferJob &job) { return job.status == status; });
    };
    if (any(TransferJobStatus::Failed))
        return localized(u"transfer.status.failed");
    if (any(TransferJobStatus::Cancelled))
        return localized(u"transfer.status.cancelled");
    return localized(u"transfer.queueComplete");
}

QString TransferJobList::totalText() const
{
    return localized(u"transfer.queue.total", int(m_jobs.size()));
}

qreal TransferJobList::listHeight() const
{
    // The list grows up to three rows of 44 and stays at that height: 2 jobs give 88, 5 give 132.
    return std::min<qsizetype>(m_jobs.size(), 3) * 44.0;
}

} // namespace Qivo

#include "moc_TransferJobList.cpp"
