// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupCategory.h"
#include "Backup/Records/BackupRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QThreadPool;

namespace Qivo {

class SQLiteFile;

// One file row of a backup's Manifest.db: the stored file's name, the phone
// file it is (domain and path inside it) and the raw archived file record
// (absent when the column is NULL or empty). Handed back to extract().
struct BackupEntry
{
    QString fileID;
    QString domain;
    QString relativePath;
    std::optional<QByteArray> metadata;
    bool operator==(const BackupEntry &) const = default;
};

// What a check of every stored file found (BackupArchive::check).
struct BackupCheckReport
{
    enum class Problem {
        Missing, // no stored file, or one refused by the location checks
        Unreadable, // the stored file cannot be opened for reading
        NoRecord, // no usable archived record, or one without a size
        WrongSize, // the stored size does not fit the recorded one
        ContentDiffers, // the content does not match the recorded digest
        DoesNotDecrypt, // no usable key, or its padding is damaged
    };
    struct FailedFile
    {
        QString domain;
        QString relativePath;
        Problem problem = Problem::Missing;
        qint64 storedSize = -1; // -1: unknown
        qint64 recordedSize = -1;
        bool operator==(const FailedFile &) const = default;
    };

    bool databaseSound = true; // Manifest.db passed its integrity check
    int files = 0; // file rows looked at
    int matchedDigest = 0; // content equal to the recorded digest
    int decrypted = 0; // encrypted, no digest: decrypted with a sound padding
    int failed = 0;
    QList<FailedFile> failures; // every one, in the order of Manifest.db
    bool operator==(const BackupCheckReport &) const = default;

    bool passed() const { return databaseSound && failed == 0; }
    // Every file's content was compared with what the phone recorded.
    bool everyContentChecked() const { return matchedDigest == files; }
};

// One stored backup folder opened for reading. A plain backup's Manifest.db
// is read in place (immutable, read-only); an encrypted one is unlocked with
// the backup password and its Manifest.db decrypted into the archive's own
// scratch folder "qivo-backup-<UUID>" (mode 0700, every file in it 0600)
// inside the user's private scratch folder. Only the unwrapped class keys are
// kept, never the password.
//
// Every operation runs on the archive's own serial executor, one at a time,
// and returns a future; the archive must outlive nothing but its own calls
// (destroying it waits for the calls already queued). close() and the last
// reference going both delete the scratch folder with what it holds.
class BackupArchive
{
public:
    enum class OpenError {
        WrongPassword, // encrypted, and no, an empty or a wrong password
        Unreadable, // anything else that keeps the backup from opening
        Damaged, // Manifest.db is no database or SQLite finds it corrupt
    };

    enum class ReadError {
        Unreadable, // archive closed, a copy that failed, a failed verification
        QueryFailed, // a Manifest.db statement failed, now or before (sticky)
        Damaged, // that failure was SQLite's corrupt or not-a-database result
        FolderFailed, // the folder of a database copy could not be made
    };

    // A value or a ReadError.
    template <typename T> class Result
    {
    public:
        Result(T value)
            : m_state(std::move(value))
        {
        }
        Result(ReadError error)
            : m_state(error)
        {
        }
        bool ok() const { return m_state.index() == 0; }
        const T &value() const { return std::get<0>(m_state); }
        T &value() { return std::get<0>(m_state); }
        ReadError error() const { return std::get<1>(m_state); }

    private:
        std::variant<T, ReadError> m_state;
    };

    using Opened = std::variant<std::shared_ptr<BackupArchive>, OpenError>;
    using Breakdown = QMap<BackupCategory, qint64>;

    // Opens record.path; record.isEncrypted decides whether the keybag and a
    // password are needed. Blocking (the key derivation dominates an
    // encrypted open): callers run it on a worker pool. `scratchParent` is
    // the folder the scratch folder goes in; empty means scratchFolder() of
    // Platform/Files, and no private folder there means Unreadable.
    static Opened open(
        const BackupRecord &record, const std::optional<QString> &password, const QString &scratchParent = {});

