#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/KeptFacts.h"
#include "Media/Camera/MediaFacts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringBuilder>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

// The camera's session, listing and change checks.
namespace Qivo::Camera {

namespace {

using Kind = DeviceError::Kind;

const QString dcimPath = QStringLiteral("/DCIM");
// The header window (128 KiB) in one request.
constexpr qint64 factsReadChunk = 128 * 1024;

// A file's identity (phone, path, size, st_mtime) as a digest: the text
// itself, kept as the key of every file listed, held about 250 bytes a file.
struct FactsKey
{
    std::array<char, 16> bytes {};
    bool operator==(const FactsKey &) const = default;
};

// The key is a digest already: its first bytes are as good a hash as any.
size_t qHash(const FactsKey &key, size_t seed = 0)
{
    size_t head = 0;
    std::memcpy(&head, key.bytes.data(), sizeof head);
    return head ^ seed;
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
    std::optional<MediaFacts> find(const FactsKey &key)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_facts.constFind(key);
        if (it == m_facts.constEnd())
            return std::nullopt;
        return it->facts();
    }
    void store(const FactsKey &key, const MediaFacts &facts)
    {
        std::lock_guard lock(m_mutex);
        m_facts.insert(key, KeptFacts(facts));
    }

private:
    std::mutex m_mutex;
    // A hash table rather than a tree: a tree's node per file, with its
    // links and its allocation's overhead, cost more than the facts it held.
    QHash<FactsKey, KeptFacts> m_facts;
};

FactsKey factsKey(const QString &udid, const QString &path, const Listed &entry)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(udid.toUtf8());
    hash.addData("\n");
    hash.addData(path.toUtf8());
    hash.addData("\n");
    hash.addData(QByteArray::number(entry.size));
    hash.addData("\n");
    hash.addData(entry.mtime);
    const QByteArray digest = hash.result();
    FactsKey key;
    std::copy_n(digest.constData(), key.bytes.size(), key.bytes.begin());
    return key;
}

// None when the file does not open (nothing then tells that the phone
// answered at all), and when a read or the close was not answered: facts
// taken from a header cut short would list the file without its date and
// extent, and be kept as its own for as long as the application runs.
std::optional<MediaFacts> readFacts(AfcFileSystem &afc, const QString &path, qint64 size)
{
    uint64_t handle = 0;
    if (afc.openFile(path, AFC_FOPEN_RDONLY, handle) != AFC_E_SUCCESS)
        return std::nullopt;
    bool unanswered = false;
    qint64 position = 0; // a read where the last one ended needs no seek: one round trip less
    // The bytes read so far from the start: the header window is read
    // first, and a movie's atoms or a picture's items that lie inside it (a
    // small file: all of them) are taken from it instead of the phone.
    QByteArray known;
    const RangedRead read = [&](qint64 offset, qint64 length) {
        QByteArray bytes;
        if (offset < 0 || length <= 0)
            return bytes;
        if (offset + length <= known.size() || (known.size() >= size && offset <= known.size()))
            return known.mid(offset, length);
        if (offset != position && afc.seekFile(handle, offset) != AFC_E_SUCCESS) {
            position = -1;
            unanswered = true;
            return bytes;
        }
        position = offset;
        bytes.resize(length);
        qint64 got = 0;
        while (got < length) {
            uint32_t n = 0;
            const auto want = uint32_t(std::min(length - got, factsReadChunk));
            if (afc.readFile(handle, bytes.data() + got, want, n) != AFC_E_SUCCESS) {
                unanswered = true;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        position += got;
        if (offset == known.size())
            known += bytes;
        return bytes;
    };
    const MediaFacts facts = readMediaFacts(read, size, QTimeZone::systemTimeZone());
    // The close's answer also proves every read's reply arrived whole.
    if (afc.closeFile(handle) != AFC_E_SUCCESS || unanswered)
        return std::nullopt;
    return facts;
}

} // namespace

namespace Detail {

bool isRestriction(const DeviceError &error)
{
    return error.kind == Kind::Locked || error.kind == Kind::TrustDenied || error.kind == Kind::NotTrusted;
}

std::optional<DeviceError> probe(const QString &udid, std::unique_ptr<Connection> *kept)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    if (kept) {
        auto connection = std::make_unique<Connection>();
        connection->device.emplace(std::move(*device));
        connection->lockdown.emplace(std::move(*lockdown));
        *kept = std::move(connection);
    }
    return std::nullopt;
}

namespace {

std::optional<DeviceError> startAfc(Connection &connection, const DeviceHandle &device, LockdownSession &lockdown)
{
    auto afc = startService<afc_client_t>(device, lockdown, Phone::Service::afc);
    if (!afc)
        return afc.error();
    connection.afc.emplace(std::move(*afc));
    connection.files.emplace(connection.afc->get());
    return std::nullopt;
}

} // namespace

DeviceResult<std::unique_ptr<Connection>> connect(const QString &udid, std::unique_ptr<Connection> started)
{
    if (started && started->device && started->lockdown && !startAfc(*started, *started->device, *started->lockdown))
        return started;
    started.reset();
    auto connection = std::make_unique<Connection>();
    auto device = DeviceHandle::open(udid);
    if (!device)
        return device.error();
    connection->device.emplace(std::move(*device));
    auto lockdown = LockdownSession::start(*connection->device, Phone::Label::app);
    if (!lockdown)
        return lockdown.error();
    connection->lockdown.emplace(std::move(*lockdown));
    if (auto error = startAfc(*connection, *connection->device, *connection->lockdown))
        return *error;
    return connection;
}

DeviceResult<std::unique_ptr<Connection>> connectBeside(Connection &session)
{
    if (!session.device || !session.lockdown)
        return deviceError(Kind::ServiceUnavailable, QStringLiteral("afc beside the session"));
    auto connection = std::make_unique<Connection>();
    if (auto error = startAfc(*connection, *session.device, *session.lockdown))
        return *error;
    return connection;
}

std::optional<QDateTime> nanoseconds(const QByteArray &text)
{
    bool ok = false;
    const qint64 ns = text.toLongLong(&ok);
    if (!ok || ns <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
}

} // namespace Detail

void PhoneCamera::State::setRestricted(bool value)
{
    {
        std::lock_guard lock(mutex);
        if (restricted == value)
            return;
        restricted = value;
    }
    if (value)
        tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.cameraDeviceDidEnableAccessRestriction(c); });
    else
        tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.cameraDeviceDidRemoveAccessRestriction(c); });
}

