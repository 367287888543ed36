// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The inside of a PhoneCamera, shared by its source files: the state its
// threads share and the connection and listing records. Not for use
// outside the layer.
#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/AfcPipeline.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduitItems.h"
#include "Media/Camera/KeptCatalogue.h"
#include "Media/Camera/MediaFacts.h"
#include "Media/Camera/PhoneCamera.h"

#include <QByteArray>
#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Qivo::Camera {

namespace Detail {

// One AFC connection with the handles it took, freed in reverse.
struct Connection
{
    std::optional<DeviceHandle> device;
    std::optional<LockdownSession> lockdown;
    std::optional<ServiceClient<afc_client_t>> afc;
    std::optional<AfcClientFileSystem> files;
};

struct FolderState
{
    CameraItemPtr item;
    QByteArray mtime;
    // Media files and sidecars sorted by name, for reuse: a tree node a file
    // cost as much again as the pointer, for as long as the catalogue lives.
    std::vector<CameraFilePtr> byName;
    std::vector<bool> sidecar; // by byName's place: a sidecar, not a media file

    // The file of that name, or none.
    CameraFilePtr fileNamed(const QString &name) const;
    // The media files, in order: a second list of them would hold a pointer
    // a file again.
    QList<CameraItemPtr> files() const;
    qsizetype mediaCount() const;
};

// A folder the listing asks for, with its info read before its names.
struct FolderToList
{
    QString name;
    FolderState previous;
    QByteArray mtime;
    // The folder as the kept catalogue has it, when it moved since: its
    // unchanged files keep their facts without a read.
    const KeptFolder *kept = nullptr;

    QString path() const;
    // The facts of an entry whose size and st_mtime did not move: from the
    // record this connection listed, else the kept catalogue. Nothing else
    // keeps them: a file's record already holds them, and the kept catalogue
    // holds them across connections.
    std::optional<MediaFacts> knownFacts(const Listed &entry) const;
    // Whether a file of that name has facts to keep at all: one that has
    // none is opened with its info.
    bool mayKnowFacts(const QString &name) const;

private:
    // The kept catalogue's entry of that name, or none.
    const Listed *keptEntry(const QString &name) const;
};

using ListedFolder = std::function<void(
    const FolderToList &folder, const QStringList &wanted, const std::vector<std::optional<Listed>> &answers)>;

// Where a download's worker writes: a private folder of its own beside the
// destination, made and emptied under its lock. A download abandoned in
// flight (its worker retired while the phone holds its read) loses the
// folder at once, so its caller finds nothing of it when told the end, and
// the worker, whose read may return much later, can write nothing more.
struct DownloadPlace
{
    std::mutex mutex;
    bool abandoned = false;
    QString folder; // the worker's folder while it exists

    // Retires the place: later writes of the worker fail.
    void abandon();
};

struct DownloadJob
{
    CameraFilePtr file;
    DownloadOptions options;
    std::shared_ptr<DownloadDelegate> delegate;
    std::shared_ptr<TransferCancellation> cancellation;
    std::shared_ptr<std::atomic<bool>> told = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<DownloadPlace> place = std::make_shared<DownloadPlace>();

    // The one completion of the request.
    void tell(const std::optional<DeviceError> &error) const
    {
        if (!told->exchange(true))
            delegate->didDownloadFile(file, error, options);
    }
};

struct ThumbnailJob
{
    CameraFilePtr file;
    int maxPixelSize = 0;
    CameraDevice::ThumbnailCompletion completion;
};

bool isRestriction(const DeviceError &error);
// Trust and lock as lockdown answers them, without starting a service. A
// session that got through is handed to `kept` (its device and lockdown
// only), for the connection that usually follows to start its service on.
std::optional<DeviceError> probe(const QString &udid, std::unique_ptr<Connection> *kept = nullptr);
// A connection of its own; given the probe's session, its service is
// started there first, and afresh when that fails (the phone closed it).
DeviceResult<std::unique_ptr<Connection>> connect(const QString &udid, std::unique_ptr<Connection> started = nullptr);
// One more AFC connection started through `session`'s lockdown: no pairing
// handshake of its own, whose TLS set-up costs the library a tenth of a
// second. It borrows the session's device handle and must go first. Not
// for two threads at once on one session.
DeviceResult<std::unique_ptr<Connection>> connectBeside(Connection &session);
// The same as a pipeline several threads ask at once. Threads of one
// session pass one `lockdownUse`: the lockdown answers one request at a
// time, so that is held while it starts the service, and the connections to
// the services are made at once.
DeviceResult<std::unique_ptr<AfcPipeline>> pipelineBeside(Connection &session, std::mutex &lockdownUse);
std::optional<QDateTime> nanoseconds(const QByteArray &text);

// Ranged reads of one open file, each in requests of at most `chunk` bytes.
// A read where the last one ended needs no seek: one round trip less.
class ChunkedFileReader
{
public:
    ChunkedFileReader(AfcFileSystem &afc, uint64_t handle, qint64 chunk)
        : m_afc(afc)
        , m_handle(handle)
        , m_chunk(chunk)
    {
    }

