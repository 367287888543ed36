/*
 * Shows the photos and videos under a phone's /DCIM as a camera with a catalogue, downloads and
 * deletes. Session and delete requests become jobs for one control thread, which owns the
 * catalogue's connection and polls the phone between jobs. Downloads go to a separate worker with
 * its own connection, so a long copy does not hold up the catalogue. The threads share a State
 * that can outlive the PhoneCamera, guarded by one mutex that is released before delegates and
 * completions are called. After shutDown() or destruction, requests still queued end with an
 * error.
 */
#include "Platform/CameraDevice/PhoneCamera.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Platform/CameraDevice/CameraLog.h"
#include "Platform/CameraDevice/CameraNames.h"
#include "Platform/CameraDevice/MediaFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace Qivo::Camera {

namespace {

using Kind = DeviceError::Kind;

const QString dcimPath = QStringLiteral("/DCIM");
constexpr qint64 factsReadChunk = 65536;

// One AFC connection with the handles it took, freed in reverse.
struct Connection
{
    std::optional<DeviceHandle> device;
    std::optional<LockdownSession> lockdown;
    std::optional<ServiceClient<afc_client_t>> afc;
    std::optional<AfcClientFileSystem> files;
};

bool isRestriction(const DeviceError &error)
{
    return error.kind == Kind::Locked || error.kind == Kind::TrustDenied || error.kind == Kind::NotTrusted;
}

// Trust and lock as lockdown answers them, without starting a service.
std::optional<DeviceError> probe(const QString &udid)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    return std::nullopt;
}

DeviceResult<std::unique_ptr<Connection>> connect(const QString &udid)
{
    // Filled step by step: each later call uses the handle stored here, since the local one has
    // been moved from. An early return destroys the connection, and with it whatever was opened so
    // far.
    auto connection = std::make_unique<Connection>();
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    connection->device.emplace(std::move(*device));
    auto lockdown = LockdownSession::start(*connection->device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    connection->lockdown.emplace(std::move(*lockdown));
    auto afc = startService<afc_client_t>(*connection->device, *connection->lockdown, Phone::Service::afc);
    if (!afc)
        return afc.error();
    connection->afc.emplace(std::move(*afc));
    connection->files.emplace(connection->afc->get());
    return connection;
}

// Facts of files already read, per phone, so an unchanged file is read once
// per run of the application and always lists the same dates.
class FactsCache
{
public:
    // Never destroyed: a camera's thread may still read it while the
    // process exits.
    static FactsCache &shared()
    {
        static auto *cache = new FactsCache;
        return *cache;
    }
    std::optional<MediaFacts> find(const QString &key)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_facts.find(key);
        if (it == m_facts.end())
            return std::nullopt;
        return it->second;
    }
    void store(const QString &key, const MediaFacts &facts)
    {
        std::lock_guard lock(m_mutex);
        m_facts[key] = facts;
    }

private:
    std::mutex m_mutex;
    std::map<QString, MediaFacts> m_facts;
};

