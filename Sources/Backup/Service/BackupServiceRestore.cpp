// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a stored backup back to the phone: what blocks it, the pre-flight
// open of the archive and the engine's restore run.
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Service/BackupIntegrity.h"
#include "Backup/Service/BackupLog.h"
#include "Backup/Service/BackupPaths.h"
#include "Backup/Service/BackupService.h"
#include "Backup/Service/VolumeFacts.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <cstring>
#include <variant>

namespace Qivo {

using DesignSystem::OperationPhase;

std::optional<QVariant> BackupService::plistValue(const QString &file, const QString &key)
{
    const std::optional<QVariantMap> dictionary = BackupIntegrity::readDictionary(file);
    if (!dictionary)
        return std::nullopt;
    // An iterator lookup rather than value(), so an absent key stays distinct from a key whose
    // stored value is invalid.
    const auto found = dictionary->constFind(key);
    if (found == dictionary->cend())
        return std::nullopt;
    return *found;
}

// Walks both texts with one index each. Where both stand on a digit, the whole runs are compared
// as numbers; elsewhere single characters are. "17.10" against "17.2": 17 equals 17, the dots
// match, then 10 against 2 gives 1.
int BackupService::compareVersions(QStringView left, QStringView right)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            qsizetype endI = i;
            qsizetype endJ = j;
            while (endI < left.size() && isDigit(left[endI]))
                ++endI;
            while (endJ < right.size() && isDigit(right[endJ]))
                ++endJ;
            // By value: leading zeros do not count, then the longer run is larger.
            QStringView a = left.sliced(i, endI - i);
            QStringView b = right.sliced(j, endJ - j);
            // At least one digit is kept, so "007" becomes "7" and "000" becomes "0", never an
            // empty run.
            while (a.size() > 1 && a.front() == u'0')
                a = a.sliced(1);
            while (b.size() > 1 && b.front() == u'0')
                b = b.sliced(1);
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so a run of any length cannot overflow.
            if (a.size() != b.size())
                return a.size() < b.size() ? -1 : 1;
            // For runs of equal length, text order is numeric order: "15" sorts before "17".
            if (const int order = a.compare(b); order != 0)
                return order < 0 ? -1 : 1;
            // Each index skips its own run, as equal values can differ in length: for "08" and
            // "8", one moves by two and the other by one.
            i = endI;
            j = endJ;
            continue;
        }
        if (left[i] != right[j])
            return left[i] < right[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // All shared parts were equal, so the text with something left sorts later: "17.2.1" after
    // "17.2", and also "17.0" after "17", since a missing part is not taken as zero.
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
}

// The checks on the stored folder come first, so the phone is queried only when neither of them
// blocks. startRestore repeats only the completeness check; the version and Find My answers come
// from here alone.
std::optional<BackupService::RestoreBlocker> BackupService::restoreBlocker(const BackupRecord &record,
    const QString &udid, const QString &phoneVersion, const std::function<bool(const QString &)> &findMyAssociated)
{
    if (!BackupIntegrity::isComplete(record.path))
        return RestoreBlocker { RestoreBlockerKind::Incomplete, QString() };
    const std::optional<QVariant> version
        = plistValue(record.path + QStringLiteral("/Info.plist"), QStringLiteral("Product Version"));
    // A missing version, or one that is not text, does not block. An equal version passes too:
    // only a strictly newer backup is held back.
    if (version && version->typeId() == QMetaType::QString) {
        const QString backupVersion = version->toString();
        if (compareVersions(backupVersion, phoneVersion) > 0)
            return RestoreBlocker { RestoreBlockerKind::NewerSystem, backupVersion };
    }
    const bool findMy = findMyAssociated ? findMyAssociated(udid) : VolumeFacts::isFindMyAssociated(udid);
    if (findMy)
        return RestoreBlocker { RestoreBlockerKind::FindMyOn, QString() };
    return std::nullopt;
}

