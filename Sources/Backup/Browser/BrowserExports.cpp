// The record page and the exports of a record or of a whole kind.
#include "Backup/Browser/BackupBrowserModel.h"

#include "Backup/Browser/BackupBrowserModelSteps.h"
#include "Backup/Browser/BrowserLog.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

namespace Qivo {

using namespace BackupContents;

// Loads one item of the browsed kind for the record page. It can be called while another item is
// open: that load is cancelled and the page's state reset before the new one starts.
void BackupBrowserModel::openItem(qint64 id)
{
    if (!m_archive || !m_browsing)
        return;
    cancel(m_recordTask);
    setOpenedItemID(id);
    // The previous record goes at once, so it can be neither shown nor exported under the new id
    // while the load runs.
    setOpenedRecord(std::nullopt);
    setRecordExportFailed(false);
    setRecordPhase(Loading::Loading);
    const QUuid session = m_sessionID;
    const BackupContentKind kind = *m_browsing;
    const auto archive = m_archive;
    m_recordTask = trackReaderTask([this, session, kind, id, archive](const BrowserTaskPtr &task) {
        onMain(m_services.loadRecord(kind, id, archive),
            [this, session, id, task](std::optional<ReadResult<std::optional<Record>>> loaded) {
                // The id alone is not enough: after opening item 4, then 9, then 4 again, the
                // first load of 4 matches the open id but its task is cancelled.
                if (session == m_sessionID && m_openedItemID == id && !task->isCancelled()) {
                    // Three layers are unwrapped here: a future that gave no result, a read that
                    // failed, and a read that worked but found no such record. All three end in
                    // the Failed phase, but the last is not logged, as it has no cause to name.
                    if (loaded && loaded->ok() && loaded->value()) {
                        setOpenedRecord(*loaded->value());
                        setRecordPhase(Loading::Ready);
                    } else {
                        if (!loaded || !loaded->ok())
                            qCWarning(lcBackup)
                                << "the browser could not open an item:"
                                << BrowserLog::cause(loaded ? std::optional(loaded->failure()) : std::nullopt);
                        setRecordPhase(Loading::Failed);
                    }
                }
                task->finish();
            });
    });
}

// Returns the page to its idle state, whose phase is Ready without an opened id. A record export
// already writing is not stopped; it later sees that the opened id has changed and leaves the page
// alone.
void BackupBrowserModel::closeRecord()
{
    cancel(m_recordTask);
    setOpenedItemID(std::nullopt);
    setOpenedRecord(std::nullopt);
    setRecordPhase(Loading::Ready);
    setRecordExportFailed(false);
}

void BackupBrowserModel::exportOpenedRecord(const QString &folder)
{
    // One record export at a time, even when the page has moved on to another item meanwhile.
    if (!m_openedRecord || m_activeRecordExports > 0)
        return;
    const QUuid session = m_sessionID;
    const std::optional<qint64> itemID = m_openedItemID;
    // Copied, because the page may close or open another item before the writing ends.
    const Record record = *m_openedRecord;
    setActiveRecordExports(m_activeRecordExports + 1);
    // Not a reader task: a close neither cancels nor waits for it, as it
    // never touches the archive.
    onMain(
        m_services.writeRecord(record, folder), [this, session, itemID](std::optional<std::optional<QString>> written) {
            // Lowered before the session check: the count belongs to the model, not to the
            // session, and returning first would block every later record export.
            setActiveRecordExports(m_activeRecordExports - 1);
            if (session != m_sessionID || m_openedItemID != itemID)
                return;
            // The outer optional is empty when the future gave no result, the inner one when no
            // file was written. Both count as a failed export.
            const std::optional<QString> path = written ? *written : std::nullopt;
            if (!path)
                qCWarning(lcBackup) << "the export of an opened item wrote no file";
            setRecordExportFailed(!path);
            if (path && m_services.reveal)
                m_services.reveal(*path);
        });
}

// Exports a whole kind into the folder as a reader task, so the archive stays open until the
// worker is done. Progress and failures come back through posted calls, the result through
// onMain(). Only one kind export runs at a time.
void BackupBrowserModel::exportKind(BackupContentKind kind, const QString &folder)
{
    if (!m_archive || m_exporting)
        return;
    setExporting(kind);
    // What the last export left behind is cleared before the new one can report anything.
    setExportProgress(0, 0);
    m_exportFailures.clear();
    setFailedExport(std::nullopt);
    const QUuid session = m_sessionID;
    const auto archive = m_archive;
    // Marks the archive as in use until the result arrives, whichever session is current by then.
    m_activeArchiveIDs.insert(archive->id());
    Q_EMIT activeArchiveIDsChanged();
    // Called on the exporting worker: each report is posted to the main
    // thread, in the order the worker made them, and dropped once the model
    // is gone.
    const auto post = [self = QPointer<BackupBrowserModel>(this)](auto report) {
        // The application object is the target because the model may be gone when the worker
        // reports. The pointer is first tested inside the posted call, on the main thread, so the
        // worker never touches the model itself.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report] {
                if (self)
                    report(*self);
            },
            Qt::QueuedConnection);
    };
    // Session and kind travel with each report, so one that arrives after the export's end or in
    // another session can be recognised and dropped.
    ExportProgress progress = [post, session, kind](int done, int total) {
        post([=](BackupBrowserModel &model) { model.reportExportProgress(session, kind, done, total); });
    };
    ExportFailure failed = [post, session, kind](const QString &name, const QString &backupPath) {
        post([=](BackupBrowserModel &model) { model.reportExportFailure(session, kind, name, backupPath); });
    };
    trackReaderTask([this, session, kind, archive, folder, progress, failed](const BrowserTaskPtr &task) {
        onMain(m_services.exportKind(kind, archive, folder, progress, failed),
            [this, session, kind, archive, task](std::optional<ExportResult> exported) {
                // Done before the session check, as an archive of a closed session must be
                // released from the set too.
                if (m_activeArchiveIDs.remove(archive->id()))
                    Q_EMIT activeArchiveIDsChanged();
                // Finished before the possible close() below, so that close does not find this
                // task still reading.
                task->finish();
                if (session != m_sessionID)
                    return;
                setExporting(std::nullopt);
                // A result that is ok but holds no path means that not every file was written, and
                // is handled as a failure.
                const std::optional<QString> path
                    = exported && exported->ok() ? exported->value() : std::optional<QString>();
                if (path) {
                    if (m_services.reveal)
                        m_services.reveal(*path);
                } else {
                    // With 3 of 10 files done the log says "wrote 3 of 10 files"; with 0 of 10 it
                    // says "wrote nothing".
                    const QString written = m_exportDone > 0 && m_exportDone < m_exportTotal
                        ? QStringLiteral("wrote %1 of %2 files").arg(m_exportDone).arg(m_exportTotal)
                        : QStringLiteral("wrote nothing");
                    qCWarning(lcBackup).noquote()
                        << "the export of" << BackupContents::rawValue(kind) << written << "-"
                        << (exported && !exported->ok() ? BrowserLog::cause(exported->failure())
                                                        : QStringLiteral("not every file was written"))
                        << notWrittenForLog();
                    setFailedExport(kind);
                }
                // A close asked for during the export was put off until now. It comes last, after
                // the outcome has been recorded and logged, because closing starts a new session.
                if (m_closesAfterExport)
                    close();
            });
    });
}

