// SPDX-License-Identifier: GPL-3.0-or-later
// The card's dialogs: the first-backup preflight and the encryption and
// password conversations.
#include "Backup/Page/BackupCardModel.h"

#include "Backup/Page/BackupPageContext.h"
#include "Backup/Page/BackupTexts.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAnchor;

// Asks the user what a backup or a password command needs and acts on the answer. Each exchange
// notes the connection ID and UDID at its start and compares them again before acting, so an
// answer given for one phone is not applied to another. Folder facts are read on a worker and come
// back to the card before the preflight is shown. Passwords pass between a dialog's handlers in a
// shared PasswordEntry, which is emptied when the answer is used or cancelled. Commands start
// through later(); a refusal by the phone leads back to the password question, other failures to a
// notice.
void BackupCardModel::showPreflight(QRectF startFrame)
{
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    if (!device)
        return;
    // Noted before the worker starts, to be compared when its facts arrive.
    const QUuid connection = m_context.connectionID();
    const QString udid = device->info.udid;
    const std::optional<qint64> estimate = estimatedBackupBytes();
    const QString folder = m_context.backupDirectory();
    const bool encrypting = m_encryption == EncryptionControl::PasswordMenu;
    // The free space is read and the small probe file written in the backup
    // folder, which may sit on a slow or sleeping drive: on a worker, never
    // on the thread that draws the window.
    PreflightFacts::Readers readers;
    // Without an estimate there is nothing to compare the free space with, so the reader stays
    // empty and the volume is not asked.
    if (estimate)
        readers.volumeSpace = m_context.environment().volumeSpace;
    // Only a backup that will not be encrypted depends on the folder keeping its files private, so
    // no probe file is written otherwise.
    if (!encrypting)
        readers.keepsFilesPrivate = m_context.environment().keepsFilesPrivate;
    // The card may be gone by the time the folder has been read.
    QPointer<BackupCardModel> self(this);
    thenOn(Workers::longJob([readers, folder] { return PreflightFacts::read(readers, folder); }), this,
        [self, connection, udid, estimate, folder, startFrame](const PreflightFacts &facts) {
            // The phone went or another took its place while the folder was read.
            if (self && self->m_context.isSameConnection(connection, udid))
                self->presentPreflight(startFrame, estimate, folder, facts);
        });
}

// Runs on the worker, so it works only from the readers and folder it is given and does not touch
// the card. An empty reader leaves its fact at the default, which presentPreflight takes as
// nothing to report.
BackupCardModel::PreflightFacts BackupCardModel::PreflightFacts::read(const Readers &readers, const QString &folder)
{
    PreflightFacts facts;
    if (readers.volumeSpace)
        facts.volume = readers.volumeSpace(folder);
    if (readers.keepsFilesPrivate)
        facts.readableByAnyone = !readers.keepsFilesPrivate(folder);
    return facts;
}

void BackupCardModel::presentPreflight(
    QRectF startFrame, std::optional<qint64> estimate, const QString &folder, const PreflightFacts &facts)
{
    // Noted again for the buttons: the dialog can stay open while the phone is unplugged or
    // exchanged, so the confirm handlers compare against these values.
    const QUuid connection = m_context.connectionID();
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    if (!device)
        return;
    const QString udid = device->info.udid;
    const std::optional<VolumeFacts::VolumeSpace> &volume = facts.volume;

    ActionInterceptRequest request;
    request.secondaryTitle = localized(u"common.cancel");
    request.onCancel = [] {};
    QPointer<BackupCardModel> self(this);
    // Blocks the start only when both numbers are known and the space is strictly too small. With
    // an estimate of 60 GB, 50 GB free leads here, while 60 GB free, or an unreadable volume,
    // leads to the ordinary preflight.
    if (estimate && volume && volume->freeBytes < *estimate) {
        request.title = localized(u"backup.noSpaceTitle");
        request.message = localized(u"backup.noSpaceMessage", BackupTexts::sizeText(*estimate), volume->name,
            BackupTexts::sizeText(volume->freeBytes));
        request.primaryTitle = localized(u"backup.chooseFolder");
        request.onConfirm = [self, connection, udid, startFrame] {
            if (!self || !self->m_context.isSameConnection(connection, udid))
                return;
            // Choosing a folder does not start the backup: the preflight begins anew, so the new
            // folder's space and privacy are read before the user confirms. When no folder is
            // chosen, the exchange ends here.
            self->chooseBackupDirectory([self, startFrame](bool chosen) {
                if (self && chosen)
                    self->showPreflight(startFrame);
            });
        };
    } else {
        request.title = localized(u"backup.preflightTitle");
        // The passcode warning is what matters most: it goes in the message,
        // which wraps, never in a row, whose label is cut to one line.
        QStringList message;
        // The size hint is left out when there is no estimate; the message then begins with the
        // unlock text.
        if (estimate)
            message.append(localized(u"backup.preflightHint", BackupTexts::sizeText(*estimate)));
        message.append(localized(u"backup.preflightUnlock"));
        // A plain backup on a drive without owners' rights is readable by
        // anyone on this computer: said before it is written, not after.
        if (facts.readableByAnyone)
            message.append(localized(u"backup.preflightNotPrivate"));
        request.message = message.join(QLatin1Char(' '));
        // Shows only the last part of the path: "/Volumes/Disk/Backups" appears as "Backups".
        request.items = { { localized(u"backup.preflightDestination"), QFileInfo(folder).fileName() } };
        request.primaryTitle = localized(u"backup.startBackup");
        request.onConfirm = [self, connection, udid] {
            if (self && self->m_context.isSameConnection(connection, udid))
                self->startNow();
        };
    }
    // A default rectangle means that no control opened the dialog, so it is presented without an
    // anchor.
    const std::optional<MenuCardAnchor> anchor
        = startFrame == QRectF() ? std::nullopt : std::optional(MenuCardAnchor::control(startFrame));
    m_context.present(std::move(request), anchor);
}

