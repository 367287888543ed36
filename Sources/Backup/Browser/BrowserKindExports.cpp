// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserKindExports.h"

#include "Backup/Browser/BrowserLog.h"
#include "Backup/Browser/BrowserRecordPage.h"
#include "Backup/Browser/BrowserSession.h"
#include "Backup/Browser/BrowserSteps.h"
#include "Backup/Service/BackupLog.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

namespace Qivo {

using namespace BackupContents;
using BrowserSteps::onMain;

// Takes a choice of what to export through the folder chooser to a finished export, and turns the
// worker's reports into state the views can show. A choose call stores the pending choice and asks
// for a folder; folderChosen() then hands that folder to exportKind() or to the record page.
// During a kind export, progress and failures are queued to the main thread and update the counts
// and the failure list. The result then clears the running kind and either reveals the export or
// records the failed kind. Reports and results carry the session id they began with, which is
// compared before they change this state.
BrowserKindExports::BrowserKindExports(
    BrowserSession &session, const BackupBrowserServices &services, BrowserRecordPage &recordPage, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_services(services)
    , m_recordPage(recordPage)
{
    // The failure text is built from the counts, the failure list and the failed kind. The list
    // has no signal of its own, so a new entry shows at the next change of one of these two.
    for (auto changed : { &BrowserKindExports::exportProgressChanged, &BrowserKindExports::failedExportChanged })
        connect(this, changed, this, &BrowserKindExports::refreshShown);
}

void BrowserKindExports::exportKind(BackupContentKind kind, const QString &folder)
{
    const auto archive = m_session.archive();
    // The running kind, the counts and the failure list exist once, so a second run beside the
    // first would mix its reports into them.
    if (!archive || m_exporting)
        return;
    setExporting(kind);
    setExportProgress(0, 0);
    m_exportFailures.clear();
    setFailedExport(std::nullopt);
    // Copied now because the session may have another id by the time a report or the result
    // arrives.
    const QUuid session = m_session.id();
    // The result handler switches this off again, so the mark covers the whole run.
    m_session.setArchiveActive(archive->id(), true);
    // Called on the exporting worker: each report is posted to the main
    // thread, in the order the worker made them, and dropped once the
    // exports are gone.
    const auto post = [self = QPointer<BrowserKindExports>(this)](auto report) {
        // The application object is the receiver because this object may be destroyed while the
        // worker still runs. The QPointer is tested on the main thread, where the object lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report] {
                if (self)
                    report(*self);
            },
            Qt::QueuedConnection);
    };
    ExportProgress progress = [post, session, kind](int done, int total) {
        post([=](BrowserKindExports &exports) { exports.reportExportProgress(session, kind, done, total); });
    };
    ExportFailure failed = [post, session, kind](const QString &name, const QString &backupPath) {
        post([=](BrowserKindExports &exports) { exports.reportExportFailure(session, kind, name, backupPath); });
    };
    m_session.trackReaderTask([this, session, kind, archive, folder, progress, failed](const BrowserTaskPtr &task) {
        onMain(this, m_services.exportKind(kind, archive, folder, progress, failed),
            [this, session, kind, archive, task](std::optional<ExportResult> exported) {
                // Releasing the archive and finishing the task come before the session check, so
                // an export that outlived its session still does both. What follows the check
                // belongs to the current session and must not be touched by an older run.
                m_session.setArchiveActive(archive->id(), false);
                task->finish();
                if (session != m_session.id())
                    return;
                setExporting(std::nullopt);
                // A missing result and a failed one both leave the path empty and take the failure
                // branch below.
                const std::optional<QString> path
                    = exported && exported->ok() ? exported->value() : std::optional<QString>();
                if (path) {
                    m_services.revealExport(*path,
                        localized(u"backupBrowse.exportWritten", BackupContents::title(kind),
                            QDir::toNativeSeparators(*path)));
                } else {
                    // With 3 of 10 files done the log says "wrote 3 of 10 files"; with 0 done it
                    // says "wrote nothing".
                    const QString written = m_exportDone > 0 && m_exportDone < m_exportTotal
                        ? QStringLiteral("wrote %1 of %2 files").arg(m_exportDone).arg(m_exportTotal)
                        : QStringLiteral("wrote nothing");
                    qCWarning(lcBackup).noquote()
                        << "the export of" << BackupContents::rawValue(kind) << written << "-"
                        << (exported && !exported->ok() ? BrowserLog::cause(exported->failure())
                                                        : QStringLiteral("not every file was written"))
                        << notWrittenForLog();
                    // Set after the last reports have been taken in, so the text recomputed by its
                    // signal uses the final counts and names.
                    setFailedExport(kind);
                }
                // Sent after success and failure alike, once the running kind is cleared, so a
                // listener may start the next export.
                Q_EMIT kindExportEnded();
            });
    });
}