void PhoneCamera::State::runControl()
{
    for (;;) {
        std::function<void()> job;
        bool poll = false;
        {
            std::unique_lock lock(mutex);
            const auto due = [&] { return stopping || !jobs.empty() || pollRequested; };
            if (options.pollInterval.count() > 0)
                wake.wait_for(lock, options.pollInterval, due);
            else
                wake.wait(lock, due);
            if (stopping)
                break;
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            } else {
                pollRequested = false;
                poll = true;
            }
            if (gone) {
                listers.clear();
                session.reset();
                probed.reset();
            }
        }
        if (job)
            job();
        else if (poll && !isGone())
            pollRound();
    }
    listers.clear();
    session.reset();
    probed.reset();
    // Requests still queued end now: every completion runs once.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard lock(mutex);
        gone = true;
        controlEnded = true;
        left.swap(jobs);
    }
    for (auto &job : left)
        job();
}

void PhoneCamera::State::openSession(const std::function<void(std::optional<DeviceError>)> &completion)
{
    if (isGone()) {
        completion(deviceError(Kind::NoDevice, QStringLiteral("open camera session"), udid));
        return;
    }
    {
        std::lock_guard lock(mutex);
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
    completion(std::nullopt);
    bool listed = false;
    {
        std::lock_guard lock(mutex);
        listed = complete;
    }
    refresh(!listed);
}

// Opens the catalogue's connection; a lock or trust refusal marks the
// camera restricted until a later check gets through.
std::optional<DeviceError> PhoneCamera::State::reconnect()
{
    // The listing's connections borrow the session's device handle.
    listers.clear();
    auto opened = connect(udid, std::move(probed));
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
    if (!files)
        files = QList<CameraItemPtr>();
    return std::nullopt;
}

void PhoneCamera::State::dropSession()
{
    listers.clear();
    session.reset();
    probed.reset();
    std::lock_guard lock(mutex);
    sessionOpen = false;
}

void PhoneCamera::State::pollRound()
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
            return;
        }
        // Nobody asked for a session since the first probe: its lockdown
        // is not kept open for good.
        probed.reset();
        if (restrictedNow) {
            const auto error = probe(udid);
            setRestricted(error && isRestriction(*error));
        }
        return;
    }
    refresh(false);
}

