// SPDX-License-Identifier: GPL-3.0-or-later
// The service's work on backups already stored: their size breakdowns, the
// check, the preserved copy and the deletion. The maps and the flag change on
// the main thread only; the file-system and archive work runs on worker tasks.
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupDamage.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"
#include "Backup/Service/BackupPaths.h"
#include "Backup/Service/BackupService.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <variant>

namespace Qivo {

bool BackupService::maintenanceGatesOpen() const
{
    return canStartOperation() && !m_phase.isRunning() && !m_maintainingBackup;
}

// ---- Breakdowns ----

std::optional<BackupBreakdown> BackupService::breakdown(const BackupRecord &record) const
{
    const auto found = m_breakdowns.constFind(breakdownKey(record));
    if (found == m_breakdowns.cend())
        return std::nullopt;
    return *found;
}

bool BackupService::isBreakdownLoading(const BackupRecord &record) const
{
    return m_breakdownsLoading.contains(breakdownKey(record));
}

void BackupService::startBreakdownTask(const QString &key, QFuture<std::optional<BackupBreakdown>> computation)
{
    ++m_breakdownsRequested;
    m_breakdownsLoading.insert(key);
    // The result comes back through a watcher the service owns, never a
    // continuation bound to the service: the worker that finishes the
    // computation must not post to a service being destroyed on the main
    // thread. A backup run awaits the task, which ends once the result is in.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_breakdownTasks.insert(key, done->future());
    auto *watcher = new QFutureWatcher<std::optional<BackupBreakdown>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, done] {
        watcher->deleteLater();
        m_breakdownTasks.remove(key);
        m_breakdownsLoading.remove(key);
        std::optional<BackupBreakdown> result;
        try {
            if (watcher->future().resultCount() > 0)
                result = watcher->future().result();
        } catch (const std::exception &) {
            result.reset();
        }
        if (!result) {
            qCWarning(lcBackup) << "The size breakdown of a stored backup could not be computed";
        } else if (!m_breakdowns.contains(key)) {
            m_breakdowns.insert(key, *result);
            Q_EMIT breakdownsChanged();
        }
        done->finish();
    });
    watcher->setFuture(computation);
}

static std::optional<BackupBreakdown> breakdownOf(BackupArchive &archive)
{
    BackupArchive::Result<BackupArchive::Breakdown> result = archive.breakdown().result();
    if (!result.ok())
        return std::nullopt;
    return BackupBreakdown { result.value() };
}

void BackupService::loadBreakdown(const BackupRecord &record)
{
    // Sizing reads the whole Manifest.db: never while the engine or a
    // maintenance works on the folders.
    if (m_phase.isRunning() || m_maintainingBackup || record.isEncrypted)
        return;
    const QString key = breakdownKey(record);
    if (m_breakdowns.contains(key) || m_breakdownsLoading.contains(key))
        return;
    if (m_deps.computeBreakdown) {
        startBreakdownTask(key, m_deps.computeBreakdown(record));
        return;
    }
    startBreakdownTask(key, Workers::longJob([record]() -> std::optional<BackupBreakdown> {
        const BackupArchive::Opened opened = BackupArchive::open(record, std::nullopt);
        const auto *archive = std::get_if<std::shared_ptr<BackupArchive>>(&opened);
        if (!archive)
            return std::nullopt;
        std::optional<BackupBreakdown> result = breakdownOf(**archive);
        (*archive)->close().waitForFinished();
        return result;
    }));
}

void BackupService::loadBreakdownFromArchive(const BackupRecord &record, const std::shared_ptr<BackupArchive> &archive)
{
    if (!archive || m_phase.isRunning() || m_maintainingBackup)
        return;
    const QString key = breakdownKey(record);
    if (m_breakdowns.contains(key) || m_breakdownsLoading.contains(key))
        return;
    // The browser owns the archive and closes it; its own executor orders
    // this call after the browser's.
    QFuture<std::optional<BackupBreakdown>> computation = archive->breakdown().then(
        [archive](const BackupArchive::Result<BackupArchive::Breakdown> &result) -> std::optional<BackupBreakdown> {
            if (!result.ok())
                return std::nullopt;
            return BackupBreakdown { result.value() };
        });
    startBreakdownTask(key, std::move(computation));
}

// ---- Check and preserve ----