QFuture<bool> BackupCardModel::askWithoutSafetyCopy(const QString &udid)
{
    // A dialog closed any other way drops both answers and with them the
    // promise, whose future then ends cancelled: the run reads that as no.
    auto answer = std::make_shared<QPromise<bool>>();
    // A QPromise has to be started before it is given a result and finished.
    answer->start();
    const QFuture<bool> asked = answer->future();
    // The handlers hold the promise through this closure, so it outlives this function for as long
    // as the dialog keeps them.
    const auto reply = [answer](bool goOn) {
        answer->addResult(goOn);
        answer->finish();
    };
    const QUuid connection = m_context.connectionID();
    ActionInterceptRequest request;
    request.title = localized(u"backup.noSafetyCopyTitle");
    request.message = localized(u"backup.noSafetyCopyMessage");
    request.primaryTitle = localized(u"backup.backUpAnyway");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = DesignSystem::ActionInterceptRole::Destructive;
    QPointer<BackupCardModel> self(this);
    // Lets the presenter find out whether the question still concerns the phone it was asked
    // about.
    request.isStillCurrent
        = [self, connection, udid] { return self && self->m_context.isSameConnection(connection, udid); };
    request.onConfirm = [reply] { reply(true); };
    request.onCancel = [reply] { reply(false); };
    // The presentation is the last term, so the dialog is tried only when the expected phone is
    // connected. If it cannot be shown, the answer is no at once and the run is not left waiting.
    if (!m_context.connectedDevice() || m_context.connectedDevice()->info.udid != udid
        || !m_context.present(std::move(request)))
        reply(false);
    return asked;
}

// The common entry to the password dialogs. It gives nothing while there is no phone, service or
// presenter, or while a backup is being run or maintained; callers then return without a message.
// Otherwise the returned values fix which phone, over which kind of link, the whole conversation
// is about.
std::optional<BackupCardModel::Conversation> BackupCardModel::beginConversation() const
{
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    const BackupService *svc = m_context.service();
    if (!device || !svc || svc->maintainingBackup() || svc->phase().isRunning() || !m_context.presenter())
        return std::nullopt;
    return Conversation { m_context.connectionID(), device->info.udid, device->isWireless };
}

// The refused flag changes only the message for turning off, where it says that the previous
// password was turned down.
void BackupCardModel::askEncryptionChange(bool turningOn, bool refused)
{
    const std::optional<Conversation> talk = beginConversation();
    if (!talk)
        return;
    // Shared by the three handlers below, because the password arrives in one call and is used or
    // dropped in another.
    auto entry = std::make_shared<PasswordEntry>();
    ActionInterceptRequest request;
    if (turningOn) {
        request.title = localized(u"backup.encryption.onTitle");
        request.message = localized(u"backup.encryption.onMessage");
        request.passwordPrompt = localized(u"backup.encryption.newPassword");
        request.confirmsPassword = true;
        request.primaryTitle = localized(u"backup.encryption.turnOn");
    } else {
        request.title = localized(u"backup.encryption.offTitle");
        request.message
            = refused ? localized(u"backup.encryption.offRefused") : localized(u"backup.encryption.offMessage");
        request.passwordPrompt = localized(u"restore.passwordPrompt");
        request.primaryTitle = localized(u"backup.encryption.turnOff");
    }
    request.secondaryTitle = localized(u"common.cancel");
    // Only stores the text. The dialog has to call this before onConfirm, or runEncryptionChange
    // finds no password and does nothing.
    request.onPassword = [entry](const QString &password) { entry->value = password; };
    QPointer<BackupCardModel> self(this);
    // If the card is gone nobody will take the password out, so the handler clears it itself.
    request.onConfirm = [self, turningOn, talk = *talk, entry] {
        if (self)
            self->runEncryptionChange(turningOn, talk, entry);
        else
            entry->clear();
    };
    request.onCancel = [entry] { entry->clear(); };
    m_context.present(std::move(request));
}