std::optional<Listed> PhoneCamera::State::stat(const QString &path, const QString &name)
{
    afc_error_t code = AFC_E_SUCCESS;
    return stat(*session->files, path, name, code);
}

std::optional<Listed> PhoneCamera::State::stat(
    AfcFileSystem &files, const QString &path, const QString &name, afc_error_t &code, bool confirmed)
{
    QHash<QByteArray, QByteArray> info;
    code = confirmed ? files.fileInfo(path, info) : files.unconfirmedFileInfo(path, info);
    if (code != AFC_E_SUCCESS)
        return std::nullopt;
    return Listed { name, info.value("st_size").toLongLong(), info.value("st_mtime"), info.value("st_birthtime"), {} };
}

std::optional<std::vector<std::optional<Listed>>> PhoneCamera::State::statEntries(
    const QString &folderPath, const QStringList &entries, const std::function<void()> &whenIdle)
{
    std::vector<std::optional<Listed>> answers(size_t(entries.size()));
    const int wanted = std::min<int>(
        listingConnectionLimit, int((entries.size() + filesPerListingConnection - 1) / filesPerListingConnection));
    if (int(listers.size()) + 1 < wanted)
        listers.resize(size_t(wanted - 1));
    const size_t workers = size_t(std::max(wanted, 1));

    // An entry a connection could not answer (other than "not found") is
    // asked again over the session afterwards, so a dropped extra
    // connection never drops a file from the listing.
    std::atomic<qsizetype> next { 0 };
    std::vector<std::vector<qsizetype>> retries(workers);
    std::vector<char> broken(workers, 0); // one per worker: no shared bits
    const QString udidCopy = udid;
    std::mutex lockdownUse;
    auto work = [&](size_t worker) {
        // Each extra connection is opened by its own worker, one at a time
        // on the session's lockdown, while the ones already open list; one
        // that cannot open takes no entries.
        if (worker > 0 && !listers[worker - 1]) {
            std::unique_lock lock(lockdownUse);
            auto opened = connectBeside(*session);
            lock.unlock();
            if (!opened) {
                broken[worker] = 1;
                return;
            }
            listers[worker - 1] = std::move(*opened);
        }
        AfcFileSystem &files = worker > 0 ? *listers[worker - 1]->files : *session->files;
        // Every answer on a connection is confirmed by the next one the
        // phone gives on it (AfcInfo.h): a media file's by the open of its
        // facts' read, any other's (a sidecar's, one whose facts are known)
        // by the next entry's answer, and only the connection's last by a
        // request of its own. Held until then; an answer that never came
        // sends the held one to the session again too.
        std::optional<std::pair<qsizetype, Listed>> held;
        const auto settle = [&](bool answered) {
            if (!held)
                return;
            if (answered)
                answers[size_t(held->first)] = std::move(held->second);
            else
                retries[worker].push_back(held->first);
            held.reset();
        };
        for (qsizetype i = next++; i < entries.size(); i = next++) {
            if (broken[worker]) {
                retries[worker].push_back(i);
                continue;
            }
            const QString &entry = entries[i];
            const QString path = folderPath + u'/' + entry;
            const auto kind = Names::kindOf(entry);
            const bool media = kind == Names::Kind::Photo || kind == Names::Kind::Video;
            const auto lost = [&] {
                settle(false);
                broken[worker] = char(worker > 0);
                retries[worker].push_back(i);
            };
            afc_error_t code = AFC_E_SUCCESS;
            auto listed = stat(files, path, entry, code, false);
            if (!listed) {
                if (code != AFC_E_OBJECT_NOT_FOUND)
                    lost();
                else
                    settle(true);
                continue;
            }
            settle(true);
            bool confirmed = false;
            if (media) {
                const FactsKey key = factsKey(udidCopy, path, *listed);
                std::optional<MediaFacts> facts = FactsCache::shared().find(key);
                const bool known = facts.has_value();
                if (!known)
                    facts = readFacts(files, path, listed->size);
                if (!known && !facts && files.confirmAnswers() != AFC_E_SUCCESS) {
                    lost();
                    continue;
                }
                // Read: the open answered after the info did.
                confirmed = !known;
                if (!known) {
                    facts = facts.value_or(MediaFacts {});
                    FactsCache::shared().store(key, *facts);
                }
                listed->facts = std::move(facts);
            }
            if (confirmed)
                answers[size_t(i)] = std::move(listed);
            else
                held.emplace(i, std::move(*listed));
        }
        if (held)
            settle(files.confirmAnswers() == AFC_E_SUCCESS);
    };
    std::vector<std::thread> helpers;
    for (size_t worker = 1; worker < workers; ++worker)
        helpers.emplace_back(work, worker);
    work(0);
    if (whenIdle)
        whenIdle();
    for (std::thread &helper : helpers)
        helper.join();
    // A connection that failed is opened afresh next time.
    for (size_t worker = 1; worker < workers; ++worker)
        if (broken[worker])
            listers[worker - 1].reset();
    // An entry the session could not answer was not deleted: nothing tells
    // what became of it, so the folder is not listed this time (its phone
    // is gone or ill). The others get their second chance on the session.
    if (!retries[0].empty())
        return std::nullopt;
    for (size_t worker = 1; worker < retries.size(); ++worker)
        for (const qsizetype i : retries[worker]) {
            afc_error_t code = AFC_E_SUCCESS;
            answers[size_t(i)] = stat(*session->files, folderPath + u'/' + entries[i], entries[i], code);
            if (!answers[size_t(i)] && code != AFC_E_OBJECT_NOT_FOUND)
                return std::nullopt;
        }
    return answers;
}

