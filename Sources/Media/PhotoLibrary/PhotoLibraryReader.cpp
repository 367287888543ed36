// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryReader.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/AfcVfs.h"
#include "DeviceServices/FileConduit.h"
#include "Media/PhotoLibrary/PhotoLibraryLog.h"
#include "Platform/Time/Clock.h"
#include "Platform/Workers/Workers.h"

#include <QPromise>

#include <memory>

namespace Qivo::PhotoLibraryReader {

namespace {

// Reads the photo database between two snapshots of its state and passes the contents on only if
// both agree. A snapshot is the file's facts plus the salts of its write-ahead log, taken before
// the connection opens and again after it has closed. The asynchronous entry point runs this on a
// worker pool inside an AFC session and turns the future's cancellation into a callback that the
// read polls. Failures travel as error values in the result variant.
constexpr int walHeaderBytes = 32;
// SQLite renews the salts when it restarts the log, so comparing them reveals a restart during the
// read.
constexpr int walSaltOffset = 16;
constexpr int walSaltBytes = 8;

// sqlite3_close refuses while a prepared statement is still open, so every statement must be
// finalized before the connection leaves its scope.
struct CloseConnection
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

// The one owner of the connection: closed once, on every path.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

QString elapsedText(qint64 milliseconds)
{
    return QString::number(double(milliseconds) / 1000.0, 'f', 3) + QStringLiteral(" seconds");
}

} // namespace

std::optional<QHash<QString, QString>> databaseFacts(const QHash<QByteArray, QByteArray> &info)
{
    QHash<QString, QString> facts;
    // The values stay text because they are only compared for equality, never calculated with.
    for (const char *key : { "st_size", "st_mtime", "st_ino" }) {
        if (const auto found = info.constFind(key); found != info.cend())
            facts.insert(QString::fromLatin1(key), QString::fromUtf8(*found));
    }
    // Without size and time, two snapshots could agree while proving nothing.
    if (!facts.contains(QStringLiteral("st_size")) || !facts.contains(QStringLiteral("st_mtime")))
        return std::nullopt;
    return facts;
}

std::optional<QHash<QString, QString>> statPhotosDatabase(AfcFileSystem &files)
{
    QHash<QByteArray, QByteArray> info;
    if (files.fileInfo(QString::fromLatin1(databasePath), info) != AFC_E_SUCCESS)
        return std::nullopt;
    return databaseFacts(info);
}

std::optional<QByteArray> readWalSalts(AfcFileSystem &files)
{
    QByteArray header;
    // A log shorter than 32 bytes counts as none, just like a missing one.
    if (readFileStart(files, QString::fromLatin1(logPath), walHeaderBytes, header) != AFC_E_SUCCESS
        || header.size() != walHeaderBytes)
        return std::nullopt;
    return header.mid(walSaltOffset, walSaltBytes);
}

PhotoLibraryResult readPhotoLibrary(afc_client_t afc, const Cancelled &cancelled, const Clock *clock)
{
    const Clock &time = clock ? *clock : Clock::system();
    const qint64 started = time.continuousMs();
    // Every return goes through here, so each outcome logs its duration once.
    const auto finish = [&](PhotoLibraryResult result) {
        qCInfo(lcPhotoLibrary).noquote() << "library: read in" << elapsedText(time.continuousMs() - started);
        return result;
    };

    AfcClientFileSystem files(afc);
    const std::optional<QHash<QString, QString>> factsBefore = statPhotosDatabase(files);
    if (!factsBefore) {
        qCWarning(lcPhotoLibrary) << "library: the photo database's facts could not be read";
        return finish(PhotoLibraryReadError::ReadFailed);
    }
    // None is no failure here: a log absent both before and after compares equal, while one that
    // appears or vanishes in between fails the check.
    const std::optional<QByteArray> saltsBefore = readWalSalts(files);

    PhotoLibraryResult provisional = PhotoLibraryReadError::ReadFailed;
    {
        // The inner scope closes the connection before the second snapshot is taken.
        sqlite3 *raw = nullptr;
        const int opened = afc_vfs_open(afc, databasePath, &raw);
        // Ownership is taken before the code is checked, so a handle delivered along with an error
        // is closed too.
        Connection db(raw);
        if (opened != SQLITE_OK || !db) {
            qCWarning(lcPhotoLibrary) << "library: the photo database did not open in place, code" << opened;
            return finish(PhotoLibraryReadError::OpenFailed);
        }
        provisional = readLibraryContents(db.get(), cancelled);
        // An error is not returned yet: if the database also changed, ReadFailed replaces it,
        // since even an unsupported schema may then be a false finding.
        if (std::holds_alternative<PhotoLibraryReadError>(provisional)) {
            const bool schema
                = std::get<PhotoLibraryReadError>(provisional) == PhotoLibraryReadError::UnsupportedSchema;
            qCWarning(lcPhotoLibrary) << (schema ? "library: the photo database has no schema this reader knows"
                                                 : "library: a statement failed or the read was cancelled");
        }
        // Nothing more is read through the connection: it goes here, once.
    }

    const std::optional<QHash<QString, QString>> factsAfter = statPhotosDatabase(files);
    const std::optional<QByteArray> saltsAfter = readWalSalts(files);
    if (!factsAfter || *factsAfter != *factsBefore || saltsAfter != saltsBefore) {
        qCWarning(lcPhotoLibrary) << "library: the photo database changed while it was read";
        return finish(PhotoLibraryReadError::ReadFailed);
    }
    return finish(std::move(provisional));
}

QFuture<PhotoLibraryResult> load(const QString &udid)
{
    // The UDID goes in as an argument, so the job keeps its own copy after this function has
    // returned.
    return QtConcurrent::run(
        &WorkerPools::shared().longJobs(),
        [](QPromise<PhotoLibraryResult> &promise, const QString &phone) {
            // Refers to the promise, which is sound because the whole read finishes inside this
            // job.
            const Cancelled cancelled = [&promise] { return promise.isCanceled(); };
            const auto read = FileConduit::withPhotoLibraryAFC(
                phone, [&](afc_client_t afc) { return readPhotoLibrary(afc, cancelled); });
            // Two levels of failure: here no session came about; a failed read inside a session
            // arrives in `*read` as its own error value.
            if (!read) {
                qCWarning(lcPhotoLibrary).noquote() << "library: no file session:" << describe(read.error());
                promise.addResult(PhotoLibraryResult(PhotoLibraryReadError::ConnectFailed));
                return;
            }
            promise.addResult(*read);
        },
        udid);
}

} // namespace Qivo::PhotoLibraryReader