    // The bytes at `offset`, fewer at the file's end. When the phone did not
    // answer a request: its cause in `error`, with the bytes read before it
    // (none when the seek failed); what the failure means is the caller's.
    QByteArray read(qint64 offset, qint64 length, std::optional<DeviceError> &error);

private:
    AfcFileSystem &m_afc;
    uint64_t m_handle;
    qint64 m_chunk;
    qint64 m_position = 0; // where the last read ended; -1 after a failed seek
};

} // namespace Detail

using namespace Detail;

struct PhoneCamera::State : std::enable_shared_from_this<PhoneCamera::State>
{
    QString udid;
    PhoneCameraOptions options;
    std::weak_ptr<PhoneCamera> self;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool gone = false;
    bool removalTold = false;
    bool controlEnded = false;
    std::deque<std::function<void()>> jobs;
    bool pollRequested = false;
    std::deque<DownloadJob> downloads;
    std::condition_variable downloadWake;
    std::optional<DownloadJob> currentDownload;
    quint64 downloadWorker = 0; // the worker that serves the queue
    std::deque<ThumbnailJob> thumbnails;
    std::condition_variable thumbnailWake;
    int thumbnailWorkers = 0; // started so far
    int idleThumbnailWorkers = 0; // waiting for a job, or started and not yet at its first
    int thumbnailsInCodecs = 0; // workers decoding or encoding a picture (not waiting for the phone)
    std::condition_variable codecsLeft;

    quint64 deleteEpoch = 0; // moved by cancelDelete: requests of an older epoch stop
    bool restricted = false;
    bool sessionOpen = false;
    bool wantSession = false;
    bool complete = false;
    std::optional<QList<CameraItemPtr>> files;
    std::weak_ptr<CameraDeviceDelegate> delegate;

    std::thread control;

    // Control thread only.
    std::unique_ptr<Connection> session;
    std::unique_ptr<Connection> probed; // the first probe's lockdown, until the session takes it
    // Further connections that list a folder's files beside the session's,
    // each asked by several threads at once (AfcPipeline): the round trips
    // of a large folder then overlap instead of queueing. Opened on first
    // need beside the session, by the first of its askers, dropped before
    // the session or once it fails.
    static constexpr int listingConnectionLimit = 16;
    static constexpr int askersPerListingConnection = 3;
    static constexpr int filesPerListingAsker = 8;
    struct ListingConnection
    {
        std::mutex opening;
        std::shared_ptr<AfcPipeline> pipeline; // null: not open
    };
    std::vector<std::unique_ptr<ListingConnection>> listers;
    CameraItemPtr dcim;
    QByteArray dcimMtime;
    std::map<QString, FolderState> folders;
    bool listingCut = false; // told the delegate, not yet followed by a whole listing
    // The catalogue kept from the last whole listing of an earlier
    // connection, read at the first pass and dropped after it.
    std::optional<std::vector<KeptFolder>> kept;
    std::future<std::optional<std::vector<KeptFolder>>> keptLoading; // read beside the session's opening

    template <typename Fn> void tell(Fn &&fn)
    {
        std::shared_ptr<CameraDeviceDelegate> target;
        std::shared_ptr<PhoneCamera> camera;
        {
            std::lock_guard lock(mutex);
            target = delegate.lock();
            camera = self.lock();
        }
        if (target && camera)
            fn(*target, CameraDevicePtr(camera));
    }

