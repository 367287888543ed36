// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupCrypto.h"
#include "Profile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace VirtualPhone {

// One item the phone's backup service knows: a file, folder or link of a
// domain ("HomeDomain", "CameraRollDomain", "AppDomain-<id>", …).
struct BackupEntry
{
    QString domain;
    QString relativePath;
    QString fileId; // SHA-1 hex of "domain-relativePath": the stored file is <xx>/<fileId>
    int flags = 1; // 1 file, 2 folder, 4 symbolic link (Manifest.db Files.flags)
    qint64 size = 0;
    qint64 modified = 0; // Unix seconds
    qint64 birth = 0; // Unix seconds; 0 in an entry made by hand: the modification time
    quint32 mode = 0100644;
    int protectionClass = 3;
    // Encrypted backups: the stored EncryptionKey (LE u32 class + wrapped key).
    QByteArray encryptionKey;
    QByteArray digest; // "Digest" of the record when not empty
};

// One item of the phone's own state as its backup takes it: a file or
// folder of its media area or of an app's container, with its times.
struct LiveItem
{
    bool folder = false;
    qint64 size = 0;
    qint64 modifiedNs = 0; // st_mtime, nanoseconds since 1970
    qint64 birthNs = 0; // st_birthtime as the phone answers it
    std::function<QByteArray()> read; // the file's bytes, read when the backup needs them
};

// What a backup is made with: the password's keybag when the phone encrypts.
struct BackupEncryption
{
    BackupCrypto::Keybag keybag;
    QByteArray manifestKey; // stored form (LE u32 class + wrapped key)
    QByteArray manifestKeyPlain; // 32 bytes
};

// The rows of the last Manifest.db written and each row's archived record
// (`records[i]` is `entries[i]`'s `file` value), so that the next one
// archives only the rows that changed: a backup of tens of thousands of
// files changes a few of them.
struct ManifestRecords
{
    QList<BackupEntry> entries; // as passed to the writer
    QList<QByteArray> records;
    bool withKeys = false;
    QByteArray database; // the plain database they made
};

// The phone's own record of the last Manifest.db it handed a host, as a
// phone keeps track of what its last backup holds: the bytes as sent, the
// manifest key they are encrypted under (empty for a plain backup) and its
// rows. A host that hands those very bytes back holds that backup, so the
// next backup plans from the record instead of reading the database back.
struct KeptManifest
{
    QByteArray stored;
    QByteArray manifestKey;
    ManifestRecords rows;

    // Whether the Manifest.db a host sent, read with this encryption, is the recorded one.
    bool holds(const QByteArray &hostBytes, const BackupEncryption *encryption) const;
    // The rows as reading the recorded Manifest.db back gives them (BackupContent::readManifestDb).
    QList<BackupEntry> readBack() const;
};

// The phone's side of its backups: the content it backs up (the profile's
// backup tree and a generated domain), the files a backup stores and their
// manifests. Thread-safe for reading; the phone serialises changes.
class BackupContent
{
public:
    explicit BackupContent(const Profile &profile);

    // Every item, in a stable order (domain, then path).
    QList<BackupEntry> entries() const;
    // The plain bytes of a file entry (generated on demand for the generated domain).
    QByteArray data(const BackupEntry &entry) const;

    // Changes between backups, for incremental runs and their tests.
    void setFile(const QString &domain, const QString &relativePath, const QByteArray &bytes);
    void removeFile(const QString &domain, const QString &relativePath);
    // A file as a restore brings it back: its bytes with the modification
    // time the backup recorded, so the next backup sees it unchanged.
    void restoreFile(
        const QString &domain, const QString &relativePath, const QByteArray &bytes, qint64 modified, qint64 birth = 0);
    // Makes the items of `domain` at or below `prefix` ("" the whole
    // domain) those of `live` (path in the domain → item): the ones gone
    // from it leave, new ones and ones whose size or time moved are read,
    // the rest keep their bytes. Their records carry the items' own times.
    void follow(const QString &domain, const QString &prefix, const std::map<QString, LiveItem> &live);
    // Sets a file that has no file of its own on the phone (the home
    // screen's state) when its bytes changed, dated `modified`.
    void followBytes(const QString &domain, const QString &relativePath, const QByteArray &bytes, qint64 modified);
    // The domains that hold items.
    QStringList domains() const;
    // Rewrites about this share (0..1) of the generated domain's files.
    void touchGenerated(double share, quint32 seed);

    // What a backup sends, given the Manifest.db the host holds from the
    // last backup (plain bytes; none for a full backup).
    struct Plan
    {
        QList<BackupEntry> upload; // new or changed files
        QStringList removeFileIds; // stored files to delete
    };
    Plan plan(const std::optional<QByteArray> &previousManifestDb) const;
    // The same against the rows the host's Manifest.db holds (none: there is none, or it could not be read).
    Plan plan(const QList<BackupEntry> *previousRows) const;

    // Bytes as stored in the backup folder: AES-256-CBC under a per-file key
    // when encrypted (the entry's encryptionKey is filled in), plain otherwise.
    QByteArray storedBytes(BackupEntry &entry, const BackupEncryption *encryption, quint32 index) const;
    // The wrapped key storedBytes gives the entry (empty when not encrypted),
    // known before its bytes are read.
    QByteArray storedKey(const BackupEntry &entry, const BackupEncryption *encryption, quint32 index) const;
    // Whether the manifest's records carry digests of the files' bytes.
    bool recordsDigests() const;
    // Manifest.db (SQLite, Files and Properties tables; file = keyed-archive
    // MBFile), encrypted under the manifest key when asked.
    // With `kept`, the rows that did not change take their records from it,
    // and it then records this one.
    QByteArray manifestDb(
        const QList<BackupEntry> &entries, const BackupEncryption *encryption, KeptManifest *kept = nullptr) const;
    // Manifest.plist: IsEncrypted, Date, Lockdown (from the phone's values),
    // Version, and BackupKeyBag and ManifestKey when encrypted.
    static QByteArray manifestPlist(
        const QVariantMap &lockdownValues, const QDateTime &date, const BackupEncryption *encryption);
    // Status.plist with SnapshotState ("new", "finished"), Date, IsFullBackup.
    static QByteArray statusPlist(const QString &state, const QDateTime &date, bool fullBackup);

    // Reads a plain Manifest.db back (for incremental plans and for tests);
    // none when the bytes are not one.
    static std::optional<QList<BackupEntry>> readManifestDb(const QByteArray &bytes);
    static QString fileId(const QString &domain, const QString &relativePath);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

BackupEncryption makeBackupEncryption(
    const QString &password, int iterations, int dataProtectionIterations, quint32 seed);

} // namespace VirtualPhone
