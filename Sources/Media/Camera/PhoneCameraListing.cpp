// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/PhoneCameraState.h"

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/FileConduit.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Media/Camera/MediaFacts.h"

#include <QFileInfo>
#include <QHash>
#include <QStringBuilder>
#include <QTimeZone>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The listing's requests: the files of a run of folders asked over the
// session, one request at a time, and over the extra connections, each
// asked by several threads at once.
namespace Qivo::Camera {

namespace {

// No read of a file's facts is larger (MediaFacts.h bounds them).
constexpr qint64 factsReadChunk = 128 * 1024;

// None when the file does not open (nothing then tells that the phone
// answered at all), and when a read or the close was not answered: facts
// taken from a header cut short would list the file without its date and
// extent, and be kept as its own for as long as the application runs.
// `opened`, when given, is the handle of an open sent with the file's info.
// Over a pipeline (`pipe`, the same connection as `afc`) every reply came
// whole, so the close is sent without waiting for its answer.
std::optional<MediaFacts> readFacts(AfcFileSystem &afc, const QString &path, qint64 size, const QTimeZone &zone,
    std::optional<uint64_t> opened, AfcPipelineFileSystem *pipe, ReadPlan plan)
{
    uint64_t handle = opened.value_or(0);
    if (!opened && afc.openFile(path, AFC_FOPEN_RDONLY, handle) != AFC_E_SUCCESS)
        return std::nullopt;
    bool unanswered = false;
    ChunkedFileReader reader(afc, handle, factsReadChunk);
    // The reader asks only for bytes it has not read, a small first read
    // and then those its header points to.
    const RangedRead read = [&](qint64 offset, qint64 length) {
        if (offset < 0 || length <= 0)
            return QByteArray();
        std::optional<DeviceError> error;
        QByteArray bytes = reader.read(offset, length, error);
        unanswered = unanswered || error.has_value();
        return bytes;
    };
    const MediaFacts facts = readMediaFacts(read, size, zone, nullptr, plan);
    if (pipe) {
        pipe->closeFileUnanswered(handle);
        if (unanswered)
            return std::nullopt;
        return facts;
    }
    // The close's answer also proves every read's reply arrived whole.
    if (afc.closeFile(handle) != AFC_E_SUCCESS || unanswered)
        return std::nullopt;
    return facts;
}

// Where a folder's entry stands in a listing. A Live Photo's still is asked
// with its movie (`partner`, its place in the folder), so that the movie
// takes the capture date the still's header gave and needs no read.
struct EntryRef
{
    size_t folder = 0;
    qsizetype index = 0;
    qsizetype partner = -1;
};

// The halves of a Live Photo as the camera names them: "IMG_0001.HEIC" (or
// .JPG) and "IMG_0001.MOV", one shot under one number, its movie's header
// dated as the still's. An edit's halves are left to their own headers: an
// edit is rendered later than the shot, and what dates its movie is its own.
bool isLiveStill(const QString &name)
{
    static const QStringList stills { u"heic"_qs, u"heif"_qs, u"jpg"_qs, u"jpeg"_qs };
    return Names::numberOf(name) && !Names::isEdit(name)
        && stills.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive);
}

bool isLiveMovie(const QString &name)
{
    return Names::numberOf(name) && !Names::isEdit(name)
        && QFileInfo(name).suffix().compare(u"mov"_qs, Qt::CaseInsensitive) == 0;
}

QStringView stemOf(const QString &name)
{
    return QStringView(name).left(name.lastIndexOf(u'.'));
}

// For each of a folder's entries in name order, the place of the movie that
// goes with it (-1: none), and for each whether it goes with a still.
std::pair<std::vector<qsizetype>, std::vector<bool>> livePartners(const QStringList &names)
{
    std::vector<qsizetype> partners(size_t(names.size()), -1);
    std::vector<bool> attached(size_t(names.size()), false);
    QHash<QStringView, qsizetype> stills;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (isLiveStill(names[i]) && !stills.contains(stemOf(names[i])))
            stills.insert(stemOf(names[i]), i);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!isLiveMovie(names[i]))
            continue;
        const auto still = stills.constFind(stemOf(names[i]));
        if (still == stills.cend() || partners[size_t(*still)] >= 0)
            continue;
        partners[size_t(*still)] = i;
        attached[size_t(i)] = true;
    }
    return { std::move(partners), std::move(attached) };
}