// Folder names of /DCIM in order; none when the phone did not answer.
std::optional<QStringList> PhoneCamera::State::cameraFolders()
{
    QStringList names;
    const auto code = session->files->readDirectory(dcimPath, names);
    if (code == AFC_E_OBJECT_NOT_FOUND)
        return QStringList();
    if (code != AFC_E_SUCCESS)
        return std::nullopt;
    QStringList folders;
    for (const QString &name : std::as_const(names)) {
        if (!FileConduit::isValidEntryName(name) || name.startsWith(u'.'))
            continue;
        QHash<QByteArray, QByteArray> info;
        const auto asked = session->files->fileInfo(dcimPath + u'/' + name, info);
        if (asked != AFC_E_SUCCESS && asked != AFC_E_OBJECT_NOT_FOUND)
            return std::nullopt; // unanswered: the folder may well be there
        if (asked == AFC_E_SUCCESS && info.value("st_ifmt") == "S_IFDIR")
            folders.append(name);
    }
    folders.sort();
    return folders;
}

CameraFilePtr PhoneCamera::State::makeFile(const FolderState &folder, const QString &folderName, const Listed &entry,
    const QList<CameraItemPtr> &sidecars, const std::optional<QString> &assetID)
{
    // Built at their exact size (QStringBuilder): each file keeps these for
    // the catalogue's life, and a chain of appends keeps its growth room.
    const QString path = dcimPath % u'/' % folderName % u'/' % entry.name;
    if (const CameraFilePtr known = folder.fileNamed(entry.name)) {
        const CameraFile &old = *known;
        const bool sameSidecars = old.sidecarFiles() == sidecars;
        if (old.fileSize() == entry.size && old.modificationDate() == nanoseconds(entry.mtime) && sameSidecars)
            return known;
    }
    auto file = std::make_shared<CameraFile>();
    file->setName(entry.name);
    file->setParentFolder(folder.item);
    file->setFileSize(entry.size);
    file->setModificationDate(nanoseconds(entry.mtime));
    file->setUti(Names::utiOf(entry.name));
    file->setDevicePath(path);
    file->setSidecarFiles(sidecars);
    file->setOriginatingAssetID(assetID);
    file->setGroupUUID(assetID);
    const auto kind = Names::kindOf(entry.name);
    MediaFacts facts;
    if (entry.facts) {
        // Read or looked up by the connection that listed the file.
        facts = *entry.facts;
    } else if (kind == Names::Kind::Photo || kind == Names::Kind::Video) {
        const FactsKey key = factsKey(udid, path, entry);
        if (const auto known = FactsCache::shared().find(key)) {
            facts = *known;
        } else if (const auto read = readFacts(*session->files, path, entry.size)) {
            facts = *read;
            FactsCache::shared().store(key, facts);
        } else if (session->files->confirmAnswers() != AFC_E_SUCCESS) {
            return nullptr; // cut short: the file's facts are not known, not absent
        }
    }
    file->setCreationDate(facts.captureDate ? facts.captureDate : nanoseconds(entry.birthtime));
    file->setPixelSize(facts.width, facts.height);
    return file;
}