    // A job posted after the control thread ended runs at once, so that
    // every request still gets its one completion.
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex);
            if (!controlEnded) {
                jobs.push_back(std::move(job));
                wake.notify_all();
                return;
            }
        }
        job();
    }

    bool isGone() const
    {
        std::lock_guard lock(mutex);
        return gone;
    }

    // Gone, or its owner let it go.
    bool isEnding() const
    {
        std::lock_guard lock(mutex);
        return gone || stopping;
    }

    void setRestricted(bool value);
    void runControl();
    void openSession(const std::function<void(std::optional<DeviceError>)> &completion);
    // Opens the catalogue's connection; a lock or trust refusal marks the
    // camera restricted until a later check gets through.
    std::optional<DeviceError> reconnect();
    void dropSession();
    void pollRound();
    std::optional<Listed> stat(const QString &path, const QString &name);
    // `confirmed` false: the answer counts once the caller's next request
    // on `files` is answered (AfcFileSystem::unconfirmedFileInfo).
    static std::optional<Listed> stat(
        AfcFileSystem &files, const QString &path, const QString &name, afc_error_t &code, bool confirmed = true);
    static Listed listedFromInfo(const QString &name, const QHash<QByteArray, QByteArray> &info);
    // Lists the folders' files (their sizes and dates, and the facts of
    // media files not yet known) over the session and up to fifteen more
    // connections, several requests in flight on each, in the folders'
    // order: `listed` is given each folder's entries with their answers
    // (none for an entry that went away meanwhile) on the calling thread,
    // once every entry of it was answered, while the connections go on
    // with the next folders. A cause when the session went unanswered (a
    // folder's names, or an entry another connection lost too:
    // ConnectionLost, with the folder's path): the folders not given to
    // `listed` by then are not listed. The session is the listing's alone
    // until it returns.
    std::optional<DeviceError> listFolders(const std::vector<FolderToList> &folders, const ListedFolder &listed);
    // Folders of /DCIM in name order, each with its info; none when the
    // phone did not answer.
    std::optional<std::vector<Listed>> cameraFolders();
    CameraFilePtr makeFile(const FolderState &folder, const QString &folderName, const Listed &entry,
        const QList<CameraItemPtr> &sidecars, const std::optional<QString> &assetID);
    // The media files of one folder from its entries' answers, each with the
    // .AAE files of its number as sidecars.
    FolderState buildFolder(
        const FolderToList &source, const QStringList &wanted, const std::vector<std::optional<Listed>> &answers);
    // Brings the catalogue up to date with the phone: lists every folder on
    // the first pass (one burst of additions per folder), later only the
    // folders whose st_mtime moved; tells removals before additions.
    void refresh(bool firstPass);
    void publish(const FolderState &folder);
    // Writes the catalogue as it stands for the next connection's listing.
    void keepCatalogue() const;
    void applyChanges(std::map<QString, FolderState> next);
    // The listing could not go on: logged once with its cause, told, and
    // the session dropped for the next check to open anew.
    void failed(const DeviceError &cause);
    // One worker serves the queue with its own connection. A download
    // cancelled in flight is told at once and its worker is retired: the
    // phone may hold the worker's read for long (a stalled file), so a new
    // worker with a new connection takes over the queue, and the old one
    // ends when its read returns.
    // Only a regular camera path: "/DCIM/<folder>/<name>", nothing that climbs.
    static bool isDeletablePath(const QString &path);
    void deleteFiles(quint64 epoch, const QList<CameraFilePtr> &files,
        const std::function<void(const QList<CameraItemPtr> &)> &deleteFailed,
        const std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> &completion);
    void runDownloads(quint64 worker);
    void startDownloadWorker(quint64 worker);
    // Under the lock: cancels the queue, and retires the worker of a
    // download in flight; returns that download, to be told outside the lock.
    std::optional<DownloadJob> cancelDownloadsLocked();
    std::optional<DeviceError> download(const DownloadJob &job, std::unique_ptr<Connection> &connection);
    // Thumbnail workers, started as requests come, at most eight (the grid
    // asks four at a time and the duplicate scan eight), each with
    // its own connection; when the camera stops, queued requests end with
    // NoDevice.
    static constexpr int thumbnailWorkerLimit = 8;
    void runThumbnails();
    DeviceResult<QByteArray> makeThumbnail(const ThumbnailJob &job, std::unique_ptr<Connection> &connection);
};

} // namespace Qivo::Camera