MediaFacts readFacts(AfcFileSystem &afc, const QString &path, qint64 size)
{
    uint64_t handle = 0;
    // A file that cannot be opened gives empty facts, and makeFile() then falls back to the birth
    // time for its creation date.
    if (afc.openFile(path, AFC_FOPEN_RDONLY, handle) != AFC_E_SUCCESS)
        return {};
    qint64 position = 0; // a read where the last one ended needs no seek: one round trip less
    const RangedRead read = [&](qint64 offset, qint64 length) {
        QByteArray bytes;
        if (offset < 0 || length <= 0)
            return bytes;
        if (offset != position && afc.seekFile(handle, offset) != AFC_E_SUCCESS) {
            // No valid offset equals -1, so the next read seeks again before relying on the
            // position.
            position = -1;
            return bytes;
        }
        position = offset;
        bytes.resize(length);
        qint64 got = 0;
        // The phone may return less than asked, so the loop goes on until the length is reached or
        // a read yields nothing. If each request is filled, 150000 bytes take 65536, 65536 and
        // 18928.
        while (got < length) {
            uint32_t n = 0;
            const auto want = uint32_t(std::min(length - got, factsReadChunk));
            if (afc.readFile(handle, bytes.data() + got, want, n) != AFC_E_SUCCESS || n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        position += got;
        return bytes;
    };
    const MediaFacts facts = readMediaFacts(read, size, QTimeZone::systemTimeZone());
    afc.closeFile(handle);
    return facts;
}

std::optional<QDateTime> nanoseconds(const QByteArray &text)
{
    // A missing value arrives as an empty array, fails to parse and gives no date, as do zero and
    // negative numbers. 1700000000123456789 becomes 1700000000123 ms, so parts below a millisecond
    // are lost.
    bool ok = false;
    const qint64 ns = text.toLongLong(&ok);
    if (!ok || ns <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
}

// What one file query returned. The times keep the phone's text, so comparing them needs no
// parsing and loses no precision.
struct Listed
{
    QString name;
    qint64 size = 0;
    QByteArray mtime;
    QByteArray birthtime;
};

// One folder as last listed. mtime is the text that refresh() compares to decide whether to list
// again, and item stays the same object across listings so that files keep the same parent.
struct FolderState
{
    CameraItemPtr item;
    QByteArray mtime;
    QList<CameraItemPtr> files; // media files, in order
    std::map<QString, CameraFilePtr> byName; // media files and sidecars, for reuse
};

// Copies of a job share the cancellation and the told flag, so the worker's copy and the one in
// currentDownload act as one request.
struct DownloadJob
{
    CameraFilePtr file;
    DownloadOptions options;
    std::shared_ptr<DownloadDelegate> delegate;
    std::shared_ptr<TransferCancellation> cancellation;
    std::shared_ptr<std::atomic<bool>> told = std::make_shared<std::atomic<bool>>(false);

    // The one completion of the request.
    void tell(const std::optional<DeviceError> &error) const
    {
        // exchange lets only the first caller through: when cancelDownload() has told the
        // delegate, the retired worker's later result is dropped.
        if (!told->exchange(true))
            delegate->didDownloadFile(file, error, options);
    }
};

} // namespace

struct PhoneCamera::State : std::enable_shared_from_this<PhoneCamera::State>
{
    QString udid;
    PhoneCameraOptions options;
    // Weak, because the camera owns the state; a strong pointer here would keep both alive for
    // ever.
    std::weak_ptr<PhoneCamera> self;

    // Guards the fields from here down to delegate. It is not recursive, so tell() and
    // setRestricted() must be called without it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Set when the PhoneCamera is destroyed; the control thread and the download worker then end.
    bool stopping = false;
    // Set when the phone is detached. The threads keep running, so that requests still get their
    // answers.
    bool gone = false;
    bool removalTold = false;
    std::deque<std::function<void()>> jobs;
    bool pollRequested = false;
    std::deque<DownloadJob> downloads;
    std::condition_variable downloadWake;
    std::optional<DownloadJob> currentDownload;
    quint64 downloadWorker = 0; // the worker that serves the queue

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
    CameraItemPtr dcim;
    QByteArray dcimMtime;
    std::map<QString, FolderState> folders;

    template <typename Fn> void tell(Fn &&fn)
    {
        // Strong references are taken under the lock and used outside it. The receiver can
        // therefore call back into the camera, and neither object goes away during the call; once
        // the camera is destroyed nothing is told.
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

    void post(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_all();
    }

    bool isGone() const
    {
        std::lock_guard lock(mutex);
        return gone;
    }

    void setRestricted(bool value)
    {
        {
            std::lock_guard lock(mutex);
            // Only a change is told, so repeated polls of a locked phone stay quiet.
            if (restricted == value)
                return;
            restricted = value;
        }
        if (value)
            tell(
                [](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.cameraDeviceDidEnableAccessRestriction(c); });
        else
            tell(
                [](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.cameraDeviceDidRemoveAccessRestriction(c); });
    }

    void runControl()
    {
        for (;;) {
            std::function<void()> job;
            bool poll = false;
            {
                std::unique_lock lock(mutex);
                // Requested work ends the wait early; a timeout with nothing queued falls through
                // to a poll. The interval begins anew with each wait, so a steady flow of jobs
                // puts polls off.
                const auto due = [&] { return stopping || !jobs.empty() || pollRequested; };
                if (options.pollInterval.count() > 0)
                    wake.wait_for(lock, options.pollInterval, due);
                else
                    wake.wait(lock, due);
                if (stopping)
                    break;
                // Jobs go before polls. pollRequested stays set while jobs remain, so a requested
                // poll is delayed, not lost.
                if (!jobs.empty()) {
                    job = std::move(jobs.front());
                    jobs.pop_front();
                } else {
                    pollRequested = false;
                    poll = true;
                }
                // shutDown() may run on another thread and must not touch session, so the control
                // thread closes it here on its next round.
                if (gone)
                    session.reset();
            }
            if (job)
                job();
            else if (poll && !isGone())
                pollRound();
        }
        session.reset();
        // Requests still queued end now: every completion runs once.
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(mutex);
            // Set before the leftover jobs run, so openSession() and deleteFiles() answer with
            // NoDevice instead of connecting again.
            gone = true;
            left.swap(jobs);
        }
        for (auto &job : left)
            job();
    }

    void openSession(const std::function<void(std::optional<DeviceError>)> &completion)
    {
        if (isGone()) {
            completion(deviceError(Kind::NoDevice, QStringLiteral("open camera session"), udid));
            return;
        }
        {
            std::lock_guard lock(mutex);
            // Recorded before connecting: if this attempt fails, later polls try again through
            // pollRound().
            wantSession = true;
        }
        if (session) {
            completion(std::nullopt);
            return;
        }
        if (const auto error = reconnect()) {
            completion(error);
            return;
        }
        // The caller is answered before the listing, which may take long; the files then arrive
        // through didAddItems.
        completion(std::nullopt);
        bool listed = false;
        {
            std::lock_guard lock(mutex);
            listed = complete;
        }
        // A camera that was fully listed before is only compared with the phone, so a reopened
        // session does not announce known files again.
        refresh(!listed);
    }

    // Opens the catalogue's connection; a lock or trust refusal marks the
    // camera restricted until a later check gets through.
    std::optional<DeviceError> reconnect()
    {
        auto opened = connect(udid);
        if (!opened) {
            if (isRestriction(opened.error()))
                setRestricted(true);
            qCWarning(lcCamera) << "camera session:" << describe(opened.error());
            return opened.error();
        }
        setRestricted(false);
        session = std::move(*opened);
        std::lock_guard lock(mutex);
        sessionOpen = true;
        // An empty list means a session was opened with nothing listed yet; no list at all means
        // none was ever opened. A reconnection keeps the earlier list.
        if (!files)
            files = QList<CameraItemPtr>();
        return std::nullopt;
    }

    void dropSession()
    {
        session.reset();
        std::lock_guard lock(mutex);
        sessionOpen = false;
    }

    void pollRound()
    {
        bool restrictedNow = false;
        bool wanted = false;
        {
            std::lock_guard lock(mutex);
            restrictedNow = restricted;
            wanted = wantSession;
        }
        if (!session) {
            if (wanted) {
                if (!reconnect())
                    refresh(false);
            } else if (restrictedNow) {
                // No one has asked for a session, so only the restriction is checked, without
                // opening AFC. A phone that is not restricted is not contacted at all in this
                // case.
                const auto error = probe(udid);
                setRestricted(error && isRestriction(*error));
            }
            return;
        }
        refresh(false);
    }

    std::optional<Listed> stat(const QString &path, const QString &name)
    {
        QHash<QByteArray, QByteArray> info;
        if (session->files->fileInfo(path, info) != AFC_E_SUCCESS)
            return std::nullopt;
        return Listed { name, info.value("st_size").toLongLong(), info.value("st_mtime"), info.value("st_birthtime") };
    }

    // Folder names of /DCIM in order; none when the phone did not answer.
    std::optional<QStringList> cameraFolders()
    {
        QStringList names;
        const auto code = session->files->readDirectory(dcimPath, names);
        // A phone without /DCIM has an empty catalogue, so known files are told as removed. Other
        // errors count as no answer, and refresh() then leaves the catalogue as it is.
        if (code == AFC_E_OBJECT_NOT_FOUND)
            return QStringList();
        if (code != AFC_E_SUCCESS)
            return std::nullopt;
        QStringList folders;
        for (const QString &name : std::as_const(names)) {
            if (!FileConduit::isValidEntryName(name) || name.startsWith(u'.'))
                continue;
            QHash<QByteArray, QByteArray> info;
            if (session->files->fileInfo(dcimPath + u'/' + name, info) == AFC_E_SUCCESS
                && info.value("st_ifmt") == "S_IFDIR")
                folders.append(name);
        }
        folders.sort();
        return folders;
    }

    CameraFilePtr makeFile(
        const FolderState &folder, const QString &folderName, const Listed &entry, const QList<CameraItemPtr> &sidecars)
    {
        const QString path = dcimPath + u'/' + folderName + u'/' + entry.name;
        // An unchanged file keeps its object, which applyChanges() relies on: it compares
        // pointers, so a new object is told as a removal and an addition. Sidecars are made first
        // and compared as pointers too; a changed sidecar thus gives its owner a new object as
        // well.
        if (const auto it = folder.byName.find(entry.name); it != folder.byName.end()) {
            const CameraFile &old = *it->second;
            const bool sameSidecars = old.sidecarFiles == sidecars;
            if (old.fileSize == entry.size && old.modificationDate == nanoseconds(entry.mtime) && sameSidecars)
                return it->second;
        }
        auto file = std::make_shared<CameraFile>();
        file->name = entry.name;
        file->parentFolder = folder.item;
        file->fileSize = entry.size;
        file->modificationDate = nanoseconds(entry.mtime);
        file->uti = Names::utiOf(entry.name);
        file->devicePath = path;
        file->sidecarFiles = sidecars;
        if (const auto number = Names::numberOf(entry.name)) {
            // The folder is part of the id because a number alone may recur in another folder. A
            // number 0001 in 100APPLE gives 100APPLE/0001.
            file->originatingAssetID = folderName + u'/' + *number;
            file->groupUUID = file->originatingAssetID;
        }
        const auto kind = Names::kindOf(entry.name);
        MediaFacts facts;
        if (kind == Names::Kind::Photo || kind == Names::Kind::Video) {
            // Size and mtime are part of the key, so a rewritten file is read again under a new
            // key. The udid separates phones that have equal paths.
            const QString key
                = udid + u'\n' + path + u'\n' + QString::number(entry.size) + u'\n' + QString::fromLatin1(entry.mtime);
            if (const auto known = FactsCache::shared().find(key)) {
                facts = *known;
            } else {
                facts = readFacts(*session->files, path, entry.size);
                FactsCache::shared().store(key, facts);
            }
        }
        // The capture date found in the file comes first; the birth time covers files without one
        // and sidecars, whose facts stay empty.
        file->creationDate = facts.captureDate ? facts.captureDate : nanoseconds(entry.birthtime);
        file->width = facts.width;
        file->height = facts.height;
        return file;
    }

    // The media files of one folder, each with the .AAE files of its number
    // as sidecars; none when the phone did not answer.
    std::optional<FolderState> listFolder(const QString &name, const FolderState &previous)
    {
        const QString path = dcimPath + u'/' + name;
        QStringList names;
        if (session->files->readDirectory(path, names) != AFC_E_SUCCESS)
            return std::nullopt;
        names.sort();
        QList<Listed> media;
        std::map<QString, QList<Listed>> sidecarsByNumber;
        for (const QString &entry : std::as_const(names)) {
            if (!FileConduit::isValidEntryName(entry) || entry.startsWith(u'.'))
                continue;
            const auto kind = Names::kindOf(entry);
            if (kind == Names::Kind::Other)
                continue;
            auto listed = stat(path + u'/' + entry, entry);
            if (!listed) {
                // Gone between the listing and the question is not a failure.
                continue;
            }
            if (kind == Names::Kind::Sidecar) {
                if (const auto number = Names::numberOf(entry))
                    sidecarsByNumber[*number].append(*listed);
                continue;
            }
            media.append(*listed);
        }
        FolderState folder;
        folder.item = previous.item;
        // The sidecars of a number go with its original, or its edit when
        // there is no original.
        std::map<QString, QString> ownerOfNumber;
        for (const Listed &entry : std::as_const(media)) {
            const auto number = Names::numberOf(entry.name);
            if (!number || !sidecarsByNumber.count(*number))
                continue;
            // The first media file of a number takes the sidecars, and only an original following
            // an edit displaces it. For an edit, then originals A and B of one number, the owner
            // goes from the edit to A and stays there.
            auto &owner = ownerOfNumber[*number];
            if (owner.isEmpty() || (Names::isEdit(owner) && !Names::isEdit(entry.name)))
                owner = entry.name;
        }
        for (const Listed &entry : std::as_const(media)) {
            QList<CameraItemPtr> sidecars;
            if (const auto number = Names::numberOf(entry.name);
                number && ownerOfNumber.count(*number) && ownerOfNumber[*number] == entry.name) {
                // Sidecars go into byName for reuse, but not into files: they are reached through
                // their owner. Those whose number has no media file are dropped.
                for (const Listed &sidecar : sidecarsByNumber[*number]) {
                    auto file = makeFile(previous, name, sidecar, {});
                    folder.byName[sidecar.name] = file;
                    sidecars.append(file);
                }
            }
            auto file = makeFile(previous, name, entry, sidecars);
            folder.byName[entry.name] = file;
            folder.files.append(file);
        }
        return folder;
    }

    // Brings the catalogue up to date with the phone: lists every folder on
    // the first pass (one burst of additions per folder), later only the
    // folders whose st_mtime moved; tells removals before additions.
    void refresh(bool firstPass)
    {
        if (!dcim) {
            auto top = std::make_shared<CameraItem>();
            top->name = QStringLiteral("DCIM");
            dcim = top;
        }
        // Read before the folder names are. A change made during the listing leaves an older time
        // stored, so the next pass looks again.
        const auto top = stat(dcimPath, QStringLiteral("DCIM"));
        // A failed query counts as moved, and cameraFolders() then decides between a missing /DCIM
        // and a phone that does not answer.
        const bool topMoved = !top || top->mtime != dcimMtime || firstPass;
        std::optional<QStringList> names;
        if (topMoved) {
            names = cameraFolders();
            if (!names)
                return failed();
        } else {
            names = QStringList();
            for (const auto &[name, folder] : folders)
                names->append(name);
        }
        std::map<QString, FolderState> next;
        for (const QString &name : std::as_const(*names)) {
            FolderState previous;
            if (const auto it = folders.find(name); it != folders.end()) {
                previous = it->second;
            } else {
                auto item = std::make_shared<CameraItem>();
                item->name = name;
                item->parentFolder = dcim;
                previous.item = item;
            }
            const auto info = stat(dcimPath + u'/' + name, name);
            if (!info)
                continue; // the folder went away meanwhile
            if (!firstPass && folders.count(name) && info->mtime == previous.mtime) {
                next[name] = previous;
                continue;
            }
            auto listed = listFolder(name, previous);
            // Leaving here keeps dcimMtime and, apart from bursts already published, folders as
            // they were, so the next pass repeats the work.
            if (!listed)
                return failed();
            listed->mtime = info->mtime;
            if (firstPass) {
                // A burst per folder: what was listed so far is the catalogue.
                folders[name] = *listed;
                publish(*listed);
            }
            next[name] = std::move(*listed);
        }
        if (top)
            dcimMtime = top->mtime;
        if (firstPass)
            folders = std::move(next);
        else
            applyChanges(std::move(next));
        bool tellComplete = false;
        {
            std::lock_guard lock(mutex);
            // The delegate hears this once in the camera's life, after the first pass that runs to
            // its end, whichever kind it was.
            tellComplete = !complete;
            complete = true;
        }
        if (tellComplete)
            tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) {
                d.deviceDidBecomeReadyWithCompleteContentCatalog(c);
            });
    }

    void publish(const FolderState &folder)
    {
        // The list is rebuilt from all folders and stored before the burst is told, so a delegate
        // that reads mediaFiles() at once finds the new files.
        QList<CameraItemPtr> all;
        for (const auto &[name, state] : folders)
            all += state.files;
        {
            std::lock_guard lock(mutex);
            files = all;
        }
        if (!folder.files.isEmpty())
            tell([&](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didAddItems(c, folder.files); });
    }

    void applyChanges(std::map<QString, FolderState> next)
    {
        // Identity of the file objects is the measure. If A and B were listed and now A, C and a
        // rebuilt B are, removed holds the old B while added holds C and the new B. oldAll keeps
        // removed files alive after folders is replaced.
        std::set<const CameraItem *> before;
        std::set<const CameraItem *> after;
        QList<CameraItemPtr> all;
        QList<CameraItemPtr> oldAll;
        for (const auto &[name, state] : folders)
            for (const auto &file : state.files) {
                before.insert(file.get());
                oldAll.append(file);
            }
        for (const auto &[name, state] : next)
            for (const auto &file : state.files) {
                after.insert(file.get());
                all.append(file);
            }
        QList<CameraItemPtr> removed;
        QList<CameraItemPtr> added;
        for (const auto &file : std::as_const(oldAll))
            if (!after.count(file.get()))
                removed.append(file);
        for (const auto &file : std::as_const(all))
            if (!before.count(file.get()))
                added.append(file);
        folders = std::move(next);
        {
            std::lock_guard lock(mutex);
            files = all;
        }
        if (!removed.isEmpty())
            tell([&](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didRemoveItems(c, removed); });
        if (!added.isEmpty())
            tell([&](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didAddItems(c, added); });
    }

    void failed()
    {
        qCWarning(lcCamera) << "camera catalogue: the phone stopped answering; reconnecting at the next check";
        // The catalogue is kept, so a lost connection does not look like an emptied camera.
        dropSession();
    }

    // One worker serves the queue with its own connection. A download
    // cancelled in flight is told at once and its worker is retired: the
    // phone may hold the worker's read for long (a stalled file), so a new
    // worker with a new connection takes over the queue, and the old one
    // ends when its read returns.
    // Only a regular camera path: "/DCIM/<folder>/<name>", nothing that climbs.
    static bool isDeletablePath(const QString &path)
    {
        // /DCIM/100APPLE/A.JPG splits into an empty part, DCIM, 100APPLE and A.JPG, which makes
        // four. A path to the folder itself or to something deeper has another count and is
        // refused.
        const QStringList parts = path.split(u'/');
        if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != QLatin1String("DCIM"))
            return false;
        return FileConduit::isValidEntryName(parts[2]) && FileConduit::isValidEntryName(parts[3]);
    }

    void deleteFiles(quint64 epoch, const QList<CameraFilePtr> &files,
        const std::function<void(const QList<CameraItemPtr> &)> &deleteFailed,
        const std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> &completion)
    {
        // Runs on the control thread. Each file ends in either deleted or failed, and completion
        // is called once, also for an empty list.
        DeleteResult result;
        std::optional<DeviceError> error;
        if (isGone())
            error = deviceError(Kind::NoDevice, QStringLiteral("delete"), udid);
        else if (!session)
            error = reconnect();
        for (const CameraFilePtr &file : files) {
            bool cancelled = false;
            {
                std::lock_guard lock(mutex);
                // Checked per file, so cancelDelete() stops a running request before its next
                // file. The rest are reported as failed, and the cancellation itself sets no
                // error.
                cancelled = deleteEpoch != epoch || gone;
            }
            if (error || cancelled || !session || !isDeletablePath(file->devicePath)) {
                result.failed.append(file);
                continue;
            }
            // A file that changed since it was listed is what the user did
            // not see: it is refused, never removed.
            const auto now = stat(file->devicePath, file->name.value_or(QString()));
            if (!now || now->size != file->fileSize || nanoseconds(now->mtime) != file->modificationDate) {
                result.failed.append(file);
                continue;
            }
            const auto code = session->files->removePath(file->devicePath);
            if (code == AFC_E_SUCCESS) {
                result.deleted.append(file);
                continue;
            }
            result.failed.append(file);
            const DeviceError failure = deviceError(code, QStringLiteral("afc_remove_path"));
            qCWarning(lcCamera) << "delete:" << describe(failure);
            // A broken connection sets error, which fails the remaining files without asking the
            // phone again. Other refusals are taken to concern this file alone, and the loop goes
            // on.
            if (failure.kind == Kind::ConnectionLost || failure.kind == Kind::NoDevice
                || failure.kind == Kind::Timeout) {
                error = failure;
                dropSession();
            }
        }
        if (!result.failed.isEmpty() && deleteFailed)
            deleteFailed(result.failed);
        completion(result, error);
        // The phone's removal reaches the catalogue as it would from the phone.
        if (session && !result.deleted.isEmpty())
            refresh(false);
    }

    void runDownloads(quint64 worker)
    {
        std::unique_ptr<Connection> connection;
        for (;;) {
            DownloadJob job;
            {
                std::unique_lock lock(mutex);
                // The worker's number is its right to the queue: once cancelDownloadsLocked()
                // moves downloadWorker from 0 to 1, worker 0 ends at its next look and worker 1
                // serves on.
                downloadWake.wait(lock, [&] { return stopping || worker != downloadWorker || !downloads.empty(); });
                if (stopping || worker != downloadWorker)
                    break;
                job = std::move(downloads.front());
                downloads.pop_front();
                // Set under the same lock that takes the job off the queue, so a cancellation
                // finds the job in one place or the other.
                currentDownload = job;
            }
            const auto error = download(job, connection);
            {
                std::lock_guard lock(mutex);
                // A retired worker must not clear the download of its successor.
                if (worker == downloadWorker)
                    currentDownload.reset();
            }
            job.tell(error);
        }
        connection.reset();
        std::deque<DownloadJob> left;
        {
            std::lock_guard lock(mutex);
            // A retired worker leaves the queue to its successor.
            if (worker == downloadWorker)
                left.swap(downloads);
        }
        // Requests still queued when the camera goes end too.
        for (const DownloadJob &job : left)
            job.tell(deviceError(Kind::NoDevice, QStringLiteral("download"), udid));
    }

    void startDownloadWorker(quint64 worker)
    {
        // The thread holds the state, so it can be detached and outlive the camera.
        auto state = shared_from_this();
        std::thread([state, worker] { state->runDownloads(worker); }).detach();
    }

    // Under the lock: cancels the queue, and retires the worker of a
    // download in flight; returns that download, to be told outside the lock.
    std::optional<DownloadJob> cancelDownloadsLocked()
    {
        // Queued jobs stay in the queue; the worker takes each one and download() turns it into an
        // error without touching the phone.
        for (auto &job : downloads)
            job.cancellation->cancel();
        std::optional<DownloadJob> abandoned;
        if (currentDownload) {
            currentDownload->cancellation->cancel();
            abandoned = std::move(currentDownload);
            currentDownload.reset();
            // The new thread waits for the mutex held here. While stopping, no successor is
            // needed: the old worker keeps its number and empties the queue when it ends.
            if (!stopping) {
                ++downloadWorker;
                startDownloadWorker(downloadWorker);
            }
        }
        return abandoned;
    }

    std::optional<DeviceError> download(const DownloadJob &job, std::unique_ptr<Connection> &connection)
    {
        const QString operation = QStringLiteral("download ") + job.file->devicePath;
        // Tested before the cancellation, because shutDown() cancels queued jobs as well and their
        // error is to be NoDevice.
        if (isGone())
            return deviceError(Kind::NoDevice, operation, udid);
        if (job.cancellation->isCancelled())
            return deviceError(Kind::Cancelled, operation);
        // The name must be a valid entry name and the folder must exist. A request to overwrite is
        // refused outright, before a connection is opened for it.
        if (!FileConduit::isValidEntryName(job.options.saveAsFilename) || job.options.overwrite
            || !QFileInfo(job.options.downloadsDirectory).isDir())
            return deviceError(Kind::InvalidArgument, operation, QStringLiteral("no usable destination"));
        if (!connection) {
            auto opened = connect(udid);
            if (!opened)
                return opened.error();
            connection = std::move(*opened);
        }
        const QString destination = job.options.downloadsDirectory + u'/' + job.options.saveAsFilename;
        FileConduit::CopyContext context { *connection->files, *job.cancellation,
            [&](qint64 copied, qint64 total) { job.delegate->didReceiveDownloadProgress(job.file, copied, total); },
            [] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            },
            [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }, std::nullopt, {} };
        if (!FileConduit::downloadItem(context, job.file->devicePath, false, destination)) {
            const DeviceError error = context.error.value_or(deviceError(Kind::Failed, operation));
            // These three errors say nothing against the connection. After another error it is
            // dropped, and the next download opens a new one.
            if (error.kind != Kind::Cancelled && error.kind != Kind::AlreadyExists && error.kind != Kind::NotFound)
                connection.reset();
            return error;
        }
        // The copy gets the creation date as its modification time, and its access time is left
        // alone. 1700000000123 ms splits into 1700000000 s and 123000000 ns. Failing to set it
        // does not fail the download.
        if (job.file->creationDate) {
            const qint64 ms = job.file->creationDate->toMSecsSinceEpoch();
            const timespec times[2] { { 0, UTIME_OMIT }, { time_t(ms / 1000), long((ms % 1000) * 1000000) } };
            ::utimensat(AT_FDCWD, QFile::encodeName(destination).constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        return std::nullopt;
    }
};

