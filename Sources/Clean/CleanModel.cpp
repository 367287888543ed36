// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanModel.h"

#include "Clean/CleanFutures.h"
#include "Clean/CleanLog.h"
#include "DesignSystem/Tile.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/Workers.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace Qivo {

using DesignSystem::OperationPhase;

namespace {

// Turns a blocking crash-log function into an operation that returns a future. The job captures
// the function pointer and its own copy of the udid, so it does not depend on the caller's string
// while it waits or runs.
CleanModel::LogOperation onWorker(DeviceResult<DiagnosticLogs::Summary> (*operation)(const QString &))
{
    return [operation](const QString &udid) { return Workers::longJob([operation, udid] { return operation(udid); }); };
}

// A task that ended without an answer (its pool went away).
DeviceError gone()
{
    return deviceError(DeviceError::Kind::Cancelled, QStringLiteral("crash logs"));
}

bool isFinished(const OperationPhase &phase)
{
    return phase.kind() == OperationPhase::Kind::Succeeded || phase.kind() == OperationPhase::Kind::Failed;
}

} // namespace

const QList<CleanModel::Kind> &CleanModel::allKinds()
{
    // kindFromRaw searches this list, so a kind that is left out here cannot be read back from its
    // raw value.
    static const QList<Kind> kinds { Kind::Duplicates, Kind::Screenshots, Kind::Recordings, Kind::Logs,
        Kind::LargeVideos, Kind::OldMedia };
    return kinds;
}

// The page reads its row ids back through kindFromRaw, so these strings must stay distinct and
// match the ids of the category rows.
QString CleanModel::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::Duplicates:
        return QStringLiteral("duplicates");
    case Kind::Screenshots:
        return QStringLiteral("screenshots");
    case Kind::Recordings:
        return QStringLiteral("recordings");
    case Kind::Logs:
        return QStringLiteral("logs");
    case Kind::LargeVideos:
        return QStringLiteral("largeVideos");
    case Kind::OldMedia:
        return QStringLiteral("oldMedia");
    }
    return {};
}

