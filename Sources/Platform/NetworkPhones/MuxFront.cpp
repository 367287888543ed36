// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/MuxFront.h"

#include "Platform/NetworkPhones/MuxWire.h"
#include "Platform/NetworkPhones/NetworkLog.h"
#include "Platform/Process/BrokenPipes.h"

#include <QFile>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Qivo::NetworkPhones {

using namespace MuxWire;

namespace {

// Stands between this process's clients and the system daemon on a Unix socket, adding phones
// reached over the network to what the daemon reports. acceptLoop gives each accepted connection a
// worker thread running serve, which calls handleRequest until it returns false. ListDevices
// replies are extended from m_listed, a Connect to a network phone goes out over TCP, and Listen
// stays in listen(), fed by broadcast. m_mutex guards the lists, flags and tracked descriptors
// that these threads share; m_threadMutex guards the workers. stop() shuts descriptors down and
// leaves closing them to their threads.
constexpr int networkConnectTimeoutMs = 5000;
// The phone library waits five seconds for the answer to a Connect: an answer
// seen within one is handed over while its client is surely still waiting.
constexpr auto handOverWithin = std::chrono::seconds(1);

bool unixAddress(const QString &path, sockaddr_un *address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // One byte stays free for the terminating null: where sun_path holds 108 bytes, a path of 107
    // fits and one of 108 is refused.
    if (bytes.isEmpty() || bytes.size() >= qsizetype(sizeof(address->sun_path)))
        return false;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

Plist recordOf(const NetworkRecord &record, quint32 deviceId)
{
    // Setting an item in a dictionary hands its ownership over, so this raw node is freed with the
    // entry it joins at the end.
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionType", plist_new_string("Network"));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(deviceId));
    plist_dict_set_item(properties, "EscapedFullServiceName",
        plist_new_string(escapedServiceName(record.serviceName).toUtf8().constData()));
    // An unknown interface of -1 is sent as 0; cast directly, it would become a huge unsigned
    // number.
    plist_dict_set_item(properties, "InterfaceIndex", plist_new_uint(uint64_t(qMax(0, record.interfaceIndex))));
    const QByteArray address = networkAddress(record.address, MuxFront::lockdownPort);
    plist_dict_set_item(properties, "NetworkAddress", plist_new_data(address.constData(), uint64_t(address.size())));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(record.udid.toUtf8().constData()));
    Plist entry(plist_new_dict());
    plist_dict_set_item(entry.get(), "DeviceID", plist_new_uint(deviceId));
    plist_dict_set_item(entry.get(), "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(entry.get(), "Properties", properties);
    return entry;
}

QByteArray eventBytes(const Frame &frame)
{
    QByteArray bytes(headerBytes, Qt::Uninitialized);
    // The length counts the header as well: 16 header bytes and a body of 100 give 116. The four
    // fields are little-endian whatever the machine.
    qToLittleEndian(quint32(headerBytes + frame.body.size()), bytes.data());
    qToLittleEndian(frame.version, bytes.data() + 4);
    qToLittleEndian(frame.type, bytes.data() + 8);
    qToLittleEndian(frame.tag, bytes.data() + 12);
    return bytes + frame.body;
}

QByteArray attachedEvent(const NetworkRecord &record, quint32 deviceId)
{
    const Plist entry = recordOf(record, deviceId);
    // Events answer no request, hence tag 0.
    return eventBytes(plistFrame(0, entry.get()));
}

QByteArray detachedEvent(quint32 deviceId)
{
    Plist event(plist_new_dict());
    plist_dict_set_item(event.get(), "MessageType", plist_new_string("Detached"));
    plist_dict_set_item(event.get(), "DeviceID", plist_new_uint(deviceId));
    return eventBytes(plistFrame(0, event.get()));
}

} // namespace

// Gives the caller a connected descriptor to close, or -1. Close-on-exec keeps it out of child
// processes.
int connectUnix(const QString &path)
{
    sockaddr_un address;
    if (!unixAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Links a thread in listen() with the threads that have news for it: they append to `queued` and
// write to the eventfd `wake`, which ends the thread's poll.
struct MuxFront::Listener
{
    int wake = -1;
    QList<QByteArray> queued; // under the front's mutex
};

MuxFront::MuxFront(QString socketPath, QString daemonSocketPath)
    : m_socketPath(std::move(socketPath))
    , m_daemonSocketPath(std::move(daemonSocketPath))
{
}

MuxFront::~MuxFront()
{
    stop();
}

// Called by start(), and by acceptLoop when the daemon is back after a dark spell. It takes
// m_mutex itself, so the caller must not hold it.
bool MuxFront::bindListener(QString *error)
{
    sockaddr_un address;
    if (!unixAddress(m_socketPath, &address)) {
        if (error)
            *error = QStringLiteral("socket path unusable: %1").arg(m_socketPath);
        return false;
    }
    // A socket file left by an earlier run, or by the listener closed before, would make bind fail
    // with "address in use".
    const QByteArray path = QFile::encodeName(m_socketPath);
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is made 0600 before it listens: nobody else may ever reach
    // the phones through it.
    const mode_t mask = ::umask(0177);
    // The umask belongs to the whole process, so it is put back straight after the bind, whether
    // that worked or not.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 64) != 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(m_socketPath, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_listenFd = fd;
    return true;
}

bool MuxFront::start(QString *error)
{
    // Clients may hang up at any time; writing to one that has gone should return an error and not
    // end the process by SIGPIPE.
    ignoreBrokenPipes();
    if (!bindListener(error))
        return false;
    // Set before the thread starts, since acceptLoop leaves at once when it finds this false.
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void MuxFront::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        m_running = false;
        // Shutdown wakes a thread blocked on the descriptor but keeps its number taken. Closing it
        // here could give the number to another file while the thread still uses it.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        // Listening threads sleep in poll without a time limit; the write wakes them to see that
        // m_running is false.
        for (const auto &listener : m_listeners) {
            const quint64 one = 1;
            [[maybe_unused]] const auto n = ::write(listener->wake, &one, sizeof one);
        }
        if (m_listenFd >= 0)
            ::shutdown(m_listenFd, SHUT_RDWR);
    }
    m_wake.notify_all();
    // The accept thread starts the workers, so it is joined first; after that the loop below can
    // run the list empty.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (;;) {
        std::list<Worker> threads;
        {
            std::lock_guard lock(m_threadMutex);
            // Taken out under the lock and joined outside it, so the mutex is not held during a
            // wait of unknown length.
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        for (Worker &worker : threads)
            worker.thread.join();
    }
    ::unlink(QFile::encodeName(m_socketPath).constData());
}

void MuxFront::goDark()
{
    std::lock_guard lock(m_mutex);
    if (m_listenFd >= 0 && !m_dark) {
        // Set before the shutdown, and under the same lock, so that acceptLoop reads the failing
        // accept as a pause and not as the end. Workers that find the daemon missing at the same
        // time change nothing more.
        m_dark = true;
        ::shutdown(m_listenFd, SHUT_RDWR);
    }
}

void MuxFront::spawn(std::function<void()> work)
{
    std::list<Worker> finished;
    std::lock_guard lock(m_threadMutex);
    // Ended workers are joined whenever a new one starts, so their threads do not pile up over a
    // long run.
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->done->load())
            finished.splice(finished.end(), m_threads, it++);
        else
            ++it;
    }
    // These have set `done` as their last step, so the join hardly waits.
    for (Worker &worker : finished)
        worker.thread.join();
    // Shared between the thread and its list entry, so the flag stays valid for both however the
    // entry is moved or destroyed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back({ std::thread([work = std::move(work), done] {
                             work();
                             done->store(true);
                         }),
        done });
}