namespace {

const char *problemName(BackupCheckReport::Problem problem)
{
    switch (problem) {
    case BackupCheckReport::Problem::Missing:
        return "missing";
    case BackupCheckReport::Problem::Unreadable:
        return "unreadable";
    case BackupCheckReport::Problem::NoRecord:
        return "no usable record";
    case BackupCheckReport::Problem::WrongSize:
        return "wrong size";
    case BackupCheckReport::Problem::ContentDiffers:
        return "content differs from its digest";
    case BackupCheckReport::Problem::DoesNotDecrypt:
        return "does not decrypt";
    }
    return "unknown";
}

// One line per failed check, with its cause, and one for each file that
// failed it.
void logCheckOutcome(const BackupService::CheckOutcome &outcome)
{
    using Cause = BackupService::CheckOutcome::Cause;
    switch (outcome.cause) {
    case Cause::None:
        return;
    case Cause::Incomplete:
        qCWarning(lcBackup) << "A stored backup failed its check: it is incomplete";
        return;
    case Cause::ManifestMissing:
        qCWarning(lcBackup) << "A stored backup failed its check: Manifest.db is missing";
        return;
    case Cause::WrongPassword:
        qCWarning(lcBackup) << "A stored backup was not checked: no or a wrong password";
        return;
    case Cause::Unopenable:
        qCWarning(lcBackup) << "A stored backup failed its check: it could not be opened or read";
        return;
    case Cause::Damaged:
        break;
    }
    if (!outcome.report.databaseSound) {
        qCWarning(lcBackup) << "A stored backup failed its check: Manifest.db is damaged";
        return;
    }
    // The summary, then each file: the domain and the path inside it say
    // which of the phone's files to look at, never what it holds.
    qCWarning(lcBackup).noquote() << "A stored backup failed its check:" << outcome.report.failed << "of"
                                  << outcome.report.files << "files failed";
    for (const BackupCheckReport::FailedFile &failed : outcome.report.failures)
        qCWarning(lcBackup).noquote() << "  failed the check:" << failed.domain << failed.relativePath << "("
                                      << problemName(failed.problem) << ")";
}

} // namespace

QFuture<BackupService::CheckOutcome> BackupService::checkBackup(
    const BackupRecord &record, const std::optional<QString> &password, CheckProgress progress)
{
    if (!maintenanceGatesOpen())
        return QtFuture::makeReadyFuture(CheckOutcome(CheckResult::Refused));
    setMaintainingBackup(true);
    const QPointer<BackupService> self(this);
    // The archive reports from its executor; the caller hears it here, and
    // nothing once this service is gone.
    BackupArchive::CheckProgress heard;
    if (progress)
        heard = [self, progress](int checked, int total) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, progress, checked, total] {
                    if (self)
                        progress(checked, total);
                },
                Qt::QueuedConnection);
        };
    return thenOn(Workers::longJob([record, password, heard] {
        using Cause = CheckOutcome::Cause;
        if (!BackupIntegrity::isComplete(record.path)) {
            // A backup that finished and then lost its list of files is no
            // run that never finished.
            const bool lostManifest = !QFileInfo::exists(record.path + QStringLiteral("/Manifest.db"))
                && BackupIntegrity::isComplete(record.path, BackupIntegrity::ManifestDatabase::Ignored);
            return CheckOutcome(CheckResult::Failed, lostManifest ? Cause::ManifestMissing : Cause::Incomplete);
        }
        const BackupArchive::Opened opened = BackupArchive::open(record, password);
        if (const auto *error = std::get_if<BackupArchive::OpenError>(&opened)) {
            switch (*error) {
            case BackupArchive::OpenError::WrongPassword:
                return CheckOutcome(CheckResult::Failed, Cause::WrongPassword);
            case BackupArchive::OpenError::Damaged: {
                CheckOutcome damaged(CheckResult::Failed, Cause::Damaged);
                damaged.encrypted = record.isEncrypted;
                damaged.report.databaseSound = false;
                return damaged;
            }
            case BackupArchive::OpenError::Unreadable:
                break;
            }
            return CheckOutcome(CheckResult::Failed, Cause::Unopenable);
        }
        const std::shared_ptr<BackupArchive> &archive = std::get<std::shared_ptr<BackupArchive>>(opened);
        const BackupArchive::Result<BackupCheckReport> checked = archive->check(heard).result();
        archive->close().waitForFinished();
        if (!checked.ok())
            return CheckOutcome(CheckResult::Failed, Cause::Unopenable);
        CheckOutcome outcome(checked.value().passed() ? CheckResult::Passed : CheckResult::Failed,
            checked.value().passed() ? Cause::None : Cause::Damaged);
        outcome.encrypted = record.isEncrypted;
        outcome.report = checked.value();
        return outcome;
    }),
        this, [self](const CheckOutcome &outcome) {
            if (self)
                self->setMaintainingBackup(false);
            logCheckOutcome(outcome);
            return outcome;
        });
}

