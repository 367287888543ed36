// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupContent.h"
#include "Profile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace VirtualPhone {

// Bench only: the phone's own work on its manifest in a backup, in seconds:
// reading the host's last Manifest.db, planning what to send against it and
// writing the new one (while the files travel), and how long the backup then
// waited for that writing once its files were in. Test equipment, apart from
// the host's cost.
struct BackupPhoneWork
{
    double readManifest = 0;
    double plan = 0;
    double writeManifest = 0;
    double writeWaited = 0;
};

// A hostile message the backup service sends to the host in place of the
// next step of a backup (right after it created the phone's folder), so a
// test can check that the host refuses it and touches nothing outside the
// phone's folders.
struct BackupInjection
{
    enum class Kind {
        // `message` with `path` where the message names a path:
        // DLMessageCreateDirectory, DLContentsOfDirectory, DLMessageRemoveItems,
        // DLMessageDownloadFiles, DLMessageMoveItems (the new name),
        // DLMessageCopyItem (the destination), DLMessageUploadFiles (the
        // backup-relative name in the stream).
        Path,
        LongUploadName, // an upload whose backup-relative name is 4,097 bytes
        BadFirstBlock, // an upload whose first block has code 0x0B
        CopyItemWithoutStrings, // [DLMessageCopyItem, 1, {}]
        // `raw` sent as the message's property list as it stands: bytes a
        // test crafted, e.g. a name, key or text holding U+0000.
        RawMessage,
    };
    Kind kind = Kind::Path;
    QString message;
    QString path; // "/a", "a/../b", "a//b", "a\\b", "<other UDID>/x", …
    QByteArray raw;
};

// When a passcode prompt (com.apple.LocalAuthentication.ui.presented) is answered.
enum class PasscodeEntry { WaitForCue, AtOnce };

// The backup service's state and faults, kept by the phone and guarded by
// its lock; the content has a lock of its own because building a backup's
// files takes a while.
struct BackupState
{
    explicit BackupState(const Profile &profile)
        : content(profile)
    {
    }

    std::mutex contentMutex;
    BackupContent content;
    // The last Manifest.db this phone handed a host (under contentMutex).
    KeptManifest lastManifest;

    // Faults.
    int errorCode = 0; // requests are answered with this ErrorCode
    bool errorAlways = false; // false: only the next request
    std::optional<qint64> claimedSize; // what the free-space check compares with
    bool skipFinishedStatus = false;
    bool disconnectInsteadOfFinishing = false;
    int stallBeforeFile = -1; // index in the backup's files; -1 none
    QStringList restoreExtraPaths; // downloaded besides the listed files in a Restore
    std::optional<BackupInjection> injection;
    int cancelAfterFiles = -1;
    // Bench only: the next request is answered with this many bytes of raw
    // data blocks and nothing else (streamNextBackupRequest).
    std::optional<qint64> rawStreamBytes;
    QString closeAfter; // a request received or a message sent; the connection closes right after it

    // Pacing, not a fault: the most files of a backup one DLMessageUploadFiles carries.
    int filesPerMessage = 64;

    // Passcode prompts.
    PasscodeEntry passcodeEntry = PasscodeEntry::WaitForCue;
    int passcodeCues = 0;

    // Encryption: the password the phone encrypts with and the keybag made
    // for each password, so repeated backups reuse it.
    QString password;
    std::map<QString, BackupEncryption> encryptions;

    // What the last Restore (or Unback) downloaded: "<folder>/<path>" → bytes.
    std::map<QString, QByteArray> restored;

    // Bench only: what the last backup's own work on its manifest took.
    BackupPhoneWork lastBackupWork;

    // The date of the last backup: a phone's backups take longer than a
    // second, so each is dated at least a second after the one before, even
    // when a test runs them back to back.
    QDateTime lastBackupDate;
};

// A backup a Restore read from the host, for the phone to take as its content.
struct RestoredBackup
{
    QString source; // the folder the host keeps it in ("<UDID>" or a copy's name)
    QList<BackupEntry> entries; // as its Manifest.db lists them
    std::optional<BackupCrypto::Keybag> keybag; // unlocked, when it is encrypted
    std::map<QString, QByteArray> files; // "<source>/<xx>/<fileId>" → stored bytes
    bool removeOthers = false; // Options RemoveItemsNotRestored

    QString storedPath(const QString &fileId) const { return source + u'/' + fileId.left(2) + u'/' + fileId; }
};

// The phone's content after a successful restore (PhoneRestore.cpp): every
// file the host sent, decrypted, replaces the phone's own; with removeOthers
// the phone's files the backup lacks are removed. The caller holds the
// content's lock.
void applyRestoredBackup(BackupContent &content, const RestoredBackup &restored);

std::shared_ptr<BackupState> makeBackupState(const Profile &profile);
// Back to a phone without backup faults (the caller holds the phone's lock).
void clearBackupFaults(BackupState &state);

namespace BackupWire {
// Raw stream codes of the device-link file transfer.
inline constexpr char codeSuccess = 0x00;
inline constexpr char codeLocalError = 0x06;
inline constexpr char codeFileData = 0x0C;
inline constexpr char codeBadBlock = 0x0B;
inline constexpr qsizetype maxBlockPayload = 32 * 1024;
inline constexpr qsizetype maxName = 4096;
inline constexpr char emptyParameter[] = "___EmptyParameterString___";
} // namespace BackupWire

} // namespace VirtualPhone