void MuxFront::track(int fd)
{
    std::lock_guard lock(m_mutex);
    m_openFds.insert(fd);
    // stop() may have gone through m_openFds just before this insert; shutting the descriptor down
    // here keeps its worker from blocking for good.
    if (!m_running)
        ::shutdown(fd, SHUT_RDWR);
}

void MuxFront::closeTracked(int fd)
{
    // A negative number is accepted because handleRequest sets upstream to -1 after closing it,
    // and serve still passes it here.
    if (fd < 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Forgotten before it is closed: afterwards the number may belong to a new connection,
        // which stop() would shut down or this erase would drop.
        m_openFds.erase(fd);
    }
    ::close(fd);
}

void MuxFront::acceptLoop()
{
    for (;;) {
        int listenFd = -1;
        {
            std::unique_lock lock(m_mutex);
            if (!m_running)
                break;
            if (m_dark) {
                // Closed, the socket refuses connections as a missing daemon
                // does; it listens again once the daemon answers.
                if (m_listenFd >= 0) {
                    ::close(m_listenFd);
                    m_listenFd = -1;
                }
                // Releases the mutex while it waits. It returns true only when stop() clears
                // m_running; otherwise the daemon is tried once per daemonCheckMs.
                if (m_wake.wait_for(lock, std::chrono::milliseconds(daemonCheckMs), [this] { return !m_running; }))
                    break;
                // The probe may block and bindListener locks m_mutex itself, so the lock is given
                // up here. If either fails, the next round starts with a fresh lock.
                lock.unlock();
                const int probe = connectUnix(m_daemonSocketPath);
                if (probe < 0)
                    continue;
                ::close(probe);
                if (!bindListener())
                    continue;
                lock.lock();
                m_dark = false;
                qCInfo(lcNetwork) << "the system daemon answers again";
                continue;
            }
            // Copied so that accept can block without holding the mutex.
            listenFd = m_listenFd;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The shutdown in goDark or stop() makes accept fail. In the dark case the loop goes
            // round to close and wait; otherwise it ends.
            std::lock_guard lock(m_mutex);
            if (m_dark)
                continue;
            break;
        }
        // Only this user's own programs: the socket's mode says so, and the
        // peer's credentials confirm it.
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // Tracked before its thread starts, so stop() reaches the connection even if serve has not
        // run yet.
        track(fd);
        spawn([this, fd] { serve(fd); });
    }
    std::lock_guard lock(m_mutex);
    // This thread alone closes the listening socket once the loop runs; the others only shut it
    // down, so accept never works on a reused number.
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void MuxFront::serve(int client)
{
    int upstream = connectUnix(m_daemonSocketPath);
    if (upstream < 0) {
        qCInfo(lcNetwork).noquote() << "the system daemon at" << m_daemonSocketPath
                                    << "cannot be reached:" << QString::fromLocal8Bit(std::strerror(errno));
        // Later clients find the socket refusing them, as they would find the
        // daemon's. This one had its connection already: a listing gets an
        // empty list, since a client that sees its listing cut short stops
        // asking for lists for the rest of its process.
        goDark();
        Frame request;
        if (readFrame(client, &request)) {
            const Plist dictionary = parseDictionary(request);
            if (dictionary && stringItem(dictionary.get(), "MessageType") == QLatin1String("ListDevices")) {
                Plist empty(plist_new_dict());
                plist_dict_set_item(empty.get(), "DeviceList", plist_new_array());
                writeFrame(client, plistFrame(request.tag, empty.get()));
            }
        }
        closeTracked(client);
        return;
    }
    // handleRequest takes upstream by reference and may close it early, leaving -1 for the call
    // after the loop.
    track(upstream);
    while (handleRequest(client, upstream)) { }
    closeTracked(upstream);
    closeTracked(client);
}

// Handles one request and returns true only when the connection goes back to waiting for another.
// False means that it failed, or that it was used up by a tunnel or by Listen.
bool MuxFront::handleRequest(int client, int &upstream)
{
    Frame request;
    if (!readFrame(client, &request))
        return false;
    bool refused = false;
    const Plist dictionary = parseDictionary(request, &refused);
    // A request the property-list check refuses (nested past the bound, too
    // large, not UTF-8) is not handed on: the system's daemon would parse it
    // with libplist's own parser, which recurses over it.
    if (refused)
        return writeFrame(client, resultFrame(request.tag, resultBadCommand));
    const QString type = dictionary ? stringItem(dictionary.get(), "MessageType") : QString();

    if (type == QLatin1String("Listen")) {
        listen(client, upstream, request);
        return false;
    }
    if (type == QLatin1String("Connect")) {
        const quint32 deviceId = quint32(integerItem(dictionary.get(), "DeviceID").value_or(0));
        // Clients send the port in network byte order inside a plain integer: on a little-endian
        // machine port 80 arrives as 20480 and is swapped back to 80.
        const quint16 port = qFromBigEndian(quint16(integerItem(dictionary.get(), "PortNumber").value_or(0)));
        bool network = false;
        {
            std::lock_guard lock(m_mutex);
            network = std::any_of(
                m_listed.begin(), m_listed.end(), [deviceId](const Listed &l) { return l.deviceId == deviceId; });
        }
        // An id from the network range that is no longer listed is kept from the daemon too;
        // connectNetwork answers it with resultBadDevice.
        if (network || deviceId >= firstNetworkDeviceId) {
            // The daemon has no part in this connection, so its descriptor is released before the
            // tunnel, which may last long.
            closeTracked(upstream);
            upstream = -1;
            return connectNetwork(client, request.tag, deviceId, port);
        }
    }

    // Taken before the request goes out, so the time the daemon needs to reach the phone counts
    // towards handOverWithin.
    const auto asked = std::chrono::steady_clock::now();
    if (!writeFrame(upstream, request))
        return false;
    if (type == QLatin1String("Connect")) {
        // Once the daemon's answer lies in its socket and says the phone's
        // port accepted, a client of this process is given the daemon's
        // connection itself and reads the answer from there: the tunnel
        // then costs the front nothing. Only while the client is surely still
        // waiting: one whose own wait ran out has closed its descriptor, and
        // its number may be another file's by now, so a late answer is relayed.
        Frame answer;
        // Peeking leaves the answer in the socket: if one of these tests fails, readFrame below
        // reads the same answer and the relay takes over.
        if (peekFrame(upstream, &answer) && isResultOk(answer)
            && std::chrono::steady_clock::now() - asked < handOverWithin && handOver(client, upstream))
            return false;
    }
    Frame reply;
    if (!readFrame(upstream, &reply))
        return false;
    if (type == QLatin1String("ListDevices")) {
        // A reply that is no dictionary, or has no DeviceList array, goes to the client as it
        // came.
        if (Plist list = parseDictionary(reply)) {
            plist_t devices = plist_dict_get_item(list.get(), "DeviceList");
            if (devices && plist_get_node_type(devices) == PLIST_ARRAY) {
                std::lock_guard lock(m_mutex);
                // release() because the array takes ownership of the appended node.
                for (const Listed &listed : m_listed)
                    plist_array_append_item(devices, recordOf(listed.record, listed.deviceId).release());
            }
            Frame extended = plistFrame(reply.tag, list.get());
            // A list that grew past what its reader takes fails the listing
            // (logged by plistFrame) rather than going out unreadable.
            reply = extended.body.isEmpty() ? resultFrame(reply.tag, resultBadCommand) : extended;
        }
    }
    if (!writeFrame(client, reply))
        return false;
    // After an accepted Connect the stream carries the phone's raw bytes and no more frames, so
    // the connection is relayed and then ended.
    if (type == QLatin1String("Connect") && isResultOk(reply)) {
        relay(client, upstream);
        return false;
    }
    return true;
}

bool MuxFront::connectNetwork(int client, quint32 tag, quint32 deviceId, quint16 port)
{
    QHostAddress address;
    {
        // The address is copied out so that the mutex is free during the connect, which may take
        // seconds.
        std::lock_guard lock(m_mutex);
        for (const Listed &listed : m_listed) {
            if (listed.deviceId == deviceId)
                address = listed.record.address;
        }
    }
    // Null when the phone has left the list since the client learned its id. The `&& false` sends
    // the answer and still ends the connection.
    if (address.isNull())
        return writeFrame(client, resultFrame(tag, resultBadDevice)) && false;
    const int phone = MuxWire::connectTcp(address, port, networkConnectTimeoutMs);
    if (phone < 0)
        return writeFrame(client, resultFrame(tag, resultConnectionRefused)) && false;
    track(phone);
    if (writeFrame(client, resultFrame(tag, resultOk)))
        relay(client, phone);
    closeTracked(phone);
    return false;
}

void MuxFront::listen(int client, int upstream, const Frame &request)
{
    // The daemon answers Listen with its Result and then its events; its
    // frames and ours are written whole, one after another, by this thread
    // alone.
    auto listener = std::make_shared<Listener>();
    // Non-blocking, so neither the draining read below nor a write under the front's mutex can get
    // stuck.
    listener->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener->wake < 0)
        return;
    // The client expects the Result before any event, so it is passed on before ours are queued. A
    // refused Listen ends here.
    const auto forwardResult = [&] {
        Frame result;
        return writeFrame(upstream, request) && readFrame(upstream, &result) && writeFrame(client, result)
            && isResultOk(result);
    };
    if (!forwardResult()) {
        ::close(listener->wake);
        return;
    }
    {
        // Queuing the present phones and joining the listeners happen under one lock, which
        // setNetworkPhones also holds: a phone arriving meanwhile is neither missed nor announced
        // twice.
        std::lock_guard lock(m_mutex);
        for (const Listed &listed : m_listed)
            listener->queued.append(attachedEvent(listed.record, listed.deviceId));
        m_listeners.push_back(listener);
    }
    bool open = true;
    while (open) {
        QList<QByteArray> queued;
        {
            std::lock_guard lock(m_mutex);
            // Emptied under the lock and written outside it, so a slow client does not hold up the
            // others. An event queued after the swap leaves `wake` readable, and the poll returns
            // at once.
            queued.swap(listener->queued);
            if (!m_running)
                break;
        }
        for (const QByteArray &event : queued) {
            if (!writeAll(client, event.constData(), size_t(event.size()))) {
                open = false;
                break;
            }
        }
        if (!open)
            break;
        pollfd fds[3] = { { upstream, POLLIN, 0 }, { listener->wake, POLLIN, 0 }, { client, POLLIN, 0 } };
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A hang-up counts as well: readFrame then fails and the loop ends.
        if (fds[0].revents) {
            Frame event;
            open = readFrame(upstream, &event) && writeFrame(client, event);
        }
        if (fds[1].revents) {
            // One read sets the counter back to zero, or the poll would keep returning. Three
            // events may give a count of 3, yet the next swap fetches them all.
            quint64 count = 0;
            [[maybe_unused]] const auto n = ::read(listener->wake, &count, sizeof count);
        }
        if (open && fds[2].revents) {
            // The client says nothing after Listen: anything but its close is
            // dropped.
            char scratch[512];
            const ssize_t n = ::recv(client, scratch, sizeof scratch, MSG_DONTWAIT);
            // Zero means the client closed. A read that found nothing after all, or was
            // interrupted, keeps the loop going.
            open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
        }
    }
    {
        // Removed before `wake` is closed: broadcast and stop() write to it under this mutex and
        // must not meet a closed descriptor.
        std::lock_guard lock(m_mutex);
        std::erase(m_listeners, listener);
    }
    ::close(listener->wake);
}

