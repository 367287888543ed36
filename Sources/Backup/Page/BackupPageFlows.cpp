// SPDX-License-Identifier: GPL-3.0-or-later
// The flows of the backups page's rows: restore, browse, reveal, delete,
// check and preserve.
#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupPageLog.h"
#include "Backup/Page/BackupPageModel.h"
#include "Backup/Page/BackupTexts.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::ActionInterceptRole;

// Carries out what a click on a stored backup asks for: early tests, a dialog where the user must
// agree or give a password, the command from the environment, and a notice for outcomes that need
// one. Work that must wait goes through the context's later() and thenOn(), and the callbacks hold
// the model by QPointer because it may be gone by then. A restore carries a RestoreTarget with the
// phone, connection and record of the click, and compares it with the present connection at each
// stage. The check alone keeps state between steps: its run number and its progress.
bool BackupPageModel::isSamePhoneConnection(const RestoreTarget &target) const
{
    return m_context->isSameConnection(target.connection, target.phone.udid);
}

// A restore passes three stages: the refusals that can be told at once, the search for a blocker
// off the main thread, and the confirmation dialog. A click during a running backup phase is
// ignored, while a missing or wireless phone is explained by a notice.
void BackupPageModel::requestRestore(const BackupRecord &record)
{
    const BackupService *svc = m_context->service();
    if (!svc || svc->phase().isRunning())
        return;
    const std::optional<ConnectedDevice> device = m_context->connectedDevice();
    if (!device) {
        m_context->presentNotice(localized(u"restore.needsDeviceTitle"), localized(u"restore.needsDevice"));
        return;
    }
    if (device->isWireless) {
        m_context->presentNotice(localized(u"restore.blockedTitle"), localized(u"restore.blocked.wireless"));
        return;
    }
    // Fixes the phone and its connection as they are at the click. Later stages compare against
    // this, so a phone swapped in while the flow waits does not receive a restore meant for the
    // first one.
    const RestoreTarget target { m_context->connectionID(), device->info, record };
    QPointer<BackupPageModel> self(this);
    m_context->later([self, target] {
        // Without a restoreBlocker the flow ends here and does not go on to a restore that was
        // never examined.
        if (!self || !self->isSamePhoneConnection(target) || !self->m_context->environment().restoreBlocker)
            return;
        thenOn(self->m_context->environment().restoreBlocker(target.record, target.phone.udid, target.phone.iosVersion),
            self.data(), [self, target](const std::optional<BackupService::RestoreBlocker> &blocker) {
                // The phone may have been unplugged while the worker searched, so neither the
                // dialog nor the notice is shown for a connection that has ended.
                if (!self->isSamePhoneConnection(target))
                    return;
                if (!blocker) {
                    self->presentRestoreConfirmation(target, false);
                    return;
                }
                self->m_context->presentNotice(localized(u"restore.blockedTitle"),
                    BackupTexts::restoreBlockerMessage(*blocker, target.phone.iosVersion));
            });
    });
}

// Reached from requestRestore() and again from runRestore() after a wrong password. Each showing
// makes its own entry, so a rejected password is not carried into the next attempt.
void BackupPageModel::presentRestoreConfirmation(const RestoreTarget &target, bool wrongPassword)
{
    if (!isSamePhoneConnection(target))
        return;
    auto entry = std::make_shared<PasswordEntry>();
    const bool samePhone = target.record.udid == target.phone.udid;
    const QString model = BackupPageContext::modelName(target.phone);
    ActionInterceptRequest request;
    // The first match wins, so a wrong password replaces the usual text even for a move. For
    // example, an unencrypted record with udid "A" and a connected phone with udid "B" gets the
    // move text for unencrypted backups, with the model name of "B".
    if (wrongPassword)
        request.message = localized(u"restore.wrongPassword");
    else if (samePhone)
        request.message = localized(u"restore.confirmMessage");
    else if (target.record.isEncrypted)
        request.message = localized(u"restore.move.confirmMessage", model);
    else
        request.message = localized(u"restore.move.confirmMessageUnencrypted", model);
    if (!m_context->presenter())
        return;
    request.title
        = samePhone ? localized(u"restore.confirmTitle", model) : localized(u"restore.move.confirmTitle", model);
    request.items = { { localized(u"restore.from"),
        BackupTexts::joined(
            { m_context->deviceName(target.record), BackupTexts::mediumDateTimeText(target.record.date) }) } };
    // Two phones of one model read alike by their model: a move names the
    // phone that is replaced by its own name.
    if (!samePhone && !target.phone.name.isEmpty())
        request.items.append({ localized(u"restore.to"), target.phone.name });
    request.primaryTitle = samePhone ? localized(u"backup.restore") : localized(u"restore.move");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = ActionInterceptRole::Destructive;
    if (target.record.isEncrypted)
        request.passwordPrompt = localized(u"restore.passwordPrompt");
    request.onPassword = [entry](const QString &password) { entry->value = password; };
    QPointer<BackupPageModel> self(this);
    // The dialog can outlive the model. Nothing is restored then, and the password is cleared here
    // because runRestore(), which otherwise does it, is not reached.
    request.onConfirm = [self, target, entry] {
        if (self)
            self->runRestore(target, entry);
        else
            entry->clear();
    };
    request.onCancel = [entry] { entry->clear(); };
    m_context->present(std::move(request));
}