// The media files of one folder, each with the .AAE files of its number
// as sidecars; none when the phone did not answer.
std::optional<FolderState> PhoneCamera::State::listFolder(const QString &name, const FolderState &previous,
    std::optional<QStringList> read, const std::function<void()> &whenIdle)
{
    const QString path = dcimPath + u'/' + name;
    QStringList names;
    if (read)
        names = std::move(*read);
    else if (session->files->readDirectory(path, names) != AFC_E_SUCCESS)
        return std::nullopt;
    names.sort();
    QStringList wanted;
    for (const QString &entry : std::as_const(names)) {
        if (!FileConduit::isValidEntryName(entry) || entry.startsWith(u'.'))
            continue;
        if (Names::kindOf(entry) != Names::Kind::Other)
            wanted.append(entry);
    }
    const auto asked = statEntries(path, wanted, whenIdle);
    if (!asked)
        return std::nullopt;
    const std::vector<std::optional<Listed>> &answers = *asked;
    QList<Listed> media;
    std::map<QString, QList<Listed>> sidecarsByNumber;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const QString &entry = wanted[i];
        const auto kind = Names::kindOf(entry);
        const auto &listed = answers[size_t(i)];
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
        auto &owner = ownerOfNumber[*number];
        if (owner.isEmpty() || (Names::isEdit(owner) && !Names::isEdit(entry.name)))
            owner = entry.name;
    }
    // The files of a number hold one text of their asset identifier: a
    // catalogue keeps it for as long as it keeps them.
    QHash<QString, QString> assetIDs;
    const auto make = [&](const Listed &entry, const QList<CameraItemPtr> &sidecars) {
        const auto number = Names::numberOf(entry.name);
        std::optional<QString> assetID;
        if (number) {
            auto known = assetIDs.find(*number);
            if (known == assetIDs.end())
                known = assetIDs.insert(*number, QString(name % u'/' % *number));
            assetID = *known;
        }
        auto file = makeFile(previous, name, entry, sidecars, assetID);
        if (file && number)
            assetIDs[*number] = file->originatingAssetID().value_or(QString());
        return file;
    };
    std::vector<std::pair<CameraFilePtr, bool>> made; // and whether it is a sidecar
    made.reserve(size_t(wanted.size()));
    for (const Listed &entry : std::as_const(media)) {
        QList<CameraItemPtr> sidecars;
        if (const auto number = Names::numberOf(entry.name);
            number && ownerOfNumber.count(*number) && ownerOfNumber[*number] == entry.name) {
            for (const Listed &sidecar : sidecarsByNumber[*number]) {
                auto file = make(sidecar, {});
                if (!file)
                    return std::nullopt;
                made.emplace_back(file, true);
                sidecars.append(file);
            }
        }
        auto file = make(entry, sidecars);
        if (!file)
            return std::nullopt;
        made.emplace_back(file, false);
    }
    std::sort(made.begin(), made.end(),
        [](const auto &a, const auto &b) { return a.first->nameText() < b.first->nameText(); });
    folder.byName.reserve(made.size());
    folder.sidecar.reserve(made.size());
    for (auto &[file, sidecar] : made) {
        folder.byName.push_back(std::move(file));
        folder.sidecar.push_back(sidecar);
    }
    return folder;
}

CameraFilePtr FolderState::fileNamed(const QString &name) const
{
    const auto it = std::lower_bound(byName.cbegin(), byName.cend(), name,
        [](const CameraFilePtr &file, const QString &wanted) { return file->nameText() < wanted; });
    return it != byName.cend() && (*it)->nameText() == name ? *it : CameraFilePtr();
}

qsizetype FolderState::mediaCount() const
{
    return qsizetype(std::count(sidecar.cbegin(), sidecar.cend(), false));
}

QList<CameraItemPtr> FolderState::files() const
{
    QList<CameraItemPtr> media;
    media.reserve(mediaCount());
    for (size_t i = 0; i < byName.size(); ++i)
        if (!sidecar[i])
            media.append(byName[i]);
    return media;
}