// Does not stop the worker. With m_exporting empty its further reports are dropped, and a folder
// that is still chosen afterwards finds no pending export. The counts and the failure list stay
// until the next exportKind() clears them.
void BrowserKindExports::reset()
{
    setExporting(std::nullopt);
    setFailedExport(std::nullopt);
    if (m_pendingExport) {
        m_pendingExport.reset();
        Q_EMIT choosingFolderChanged();
    }
}

void BrowserKindExports::reportExportProgress(QUuid session, BackupContentKind kind, int done, int total)
{
    // An empty m_exporting compares unequal to every kind, so this also drops reports that arrive
    // after reset().
    if (session != m_session.id() || m_exporting != kind)
        return;
    setExportProgress(done, total);
}

void BrowserKindExports::reportExportFailure(
    QUuid session, BackupContentKind kind, const QString &name, const QString &backupPath)
{
    // Posted before the progress that follows the file, so the list is whole
    // when the export's result arrives after them.
    if (session != m_session.id() || m_exporting != kind)
        return;
    m_exportFailures.append({ name, backupPath });
}

QString BrowserKindExports::notWrittenForLog() const
{
    // File names and backup paths are no file content; a run where thousands
    // fail names the first few only.
    constexpr qsizetype logged = 20;
    if (m_exportFailures.isEmpty())
        return {};
    QStringList names;
    // With 25 failures, 20 are written out as "name (path)" and the line ends with "and 5 more".
    for (qsizetype i = 0; i < std::min(logged, m_exportFailures.size()); ++i)
        names.append(m_exportFailures[i].first + QStringLiteral(" (") + m_exportFailures[i].second + u')');
    QString line = QStringLiteral("(not written: ") + names.join(QStringLiteral(", "));
    if (m_exportFailures.size() > logged)
        line += QStringLiteral(" and %1 more").arg(m_exportFailures.size() - logged);
    return line + u')';
}

QString BrowserKindExports::failedExportText() const
{
    if (!m_failedExport)
        return {};
    const QString title = BackupContents::title(*m_failedExport);
    // A folder export that wrote some of its files keeps them: say how many,
    // and which were not written (the first few by name).
    if (m_exportDone > 0 && m_exportDone < m_exportTotal) {
        if (m_exportFailures.isEmpty())
            return localized(u"backupBrowse.exportPartly", title, qint64(m_exportDone), qint64(m_exportTotal));
        constexpr qsizetype shown = 3;
        QStringList names;
        // With 5 failures the first three are named and 2 is passed on as the number of the
        // others.
        for (qsizetype i = 0; i < std::min(shown, m_exportFailures.size()); ++i)
            names.append(m_exportFailures[i].first);
        QString list = names.join(QStringLiteral(", "));
        if (m_exportFailures.size() > shown)
            list = localized(u"backupBrowse.namesAndMore", list, qint64(m_exportFailures.size() - shown));
        return localized(u"backupBrowse.exportPartlyNamed", title, qint64(m_exportDone), qint64(m_exportTotal), list);
    }
    return localized(u"backupBrowse.exportFailed", title);
}