// Runs as a queued step, so the confirm action has returned before the service is called or
// another dialog appears.
void BackupPageModel::runRestore(const RestoreTarget &target, std::shared_ptr<PasswordEntry> entry)
{
    QPointer<BackupPageModel> self(this);
    m_context->later([self, target, entry] {
        // The password is taken out before the tests below, so that an early return leaves none in
        // the shared entry. Moving from an optional does not reset it; clear() does.
        std::optional<QString> password = std::move(entry->value);
        entry->clear();
        // The dialog may have been open for a long time: the phone can have changed, or the
        // browser become busy, since it was shown.
        if (!self || !self->isSamePhoneConnection(target) || self->m_context->browserBusy())
            return;
        // An empty field is no password.
        if (password && password->isEmpty())
            password.reset();
        const QPointer<BackupPageModel> guard = self;
        // The last argument lets the service ask during its work whether the confirmed phone is
        // still connected; it answers false once the model is gone.
        thenOn(self->m_context->environment().startRestore(target.record, target.phone.udid,
                   BackupPageContext::modelName(target.phone), password,
                   [guard, target] { return guard && guard->isSamePhoneConnection(target); }),
            self.data(), [self, target](bool wrongPassword) {
                // True means a wrong password and shows the dialog again, until the user cancels,
                // the phone changes or the answer is false. False brings no message from this
                // flow.
                if (wrongPassword)
                    self->presentRestoreConfirmation(target, true);
            });
        if (password)
            password->fill(QLatin1Char('\0'));
    });
}

void BackupPageModel::browse(const BackupRecord &record)
{
    const BackupPageEnvironment &env = m_context->environment();
    if (!env.openBrowser || !env.openBrowser(record, m_context->deviceName(record))) {
        // The browser reads no backup while one is written or checked: the
        // click says why instead of doing nothing.
        const BackupService *svc = m_context->service();
        // A refusal that neither a running phase nor maintenance explains ends without a notice.
        if (svc && (svc->phase().isRunning() || svc->maintainingBackup()))
            m_context->presentNotice(localized(u"backupBrowse.title"), localized(u"backup.browseWhileBusy"));
        return;
    }
    if (env.showBrowser)
        env.showBrowser();
}

void BackupPageModel::reveal(const BackupRecord &record)
{
    if (m_context->environment().reveal)
        m_context->environment().reveal(record.path);
}

// A busy browser is asked about twice, here and again on confirmation, because it may open an
// archive while the dialog is up.
void BackupPageModel::confirmDelete(const BackupRecord &record)
{
    if (m_context->browserBusy())
        return;
    ActionInterceptRequest request;
    request.title = localized(u"backup.deleteTitle");
    request.message = localized(u"backup.deleteMessage", m_context->deviceName(record));
    request.primaryTitle = localized(u"backup.delete");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = ActionInterceptRole::Destructive;
    QPointer<BackupPageModel> self(this);
    request.onConfirm = [self, record] {
        if (!self || self->m_context->browserBusy())
            return;
        thenOn(self->m_context->environment().deleteBackup(record), self.data(),
            [self](BackupService::DeleteResult result) {
                // Refused ends as quietly as success, and a partial deletion gets the same warning
                // and notice as a failed one. With no default branch, compilers can warn when a
                // new result is not handled.
                switch (result) {
                case BackupService::DeleteResult::Deleted:
                case BackupService::DeleteResult::Refused:
                    return;
                case BackupService::DeleteResult::PartlyDeleted:
                case BackupService::DeleteResult::Failed:
                    qCWarning(lcBackupPage) << "a stored backup was not deleted completely";
                    self->m_context->presentNotice(localized(u"backup.deleteTitle"), localized(u"backup.deleteFailed"));
                    return;
                }
            });
    };
    request.onCancel = [] {};
    m_context->present(std::move(request));
}

// A record that is not encrypted goes straight to runCheck(); an encrypted one first asks for its
// password.
void BackupPageModel::check(const BackupRecord &record)
{
    const BackupService *svc = m_context->service();
    if (!svc || svc->maintainingBackup() || svc->phase().isRunning())
        return;
    if (!record.isEncrypted) {
        runCheck(record, std::nullopt);
        return;
    }
    auto entry = std::make_shared<PasswordEntry>();
    ActionInterceptRequest request;
    request.title = localized(u"backup.check");
    request.message = localized(u"backupBrowse.locked");
    request.primaryTitle = localized(u"backup.check");
    request.secondaryTitle = localized(u"common.cancel");
    request.passwordPrompt = localized(u"restore.passwordPrompt");
    request.onPassword = [entry](const QString &password) { entry->value = password; };
    QPointer<BackupPageModel> self(this);
    request.onConfirm = [self, record, entry] {
        std::optional<QString> password = std::move(entry->value);
        entry->clear();
        // An empty field counts as no password, so runCheck() gets std::nullopt, just as for an
        // unencrypted record.
        if (password && password->isEmpty())
            password.reset();
        if (self)
            self->runCheck(record, std::move(password));
    };
    request.onCancel = [entry] { entry->clear(); };
    m_context->present(std::move(request));
}