// Brings the catalogue up to date with the phone: lists every folder on
// the first pass (one burst of additions per folder), later only the
// folders whose st_mtime moved; tells removals before additions.
void PhoneCamera::State::refresh(bool firstPass)
{
    if (!dcim) {
        auto top = std::make_shared<CameraItem>();
        top->setName(QStringLiteral("DCIM"));
        dcim = top;
    }
    const auto top = stat(dcimPath, QStringLiteral("DCIM"));
    const bool topMoved = !top || top->mtime != dcimMtime || firstPass;
    std::optional<QStringList> names;
    if (topMoved) {
        names = cameraFolders();
        if (!names)
            return failed(deviceError(Kind::ConnectionLost, QStringLiteral("list the camera folders"), dcimPath));
    } else {
        names = QStringList();
        for (const auto &[name, folder] : folders)
            names->append(name);
    }
    std::map<QString, FolderState> next;
    // On the first pass every folder is listed: the next one's info and
    // names are asked over the session while the other connections finish
    // the folder before it, instead of after them.
    struct Ahead
    {
        QString name;
        std::optional<Listed> info;
        std::optional<QStringList> names;
    };
    std::optional<Ahead> ahead;
    for (qsizetype at = 0; at < names->size(); ++at) {
        const QString &name = names->at(at);
        FolderState previous;
        if (const auto it = folders.find(name); it != folders.end()) {
            previous = it->second;
        } else {
            auto item = std::make_shared<CameraItem>();
            item->setName(name);
            item->setParentFolder(dcim);
            previous.item = item;
        }
        std::optional<Listed> info;
        std::optional<QStringList> read;
        if (ahead && ahead->name == name && ahead->info) {
            info = std::move(ahead->info);
            read = std::move(ahead->names);
        } else {
            afc_error_t code = AFC_E_SUCCESS;
            info = stat(*session->files, dcimPath + u'/' + name, name, code);
            if (!info && code != AFC_E_OBJECT_NOT_FOUND)
                return failed(deviceError(code, QStringLiteral("afc_get_file_info"))); // its files are not gone
        }
        ahead.reset();
        if (!info)
            continue; // the folder went away meanwhile
        if (!firstPass && folders.count(name) && info->mtime == previous.mtime) {
            next[name] = previous;
            continue;
        }
        std::function<void()> readAhead;
        if (firstPass && at + 1 < names->size())
            readAhead = [&, following = names->at(at + 1)] {
                Ahead next { following, stat(dcimPath + u'/' + following, following), std::nullopt };
                QStringList entries;
                if (next.info && session->files->readDirectory(dcimPath + u'/' + following, entries) == AFC_E_SUCCESS)
                    next.names = std::move(entries);
                ahead = std::move(next);
            };
        auto listed = listFolder(name, previous, std::move(read), readAhead);
        if (!listed)
            return failed(
                deviceError(Kind::ConnectionLost, QStringLiteral("list a camera folder"), dcimPath + u'/' + name));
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
        tellComplete = !complete;
        complete = true;
    }
    if (tellComplete)
        tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) {
            d.deviceDidBecomeReadyWithCompleteContentCatalog(c);
        });
    if (std::exchange(listingCut, false))
        tell([](CameraDeviceDelegate &d, const CameraDevicePtr &c) {
            d.cameraDeviceDidChangeListingError(c, std::nullopt);
        });
}

namespace {

// The catalogue's media files in order, at their exact count: the list is
// held for as long as the catalogue, and a list grown by appends keeps up
// to half again of room.
QList<CameraItemPtr> mediaFilesOf(const std::map<QString, FolderState> &folders)
{
    qsizetype count = 0;
    for (const auto &[name, state] : folders)
        count += state.mediaCount();
    QList<CameraItemPtr> all;
    all.reserve(count);
    for (const auto &[name, state] : folders)
        all += state.files();
    return all;
}

} // namespace

void PhoneCamera::State::publish(const FolderState &folder)
{
    const QList<CameraItemPtr> all = mediaFilesOf(folders);
    {
        std::lock_guard lock(mutex);
        files = all;
    }
    if (const QList<CameraItemPtr> added = folder.files(); !added.isEmpty())
        tell([&](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.didAddItems(c, added); });
}

void PhoneCamera::State::applyChanges(std::map<QString, FolderState> next)
{
    std::set<const CameraItem *> before;
    std::set<const CameraItem *> after;
    const QList<CameraItemPtr> all = mediaFilesOf(next);
    const QList<CameraItemPtr> oldAll = mediaFilesOf(folders);
    for (const auto &file : oldAll)
        before.insert(file.get());
    for (const auto &file : all)
        after.insert(file.get());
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

void PhoneCamera::State::failed(const DeviceError &cause)
{
    qCWarning(lcCamera) << "camera catalogue:" << describe(cause) << "- reconnecting at the next check";
    dropSession();
    listingCut = true;
    tell(
        [&cause](CameraDeviceDelegate &d, const CameraDevicePtr &c) { d.cameraDeviceDidChangeListingError(c, cause); });
}

} // namespace Qivo::Camera