std::optional<CleanModel::Kind> CleanModel::kindFromRaw(const QString &raw)
{
    // The first match wins; a string that belongs to no kind gives none, which callers use to pass
    // over rows that are not a category.
    for (Kind kind : allKinds())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

CleanModel::CleanModel(QObject *parent)
    : CleanModel(Settings::standard(), onWorker(&DiagnosticLogs::summary), onWorker(&DiagnosticLogs::deleteAll), parent)
{
}

CleanModel::CleanModel(Settings &defaults, LogOperation measure, LogOperation clear, QObject *parent)
    : QObject(parent)
    , m_defaults(&defaults)
    , m_measure(std::move(measure))
    , m_clear(std::move(clear))
{
}

void CleanModel::setExpanded(const std::optional<Kind> &kind)
{
    setIfChanged(this, m_expanded, kind, &CleanModel::expandedChanged);
}

void CleanModel::setPicked(const Picks &picks)
{
    setIfChanged(this, m_picked, picks, &CleanModel::pickedChanged);
}

void CleanModel::setLogsPicked(bool picked)
{
    setIfChanged(this, m_logsPicked, picked, &CleanModel::logsPickedChanged);
}

void CleanModel::setLogs(const LogsState &logs)
{
    setIfChanged(this, m_logs, logs, &CleanModel::logsChanged);
}

void CleanModel::setRun(const OperationPhase &run)
{
    setIfChanged(this, m_run, run, &CleanModel::runChanged);
}

void CleanModel::updateDevice(const std::optional<QString> &udid)
{
    if (udid == m_udid)
        return;
    // Session and udid are both replaced before the first signal, so a slot that reads them gets
    // the new phone, and an answer still under way for the old one no longer matches.
    m_session = QUuid::createUuid();
    m_udid = udid;
    Q_EMIT currentUDIDChanged();
    setLogs({});
    setExpanded(std::nullopt);
    setPicked({});
    setLogsPicked(true);
    setRun(OperationPhase::idle());
}

void CleanModel::measureLogsIfNeeded()
{
    // Only Unknown starts a measurement. One under way, a result and a failure all stand, so
    // calling this each time the page is prepared does not repeat the work.
    if (!m_udid || m_logs.state != LogsState::Case::Unknown)
        return;
    const QUuid session = m_session;
    // Set before the operation starts, so a second call in the meantime stops at the check above.
    setLogs({ LogsState::Case::Measuring, {}, std::nullopt });
    afterFinished(
        m_measure(*m_udid), this, [this, session](const std::optional<DeviceResult<DiagnosticLogs::Summary>> &got) {
            // The phone changed while the answer was on its way; the state now belongs to another
            // session.
            if (session != m_session)
                return;
            setLogs(got ? LogsState::of(*got) : LogsState::unavailable(gone()));
        });
}

void CleanModel::finishedPickChange()
{
    // A finished outcome gives way to the new picks, while a run in progress keeps its phase.
    if (isFinished(m_run))
        setRun(OperationPhase::idle());
}

void CleanModel::setPicks(const QSet<QString> &ids, Kind kind)
{
    // Edited as a copy, so that m_picked still holds the old picks when setPicked has to tell
    // whether anything changed.
    Picks picks = m_picked;
    picks.insert(kind, ids);
    setPicked(picks);
    finishedPickChange();
}

void CleanModel::togglePick(const QString &id, Kind kind)
{
    Picks picks = m_picked;
    QSet<QString> set = picks.value(kind);
    // remove() returns false when the id was not in the set, which makes this one lookup serve
    // both directions of the toggle.
    if (!set.remove(id))
        set.insert(id);
    picks.insert(kind, set);
    setPicked(picks);
    finishedPickChange();
}

QSet<QString> CleanModel::pickedIDs() const
{
    // An item picked under two kinds counts once: screenshots {a, b} and old media {b, c} give {a,
    // b, c}.
    QSet<QString> ids;
    for (const QSet<QString> &set : m_picked)
        ids.unite(set);
    return ids;
}

std::optional<QString> CleanModel::cleanMoveFolder() const
{
    const std::optional<QString> path = m_defaults->stringValue(SettingsKey::cleanMoveFolder);
    if (!path || path->isEmpty())
        return std::nullopt;
    // Checked on each call and not when it is stored, so a folder that has disappeared counts as
    // none, and counts again once it is back, with the setting untouched.
    const QFileInfo info(*path);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    return info.absoluteFilePath();
}

void CleanModel::setCleanMoveFolder(const QString &path)
{
    m_defaults->setValue(SettingsKey::cleanMoveFolder, path);
}

void CleanModel::setActiveWriteCount(int count)
{
    setIfChanged(this, m_activeWriteCount, count, &CleanModel::activeWriteCountChanged);
}

QFuture<void> CleanModel::clearLogs()
{
    // A refusal returns a finished future, so the caller can wait on it either way. Asking for
    // measured logs also refuses a second clearing during the first, whose state is Clearing.
    if (!canStartOperation() || !m_udid || !m_logs.isMeasured())
        return QtFuture::makeReadyFuture();
    const QUuid session = m_session;
    const QString udid = *m_udid;
    // Raised here and lowered in the callback, also when the clearing failed or the phone changed,
    // so the two stay paired.
    setActiveWriteCount(m_activeWriteCount + 1);
    // Has to be read first: the next line replaces the summary with an empty one.
    const qint64 before = m_logs.summary.bytes;
    setLogs({ LogsState::Case::Clearing, {}, std::nullopt });
    // A QPromise cannot be copied, so the callback shares it through a pointer, which also keeps
    // it alive until the answer comes.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    afterFinished(m_clear(udid), this,
        [this, session, udid, before, promise](const std::optional<DeviceResult<DiagnosticLogs::Summary>> &got) {
            const LogsState left = got ? LogsState::of(*got) : LogsState::unavailable(gone());
            // Counted for the phone it ran on, even when that phone has gone
            // from the model meanwhile.
            if (left.isMeasured() && recordCleanup)
                recordCleanup(before - left.summary.bytes, 0, udid);
            if (!left.isMeasured())
                qCWarning(lcClean).noquote()
                    << "Crash logs could not be cleared: the crash-report store was out of reach:"
                    << describe(*left.error);
            // Another phone may be current by now; its log state must not be overwritten with this
            // one's.
            if (session == m_session)
                setLogs(left);
            setActiveWriteCount(m_activeWriteCount - 1);
            // Finished last, so code waiting on the future finds the log state set and the write
            // count lowered.
            promise->finish();
        });
    return done;
}

QString CleanModel::byteText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

} // namespace Qivo

#include "moc_CleanModel.cpp"