// Progress and outcome come back through separate callbacks, and both carry the number of the run
// they belong to, so that an older check cannot alter what is shown for a newer one.
void BackupPageModel::runCheck(const BackupRecord &record, std::optional<QString> password)
{
    QPointer<BackupPageModel> self(this);
    // The step is mutable because it overwrites its captured password after the check has been
    // started.
    m_context->later([self, record, password = std::move(password)]() mutable {
        if (!self)
            return;
        // If run 4 starts while run 3 still reports, the callbacks of run 3 compare 3 with 4 and
        // leave the progress alone.
        const quint64 run = ++self->m_checkRun;
        // The pair 0, 0 stands for a check that has begun but not yet counted its files. It must
        // be set before checkBackup() is called, since reports are dropped while there is no
        // progress.
        self->setCheckProgress(std::pair { 0, 0 });
        // Progress of an earlier run, or heard after the outcome, is dropped.
        const auto heard = [self, run](int checked, int total) {
            if (self && self->m_checkRun == run && self->m_checkProgress)
                self->setCheckProgress(std::pair { checked, total });
        };
        QFuture<BackupService::CheckOutcome> result
            = self->m_context->environment().checkBackup(record, password, heard);
        if (password)
            password->fill(QLatin1Char('\0'));
        thenOn(result, self.data(), [self, run](const BackupService::CheckOutcome &outcome) {
            // Only the newest run may remove the progress, but the outcome notice below appears
            // for an older run as well.
            if (self->m_checkRun == run)
                self->setCheckProgress(std::nullopt);
            const QString message = BackupTexts::checkOutcomeText(outcome);
            self->m_context->presentNotice(localized(u"backup.check"), message);
        });
    });
}

// The single place that changes the progress. Equal values return early, so repeated reports of
// the same counts do not call the listeners again.
void BackupPageModel::setCheckProgress(std::optional<std::pair<int, int>> progress)
{
    if (m_checkProgress == progress)
        return;
    m_checkProgress = progress;
    Q_EMIT checkProgressChanged();
}

qreal BackupPageModel::checkFraction() const
{
    // Covers both no check and a total of 0, which would otherwise be divided by.
    if (!m_checkProgress || m_checkProgress->second <= 0)
        return 0;
    // 30 of 120 files gives 0.25; a count beyond the total, such as 121 of 120, is held at 1.
    return std::clamp(qreal(m_checkProgress->first) / qreal(m_checkProgress->second), qreal(0), qreal(1));
}

QString BackupPageModel::checkProgressText() const
{
    // An empty text means that no check is in progress, which differs from the starting text shown
    // for 0, 0.
    if (!m_checkProgress)
        return {};
    // Before the check has counted its files there is no "of m" to show.
    if (m_checkProgress->second <= 0)
        return localized(u"backup.checkStarting");
    return localized(u"backup.checkProgress", qint64(m_checkProgress->first), qint64(m_checkProgress->second));
}

// A click while the service is busy is ignored here. Work that begins between the click and the
// queued step is left for the service to refuse, and that answer shows the busy notice.
void BackupPageModel::preserve(const BackupRecord &record)
{
    const BackupService *svc = m_context->service();
    if (!svc || svc->maintainingBackup() || svc->phase().isRunning())
        return;
    QPointer<BackupPageModel> self(this);
    m_context->later([self, record] {
        if (!self)
            return;
        thenOn(self->m_context->environment().preserveBackup(record), self.data(),
            [self](const BackupService::PreserveResult &result) {
                // The folder is optional and is dereferenced below, so Passed alone is not enough.
                // Passed without a folder ends in the copy-failed notice.
                if (result.status == BackupService::CheckResult::Passed && result.folder) {
                    const auto &env = self->m_context->environment();
                    // revealWritten comes first because it also hands over a text naming the
                    // folder, with the separators of the platform. When neither callback is set, a
                    // successful copy shows nothing.
                    if (env.revealWritten)
                        env.revealWritten(*result.folder,
                            localized(u"backup.preserve.written", QDir::toNativeSeparators(*result.folder)));
                    else if (env.reveal)
                        env.reveal(*result.folder);
                    return;
                }
                self->m_context->presentNotice(localized(u"backup.preserve"),
                    result.status == BackupService::CheckResult::Refused ? localized(u"backup.busy")
                                                                         : localized(u"backup.preserveCopyFailed"));
            });
    });
}

} // namespace Qivo