std::shared_ptr<PhoneCamera> PhoneCamera::create(
    const QString &udid, PhoneCameraOptions options, std::function<void()> ready)
{
    std::shared_ptr<PhoneCamera> camera(new PhoneCamera);
    auto state = std::make_shared<State>();
    state->udid = udid;
    state->options = options;
    state->self = camera;
    camera->m_state = state;
    // Queued before the control thread starts, so the probe is its first job. restricted is set
    // directly, without telling the delegate, because ready() runs afterwards and its receiver can
    // ask for the state.
    state->post([state, ready = std::move(ready)] {
        if (state->isGone())
            return;
        const auto error = probe(state->udid);
        {
            std::lock_guard lock(state->mutex);
            state->restricted = error && isRestriction(*error);
        }
        if (ready)
            ready();
    });
    state->control = std::thread([state] { state->runControl(); });
    state->startDownloadWorker(0);
    return camera;
}

PhoneCamera::~PhoneCamera()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Queued downloads are answered by the worker as it ends, even with the camera destroyed,
        // since each job holds its delegate.
        m_state->stopping = true;
        if (m_state->currentDownload)
            m_state->currentDownload->cancellation->cancel();
        m_state->wake.notify_all();
        m_state->downloadWake.notify_all();
    }
    // The threads finish on their own, holding the state: a request that
    // is still waiting for the phone must not hold up the owner (often the
    // GUI thread), and the last owner may be a callback on one of them.
    m_state->control.detach();
}