// One listing of several folders, shared by the threads of its connections.
// The session reads each folder's names one folder ahead of the entries
// handed out, so a connection that ends a folder's last entry goes straight
// on with the next folder's, and the caller builds and tells a folder while
// the connections ask for the next.
class Listing
{
public:
    Listing(PhoneCamera::State &state, const std::vector<FolderToList> &folders)
        : m_state(state)
        , m_sources(folders)
        , m_folders(folders.size())
    {
    }

    std::optional<DeviceError> run(const ListedFolder &listed);

private:
    struct Folder
    {
        QStringList wanted;
        std::vector<std::optional<Listed>> answers;
        qsizetype unsettled = 0;
        FileConduit::LeftOutEntries leftOut;
    };
    // One connection's asking: an answer the phone gave counts once it
    // answered a later request on the same connection (AfcInfo.h), so the
    // last one is held until then.
    struct Asker
    {
        explicit Asker(AfcFileSystem &on)
            : files(on)
        {
        }
        explicit Asker(AfcPipelineFileSystem &on)
            : files(on)
            , pipe(&on)
        {
        }
        AfcFileSystem &files;
        // The same connection where it is a pipeline: its replies come
        // whole, several requests in flight.
        AfcPipelineFileSystem *pipe = nullptr;
        QTimeZone zone = QTimeZone::systemTimeZone();
        std::optional<std::pair<EntryRef, Listed>> held;
    };
    enum class Outcome { Settled, Lost };

    void serveSession();
    void serveHelper(size_t helper);
    bool readNames(std::unique_lock<std::mutex> &lock);
    Outcome ask(Asker &asker, EntryRef entry);
    // One file of `entry`'s folder, at `index`; a loss asks `retryAs` again.
    // `partnerDate`: the capture date the still of a Live Photo's movie
    // gave, read from its header in this listing; `readDate` is set to the
    // date a read of this file's header gave.
    Outcome askFile(Asker &asker, EntryRef entry, qsizetype index, EntryRef retryAs,
        const std::optional<QDateTime> &partnerDate, std::optional<QDateTime> *readDate);
    // The held answer, now that a later request on its connection was
    // answered (or not: then it is asked again over the session).
    void settleHeld(Asker &asker, bool answered);
    void settle(EntryRef entry, std::optional<Listed> answer);
    void leaveOut(EntryRef entry, afc_error_t code, const QString &path);
    void retry(EntryRef entry);
    // The session lost `folder`'s names or one of its entries.
    void fail(size_t folder);
    void failLocked(size_t folder);
    // The next entry for a helper; none once every entry is handed out.
    std::optional<EntryRef> nextForHelper(Asker &asker);
    // More helpers for the entries named so far, one per eight of them.
    void addHelpers();
    size_t frontier() const;
    bool isFolderDone(size_t folder) const { return folder < m_named && m_folders[folder].unsettled == 0; }

    PhoneCamera::State &m_state;
    const std::vector<FolderToList> &m_sources;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Folder> m_folders;
    size_t m_named = 0; // folders whose names were read, in order
    std::vector<EntryRef> m_queue; // the named folders' entries, in order
    size_t m_handedOut = 0;
    std::deque<EntryRef> m_retries; // for the session
    qsizetype m_entries = 0;
    bool m_failed = false;
    size_t m_cutFolder = 0;
    int m_helpersRunning = 0;
    std::vector<std::thread> m_helpers;
    std::mutex m_lockdownUse;
};

std::optional<DeviceError> Listing::run(const ListedFolder &listed)
{
    if (m_sources.empty())
        return std::nullopt;
    m_state.listers.resize(size_t(PhoneCamera::State::listingConnectionLimit - 1));
    for (auto &slot : m_state.listers)
        if (!slot)
            slot = std::make_unique<PhoneCamera::State::ListingConnection>();
    std::thread session([this] { serveSession(); });
    size_t told = 0;
    for (; told < m_folders.size(); ++told) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_failed || isFolderDone(told); });
        if (m_failed)
            break;
        Folder &folder = m_folders[told];
        lock.unlock();
        folder.leftOut.tell(lcCamera, m_sources[told].path());
        listed(m_sources[told], folder.wanted, folder.answers);
        folder = {};
    }
    session.join();
    // No helper is started once the session's thread ended.
    for (std::thread &helper : m_helpers)
        helper.join();
    if (told == m_folders.size())
        return std::nullopt;
    return deviceError(
        DeviceError::Kind::ConnectionLost, QStringLiteral("list a camera folder"), m_sources[m_cutFolder].path());
}

