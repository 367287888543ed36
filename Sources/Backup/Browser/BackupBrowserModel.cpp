#include "Backup/Browser/BackupBrowserModel.h"

#include "Backup/Browser/BackupBrowserModelSteps.h"
#include "Backup/Browser/BrowserListModels.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/Time/Clock.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

using namespace BackupContents;

BackupBrowserModel::BackupBrowserModel(BackupBrowserServices services, QObject *parent)
    : BackupBrowserModel(std::move(services), Clock::system(), parent)
{
}

BackupBrowserModel::BackupBrowserModel(BackupBrowserServices services, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clock(clock)
    , m_kindsModel(new BrowserKindsModel(*this))
    , m_itemsModel(new BrowserItemsModel(*this, clock))
    , m_fieldsModel(new BrowserFieldsModel(this))
    , m_messagesModel(new BrowserMessagesModel(this))
{
    // Every shown value is derived from these fields.
    for (auto changed : { &BackupBrowserModel::recordChanged, &BackupBrowserModel::phaseChanged,
             &BackupBrowserModel::countsChanged, &BackupBrowserModel::exportingChanged,
             &BackupBrowserModel::exportProgressChanged, &BackupBrowserModel::failedExportChanged,
             &BackupBrowserModel::browsingChanged, &BackupBrowserModel::itemsChanged,
             &BackupBrowserModel::itemsPhaseChanged, &BackupBrowserModel::matchesChanged,
             &BackupBrowserModel::isSearchingChanged, &BackupBrowserModel::searchFailedChanged,
             &BackupBrowserModel::openedItemChanged, &BackupBrowserModel::openedRecordChanged,
             &BackupBrowserModel::recordPhaseChanged, &BackupBrowserModel::recordExportFailedChanged,
             &BackupBrowserModel::activeArchiveIDsChanged, &BackupBrowserModel::activeRecordExportsChanged })
        connect(this, changed, this, &BackupBrowserModel::refreshShown);
    for (auto changed : { &BackupBrowserModel::countsChanged, &BackupBrowserModel::exportingChanged,
             &BackupBrowserModel::exportProgressChanged })
        connect(this, changed, m_kindsModel, &BrowserKindsModel::refresh);
    m_shown = shownNow();
}

BackupBrowserModel::~BackupBrowserModel()
{
    for (const TaskEntry &entry : std::as_const(m_readerTasks))
        entry.task->cancel();
}

// ---- Tasks ---------------------------------------------------------------

BrowserTaskPtr BackupBrowserModel::trackReaderTask(std::function<void(const BrowserTaskPtr &)> operation)
{
    const QUuid id = QUuid::createUuid();
    auto task = std::make_shared<BrowserTask>();
    m_readerTasks.insert(id, { task, task->done() });
    Q_EMIT readerTasksChanged();
    onMainVoid(task->done(), [this, id] {
        if (m_readerTasks.remove(id) > 0)
            Q_EMIT readerTasksChanged();
    });
    operation(task);
    return task;
}

void BackupBrowserModel::cancel(const BrowserTaskPtr &task)
{
    if (task)
        task->cancel();
}

// ---- Opening --------------------------------------------------------------

bool BackupBrowserModel::open(const BackupRecord &record, const QString &deviceName)
{
    if (!canOpen || !canOpen())
        return false;
    if (m_exporting && m_record && m_record->id == record.id) {
        // The backup whose export runs stays as it is; only a pending close
        // after the export is withdrawn.
        m_closesAfterExport = false;
        return true;
    }
    close();
    setRecord(record);
    m_deviceName = deviceName;
    if (record.isEncrypted)
        setPhase(Phase::Locked, false);
    else
        startUnlocking(std::nullopt);
    return true;
}

void BackupBrowserModel::unlock(const QString &password)
{
    if (!canOpen || !canOpen() || password.isEmpty() || m_phase == Phase::Unlocking)
        return;
    startUnlocking(password);
}

void BackupBrowserModel::startUnlocking(std::optional<QString> password)
{
    if (!m_record)
        return;
    setPhase(Phase::Unlocking);
    const QUuid session = m_sessionID;
    const BackupRecord record = *m_record;
    trackReaderTask([this, session, record, password = std::move(password)](const BrowserTaskPtr &task) mutable {
        QFuture<BackupArchive::Opened> opening = m_services.openArchive(record, password);
        // The password lives on only in the opening worker.
        password.reset();
        onMain(opening, [this, session, record, task](std::optional<BackupArchive::Opened> opened) {
            if (!opened) {
                if (session == m_sessionID) {
                    qCWarning(lcBackup) << "the browser could not open a stored backup: cancelled";
                    setPhase(Phase::Failed);
                }
                task->finish();
                return;
            }
            if (session != m_sessionID) {
                // Never published: closed by the task that opened it.
                if (auto *archive = std::get_if<std::shared_ptr<BackupArchive>>(&*opened); archive && *archive) {
                    auto late = *archive;
                    onMainVoid(late->close(), [task, late] { task->finish(); });
                    return;
                }
                task->finish();
                return;
            }
            if (auto *error = std::get_if<BackupArchive::OpenError>(&*opened)) {
                if (*error == BackupArchive::OpenError::WrongPassword) {
                    setPhase(Phase::Locked, true);
                } else {
                    qCWarning(lcBackup) << "the browser could not open a stored backup:" << BrowserLog::cause(*error);
                    setPhase(Phase::Failed);
                }
                task->finish();
                return;
            }
            m_archive = std::get<std::shared_ptr<BackupArchive>>(*opened);
            Q_EMIT archiveChanged();
            setPhase(Phase::Ready);
            if (onOpened)
                onOpened(record, m_archive);
            countContents(task, session, 0);
        });
    });
}

void BackupBrowserModel::countContents(const BrowserTaskPtr &task, QUuid session, size_t index)
{
    if (index >= BackupContents::allKinds.size() || !m_archive) {
        task->finish();
        return;
    }
    const BackupContentKind kind = BackupContents::allKinds[index];
    onMain(m_services.countKind(kind, m_archive),
        [this, task, session, index, kind](std::optional<ReadResult<qint64>> counted) {
            if (session != m_sessionID) {
                task->finish();
                return;
            }
            if (!counted || !counted->ok()) {
                qCWarning(lcBackup) << "the browser could not count" << BackupContents::rawValue(kind) << "-"
                                    << BrowserLog::cause(counted ? std::optional(counted->failure()) : std::nullopt);
                setPhase(Phase::Failed);
                task->finish();
                return;
            }
            m_counts.insert(kind, counted->value());
            m_countOrder.append(kind);
            Q_EMIT countsChanged();
            countContents(task, session, index + 1);
        });
}

// ---- Closing --------------------------------------------------------------

void BackupBrowserModel::close()
{
    QList<QFuture<void>> readers;
    for (const TaskEntry &entry : std::as_const(m_readerTasks)) {
        entry.task->cancel();
        readers.append(entry.done);
    }
    std::shared_ptr<BackupArchive> archive = resetState();
    if (readers.isEmpty() && !archive)
        return;
    const QUuid id = QUuid::createUuid();
    auto closing = std::make_shared<QPromise<void>>();
    closing->start();
    m_closingTasks.insert(id, closing->future());
    Q_EMIT closingTasksChanged();
    const auto finish = [this, id, closing] {
        closing->finish();
        if (m_closingTasks.remove(id) > 0)
            Q_EMIT closingTasksChanged();
    };
    // The archive closes only once every task that might still read it has
    // ended; cancelled readers finish their current read first.
    onMainVoid(allFinished(readers), [this, archive, finish] {
        if (!archive) {
            finish();
            return;
        }
        onMainVoid(archive->close(), [archive, finish] { finish(); });
    });
}

std::shared_ptr<BackupArchive> BackupBrowserModel::resetState()
{
    m_sessionID = QUuid::createUuid();
    endBrowsing();
    std::shared_ptr<BackupArchive> archive = std::exchange(m_archive, nullptr);
    Q_EMIT archiveChanged();
    setRecord(std::nullopt);
    if (!m_counts.isEmpty() || !m_countOrder.isEmpty()) {
        m_counts.clear();
        m_countOrder.clear();
        Q_EMIT countsChanged();
    }
    setExporting(std::nullopt);
    setFailedExport(std::nullopt);
    m_closesAfterExport = false;
    setPhase(Phase::Ready);
    if (m_pendingExport) {
        m_pendingExport.reset();
        Q_EMIT choosingFolderChanged();
    }
    return archive;
}

void BackupBrowserModel::requestClose()
{
    if (m_exporting) {
        m_closesAfterExport = true;
        return;
    }
    close();
}

QFuture<void> BackupBrowserModel::awaitClosing()
{
    return allFinished(m_closingTasks.values());
}

// ---- Setters ----------------------------------------------------------------

void BackupBrowserModel::setRecord(const std::optional<BackupRecord> &record)
{
    if (record == m_record)
        return;
    m_record = record;
    Q_EMIT recordChanged();
}

void BackupBrowserModel::setPhase(Phase phase, bool wrongPassword)
{
    if (phase != Phase::Locked)
        wrongPassword = false;
    if (phase == m_phase && wrongPassword == m_wrongPassword)
        return;
    m_phase = phase;
    m_wrongPassword = wrongPassword;
    Q_EMIT phaseChanged();
}

void BackupBrowserModel::setExporting(std::optional<BackupContentKind> kind)
{
    if (kind == m_exporting)
        return;
    m_exporting = kind;
    Q_EMIT exportingChanged();
}

void BackupBrowserModel::setExportProgress(int done, int total)
{
    if (done == m_exportDone && total == m_exportTotal)
        return;
    m_exportDone = done;
    m_exportTotal = total;
    Q_EMIT exportProgressChanged();
}

void BackupBrowserModel::setFailedExport(std::optional<BackupContentKind> kind)
{
    if (kind == m_failedExport)
        return;
    m_failedExport = kind;
    Q_EMIT failedExportChanged();
}

void BackupBrowserModel::setBrowsing(std::optional<BackupContentKind> kind)
{
    if (kind == m_browsing)
        return;
    m_browsing = kind;
    Q_EMIT browsingChanged();
}

void BackupBrowserModel::setItems(QList<Item> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    // The shown rows first: the views read them when told of the change.
    refreshVisibleItems();
    Q_EMIT itemsChanged();
}

void BackupBrowserModel::setItemsPhase(Loading phase)
{
    if (phase == m_itemsPhase)
        return;
    m_itemsPhase = phase;
    Q_EMIT itemsPhaseChanged();
}

void BackupBrowserModel::setMatches(std::optional<QSet<qint64>> matches)
{
    if (matches == m_matches)
        return;
    m_matches = std::move(matches);
    refreshVisibleItems();
    Q_EMIT matchesChanged();
}

void BackupBrowserModel::setIsSearching(bool searching)
{
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged();
}

void BackupBrowserModel::setSearchFailed(bool failed)
{
    if (failed == m_searchFailed)
        return;
    m_searchFailed = failed;
    Q_EMIT searchFailedChanged();
}

void BackupBrowserModel::setOpenedItemID(std::optional<qint64> id)
{
    if (id == m_openedItemID)
        return;
    m_openedItemID = id;
    Q_EMIT openedItemChanged();
}

void BackupBrowserModel::setOpenedRecord(std::optional<Record> record)
{
    if (record == m_openedRecord)
        return;
    m_openedRecord = std::move(record);
    refreshRecordModels();
    Q_EMIT openedRecordChanged();
}

void BackupBrowserModel::setRecordPhase(Loading phase)
{
    if (phase == m_recordPhase)
        return;
    m_recordPhase = phase;
    Q_EMIT recordPhaseChanged();
}

void BackupBrowserModel::setRecordExportFailed(bool failed)
{
    if (failed == m_recordExportFailed)
        return;
    m_recordExportFailed = failed;
    Q_EMIT recordExportFailedChanged();
}

void BackupBrowserModel::setActiveRecordExports(int count)
{
    if (count == m_activeRecordExports)
        return;
    m_activeRecordExports = count;
    Q_EMIT activeRecordExportsChanged();
}

} // namespace Qivo