void BackupCardModel::runEncryptionChange(bool turningOn, Conversation talk, std::shared_ptr<PasswordEntry> entry)
{
    QPointer<BackupCardModel> self(this);
    m_context.later([self, turningOn, talk, entry] {
        // Taken out before the checks, so that an early return leaves no password in the shared
        // entry. Moving from an optional does not make it empty, hence the separate clear().
        const std::optional<QString> password = std::move(entry->value);
        entry->clear();
        // The state can have changed since the dialog was confirmed, so it is checked again here.
        // A changed phone, a missing password or a busy browser ends the attempt silently.
        if (!self || !self->m_context.isSameConnection(talk.connection, talk.udid) || !password
            || self->m_context.browserBusy())
            return;
        thenOn(self->m_context.environment().changeEncryption(turningOn, talk.udid, talk.wireless, *password),
            self.data(), [self, turningOn, talk](const BackupService::CommandOutcome &outcome) {
                if (!self->m_context.isSameConnection(talk.connection, talk.udid))
                    return;
                // The verdict rests on what the phone reports about itself, so the device is read
                // again first. Without a refresh function, a ready future lets the same path go
                // straight on.
                const auto refresh = self->m_context.environment().refreshNow;
                QFuture<void> reread = refresh ? refresh() : QtFuture::makeReadyFuture();
                thenOn(reread, self,
                    [self, turningOn, talk, outcome] { self->judgeEncryptionChange(turningOn, talk, outcome); });
            });
    });
}

// The phone's reported state outranks the command's outcome, which counts only when there is no
// report. If turning off reports failure but the phone now says it is unencrypted, the change is
// taken as done.
void BackupCardModel::judgeEncryptionChange(
    bool turningOn, Conversation talk, const BackupService::CommandOutcome &outcome)
{
    if (!m_context.isSameConnection(talk.connection, talk.udid))
        return;
    const std::optional<ConnectedDevice> device = m_context.connectedDevice();
    const std::optional<bool> reported = device ? device->info.profile.backupEncrypted : std::nullopt;
    const bool wanted = reported ? *reported == turningOn : outcome.succeeded;
    if (wanted) {
        // Turning encryption on is confirmed with a notice; turning it off ends without one.
        if (turningOn)
            presentResult(localized(u"backup.encryption.onDoneTitle"), localized(u"backup.encryption.onDone"));
        return;
    }
    // A password the phone turned down is asked for again; any other cause
    // ends the attempt with what went wrong.
    if (!turningOn && (outcome.succeeded || outcome.phoneRefused())) {
        askEncryptionChange(false, true);
        return;
    }
    const QString failed = localized(turningOn ? u"backup.encryption.onFailed" : u"backup.encryption.offFailed");
    presentResult(localized(turningOn ? u"backup.encryption.onTitle" : u"backup.encryption.offTitle"),
        BackupTexts::commandFailureText(failed, outcome, talk.wireless));
}

// First of two dialogs. The current password is not tested here; it goes to the phone together
// with the new one, so a wrong one shows up only after the second dialog, and runPasswordChange
// then calls this again with refused set.
void BackupCardModel::askCurrentPassword(bool refused)
{
    const std::optional<Conversation> talk = beginConversation();
    if (!talk)
        return;
    auto entry = std::make_shared<PasswordEntry>();
    ActionInterceptRequest request;
    request.title = localized(u"backup.password.changeTitle");
    request.message = refused ? localized(u"backup.password.refused") : localized(u"backup.password.currentMessage");
    request.passwordPrompt = localized(u"backup.password.current");
    request.primaryTitle = localized(u"common.continue");
    request.secondaryTitle = localized(u"common.cancel");
    request.onPassword = [entry](const QString &password) { entry->value = password; };
    QPointer<BackupCardModel> self(this);
    // Hands on the same conversation instead of beginning another, so both dialogs are bound to
    // the phone the first was opened for.
    request.onConfirm = [self, talk = *talk, entry] {
        if (self)
            self->askNewPassword(talk, entry);
        else
            entry->clear();
    };
    request.onCancel = [entry] { entry->clear(); };
    m_context.present(std::move(request));
}