void PhoneCamera::shutDown()
{
    std::optional<DownloadJob> abandoned;
    {
        std::lock_guard lock(m_state->mutex);
        // A second call does nothing, so the removal is told once.
        if (m_state->removalTold)
            return;
        m_state->removalTold = true;
        m_state->gone = true;
        m_state->sessionOpen = false;
        // gone is already set, so the worker, or the successor started here, answers the queued
        // downloads with NoDevice.
        abandoned = m_state->cancelDownloadsLocked();
        m_state->wake.notify_all();
        m_state->downloadWake.notify_all();
    }
    if (abandoned)
        abandoned->tell(deviceError(Kind::NoDevice, QStringLiteral("download"), m_state->udid));
    m_state->tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didRemoveDevice(c); });
}

bool PhoneCamera::isGone() const
{
    return m_state->isGone();
}

void PhoneCamera::pollNow()
{
    std::lock_guard lock(m_state->mutex);
    // A flag and not a job: several calls before the thread wakes lead to one poll.
    m_state->pollRequested = true;
    m_state->wake.notify_all();
}

std::optional<QString> PhoneCamera::serialNumberString() const
{
    return m_state->udid;
}

bool PhoneCamera::isAccessRestrictedAppleDevice() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->restricted;
}

unsigned PhoneCamera::capabilities() const
{
    return SupportsHEIF;
}