// The session's thread: entries that other connections lost first (a
// dropped extra connection never drops a file), then the names of the next
// folder, then entries like any connection.
void Listing::serveSession()
{
    Asker asker(*m_state.session->files);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_failed)
            break;
        if (!m_retries.empty()) {
            const EntryRef entry = m_retries.front();
            m_retries.pop_front();
            lock.unlock();
            if (ask(asker, entry) == Outcome::Lost)
                return fail(entry.folder);
            lock.lock();
            continue;
        }
        if (m_named < m_folders.size() && m_named <= frontier() + 1) {
            if (!readNames(lock)) {
                failLocked(m_named);
                break;
            }
            // The names' answer confirms the one held before it.
            if (asker.held) {
                lock.unlock();
                settleHeld(asker, true);
                lock.lock();
            }
            continue;
        }
        if (m_handedOut < m_queue.size()) {
            const EntryRef entry = m_queue[m_handedOut++];
            lock.unlock();
            if (ask(asker, entry) == Outcome::Lost)
                return fail(entry.folder);
            lock.lock();
            continue;
        }
        if (asker.held) {
            lock.unlock();
            settleHeld(asker, asker.files.confirmAnswers() == AFC_E_SUCCESS);
            lock.lock();
            continue;
        }
        // Every entry is handed out: what is left is a helper's to finish,
        // or to lose to the session.
        if (m_named == m_folders.size() && m_helpersRunning == 0)
            break;
        m_changed.wait(lock);
    }
}

// Reads the next folder's names on the session and queues its media files
// and sidecars; false when the phone did not answer.
bool Listing::readNames(std::unique_lock<std::mutex> &lock)
{
    const size_t at = m_named;
    const QString path = m_sources[at].path();
    lock.unlock();
    QStringList names;
    if (m_state.session->files->readDirectory(path, names) != AFC_E_SUCCESS) {
        lock.lock();
        return false;
    }
    names.sort();
    QStringList wanted;
    for (const QString &entry : std::as_const(names)) {
        if (!FileConduit::isValidEntryName(entry) || entry.startsWith(u'.'))
            continue;
        if (Names::kindOf(entry) != Names::Kind::Other)
            wanted.append(entry);
    }
    const auto [partners, attached] = livePartners(wanted);
    lock.lock();
    Folder &folder = m_folders[at];
    folder.answers.resize(size_t(wanted.size()));
    folder.unsettled = wanted.size();
    for (qsizetype i = 0; i < wanted.size(); ++i)
        if (!attached[size_t(i)])
            m_queue.push_back({ at, i, partners[size_t(i)] });
    folder.wanted = std::move(wanted);
    m_entries += folder.unsettled;
    ++m_named;
    addHelpers();
    m_changed.notify_all();
    return true;
}

size_t Listing::frontier() const
{
    return m_handedOut < m_queue.size() ? m_queue[m_handedOut].folder : m_named;
}

void Listing::addHelpers()
{
    using State = PhoneCamera::State;
    const auto perAsker = State::filesPerListingAsker;
    // The session's thread is one asker; the others share the extra
    // connections.
    const qsizetype limit = 1 + (State::listingConnectionLimit - 1) * State::askersPerListingConnection;
    const size_t wanted = size_t(std::min<qsizetype>(limit, (m_entries + perAsker - 1) / perAsker));
    while (m_helpers.size() + 1 < wanted) {
        ++m_helpersRunning;
        m_helpers.emplace_back([this, helper = m_helpers.size()] { serveHelper(helper); });
    }
}