QFuture<BackupService::PreserveResult> BackupService::preserveBackup(const BackupRecord &record)
{
    if (!maintenanceGatesOpen())
        return QtFuture::makeReadyFuture(PreserveResult { CheckResult::Refused, std::nullopt });
    setMaintainingBackup(true);
    const QPointer<BackupService> self(this);
    return thenOn(Workers::longJob([record]() -> std::optional<QString> {
        // The copy's name starts with the UDID: one that cannot name a folder forms none.
        if (!isValidUDID(record.udid)) {
            qCWarning(lcBackup) << "A stored backup with an unusable identifier was not preserved";
            return std::nullopt;
        }
        const BackupIntegrity::PreserveResult made
            = BackupIntegrity::preserveBackup(record.path, record.udid, std::nullopt);
        // preserveBackup logs its own failure, with its cause.
        if (std::holds_alternative<BackupIntegrity::Error>(made))
            return std::nullopt;
        return std::get<QString>(made);
    }),
        this, [self](const std::optional<QString> &folder) {
            if (self) {
                self->refreshBackups(true);
                self->setMaintainingBackup(false);
            }
            return PreserveResult { folder ? CheckResult::Passed : CheckResult::Failed, folder };
        });
}

// ---- Delete ----

bool BackupService::removeOnePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir().rmdir(path);
    return QFile::remove(path);
}

namespace {

// Removes what lies in `folder` depth first, never following a symbolic
// link, leaving out `keep` (a name directly in `folder`). Counts what went
// and what stayed.
void removeContent(const QString &folder, const QString &keep, const std::function<bool(const QString &)> &remove,
    int &removed, int &left)
{
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!keep.isEmpty() && entry.fileName() == keep)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            removeContent(entry.filePath(), QString(), remove, removed, left);
        if (remove(entry.filePath()))
            ++removed;
        else
            ++left;
    }
}

BackupService::DeleteResult deleteBackupFolder(
    const QString &folder, const std::function<bool(const QString &)> &remove)
{
    using Result = BackupService::DeleteResult;
    // Only a folder that still reads as a backup, or as a damaged one, is
    // touched, and never one reached through a symbolic link: its contents
    // lie somewhere else.
    if (folder.isEmpty() || QFileInfo(folder).isSymLink()
        || (!BackupIntegrity::readMetadata(folder) && !BackupIntegrity::damagedFile(folder)))
        return Result::Failed;
    int removed = 0;
    int left = 0;
    const QString info = QStringLiteral("Info.plist");
    removeContent(folder, info, remove, removed, left);
    // Info.plist goes last: until everything else is gone the folder still
    // lists as a backup and can be deleted again.
    if (left == 0) {
        if (remove(folder + u'/' + info))
            ++removed;
        else
            ++left;
    }
    if (left == 0 && remove(folder))
        return Result::Deleted;
    return removed > 0 ? Result::PartlyDeleted : Result::Failed;
}

} // namespace

QFuture<BackupService::DeleteResult> BackupService::deleteBackup(const BackupRecord &record)
{
    if (!maintenanceGatesOpen())
        return QtFuture::makeReadyFuture(DeleteResult::Refused);
    setMaintainingBackup(true);
    QList<BackupRecord> kept = m_existingBackups;
    kept.removeIf([&record](const BackupRecord &listed) { return listed.id == record.id; });
    setExistingBackups(kept);
    const QPointer<BackupService> self(this);
    const std::function<bool(const QString &)> remove = removePath ? removePath : &BackupService::removeOnePath;
    return thenOn(Workers::longJob([folder = record.path, remove] { return deleteBackupFolder(folder, remove); }), this,
        [self](DeleteResult result) {
            if (result == DeleteResult::Failed)
                qCWarning(lcBackup) << "A stored backup could not be deleted";
            else if (result == DeleteResult::PartlyDeleted)
                qCWarning(lcBackup) << "A stored backup was only partly deleted";
            if (self) {
                self->setMaintainingBackup(false);
                self->refreshBackups(true);
            }
            return result;
        });
}

} // namespace Qivo