// The caller holds m_mutex, which guards both the list and the queues; locking it here again would
// deadlock.
void MuxFront::broadcast(const QByteArray &frame)
{
    for (const auto &listener : m_listeners) {
        listener->queued.append(frame);
        const quint64 one = 1;
        [[maybe_unused]] const auto n = ::write(listener->wake, &one, sizeof one);
    }
}

// Compares the new list with the present one by whole records and tells listeners the difference.
// A phone whose address changed under id 7, say, is detached as 7 and attached again under the
// next new id. Unchanged phones keep their id and cause no event.
void MuxFront::setNetworkPhones(const QList<NetworkRecord> &phones)
{
    std::lock_guard lock(m_mutex);
    std::vector<Listed> kept;
    for (const Listed &listed : m_listed) {
        if (phones.contains(listed.record))
            kept.push_back(listed);
        else
            broadcast(detachedEvent(listed.deviceId));
    }
    for (const NetworkRecord &record : phones) {
        // Looks in `kept`, which also holds those added in this loop, so a record given twice is
        // announced once.
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const Listed &l) { return l.record == record; });
        if (known)
            continue;
        // Counts up and does not reuse the id of a phone that left, so a client with an old id
        // gets an error and not another phone.
        const quint32 deviceId = m_nextDeviceId++;
        kept.push_back({ record, deviceId });
        broadcast(attachedEvent(record, deviceId));
    }
    m_listed = std::move(kept);
}