void Listing::serveHelper(size_t helper)
{
    // Askers are dealt to the connections in turn: a small folder's few
    // askers each have one, a large folder's share them.
    PhoneCamera::State::ListingConnection &slot = *m_state.listers[helper % m_state.listers.size()];
    // Each extra connection is opened by the first of its askers, its
    // service started one at a time on the session's lockdown and connected
    // to at once with the others, while the ones already open list; one
    // that cannot open takes no entries.
    std::shared_ptr<AfcPipeline> pipeline;
    {
        std::lock_guard opening(slot.opening);
        if (!slot.pipeline || slot.pipeline->isLost()) {
            slot.pipeline.reset();
            if (auto opened = pipelineBeside(*m_state.session, m_lockdownUse))
                slot.pipeline = std::move(*opened);
        }
        pipeline = slot.pipeline;
    }
    if (pipeline) {
        AfcPipelineFileSystem files(*pipeline);
        Asker asker(files);
        bool lost = false;
        while (const auto entry = nextForHelper(asker))
            if (ask(asker, *entry) == Outcome::Lost) {
                lost = true;
                break;
            }
        if (asker.held)
            settleHeld(asker, !lost && asker.files.confirmAnswers() == AFC_E_SUCCESS);
        if (lost) {
            // Opened afresh by the next asker that needs it.
            pipeline->shutdown();
            std::lock_guard opening(slot.opening);
            if (slot.pipeline == pipeline)
                slot.pipeline.reset();
        }
    }
    std::lock_guard lock(m_mutex);
    --m_helpersRunning;
    m_changed.notify_all();
}

std::optional<EntryRef> Listing::nextForHelper(Asker &asker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_failed)
            return std::nullopt;
        if (m_handedOut < m_queue.size())
            return m_queue[m_handedOut++];
        if (m_named == m_folders.size())
            return std::nullopt;
        // Waiting for the session to name the next folder: the held answer
        // is not left waiting with it.
        if (asker.held) {
            lock.unlock();
            settleHeld(asker, asker.files.confirmAnswers() == AFC_E_SUCCESS);
            lock.lock();
            continue;
        }
        m_changed.wait(lock);
    }
}

// Every answer on a connection is confirmed by the next one the phone gives
// on it: a media file's by the open of its facts' read, any other's (a
// sidecar's, one whose facts are known) by the next entry's answer, and
// only the connection's last by a request of its own.
Listing::Outcome Listing::ask(Asker &asker, EntryRef entry)
{
    // A still lost takes its movie with it: both are asked again together.
    std::optional<QDateTime> stillDate;
    const Outcome outcome = askFile(asker, entry, entry.index, entry, std::nullopt, &stillDate);
    if (outcome == Outcome::Lost || entry.partner < 0)
        return outcome;
    const EntryRef movie { entry.folder, entry.partner };
    return askFile(asker, movie, movie.index, movie, stillDate, nullptr);
}

Listing::Outcome Listing::askFile(Asker &asker, EntryRef entry, qsizetype index, EntryRef retryAs,
    const std::optional<QDateTime> &partnerDate, std::optional<QDateTime> *readDate)
{
    const EntryRef self { entry.folder, index };
    const FolderToList &source = m_sources[entry.folder];
    const QString name = m_folders[entry.folder].wanted[index];
    const QString path = source.path() % u'/' % name;
    const auto kind = Names::kindOf(name);
    const bool media = kind == Names::Kind::Photo || kind == Names::Kind::Video;
    afc_error_t code = AFC_E_SUCCESS;
    std::optional<Listed> listed;
    // A media file with no facts to keep is opened with its info, a round
    // trip less, where the connection carries both at once; a movie whose
    // still gave its date is not opened at all.
    std::optional<uint64_t> opened;
    if (asker.pipe && media && !partnerDate && !source.mayKnowFacts(name)) {
        QHash<QByteArray, QByteArray> info;
        uint64_t handle = 0;
        afc_error_t openCode = AFC_E_SUCCESS;
        code = asker.pipe->fileInfoAndOpen(path, info, AFC_FOPEN_RDONLY, handle, openCode);
        if (code == AFC_E_SUCCESS)
            listed = PhoneCamera::State::listedFromInfo(name, info);
        if (openCode == AFC_E_SUCCESS)
            opened = handle;
    } else {
        listed = PhoneCamera::State::stat(asker.files, path, name, code, false);
    }
    if (!listed && !FileConduit::isLeftOutOfWalk(code)) {
        settleHeld(asker, false);
        retry(retryAs);
        return Outcome::Lost;
    }
    settleHeld(asker, true);
    if (!listed) {
        // Gone between the listing and the question, or a name the phone
        // cannot describe, is not a failure.
        leaveOut(self, code, path);
        return Outcome::Settled;
    }
    if (!media) {
        asker.held.emplace(self, std::move(*listed));
        return Outcome::Settled;
    }
    listed->facts = source.knownFacts(*listed);
    if (!listed->facts && partnerDate) {
        MediaFacts facts;
        facts.captureDate = partnerDate;
        listed->facts = facts;
    }
    if (listed->facts) {
        if (opened)
            asker.pipe->closeFileUnanswered(*opened);
        asker.held.emplace(self, std::move(*listed));
        return Outcome::Settled;
    }
    // Read: the open answered after the info did. An open sent with the
    // info that failed is asked again: it may be the file's own answer (no
    // facts) or the connection's.
    listed->facts = readFacts(asker.files, path, listed->size, asker.zone, opened, asker.pipe, readPlanFor(name));
    if (!listed->facts && asker.files.confirmAnswers() != AFC_E_SUCCESS) {
        retry(retryAs);
        return Outcome::Lost;
    }
    listed->facts = listed->facts.value_or(MediaFacts {});
    if (readDate)
        *readDate = listed->facts->captureDate;
    settle(self, std::move(listed));
    return Outcome::Settled;
}

