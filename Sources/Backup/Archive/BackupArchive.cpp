// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupArchive.h"

#include "Backup/Archive/ArchiveFiles.h"
#include "Backup/Archive/ArchivedFile.h"
#include "Backup/Archive/BackupKeybag.h"
#include "Backup/Archive/StoredContent.h"
#include "DeviceServices/SQLiteFile.h"
#include "Platform/Files/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <type_traits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

namespace Files = ArchiveFiles;

namespace {

// Everything an open archive reads through; touched only on its executor.
struct ArchiveState
{
    QString root;
    std::optional<ClassKeys> classKeys; // present exactly for an encrypted backup
    std::unique_ptr<SQLiteFile> manifest;
    QString scratch;
    QMap<QString, QString> databases; // "<domain>/<relativePath>" → copy

    ~ArchiveState() { Files::removeTree(scratch); }
};

const QString scratchPrefix = QStringLiteral("qivo-backup-");

bool isScratchName(const QString &name)
{
    if (!name.startsWith(scratchPrefix))
        return false;
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(QStringView(name).mid(scratchPrefix.size())).hasMatch();
}

QDateTime creationTime(const QFileInfo &info)
{
    // Birth time where the file system keeps one, else the status-change
    // time, which is never earlier.
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

std::optional<QString> columnText(sqlite3_stmt *stmt, int column)
{
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

// The text of a column as SQLite holds it (UTF-8), valid until the next step.
std::optional<QByteArrayView> columnUtf8(sqlite3_stmt *stmt, int column)
{
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QByteArrayView(text, sqlite3_column_bytes(stmt, column));
}

std::optional<QByteArray> columnBlob(sqlite3_stmt *stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    if (!bytes || size <= 0)
        return std::nullopt;
    return QByteArray(bytes, size);
}

// SQLite's own word that the file is damaged: a corrupt page, or a header
// that no longer says it is a database. Any other failure (a full memory, an
// interrupted read) says nothing of the file.
bool isCorruption(const DeviceError &error)
{
    const int primary = error.code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Runs one statement with text parameters, handing every row to `row`.
// A failure now or on any earlier statement of this handle (the flag is
// sticky) answers QueryFailed; a closed archive Unreadable.
template <typename Row>
std::optional<BackupArchive::ReadError> query(
    SQLiteFile *manifest, const char *sql, const QStringList &parameters, Row &&row)
{
    if (!manifest)
        return BackupArchive::ReadError::Unreadable;
    Statement s;
    bool failed = sqlite3_prepare_v2(manifest->db(), sql, -1, &s.stmt, nullptr) != SQLITE_OK || !s.stmt;
    for (int i = 0; !failed && i < parameters.size(); ++i) {
        const QByteArray utf8 = parameters[i].toUtf8();
        failed = sqlite3_bind_text(s.stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK;
    }
    if (failed) {
        manifest->markReadError(QStringLiteral("sqlite3_prepare_v2"));
    } else {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
            row(s.stmt);
        if (rc != SQLITE_DONE)
            manifest->markReadError();
    }
    if (manifest->hasReadError())
        return isCorruption(*manifest->readError()) ? BackupArchive::ReadError::Damaged
                                                    : BackupArchive::ReadError::QueryFailed;
    return std::nullopt;
}

std::optional<FileMetadata> metadataOf(const std::optional<QByteArray> &blob)
{
    return blob ? decodeFileMetadata(*blob) : std::nullopt;
}

// The archive whose executor runs on this thread, while one of its calls
// (and the continuations its result starts) runs.
thread_local const void *t_executorOf = nullptr;

// Runs `work` on the archive's one-thread executor. Not QtConcurrent: a
// caller waiting on the future must never run the call on its own thread,
// and a continuation that drops the last reference must be recognised.
template <typename Work> auto serially(QThreadPool *executor, const void *archive, Work work)
{
    using T = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    executor->start([promise, archive, work = std::move(work)]() mutable {
        const void *outer = std::exchange(t_executorOf, archive);
        if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
        t_executorOf = outer;
    });
    return future;
}

BackupArchive::OpenError failOpen(const QString &scratch, BackupArchive::OpenError error)
{
    Files::removeTree(scratch);
    return error;
}

bool extractFile(ArchiveState &state, const BackupEntry &entry, const QString &destination, int mode);

} // namespace

struct BackupArchive::State : ArchiveState
{
};

BackupArchive::BackupArchive(BackupRecord record)
    : BackupArchive(std::move(record), std::make_unique<State>())
{
}

BackupArchive::BackupArchive(BackupRecord record, std::unique_ptr<State> state)
    : m_record(std::move(record))
    , m_state(std::move(state))
    , m_executor(std::make_unique<QThreadPool>())
{
    m_executor->setMaxThreadCount(1);
}

BackupArchive::~BackupArchive()
{
    // The calls already queued run to their end; then the state (and with
    // it the scratch folder) goes. Released from a continuation on the
    // executor itself, the executor cannot wait for itself: another thread
    // waits and cleans up.
    if (t_executorOf == this) {
        auto cleanUp = [executor = m_executor.release(), state = m_state.release()] {
            executor->waitForDone();
            delete executor;
            delete state;
        };
        // At exit Qt's pool may be gone already (a continuation that ended
        // after the application object): a thread of its own then.
        if (QThreadPool *pool = QThreadPool::globalInstance())
            pool->start(std::move(cleanUp));
        else
            std::thread(std::move(cleanUp)).detach();
        return;
    }
    m_executor->waitForDone();
    m_executor.reset();
    m_state.reset();
}

BackupArchive::Opened BackupArchive::open(
    const BackupRecord &record, const std::optional<QString> &password, const QString &scratchParent)
{
    const QString parent = scratchParent.isEmpty() ? scratchFolder() : scratchParent;
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return OpenError::Unreadable;
    const QString scratch
        = parent + QLatin1Char('/') + scratchPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray name = QFile::encodeName(scratch);
    // A name that exists already (even a planted link) is never taken over.
    if (::mkdir(name.constData(), 0700) != 0)
        return OpenError::Unreadable;
    if (::chmod(name.constData(), 0700) != 0)
        return failOpen(scratch, OpenError::Unreadable);

    auto state = std::make_unique<State>();
    state->root = record.path;
    QString database = record.path + QStringLiteral("/Manifest.db");
    bool immutable = true;
    if (record.isEncrypted) {
        const std::optional<BackupKeybag> keybag = BackupKeybag::load(record.path);
        if (!keybag)
            return failOpen(scratch, OpenError::Unreadable);
        if (!password)
            return failOpen(scratch, OpenError::WrongPassword);
        std::optional<ClassKeys> classKeys = keybag->unlock(*password);
        if (!classKeys)
            return failOpen(scratch, OpenError::WrongPassword);
        const std::optional<QByteArray> wrapped = BackupCrypto::readManifestKey(record.path);
        if (!wrapped)
            return failOpen(scratch, OpenError::Unreadable);
        const std::optional<SecretBytes> key = BackupCrypto::unwrapFileKey(*wrapped, *classKeys);
        if (!key)
            return failOpen(scratch, OpenError::Unreadable);
        const QString plain = scratch + QStringLiteral("/Manifest.db");
        if (!BackupCrypto::decryptFile(database, plain, *key, std::nullopt))
            return failOpen(scratch, OpenError::Unreadable);
        database = plain;
        immutable = false;
        state->classKeys = std::move(classKeys);
    }
    DeviceResult<std::unique_ptr<SQLiteFile>> manifest = SQLiteFile::open(database, immutable);
    if (!manifest)
        return failOpen(scratch, isCorruption(manifest.error()) ? OpenError::Damaged : OpenError::Unreadable);
    // A database read whole that holds no list of files is as damaged as
    // one SQLite cannot read.
    if (!(*manifest)->tableExists(QStringLiteral("Files"))) {
        const std::optional<DeviceError> &error = (*manifest)->readError();
        return failOpen(scratch, !error || isCorruption(*error) ? OpenError::Damaged : OpenError::Unreadable);
    }
    state->manifest = std::move(*manifest);
    state->scratch = scratch;
    return std::shared_ptr<BackupArchive>(new BackupArchive(record, std::move(state)));
}

void BackupArchive::purgeScratchFolders(const QString &folder, const QDateTime &before)
{
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!isScratchName(entry.fileName()) || entry.isSymLink())
            continue;
        const QDateTime created = creationTime(entry);
        if (!created.isValid() || created >= before)
            continue;
        Files::removeTree(entry.absoluteFilePath());
    }
}

QFuture<void> BackupArchive::close()
{
    return serially(m_executor.get(), this, [state = m_state.get()] {
        state->manifest.reset();
        state->databases.clear();
        Files::removeTree(state->scratch);
    });
}

QFuture<BackupArchive::Result<QList<BackupEntry>>> BackupArchive::entries(const QString &domain, const QString &pattern)
{
    return serially(m_executor.get(), this, [state = m_state.get(), domain, pattern]() -> Result<QList<BackupEntry>> {
        QList<BackupEntry> list;
        const auto error = query(state->manifest.get(),
            "SELECT fileID, domain, relativePath, file FROM Files WHERE flags = 1 AND domain = ? AND relativePath "
            "LIKE ? ORDER BY relativePath",
            { domain, pattern }, [&list](sqlite3_stmt *stmt) {
                const auto fileID = columnText(stmt, 0);
                const auto rowDomain = columnText(stmt, 1);
                const auto path = columnText(stmt, 2);
                if (fileID && rowDomain && path)
                    list.append({ *fileID, *rowDomain, *path, columnBlob(stmt, 3) });
            });
        if (error)
            return *error;
        return list;
    });
}

namespace {

BackupArchive::Result<std::optional<BackupEntry>> findEntry(
    ArchiveState &state, const QString &domain, const QString &relativePath)
{
    std::optional<BackupEntry> found;
    const auto error = query(state.manifest.get(),
        "SELECT fileID, domain, relativePath, file FROM Files WHERE flags = 1 AND domain = ? AND relativePath = ?",
        { domain, relativePath }, [&](sqlite3_stmt *stmt) {
            if (const auto fileID = columnText(stmt, 0))
                found = BackupEntry { *fileID, domain, relativePath, columnBlob(stmt, 3) };
        });
    if (error)
        return *error;
    return found;
}

bool extractFile(ArchiveState &state, const BackupEntry &entry, const QString &destination, int mode)
{
    const std::optional<QString> source = Files::storedFilePath(state.root, entry.fileID);
    if (!source || Files::exists(destination))
        return false;
    const std::optional<FileMetadata> metadata = metadataOf(entry.metadata);
    if (!state.classKeys) {
        if (metadata && metadata->size) {
            const std::optional<qint64> size = Files::fileSize(*source);
            if (*metadata->size < 0 || !size || *size != *metadata->size)
                return false;
        }
        if (!Files::copyFile(*source, destination, mode))
            return false;
    } else {
        std::optional<SecretBytes> key;
        if (metadata && metadata->encryptionKey)
            key = BackupCrypto::unwrapFileKey(*metadata->encryptionKey, *state.classKeys);
        bool created = false;
        if (!key || !BackupCrypto::decryptFile(*source, destination, *key, metadata->size, mode, &created)) {
            // Only what this call created is removed.
            if (created)
                ::unlink(QFile::encodeName(destination).constData());
            return false;
        }
    }
    if (metadata && metadata->modified)
        Files::setModified(destination, metadata->modified->toMSecsSinceEpoch());
    return true;
}

} // namespace

QFuture<BackupArchive::Result<std::optional<BackupEntry>>> BackupArchive::entry(
    const QString &domain, const QString &relativePath)
{
    return serially(m_executor.get(), this,
        [state = m_state.get(), domain, relativePath] { return findEntry(*state, domain, relativePath); });
}

QFuture<bool> BackupArchive::extract(const BackupEntry &entry, const QString &destination)
{
    return serially(m_executor.get(), this,
        [state = m_state.get(), entry, destination] { return extractFile(*state, entry, destination, 0666); });
}

QFuture<BackupArchive::Result<std::optional<QString>>> BackupArchive::database(
    const QString &domain, const QString &relativePath)
{
    return serially(
        m_executor.get(), this, [state = m_state.get(), domain, relativePath]() -> Result<std::optional<QString>> {
            const QString key = domain + QLatin1Char('/') + relativePath;
            if (const auto cached = state->databases.constFind(key); cached != state->databases.constEnd())
                return std::optional<QString>(*cached);
            const auto main = findEntry(*state, domain, relativePath);
            if (!main.ok())
                return main.error();
            if (!main.value())
                return std::optional<QString>();
            const std::optional<QString> name = Files::lastComponent(relativePath);
            if (!name)
                return ReadError::Unreadable;
            const QString folder = state->scratch + QStringLiteral("/db-") + QString::number(state->databases.size());
            if (!Files::makePrivateFolder(folder))
                return ReadError::FolderFailed;
            const QString target = folder + QLatin1Char('/') + *name;
            if (!extractFile(*state, *main.value(), target, 0600))
                return ReadError::Unreadable;
            for (const QString &suffix : { QStringLiteral("-wal"), QStringLiteral("-shm") }) {
                const auto companion = findEntry(*state, domain, relativePath + suffix);
                if (!companion.ok())
                    return companion.error();
                if (companion.value() && !extractFile(*state, *companion.value(), target + suffix, 0600))
                    return ReadError::Unreadable;
            }
            state->databases.insert(key, target);
            return std::optional<QString>(target);
        });
}

QFuture<BackupArchive::Result<BackupArchive::Breakdown>> BackupArchive::breakdown()
{
    return serially(m_executor.get(), this, [state = m_state.get()]() -> Result<Breakdown> {
        Breakdown sums;
        Files::StoredFiles storedFiles(state->root);
        const auto error = query(state->manifest.get(),
            "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1", {}, [&](sqlite3_stmt *stmt) {
                const auto fileID = columnUtf8(stmt, 0);
                const auto domain = columnText(stmt, 1);
                if (!fileID || !domain)
                    return;
                const QString path = columnText(stmt, 2).value_or(QString());
                if (const std::optional<Files::StoredFile> stored = storedFiles.find(*fileID))
                    sums[backupCategory(*domain, path)] += stored->size;
            });
        if (error)
            return *error;
        return sums;
    });
}

namespace {

using Problem = BackupCheckReport::Problem;

// The first half of the size pass of one file row (fileID): none when the
// stored file is there and readable, which `found` then receives.
std::optional<Problem> locationProblem(
    Files::StoredFiles &storedFiles, sqlite3_stmt *stmt, std::optional<Files::StoredFile> &found)
{
    const auto fileID = columnUtf8(stmt, 0);
    if (!fileID)
        return Problem::Missing;
    found = storedFiles.find(*fileID);
    if (!found)
        return Problem::Missing;
    if (!Files::StoredFiles::isReadable(*found))
        return Problem::Unreadable;
    return std::nullopt;
}

// The second half: none when the record (the row's `file` blob) decodes
// and gives a size that fits the stored file's; `metadata` receives it.
std::optional<Problem> recordProblem(const ArchiveState &state, const Files::StoredFile &found, QByteArrayView blob,
    std::optional<FileMetadata> &metadata)
{
    metadata = !blob.isEmpty() ? decodeFileMetadata(blob) : std::nullopt;
    if (!metadata || !metadata->size || *metadata->size < 0)
        return Problem::NoRecord;
    const qint64 size = found.size;
    const qint64 archived = *metadata->size;
    const bool fits = !state.classKeys ? size == archived : size % 16 == 0 && size >= archived && size - archived <= 16;
    if (!fits)
        return Problem::WrongSize;
    return std::nullopt;
}

QByteArrayView blobOf(sqlite3_stmt *stmt, int column)
{
    const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return blob && size > 0 ? QByteArrayView(blob, size) : QByteArrayView();
}

// The size pass of one file row (fileID, file): none when the stored file
// is there, readable and of a size that fits its record. `found` receives
// the stored file, `metadata` the record, as far as they were read.
std::optional<Problem> storedFileProblem(const ArchiveState &state, Files::StoredFiles &storedFiles, sqlite3_stmt *stmt,
    std::optional<Files::StoredFile> &found, std::optional<FileMetadata> &metadata)
{
    if (const auto problem = locationProblem(storedFiles, stmt, found))
        return problem;
    return recordProblem(state, *found, blobOf(stmt, 1), metadata);
}

// The content pass of one file that passed the size pass.
StoredContent::Verdict contentVerdict(const ArchiveState &state, const QString &path, const FileMetadata &metadata)
{
    if (!state.classKeys)
        return StoredContent::checkPlain(path, metadata.digest);
    std::optional<SecretBytes> key;
    if (metadata.encryptionKey)
        key = BackupCrypto::unwrapFileKey(*metadata.encryptionKey, *state.classKeys);
    if (!key)
        return StoredContent::Verdict::DoesNotDecrypt;
    return StoredContent::checkEncrypted(path, *key, *metadata.size, metadata.digest);
}

// Manifest.db's own integrity check: every row must answer "ok".
std::optional<BackupArchive::ReadError> quickCheck(const ArchiveState &state, bool &intact)
{
    int rows = 0;
    intact = true;
    const auto error = query(state.manifest.get(), "PRAGMA quick_check", {}, [&](sqlite3_stmt *stmt) {
        ++rows;
        const auto text = columnText(stmt, 0);
        if (!text || *text != QLatin1String("ok"))
            intact = false;
    });
    intact = intact && rows > 0;
    return error;
}

} // namespace

QFuture<std::optional<BackupArchive::ReadError>> BackupArchive::verify()
{
    return serially(m_executor.get(), this, [state = m_state.get()]() -> std::optional<ReadError> {
        bool intact = true;
        if (const auto error = quickCheck(*state, intact))
            return error;
        if (!intact)
            return ReadError::Unreadable;
        bool sound = true;
        Files::StoredFiles storedFiles(state->root);
        if (const auto error = query(
                state->manifest.get(), "SELECT fileID, file FROM Files WHERE flags = 1", {}, [&](sqlite3_stmt *stmt) {
                    std::optional<Files::StoredFile> found;
                    std::optional<FileMetadata> metadata;
                    if (storedFileProblem(*state, storedFiles, stmt, found, metadata))
                        sound = false;
                }))
            return error;
        if (!sound)
            return ReadError::Unreadable;
        return std::nullopt;
    });
}

namespace {

// The stored files whose content is read in one go: a batch is read on the
// pool while the next rows wait, which bounds what is held at once and sets
// how often progress is heard.
constexpr int checkBatchSize = 256;
// Reading a few files at once keeps the drive's queue filled and the
// hashing on more than one core; more readers gain little on one drive.
constexpr int checkReaders = 4;

// A stored file that is there, waiting for its access to be tried, its
// record decoded and its content read.
struct ContentJob
{
    int order = 0; // its place among the files counted, for the report's order
    QString path;
    QByteArray record; // the row's `file` blob
    QString domain;
    QString relativePath;
    std::optional<Files::StoredFile> found;
    std::optional<FileMetadata> metadata;
    std::optional<Problem> problem; // of the record or the size, before any content
    StoredContent::Verdict verdict = StoredContent::Verdict::Unchecked;
};

// The distinct stored files a check counts (a row without a fileID counts
// on its own).
std::optional<BackupArchive::ReadError> countCheckedFiles(const ArchiveState &state, int &total)
{
    return query(state.manifest.get(),
        "SELECT COUNT(DISTINCT fileID) + COUNT(*) - COUNT(fileID) FROM Files WHERE flags = 1", {},
        [&](sqlite3_stmt *stmt) { total = sqlite3_column_int(stmt, 0); });
}

} // namespace

QFuture<BackupArchive::Result<BackupCheckReport>> BackupArchive::check(CheckProgress progress)
{
    return serially(m_executor.get(), this, [state = m_state.get(), progress]() -> Result<BackupCheckReport> {
        BackupCheckReport report;
        // SQLite's corrupt and not-a-database results are the check's
        // finding, not a failure to check.
        if (const auto error = quickCheck(*state, report.databaseSound)) {
            if (*error != ReadError::Damaged)
                return *error;
            report.databaseSound = false;
        }
        if (!report.databaseSound)
            return report;
        int total = 0;
        if (const auto error = countCheckedFiles(*state, total)) {
            if (*error != ReadError::Damaged)
                return *error;
            report.databaseSound = false;
            return report;
        }
        if (progress)
            progress(0, total);
        Files::StoredFiles storedFiles(state->root);
        // Failures keep the order of Manifest.db although the size pass
        // finds some before the content of earlier files is read.
        QList<std::pair<int, BackupCheckReport::FailedFile>> failures;
        const auto fail
            = [&](int order, QString domain, QString relativePath, Problem problem,
                  const std::optional<Files::StoredFile> &found, const std::optional<FileMetadata> &metadata) {
                  ++report.failed;
                  BackupCheckReport::FailedFile failed;
                  failed.domain = std::move(domain);
                  failed.relativePath = std::move(relativePath);
                  failed.problem = problem;
                  if (found)
                      failed.storedSize = found->size;
                  if (metadata && metadata->size)
                      failed.recordedSize = *metadata->size;
                  failures.append({ order, std::move(failed) });
              };
        QThreadPool readers;
        readers.setMaxThreadCount(checkReaders);
        std::vector<ContentJob> batch;
        batch.reserve(checkBatchSize);
        const auto readBatch = [&] {
            std::atomic<size_t> next { 0 };
            const auto work = [&] {
                for (size_t i = next++; i < batch.size(); i = next++) {
                    ContentJob &job = batch[i];
                    if (!Files::StoredFiles::isReadable(*job.found)) {
                        job.problem = Problem::Unreadable;
                        continue;
                    }
                    job.problem = recordProblem(*state, *job.found, job.record, job.metadata);
                    if (!job.problem)
                        job.verdict = contentVerdict(*state, job.path, *job.metadata);
                }
            };
            const int helpers = std::min(checkReaders, int(batch.size())) - 1;
            for (int i = 0; i < helpers; ++i)
                readers.start(work);
            work();
            readers.waitForDone();
            for (ContentJob &job : batch) {
                if (job.problem) {
                    fail(job.order, job.domain, job.relativePath, *job.problem, job.found, job.metadata);
                    continue;
                }
                switch (job.verdict) {
                case StoredContent::Verdict::Matched:
                    ++report.matchedDigest;
                    break;
                case StoredContent::Verdict::Decrypted:
                    ++report.decrypted;
                    break;
                case StoredContent::Verdict::Unchecked:
                    break;
                case StoredContent::Verdict::Differs:
                    fail(job.order, job.domain, job.relativePath, Problem::ContentDiffers, job.found, job.metadata);
                    break;
                case StoredContent::Verdict::DoesNotDecrypt:
                    fail(job.order, job.domain, job.relativePath, Problem::DoesNotDecrypt, job.found, job.metadata);
                    break;
                case StoredContent::Verdict::Unreadable:
                    fail(job.order, job.domain, job.relativePath, Problem::Unreadable, job.found, job.metadata);
                    break;
                }
            }
            batch.clear();
            if (progress)
                progress(std::min(report.files, total), total);
        };
        // Manifest.db holds one record a stored file, but nothing in it
        // forbids more: a damaged or crafted one naming one large file a
        // thousand times would have it read a thousand times and counted
        // as many files. Each file is checked, and counted, at its first
        // record.
        QSet<QByteArray> seen;
        const auto error = query(state->manifest.get(),
            "SELECT fileID, file, domain, relativePath FROM Files WHERE flags = 1", {}, [&](sqlite3_stmt *stmt) {
                if (const auto fileID = columnUtf8(stmt, 0)) {
                    const QByteArray id = fileID->toByteArray();
                    if (seen.contains(id))
                        return;
                    seen.insert(id);
                }
                const int order = report.files++;
                std::optional<Files::StoredFile> found;
                const auto fileID = columnUtf8(stmt, 0);
                if (fileID)
                    found = storedFiles.find(*fileID);
                if (!found) {
                    fail(order, columnText(stmt, 2).value_or(QString()), columnText(stmt, 3).value_or(QString()),
                        Problem::Missing, found, std::nullopt);
                    return;
                }
                ContentJob job;
                job.order = order;
                job.path = storedFiles.pathOf(*found);
                job.record = blobOf(stmt, 1).toByteArray();
                job.domain = columnText(stmt, 2).value_or(QString());
                job.relativePath = columnText(stmt, 3).value_or(QString());
                job.found = found;
                batch.push_back(std::move(job));
                if (int(batch.size()) >= checkBatchSize)
                    readBatch();
            });
        if (error == ReadError::Damaged) {
            // A page the quick check does not reach (its overflow chains)
            // may still fail as the rows are read.
            report.databaseSound = false;
            return report;
        }
        if (error)
            return *error;
        readBatch();
        std::stable_sort(
            failures.begin(), failures.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &failure : failures)
            report.failures.append(std::move(failure.second));
        return report;
    });
}

} // namespace Qivo