void BrowserKindExports::refreshShown()
{
    // failedExportText() computes afresh at each call; the member holds the text last announced,
    // for the comparison.
    setIfChanged(this, m_shownFailedExportText, failedExportText(), &BrowserKindExports::failedExportTextChanged);
}

// ---- The folder chooser ------------------------------------------------------

void BrowserKindExports::chooseFolderForKind(int kindIndex)
{
    // The index is a position in allKinds, the same one the kinds model gives out as kindIndex.
    // Negative values must be ruled out before the cast, which would turn them into huge ones.
    if (kindIndex >= 0 && size_t(kindIndex) < allKinds.size())
        chooseFolderFor(allKinds[size_t(kindIndex)]);
}

void BrowserKindExports::chooseFolderFor(BackupContentKind kind)
{
    // exportKind() tests the same again, since the session can change while the chooser is open.
    if (!m_session.archive() || m_exporting)
        return;
    m_pendingExport = PendingExport { kind };
    Q_EMIT choosingFolderChanged();
    askForExportFolder();
}

void BrowserKindExports::chooseFolderForRecord()
{
    if (!m_recordPage.canExport())
        return;
    // No kind stands for the opened record; folderChosen() branches on that.
    m_pendingExport = PendingExport { std::nullopt };
    Q_EMIT choosingFolderChanged();
    askForExportFolder();
}

void BrowserKindExports::askForExportFolder()
{
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"media.chooseFolder");
    request.startFolder = chooserStartFolder().toLocalFile();
    // Counted up before ask() is called, so a cancel sent to the older request during that call
    // already finds a newer number: the answer to request 1 is ignored once m_folderAsk is 2.
    const int ask = ++m_folderAsk;
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        // A request replaced by a newer one is answered with a cancel, which
        // must not drop the newer one's export.
        if (ask != m_folderAsk)
            return;
        // A cancel comes as no value; a given list must hold at least one path, as first()
        // requires.
        if (paths)
            folderChosen(QUrl::fromLocalFile(paths->first()));
        else
            folderChoiceCancelled();
    });
}

QUrl BrowserKindExports::chooserStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location can name a folder that does not exist, hence the test.
    return QUrl::fromLocalFile(QDir(documents).exists() ? documents : QDir::homePath());
}

void BrowserKindExports::folderChosen(const QUrl &folder)
{
    if (!m_pendingExport)
        return;
    // The choice is taken out before anything else happens, so choosingFolder() is already false
    // when the signal goes out and a second answer finds nothing to export. A folder that is not
    // local therefore ends the choice without an export.
    const PendingExport pending = *std::exchange(m_pendingExport, std::nullopt);
    Q_EMIT choosingFolderChanged();
    if (!folder.isLocalFile())
        return;
    if (pending.kind)
        exportKind(*pending.kind, folder.toLocalFile());
    else
        m_recordPage.exportTo(folder.toLocalFile());
}

void BrowserKindExports::folderChoiceCancelled()
{
    if (!m_pendingExport)
        return;
    m_pendingExport.reset();
    Q_EMIT choosingFolderChanged();
}

// ---- Setters ----------------------------------------------------------------

void BrowserKindExports::setExporting(std::optional<BackupContentKind> kind)
{
    setIfChanged(this, m_exporting, kind, &BrowserKindExports::exportingChanged);
}

void BrowserKindExports::setExportProgress(int done, int total)
{
    // Both counts are stored before the single signal, so a listener reads a pair that belongs
    // together.
    if (done == m_exportDone && total == m_exportTotal)
        return;
    m_exportDone = done;
    m_exportTotal = total;
    Q_EMIT exportProgressChanged();
}

void BrowserKindExports::setFailedExport(std::optional<BackupContentKind> kind)
{
    setIfChanged(this, m_failedExport, kind, &BrowserKindExports::failedExportChanged);
}

} // namespace Qivo

#include "moc_BrowserKindExports.cpp"