namespace {

// How far the archive got: unopenable covers each open error except a wrong password, while
// unreadable means it opened but verify() reported a problem. startRestore turns wrongPassword
// into a new password prompt and the other two into a failed phase.
enum class Preflight { ok, wrongPassword, unopenable, unreadable };

// The outcome starts as a failure, and the file count stays 0 unless the outcome is ok.
struct Checked
{
    Preflight outcome = Preflight::unopenable;
    qint64 files = 0; // what the phone will be sent: every stored file and the two manifests
};

// The stored files of a backup: the regular files in its two-hex-digit folders.
qint64 storedFileCount(const QString &folder)
{
    qint64 count = 0;
    const QStringList shards = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Only the length of the name is tested. Files lying directly in the backup folder are not
    // counted here, so the caller adds the manifests: 3 files in "00" and 2 in "a1" give 5, and 7
    // with the manifests.
    for (const QString &shard : shards) {
        if (shard.size() == 2)
            count += QDir(folder + QLatin1Char('/') + shard).entryList(QDir::Files | QDir::NoSymLinks).size();
    }
    return count;
}

// Every file the restore will send is there and readable before the phone is
// asked for anything: a restore that stops part way has changed the phone.
Checked openAndVerify(const BackupRecord &record, const std::optional<QString> &password)
{
    const BackupArchive::Opened opened = BackupArchive::open(record, password);
    if (const auto *error = std::get_if<BackupArchive::OpenError>(&opened))
        return { *error == BackupArchive::OpenError::WrongPassword ? Preflight::wrongPassword : Preflight::unopenable };
    const std::shared_ptr<BackupArchive> &archive = std::get<std::shared_ptr<BackupArchive>>(opened);
    // Waits for the whole verification, which is why this function runs on a worker.
    const std::optional<BackupArchive::ReadError> problem = archive->verify().result();
    // Closed and waited for whether or not a problem was found, so the archive is no longer open
    // when the engine starts on the same folder.
    archive->close().waitForFinished();
    if (problem)
        return { Preflight::unreadable };
    return { Preflight::ok, storedFileCount(record.path) + 2 };
}

// A folder name the engine may be handed as its source: one path component.
bool isPlainComponent(const QString &name)
{
    // "." and ".." would name another folder, a slash would make a path, and a leading dash could
    // be read as an option.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.startsWith(u'-');
}

} // namespace