void BackupBrowserModel::reportExportProgress(QUuid session, BackupContentKind kind, int done, int total)
{
    // Once the export has ended m_exporting is empty and equals no kind, so a late report cannot
    // bring the progress back.
    if (session != m_sessionID || m_exporting != kind)
        return;
    setExportProgress(done, total);
}

void BackupBrowserModel::reportExportFailure(
    QUuid session, BackupContentKind kind, const QString &name, const QString &backupPath)
{
    // Posted before the progress that follows the file, so the list is whole
    // when the export's result arrives after them.
    if (session != m_sessionID || m_exporting != kind)
        return;
    m_exportFailures.append({ name, backupPath });
}

// Builds the tail of the log line for a failed export. With 25 failures it names the first 20 and
// adds " and 5 more"; with none it is empty, so no empty brackets are logged.
QString BackupBrowserModel::notWrittenForLog() const
{
    // File names and backup paths are no file content; a run where thousands
    // fail names the first few only.
    constexpr qsizetype logged = 20;
    if (m_exportFailures.isEmpty())
        return {};
    QStringList names;
    for (qsizetype i = 0; i < std::min(logged, m_exportFailures.size()); ++i)
        names.append(m_exportFailures[i].first + QStringLiteral(" (") + m_exportFailures[i].second + u')');
    QString line = QStringLiteral("(not written: ") + names.join(QStringLiteral(", "));
    if (m_exportFailures.size() > logged)
        line += QStringLiteral(" and %1 more").arg(m_exportFailures.size() - logged);
    return line + u')';
}