void Listing::settleHeld(Asker &asker, bool answered)
{
    if (!asker.held)
        return;
    auto [entry, listed] = std::move(*asker.held);
    asker.held.reset();
    if (answered)
        settle(entry, std::move(listed));
    else
        retry(entry);
}

void Listing::settle(EntryRef entry, std::optional<Listed> answer)
{
    std::lock_guard lock(m_mutex);
    Folder &folder = m_folders[entry.folder];
    folder.answers[size_t(entry.index)] = std::move(answer);
    if (--folder.unsettled == 0)
        m_changed.notify_all();
}

void Listing::leaveOut(EntryRef entry, afc_error_t code, const QString &path)
{
    {
        std::lock_guard lock(m_mutex);
        m_folders[entry.folder].leftOut.leaveOut(code, path);
    }
    settle(entry, std::nullopt);
}

// An entry a connection could not answer (but for one a walk leaves out)
// goes to the session, whose own loss ends the listing: nothing then tells
// what became of it.
void Listing::retry(EntryRef entry)
{
    std::lock_guard lock(m_mutex);
    m_retries.push_back(entry);
    m_changed.notify_all();
}

void Listing::fail(size_t folder)
{
    std::lock_guard lock(m_mutex);
    failLocked(folder);
}

void Listing::failLocked(size_t folder)
{
    m_failed = true;
    m_cutFolder = folder;
    m_changed.notify_all();
}

} // namespace

const Listed *FolderToList::keptEntry(const QString &name) const
{
    if (!kept)
        return nullptr;
    const auto it = std::lower_bound(kept->entries.cbegin(), kept->entries.cend(), name,
        [](const Listed &kept, const QString &name) { return kept.name < name; });
    return it != kept->entries.cend() && it->name == name ? &*it : nullptr;
}

bool FolderToList::mayKnowFacts(const QString &name) const
{
    return previous.fileNamed(name) || keptEntry(name);
}

QString FolderToList::path() const
{
    return QStringLiteral("/DCIM/") % name;
}

std::optional<MediaFacts> FolderToList::knownFacts(const Listed &entry) const
{
    const auto modified = nanoseconds(entry.mtime);
    if (!modified)
        return std::nullopt;
    if (const CameraFilePtr known = previous.fileNamed(entry.name);
        known && known->fileSize() == entry.size && known->modificationDate() == modified) {
        MediaFacts facts;
        facts.captureDate = known->creationDate();
        facts.width = known->width();
        facts.height = known->height();
        return facts;
    }
    const Listed *it = keptEntry(entry.name);
    if (!it || it->size != entry.size || nanoseconds(it->mtime) != modified)
        return std::nullopt;
    return it->facts;
}

std::optional<DeviceError> PhoneCamera::State::listFolders(
    const std::vector<FolderToList> &folders, const ListedFolder &listed)
{
    Listing listing(*this, folders);
    return listing.run(listed);
}

} // namespace Qivo::Camera