// Runs in two stages: a worker opens and verifies the archive, then a callback on this object
// builds the request and starts the engine. The future finishes when the whole restore ends, not
// when it starts.
QFuture<bool> BackupService::startRestore(const BackupRecord &record, const QString &udid, const QString &targetName,
    const std::optional<QString> &password, std::function<bool()> targetConnected)
{
    // Calling an empty std::function throws, so a caller without a check counts as connected.
    if (!targetConnected)
        targetConnected = [] { return true; };
    // Refused before any field changes, so the status of whatever is already running or shown
    // stays.
    if (!canStartOperation() || m_phase.isRunning() || m_maintainingBackup || !targetConnected())
        return QtFuture::makeReadyFuture(false);

    m_restoreTargetName = targetName;
    m_statusUDID = udid;
    // Set before the pre-flight because the gate above tests the phase: a second restore is
    // refused while the archive is still being checked.
    setPhase(OperationPhase::running());
    prepareRun(Operation::Restore);

    // cleanPath drops a trailing slash, which would leave fileName() empty: "/b/X/" yields the
    // name "X" and the path "/b".
    const QFileInfo folder(QDir::cleanPath(record.path));
    const QString folderName = folder.fileName();
    if (!isValidUDID(udid) || !isPlainComponent(folderName)) {
        qCWarning(lcBackup) << "Restore refused: the phone or the backup folder cannot be named";
        setPhase(OperationPhase::failed(localized(u"backup.failed")));
        return QtFuture::makeReadyFuture(false);
    }
    if (!BackupIntegrity::isComplete(record.path)) {
        qCWarning(lcBackup) << "Restore refused: the backup is not complete";
        setPhase(OperationPhase::failed(localized(u"restore.blocked.incomplete")));
        return QtFuture::makeReadyFuture(false);
    }

    // QPromise can only be moved, while the callbacks holding it are copied, hence the shared
    // pointer.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    const auto finish = [promise](bool result) {
        promise->addResult(result);
        promise->finish();
    };

    const QPointer<BackupService> self(this);
    thenOn(Workers::longJob([record, password] { return openAndVerify(record, password); }), this,
        [self, record, udid, password, targetConnected, folder, folderName, finish](const Checked &checked) {
            const Preflight outcome = checked.outcome;
            if (!self)
                return finish(false);
            // Tested before the outcome, so a cancelled restore neither asks for a password nor
            // reports a failure. Nothing has been sent to the phone yet, so the phase returns to
            // idle.
            if (!targetConnected() || self->m_cancelRequested) {
                self->setPhase(OperationPhase::idle());
                return finish(false);
            }
            if (outcome == Preflight::wrongPassword) {
                // Idle reopens the gate, so the page can call startRestore again with another
                // password.
                self->setPhase(OperationPhase::idle());
                return finish(true);
            }
            if (outcome == Preflight::unopenable) {
                qCWarning(lcBackup) << "Restore refused: the backup cannot be opened";
                self->setPhase(OperationPhase::failed(localized(u"restore.blocked.incomplete")));
                return finish(false);
            }
            if (outcome == Preflight::unreadable) {
                qCWarning(lcBackup) << "Restore refused: files of the backup are missing or unreadable";
                self->setPhase(OperationPhase::failed(localized(u"restore.blocked.unreadable")));
                return finish(false);
            }
            // Stored after prepareRun and before runWatched, whose samples need it as the total.
            self->m_restoreFileTotal = checked.files;

            EngineRequest request;
            request.command = BACKUP_ENGINE_RESTORE;
            request.options = BACKUP_ENGINE_RESTORE_SYSTEM_FILES | BACKUP_ENGINE_RESTORE_SETTINGS
                | BACKUP_ENGINE_RESTORE_REMOVE_ITEMS;
            // The receiving phone, which may differ from record.udid, the phone the backup belongs
            // to. The backup is named by its folder and parent instead.
            request.udid = udid;
            request.source = folderName;
            request.directory = folder.path();
            // The password travels only in the engine's request, which is never logged.
            if (record.isEncrypted && password)
                request.password = *password;

            if (!targetConnected()) {
                self->setPhase(OperationPhase::idle());
                return finish(false);
            }

            // Shared by the engine's result and the early cancel below. The service may be gone by
            // the time a run ends, so the pointer is tested again.
            const auto conclude = [self, record, udid, finish](const EngineResult &result) {
                if (!self)
                    return finish(false);
                if (result.success) {
                    self->setProgress(1);
                    // A backup of another phone counts as a move and gets its own texts.
                    const bool samePhone = record.udid == udid;
                    QString detail = localized(samePhone ? u"restore.completeDetail" : u"restore.move.completeDetail");
                    // The phone finished without what this computer could
                    // not read: it says it is done, and so does the page,
                    // with what it lacks and why.
                    if (result.filesNotSent > 0) {
                        qCWarning(lcBackup).nospace().noquote()
                            << "The restore finished without " << result.filesNotSent
                            << " file(s) unreadable on this computer (" << std::strerror(result.hostError) << ")";
                        detail += u' '
                            + localized(u"restore.finishedWithoutUnreadable",
                                QString::fromLocal8Bit(std::strerror(result.hostError)));
                    }
                    self->setPhase(OperationPhase::succeeded({
                        localized(samePhone ? u"restore.complete" : u"restore.move.complete"),
                        detail,
                    }));
                } else {
                    qCWarning(lcBackup).nospace().noquote() << "The restore failed (" << engineResultText(result)
                                                            << (self->m_cancelRequested ? ", cancelled)" : ")");
                    // A cancel during the run also ends here as a failure, not as idle: by then
                    // the phone may have been changed.
                    self->setPhase(OperationPhase::failed(self->failureMessage(result, std::nullopt, false)));
                }
                // False after a success too: the answer only says whether a password is needed,
                // and the result is in the phase.
                finish(false);
            };
            if (self->m_cancelRequested) {
                self->sampleProgress();
                return conclude(EngineResult::failed(EngineCause::Cancelled));
            }
            thenOn(self->runWatched(request), self.data(), conclude);
        });
    return answer;
}

} // namespace Qivo