    // Deletes what earlier runs left in `folder`: every entry named
    // "qivo-backup-" and a UUID that is no symbolic link and was created
    // before `before`. Links are never followed; failures are ignored.
    // Blocking; called once per launch while no other instance runs.
    static void purgeScratchFolders(const QString &folder, const QDateTime &before);

    // An archive that holds nothing, as if opened and closed at once: every
    // read answers Unreadable and extract() false. For models' tests.
    explicit BackupArchive(BackupRecord record);
    ~BackupArchive();
    BackupArchive(const BackupArchive &) = delete;
    BackupArchive &operator=(const BackupArchive &) = delete;

    QUuid id() const { return m_id; }
    const BackupRecord &record() const { return m_record; }

    // Drops Manifest.db and the database copies and deletes the scratch
    // folder. Never fails; may be called more than once.
    QFuture<void> close();

    // The file rows (flags = 1) of `domain` whose relativePath matches the
    // SQL LIKE `pattern` ("%" and "_" wildcards, no escape, ASCII letters
    // matched regardless of case), ordered by relativePath.
    // Errors: Unreadable (closed), QueryFailed.
    QFuture<Result<QList<BackupEntry>>> entries(const QString &domain, const QString &pattern);

    // The file row of exactly that domain and path, or none.
    // Errors: Unreadable (closed), QueryFailed.
    QFuture<Result<std::optional<BackupEntry>>> entry(const QString &domain, const QString &relativePath);

    // Writes the plain file of `entry` at `destination` (decrypted when the
    // backup is encrypted), with its archived modification date. False when
    // anything lies at the destination already (never touched), when the
    // stored file is refused or missing, or when its size or key does not
    // fit; a half-written destination is removed. Works after close().
    QFuture<bool> extract(const BackupEntry &entry, const QString &destination);

    // The path of a private copy of that database (with its "-wal" and
    // "-shm" companions beside it when the backup has them) in the scratch
    // folder, for a reader to open read-write; none when Manifest.db has no
    // such file. Copied once per archive, later calls answer from a cache.
    // Errors: Unreadable (closed, or a copy failed), QueryFailed,
    // FolderFailed.
    QFuture<Result<std::optional<QString>>> database(const QString &domain, const QString &relativePath);

    // Bytes the stored files occupy on disk per category (ciphertext sizes
    // for an encrypted backup); a category without counted files is absent.
    // Errors: Unreadable (closed), QueryFailed.
    QFuture<Result<Breakdown>> breakdown();

    // None when Manifest.db passes its quick check and every file row has a
    // readable stored file whose size fits its archived record; no content
    // is read. Errors: Unreadable (closed, damaged, or a file that failed),
    // QueryFailed.
    QFuture<std::optional<ReadError>> verify();

    // verify()'s checks, then every file's content as far as the backup lets
    // it be checked: against the digest its record holds, and for an
    // encrypted backup its decryption with its own key and its padding.
    // Reads and decrypts every stored file (nothing is written). A damaged
    // Manifest.db answers a report whose databaseSound is false.
    // `progress` (when given) hears the files checked of the files there are
    // to check, from the archive's executor: once before the first file,
    // then after each batch, last with every file counted.
    // Errors: Unreadable (closed), QueryFailed.
    using CheckProgress = std::function<void(int checked, int total)>;
    QFuture<Result<BackupCheckReport>> check(CheckProgress progress = {});

private:
    struct State;
    BackupArchive(BackupRecord record, std::unique_ptr<State> state);

    QUuid m_id = QUuid::createUuid();
    BackupRecord m_record;
    std::unique_ptr<State> m_state; // touched only on m_executor
    std::unique_ptr<QThreadPool> m_executor;
};

} // namespace Qivo