void PhoneCamera::setMediaPresentation(int)
{
    // The files are always served as the phone keeps them.
}

void PhoneCamera::setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate)
{
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

bool PhoneCamera::hasOpenSession() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->sessionOpen;
}

void PhoneCamera::requestOpenSession(std::function<void(std::optional<DeviceError>)> completion)
{
    auto state = m_state;
    // The completion runs on the control thread. The queued job holds the state that holds the
    // queue; runControl() breaks this cycle by taking each job out to run it.
    state->post([state, completion = std::move(completion)] { state->openSession(completion); });
}

std::optional<QList<CameraItemPtr>> PhoneCamera::mediaFiles() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->files;
}

void PhoneCamera::requestDownloadFile(
    const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> delegate)
{
    // Without a file or a delegate the request is dropped and no completion follows.
    if (!file || !delegate)
        return;
    std::lock_guard lock(m_state->mutex);
    auto cancellation = std::make_shared<TransferCancellation>();
    // The job is queued even when the phone is gone, so that the worker delivers its one
    // completion.
    if (m_state->gone)
        cancellation->cancel();
    m_state->downloads.push_back(DownloadJob { file, options, std::move(delegate), cancellation });
    m_state->downloadWake.notify_all();
}

void PhoneCamera::cancelDownload()
{
    std::optional<DownloadJob> abandoned;
    {
        std::lock_guard lock(m_state->mutex);
        abandoned = m_state->cancelDownloadsLocked();
        m_state->downloadWake.notify_all();
    }
    if (abandoned)
        abandoned->tell(deviceError(Kind::Cancelled, QStringLiteral("download")));
}

void PhoneCamera::requestDeleteFiles(const QList<CameraFilePtr> &files,
    std::function<void(const QList<CameraItemPtr> &)> deleteFailed,
    std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion)
{
    auto state = m_state;
    quint64 epoch = 0;
    {
        std::lock_guard lock(state->mutex);
        // Taken when the request is made. A request made at epoch 0 and followed by cancelDelete()
        // finds 1 when it runs and deletes nothing more; a request made after that carries 1 and
        // proceeds.
        epoch = state->deleteEpoch;
    }
    state->post([state, epoch, files, deleteFailed = std::move(deleteFailed), completion = std::move(completion)] {
        state->deleteFiles(epoch, files, deleteFailed, completion);
    });
}

void PhoneCamera::cancelDelete()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->deleteEpoch;
}

} // namespace Qivo::Camera