// ---- The folder chooser ------------------------------------------------------

void BackupBrowserModel::chooseFolderForKind(int kindIndex)
{
    // Refused before the chooser opens, so no folder is asked for when the export could not start.
    if (kindIndex < 0 || size_t(kindIndex) >= allKinds.size() || !m_archive || m_exporting)
        return;
    // Remembers what the folder is for; a newer request overwrites an older one still waiting for
    // its answer.
    m_pendingExport = PendingExport { allKinds[size_t(kindIndex)] };
    Q_EMIT choosingFolderChanged();
    askForExportFolder();
}

void BackupBrowserModel::chooseFolderForList()
{
    if (!m_browsing)
        return;
    // Turns the kind back into its index. Were it not in allKinds, the result would be the list's
    // size, which chooseFolderForKind() rejects.
    chooseFolderForKind(int(std::find(allKinds.begin(), allKinds.end(), *m_browsing) - allKinds.begin()));
}

void BackupBrowserModel::chooseFolderForRecord()
{
    if (!canExportRecord())
        return;
    // A pending export without a kind stands for the opened record.
    m_pendingExport = PendingExport { std::nullopt };
    Q_EMIT choosingFolderChanged();
    askForExportFolder();
}

void BackupBrowserModel::askForExportFolder()
{
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"media.chooseFolder");
    request.startFolder = chooserStartFolder().toLocalFile();
    // Numbers each request so that its answer can be recognised: if request 2 replaces request 1,
    // the answer to 1 finds m_folderAsk at 2 and is ignored.
    const int ask = ++m_folderAsk;
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        // A request replaced by a newer one is answered with a cancel, which
        // must not drop the newer one's export.
        if (ask != m_folderAsk)
            return;
        if (paths)
            folderChosen(QUrl::fromLocalFile(paths->first()));
        else
            folderChoiceCancelled();
    });
}

QUrl BackupBrowserModel::chooserStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be configured but missing on disk; the home folder then takes its
    // place.
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}

void BackupBrowserModel::folderChosen(const QUrl &folder)
{
    if (!m_pendingExport)
        return;
    // Taken out before anything starts, so one answer can begin one export at most, and the
    // chooser counts as closed even if the folder is turned down below.
    const PendingExport pending = *std::exchange(m_pendingExport, std::nullopt);
    Q_EMIT choosingFolderChanged();
    if (!folder.isLocalFile())
        return;
    // Both exports check their conditions again, since the backup may have been closed while the
    // chooser was open.
    if (pending.kind)
        exportKind(*pending.kind, folder.toLocalFile());
    else
        exportOpenedRecord(folder.toLocalFile());
}

void BackupBrowserModel::folderChoiceCancelled()
{
    if (!m_pendingExport)
        return;
    m_pendingExport.reset();
    Q_EMIT choosingFolderChanged();
}

} // namespace Qivo