void BackupCardModel::askNewPassword(Conversation talk, std::shared_ptr<PasswordEntry> current)
{
    // Emptied before the checks, so the first dialog's entry holds nothing whichever way this goes
    // on.
    std::optional<QString> currentPassword = std::move(current->value);
    current->clear();
    if (!m_context.isSameConnection(talk.connection, talk.udid) || !currentPassword)
        return;
    // Two entries are alive during this dialog: fresh receives the new password, held keeps the
    // current one until an answer comes.
    auto fresh = std::make_shared<PasswordEntry>();
    auto held = std::make_shared<PasswordEntry>();
    held->value = std::move(currentPassword);
    ActionInterceptRequest request;
    request.title = localized(u"backup.password.changeTitle");
    request.message = localized(u"backup.password.newMessage");
    request.passwordPrompt = localized(u"backup.encryption.newPassword");
    request.confirmsPassword = true;
    request.primaryTitle = localized(u"backup.password.change");
    request.secondaryTitle = localized(u"common.cancel");
    request.onPassword = [fresh](const QString &password) { fresh->value = password; };
    QPointer<BackupCardModel> self(this);
    // The held entry is cleared before the card is tested, so both entries end up emptied whether
    // or not the card still exists. Cancelling clears both as well.
    request.onConfirm = [self, talk, held, fresh] {
        const QString currentText = held->value.value_or(QString());
        held->clear();
        if (self)
            self->runPasswordChange(talk, currentText, fresh);
        else
            fresh->clear();
    };
    request.onCancel = [held, fresh] {
        held->clear();
        fresh->clear();
    };
    m_context.present(std::move(request));
}

void BackupCardModel::runPasswordChange(Conversation talk, QString current, std::shared_ptr<PasswordEntry> fresh)
{
    QPointer<BackupCardModel> self(this);
    // The lambda is mutable because it empties its own captured copy of the current password when
    // it runs.
    m_context.later([self, talk, current = std::move(current), fresh]() mutable {
        const std::optional<QString> newPassword = std::move(fresh->value);
        fresh->clear();
        // Leaves an empty string in the capture, so the closure no longer holds the old password
        // even if the checks below end the attempt.
        const QString oldPassword = std::exchange(current, QString());
        if (!self || !self->m_context.isSameConnection(talk.connection, talk.udid) || !newPassword
            || self->m_context.browserBusy())
            return;
        thenOn(self->m_context.environment().changePassword(oldPassword, *newPassword, talk.udid, talk.wireless),
            self.data(), [self, talk](const BackupService::CommandOutcome &outcome) {
                if (!self->m_context.isSameConnection(talk.connection, talk.udid))
                    return;
                // Unlike the encryption change, this goes by the command's outcome alone, with no
                // new reading of the device. A refusal starts over at the current password; any
                // other failure is shown as a notice.
                if (outcome.succeeded)
                    self->presentResult(localized(u"backup.password.doneTitle"), localized(u"backup.password.done"));
                else if (outcome.phoneRefused())
                    self->askCurrentPassword(true);
                else
                    self->presentResult(localized(u"backup.password.changeTitle"),
                        BackupTexts::commandFailureText(localized(u"backup.password.failed"), outcome, talk.wireless));
            });
    });
}

void BackupCardModel::presentResult(const QString &title, const QString &message)
{
    m_context.presentNotice(title, message);
}

// The lock is read when the items are built, so a list made earlier does not follow a later change
// of m_locked. Both handlers pass false for refused, as a choice from the menu is a first attempt,
// and both test the card because the menu may outlive it.
QList<DesignSystem::MenuCardItem> BackupCardModel::passwordMenuItems()
{
    QPointer<BackupCardModel> self(this);
    DesignSystem::MenuCardAction change;
    change.title = localized(u"backup.password.change");
    change.isDisabled = m_locked;
    change.handler = [self] {
        if (self)
            self->askCurrentPassword(false);
    };
    DesignSystem::MenuCardAction off;
    off.title = localized(u"backup.encryption.turnOff");
    off.isDisabled = m_locked;
    off.handler = [self] {
        if (self)
            self->askEncryptionChange(false, false);
    };
    return { DesignSystem::MenuCardItem::makeAction(change), DesignSystem::MenuCardItem::makeAction(off) };
}

} // namespace Qivo
