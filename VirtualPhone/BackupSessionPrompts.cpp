// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"
#include "Plist.h"

namespace VirtualPhone {

using namespace BackupWire;

// The same fact the diagnostics relay answers as "PasswordConfigured".
bool BackupSession::hasPasscode() const
{
    return m_phone.value({}, QStringLiteral("PasswordProtected")).toBool();
}

QString BackupSession::backupPassword() const
{
    return m_phone.backupPassword();
}

// The phone asks its owner for the passcode and goes on once it is typed.
bool BackupSession::passcodePrompt()
{
    m_phone.record(m_name, QStringLiteral("PasscodePrompt"), {});
    m_phone.postNotification(QStringLiteral("com.apple.LocalAuthentication.ui.presented"));
    {
        std::unique_lock lock(m_phone.m_mutex);
        // Besides a typed passcode, a stopping phone or a closed channel must end this wait, or
        // the session would hang with nobody left to answer.
        m_phone.m_changed.wait(lock, [&] {
            return m_phone.m_stopping || m_channel.isClosed() || m_state.passcodeCues > 0
                || m_state.passcodeEntry == PasscodeEntry::AtOnce;
        });
        // Checked before the cue is used, so an interrupted prompt leaves the cue for a later one
        // and posts no dismissal.
        if (m_phone.m_stopping || m_channel.isClosed())
            return false;
        // Cues are counted, so a passcode entered before the prompt appears still lets one prompt
        // through. With AtOnce the count may be zero and must not drop below it.
        if (m_state.passcodeCues > 0)
            --m_state.passcodeCues;
    }
    m_phone.postNotification(QStringLiteral("com.apple.LocalAuthentication.ui.dismissed"));
    return true;
}

// A new password alone turns encryption on, both change it, and the old one alone turns it off.
// All checks come before the passcode prompt, so a refused request never prompts and leaves the
// password as it was.
bool BackupSession::changePassword(const QVariantMap &body)
{
    // Presence of the key decides, not its text: an empty NewPassword is refused below instead of
    // being taken as a wish to turn encryption off.
    const bool hasOld = body.contains(QStringLiteral("OldPassword"));
    const bool hasNew = body.contains(QStringLiteral("NewPassword"));
    const QString oldPassword = str(body, "OldPassword");
    const QString newPassword = str(body, "NewPassword");
    const int wrong = m_phone.profile().backup.wrongPasswordErrorCode;
    const bool encrypting = m_phone.value(backupDomain, willEncryptKey).toBool();
    if (!hasOld && !hasNew)
        return fail(wrong, QStringLiteral("No password given"));
    if (!hasOld && encrypting)
        return fail(wrong, QStringLiteral("Backups are already encrypted; the old password is needed"));
    if (hasOld && (!encrypting || oldPassword != backupPassword()))
        return fail(wrong, QStringLiteral("The old password is wrong"));
    if (hasNew && newPassword.isEmpty())
        return fail(wrong, QStringLiteral("The new password is empty"));
    if (hasPasscode() && !passcodePrompt())
        return lost();
    m_phone.setBackupPassword(hasNew ? newPassword : QString());
    return finish(0, {});
}

bool BackupSession::enableCloudBackup(const QVariantMap &body)
{
    QVariant state = body.value(QStringLiteral("CloudBackupState"));
    // The state may sit at the top level or under Options; if it is in neither, the invalid value
    // reads as false and cloud backup is switched off.
    if (!state.isValid())
        state = body.value(QStringLiteral("Options")).toMap().value(QStringLiteral("CloudBackupState"));
    m_phone.setValue(backupDomain, QStringLiteral("CloudBackupEnabled"), state.toBool());
    return finish(0, {});
}

// --- verbs ---

void Phone::enterPasscode()
{
    std::lock_guard lock(m_mutex);
    ++m_backup->passcodeCues;
    m_changed.notify_all();
}

void Phone::setPasscodeEntry(PasscodeEntry entry)
{
    std::lock_guard lock(m_mutex);
    m_backup->passcodeEntry = entry;
    // Switching to AtOnce also frees a prompt that is already waiting.
    m_changed.notify_all();
}

void Phone::setBackupPassword(const QString &password)
{
    std::lock_guard lock(m_mutex);
    m_backup->password = password;
    // The flag changes under the same lock as the password, because changePassword() relies on it
    // to tell whether an old password is required.
    m_values[QStringLiteral("com.apple.mobile.backup")].insert(willEncryptKey, !password.isEmpty());
}

QString Phone::backupPassword() const
{
    std::lock_guard lock(m_mutex);
    return m_backup->password;
}

} // namespace VirtualPhone
