// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/MediaFacts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringBuilder>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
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
    auto descriptor = lockdown.startService(Phone::Service::afc);
    if (!descriptor)
        return descriptor.error();
    auto afc = openServiceClient<afc_client_t>(device, std::move(*descriptor));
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

DeviceResult<std::unique_ptr<AfcPipeline>> pipelineBeside(Connection &session, std::mutex &lockdownUse)
{
    if (!session.device || !session.lockdown)
        return deviceError(Kind::ServiceUnavailable, QStringLiteral("afc beside the session"));
    // The lockdown answers one request at a time; the connection to the
    // service is made after, beside other threads' starts.
    auto descriptor = [&] {
        std::lock_guard lock(lockdownUse);
        return session.lockdown->startService(Phone::Service::afc);
    }();
    if (!descriptor)
        return descriptor.error();
    return openAfcPipeline(*session.device, std::move(*descriptor));
}

std::optional<QDateTime> nanoseconds(const QByteArray &text)
{
    bool ok = false;
    const qint64 ns = text.toLongLong(&ok);
    if (!ok || ns <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
}

QByteArray ChunkedFileReader::read(qint64 offset, qint64 length, std::optional<DeviceError> &error)
{
    QByteArray bytes;
    bytes.resize(length);
    qint64 got = 0;
    while (got < length) {
        uint32_t n = 0;
        const auto want = uint32_t(std::min(length - got, m_chunk));
        const bool seek = got == 0 && offset != m_position;
        const auto code = seek ? m_afc.seekAndReadFile(m_handle, offset, bytes.data(), want, n)
                               : m_afc.readFile(m_handle, bytes.data() + got, want, n);
        if (seek && code == AFC_E_SUCCESS)
            m_position = offset;
        if (code != AFC_E_SUCCESS) {
            // Where a failed seek and read left the phone's offset is not known.
            if (seek)
                m_position = -1;
            error = deviceError(
                code, seek ? QStringLiteral("afc_file_seek and afc_file_read") : QStringLiteral("afc_file_read"));
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    if (m_position >= 0)
        m_position += got;
    return bytes;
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
    // The kept catalogue is read while the session opens (the pairing
    // handshake's round trips), not after.
    {
        std::lock_guard lock(mutex);
        if (!complete && !kept && !keptLoading.valid() && !options.catalogueFolder.isEmpty())
            keptLoading = std::async(std::launch::async,
                [folder = options.catalogueFolder, phone = udid] { return KeptCatalogue::load(folder, phone); });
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
    return listedFromInfo(name, info);
}

Listed PhoneCamera::State::listedFromInfo(const QString &name, const QHash<QByteArray, QByteArray> &info)
{
    return Listed { name, info.value("st_size").toLongLong(), info.value("st_mtime"), info.value("st_birthtime"), {} };
}

std::optional<std::vector<Listed>> PhoneCamera::State::cameraFolders()
{
    QStringList names;
    const auto code = session->files->readDirectory(dcimPath, names);
    if (code == AFC_E_OBJECT_NOT_FOUND)
        return std::vector<Listed>();
    if (code != AFC_E_SUCCESS)
        return std::nullopt;
    names.sort();
    std::vector<Listed> folders;
    bool asked = false;
    FileConduit::LeftOutEntries leftOut;
    for (const QString &name : std::as_const(names)) {
        if (!FileConduit::isValidEntryName(name) || name.startsWith(u'.'))
            continue;
        // Each answer is confirmed by the next one, the last by a request
        // of its own: nothing is taken from them before that.
        QHash<QByteArray, QByteArray> info;
        const QString path = dcimPath + u'/' + name;
        const auto answer = session->files->unconfirmedFileInfo(path, info);
        if (answer != AFC_E_SUCCESS && !leftOut.leaveOut(answer, path))
            return std::nullopt; // unanswered: the folder may well be there
        asked = true;
        if (answer == AFC_E_SUCCESS && info.value("st_ifmt") == "S_IFDIR")
            folders.push_back(
                { name, info.value("st_size").toLongLong(), info.value("st_mtime"), info.value("st_birthtime"), {} });
    }
    if (asked && session->files->confirmAnswers() != AFC_E_SUCCESS)
        return std::nullopt;
    leftOut.tell(lcCamera, dcimPath);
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
    // The path first: the name then stands at its end, with no text of its own.
    file->setDevicePath(path);
    file->setName(entry.name);
    file->setParentFolder(folder.item);
    file->setFileSize(entry.size);
    file->setModificationDate(nanoseconds(entry.mtime));
    file->setUti(Names::utiOf(entry.name));
    file->setSidecarFiles(sidecars);
    file->setOriginatingAssetID(assetID);
    file->setGroupUUID(assetID);
    // Read or looked up by the connection that listed the file.
    const MediaFacts facts = entry.facts.value_or(MediaFacts {});
    file->setCreationDate(facts.captureDate ? facts.captureDate : nanoseconds(entry.birthtime));
    file->setPixelSize(facts.width, facts.height);
    return file;
}

FolderState PhoneCamera::State::buildFolder(
    const FolderToList &source, const QStringList &wanted, const std::vector<std::optional<Listed>> &answers)
{
    const QString &name = source.name;
    const FolderState &previous = source.previous;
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
    // What the files keep of it is no text: the folder's name and their own
    // name's number say it again.
    const auto make = [&](const Listed &entry, const QList<CameraItemPtr> &sidecars) {
        const auto number = Names::numberOf(entry.name);
        std::optional<QString> assetID;
        if (number)
            assetID = name % u'/' % *number;
        return makeFile(previous, name, entry, sidecars, assetID);
    };
    std::vector<std::pair<CameraFilePtr, bool>> made; // and whether it is a sidecar
    made.reserve(size_t(wanted.size()));
    for (const Listed &entry : std::as_const(media)) {
        QList<CameraItemPtr> sidecars;
        if (const auto number = Names::numberOf(entry.name);
            number && ownerOfNumber.count(*number) && ownerOfNumber[*number] == entry.name) {
            for (const Listed &sidecar : sidecarsByNumber[*number]) {
                auto file = make(sidecar, {});
                made.emplace_back(file, true);
                sidecars.append(file);
            }
        }
        made.emplace_back(make(entry, sidecars), false);
    }
    std::sort(made.begin(), made.end(),
        [](const auto &a, const auto &b) { return a.first->nameView() < b.first->nameView(); });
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
        [](const CameraFilePtr &file, const QString &wanted) { return file->nameView() < wanted; });
    return it != byName.cend() && (*it)->nameView() == name ? *it : CameraFilePtr();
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
        auto top = std::make_shared<CameraFolder>();
        top->setName(QStringLiteral("DCIM"));
        dcim = top;
    }
    const auto top = stat(dcimPath, QStringLiteral("DCIM"));
    const bool topMoved = !top || top->mtime != dcimMtime || firstPass;
    // Each folder's info, read before its names, so a file added after
    // them moves the st_mtime the listing keeps and is listed at the next
    // check.
    std::vector<Listed> infos;
    if (topMoved) {
        auto found = cameraFolders();
        if (!found)
            return failed(deviceError(Kind::ConnectionLost, QStringLiteral("list the camera folders"), dcimPath));
        infos = std::move(*found);
    } else {
        for (const auto &[name, folder] : folders) {
            afc_error_t code = AFC_E_SUCCESS;
            auto info = stat(*session->files, dcimPath + u'/' + name, name, code);
            if (!info && code != AFC_E_OBJECT_NOT_FOUND)
                return failed(deviceError(code, QStringLiteral("afc_get_file_info"))); // its files are not gone
            if (info) // else the folder went away meanwhile
                infos.push_back(std::move(*info));
        }
    }
    // The first listing of a connection starts from the catalogue kept from
    // the last one: a folder whose st_mtime did not move is taken as kept,
    // without a request; one that moved is listed, its unchanged files with
    // their kept facts.
    if (firstPass && !kept && keptLoading.valid())
        kept = keptLoading.get();
    else if (firstPass && !kept && !options.catalogueFolder.isEmpty())
        kept = KeptCatalogue::load(options.catalogueFolder, udid);
    const auto keptFolder = [&](const QString &name) -> const KeptFolder * {
        if (!firstPass || !kept)
            return nullptr;
        const auto it = std::lower_bound(kept->cbegin(), kept->cend(), name,
            [](const KeptFolder &folder, const QString &wanted) { return folder.name < wanted; });
        return it != kept->cend() && it->name == name ? &*it : nullptr;
    };
    std::map<QString, FolderState> next;
    std::vector<FolderToList> toList;
    std::vector<FolderToList> unmoved; // as kept
    // Later checks: the folders whose st_mtime did not move, copied into
    // `next` only once another one did, since a copy holds a pointer a file.
    QSet<QString> unchanged;
    for (Listed &info : infos) {
        const auto it = folders.find(info.name);
        if (!firstPass && it != folders.end() && info.mtime == it->second.mtime) {
            unchanged.insert(info.name);
            continue;
        }
        FolderState previous;
        if (it != folders.end()) {
            previous = it->second;
        } else {
            auto item = std::make_shared<CameraFolder>();
            item->setName(info.name);
            item->setParentFolder(dcim);
            previous.item = item;
        }
        const KeptFolder *asKept = keptFolder(info.name);
        if (asKept && !info.mtime.isEmpty() && asKept->mtime == info.mtime)
            unmoved.push_back({ std::move(info.name), std::move(previous), std::move(info.mtime), asKept });
        else
            toList.push_back({ std::move(info.name), std::move(previous), std::move(info.mtime), asKept });
    }
    const ListedFolder told = [&](const FolderToList &source, const QStringList &wanted,
                                  const std::vector<std::optional<Listed>> &answers) {
        FolderState folder = buildFolder(source, wanted, answers);
        folder.mtime = source.mtime;
        if (firstPass) {
            // A burst per folder: what was listed so far is the catalogue.
            folders[source.name] = folder;
            publish(folder);
        }
        next[source.name] = std::move(folder);
    };
    for (const FolderToList &source : unmoved) {
        QStringList wanted;
        std::vector<std::optional<Listed>> answers;
        wanted.reserve(qsizetype(source.kept->entries.size()));
        answers.reserve(source.kept->entries.size());
        for (const Listed &entry : source.kept->entries) {
            wanted.append(entry.name);
            answers.emplace_back(entry);
        }
        told(source, wanted, answers);
    }
    if (const auto cut = listFolders(toList, told))
        return failed(*cut);
    if (top)
        dcimMtime = top->mtime;
    const bool foldersGone = std::any_of(folders.cbegin(), folders.cend(),
        [&](const auto &folder) { return !next.count(folder.first) && !unchanged.contains(folder.first); });
    // A first listing that found every folder as kept leaves the file as it
    // is, marked as met now.
    const bool asKept = firstPass && kept && toList.empty() && unmoved.size() == kept->size();
    const bool moved = firstPass || !toList.empty() || foldersGone;
    // A check that found nothing moved leaves the catalogue as it is: a new
    // list of the same files, made every few seconds while the phone is
    // there, sat beside the one the scanner still holds for as long as the
    // phone stayed, and the copies and the two sets that compare them grew
    // this thread's heap by several megabytes at a large roll.
    if (firstPass) {
        folders = std::move(next);
    } else if (moved) {
        for (const QString &name : std::as_const(unchanged))
            next[name] = folders.at(name);
        applyChanges(std::move(next));
    }
    kept.reset();
    if (asKept)
        KeptCatalogue::markMet(options.catalogueFolder, udid);
    else if (moved)
        keepCatalogue();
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

void PhoneCamera::State::keepCatalogue() const
{
    if (options.catalogueFolder.isEmpty())
        return;
    std::vector<KeptFolder> kept;
    kept.reserve(folders.size());
    for (const auto &[name, folder] : folders) {
        KeptFolder each { name, folder.mtime, {} };
        each.entries.reserve(folder.byName.size());
        for (const CameraFilePtr &file : folder.byName) {
            MediaFacts facts;
            facts.captureDate = file->creationDate();
            facts.width = file->width();
            facts.height = file->height();
            each.entries.push_back({ file->nameText(), file->fileSize(),
                KeptCatalogue::nanosecondsText(file->modificationDate()), {}, facts });
        }
        kept.push_back(std::move(each));
    }
    KeptCatalogue::save(options.catalogueFolder, udid, kept);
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