QList<NetworkRecord> MuxFront::networkPhones() const
{
    std::lock_guard lock(m_mutex);
    QList<NetworkRecord> records;
    for (const Listed &listed : m_listed)
        records.append(listed.record);
    return records;
}

// Asks over a connection of its own and waits for the reply. False also covers a daemon that
// cannot be reached or does not answer; of the record, only its presence is tested.
bool MuxFront::daemonHasPairRecord(const QString &daemonSocketPath, const QString &udid)
{
    const int fd = connectUnix(daemonSocketPath);
    if (fd < 0)
        return false;
    Plist request(plist_new_dict());
    plist_dict_set_item(request.get(), "MessageType", plist_new_string("ReadPairRecord"));
    plist_dict_set_item(request.get(), "PairRecordID", plist_new_string(udid.toUtf8().constData()));
    plist_dict_set_item(request.get(), "ProgName", plist_new_string("qivo"));
    plist_dict_set_item(request.get(), "ClientVersionString", plist_new_string("qivo"));
    Frame reply;
    const bool answered = writeFrame(fd, plistFrame(1, request.get())) && readFrame(fd, &reply);
    ::close(fd);
    if (!answered)
        return false;
    const Plist dictionary = parseDictionary(reply);
    return dictionary && plist_dict_get_item(dictionary.get(), "PairRecordData") != nullptr;
}

} // namespace Qivo::NetworkPhones
