// SPDX-License-Identifier: GPL-3.0-or-later
#include "Daemon.h"

#include "AvahiStandIn.h"
#include "Channel.h"
#include "DeviceKey.h"
#include "Plist.h"

#include <QDir>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace VirtualPhone {

namespace {

// usbmuxd's plist protocol: a 16-byte little-endian header (total length,
// version 1, message type 8, tag) before an XML plist.
constexpr quint32 muxVersion = 1;
constexpr quint32 muxPlistMessage = 8;
// These numbers travel in the Number field of a Result reply. resultBadDevice answers both a
// Connect to an unlisted DeviceID and a ReadPairRecord without a stored record.
constexpr int resultOk = 0;
constexpr int resultBadCommand = 1;
constexpr int resultBadDevice = 2;
constexpr int resultConnectionRefused = 3;

// The constructor calls this once per Daemon, so the BUID outlives restart(): ReadBUID and
// makePairRecord give the same value before and after it.
QString tokenFromUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

Daemon::Daemon(const QString &socketPath)
    : m_socketPath(socketPath)
    , m_buid(tokenFromUuid())
{
}

// The worker threads and the accept thread capture `this`, so they have to be joined before the
// members they use are destroyed.
Daemon::~Daemon()
{
    stop();
}

// Binds the socket, then starts the accept thread. On failure no thread is running, m_listenFd is
// -1 and m_running is untouched, so a later stopServing() has nothing to undo.
bool Daemon::start(QString *error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_socketPath);
    // The comparison is >= because the path needs room for its terminating zero: with the 108
    // bytes sun_path has on Linux, 107 is the longest path accepted.
    if (path.size() >= qsizetype(sizeof(address.sun_path))) {
        if (error)
            *error = QStringLiteral("socket path too long: %1").arg(m_socketPath);
        return false;
    }
    // The terminator is not copied; it comes from the zero-initialised address. The unlink that
    // follows removes a socket file left by an earlier run, which would make bind fail with
    // EADDRINUSE.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listenFd, 64) != 0) {
        // The message is built before the close below, which could overwrite errno.
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2")
                         .arg(m_socketPath, QString::fromLocal8Bit(std::strerror(errno)));
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    ::chmod(path.constData(), 0600);
    // Set before the thread exists: acceptLoop drops a connection and returns when it finds this
    // false.
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// The second call matters even when the daemon is not running: stopServing returns early then, but
// connections silenced by an earlier restart still have threads to join.
void Daemon::stop()
{
    stopServing(false);
    closeSilencedConnections();
}

// Stops in a fixed order: clear m_running and wake the clients, end the accept thread, shut down
// the phones, then join the workers. With `silent`, connections in m_tunnels go dead without
// closing and their records move to m_silenced, to wait for closeSilencedConnections().
void Daemon::stopServing(bool silent)
{
    if (!m_running)
        return;
    {
        // A worker registers its client and checks m_running under this same lock. So a client is
        // either in the list here and woken by this loop, or registers later, sees false and shuts
        // itself down.
        std::lock_guard lock(m_mutex);
        m_running = false;
        for (Channel *client : m_clients) {
            // m_tunnels holds cable connections handed to a phone. Idle clients, listeners and
            // relayed network connections are not in it, so they are shut down even in a silent
            // stop.
            if (silent && std::find(m_tunnels.begin(), m_tunnels.end(), client) != m_tunnels.end())
                client->silence();
            else
                client->shutdown();
        }
    }
    ::shutdown(m_listenFd, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 return an error, which ends acceptLoop. The
    // descriptor is closed after the join, so its number cannot be reused while that thread may
    // still call accept4 on it.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    for (auto &phone : m_phones)
        phone->shutdownAll();
    // A connection accepted just before the shutdown may still spawn its
    // thread, so keep joining until no thread is left but the silenced
    // connections', which may wait in a read until they are closed.
    for (;;) {
        // The records are swapped into a local list and joined without the lock, because a worker
        // takes m_threadMutex as its last step; joining while holding it would deadlock.
        std::list<Worker> threads;
        {
            std::lock_guard lock(m_threadMutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                // The iterator is advanced before splice moves its node, so the walk goes on in
                // m_threads and not in m_silenced.
                if (it->channel && it->channel->isSilenced())
                    m_silenced.splice(m_silenced.end(), m_threads, it++);
                else
                    ++it;
            }
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        for (Worker &worker : threads)
            worker.thread.join();
    }
    ::unlink(QFile::encodeName(m_socketPath).constData());
}

void Daemon::silenceTunnelsOnRestart(bool silent)
{
    std::lock_guard lock(m_mutex);
    m_silenceTunnels = silent;
}

void Daemon::numberAfreshOnRestart(bool afresh)
{
    std::lock_guard lock(m_mutex);
    m_numberAfresh = afresh;
}

// endSilence() shuts the socket down, which wakes a read still blocked in it, so the join can
// finish. The join happens outside m_threadMutex, which the ending worker needs. The sockets are
// closed when the local list drops the channels on return.
void Daemon::closeSilencedConnections()
{
    std::list<Worker> silenced;
    {
        std::lock_guard lock(m_threadMutex);
        silenced.swap(m_silenced);
    }
    for (Worker &worker : silenced) {
        worker.channel->endSilence();
        worker.thread.join();
    }
}

int Daemon::silencedConnections() const
{
    std::lock_guard lock(m_threadMutex);
    return int(m_silenced.size());
}

// Stops serving, renumbers the attached phones and listens again on the same path. Phones, pair
// records and the BUID are kept; client connections are not, apart from tunnels left silenced.
// Returns what start() returns.
bool Daemon::restart(const std::function<void()> &whileDown, QString *error)
{
    bool silent = false;
    {
        std::lock_guard lock(m_mutex);
        silent = m_silenceTunnels;
    }
    stopServing(silent);
    {
        std::lock_guard lock(m_mutex);
        // usbmuxd numbers the phones it finds from 1 at each start: a lone
        // phone comes back under the id it had.
        if (m_numberAfresh)
            m_nextDeviceId = 1;
        // Phones keep their order but get new ids. With the counter at 3, two entries become 3 and
        // 4; numbered afresh they become 1 and 2. An id a client remembers from before the restart
        // may therefore be unknown or belong to another phone.
        for (Entry &entry : m_entries)
            entry.deviceId = m_nextDeviceId++;
        for (auto &phone : m_phones)
            phone->resumeServing();
    }
    // Runs without m_mutex held, so the callback may use the methods that lock it, such as
    // setPairRecord. The socket file is gone by now, so clients cannot connect meanwhile.
    if (whileDown)
        whileDown();
    return start(error);
}

namespace {

// A clock that cannot be read counts as zero, so it adds nothing to a sum.
std::chrono::nanoseconds cpuTimeOf(clockid_t clock)
{
    timespec spent {};
    if (::clock_gettime(clock, &spent) != 0)
        return {};
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

} // namespace

// Work without a channel is not subject to silencing, so stopServing() waits for it to finish.
void Daemon::spawn(std::function<void()> work)
{
    spawnWorker(std::move(work), nullptr);
}

// Runs `work` on a new thread and records it. The record shares ownership of the channel, which
// keeps it alive while the work uses a bare pointer to it. Finished threads are reaped first,
// before the lock is taken, since reapThreads locks the same mutex.
void Daemon::spawnWorker(std::function<void()> work, std::shared_ptr<Channel> channel)
{
    reapThreads();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_threadMutex);
    // The thread starts while m_threadMutex is held, so even very short work cannot mark itself
    // done before its record is in the list.
    m_threads.push_back({ std::thread([this, work = std::move(work), done] {
                             // Named apart from the host's threads in a
                             // profile of one process running both.
                             ::pthread_setname_np(::pthread_self(), "virtual-phone");
                             work();
                             // Counted and marked done together, so a reader
                             // of the time counts this thread once.
                             std::lock_guard ended(m_threadMutex);
                             // The thread reads its own clock here because its CPU clock can no
                             // longer be read from outside once it has ended.
                             m_endedCpuTime += cpuTimeOf(CLOCK_THREAD_CPUTIME_ID);
                             done->store(true);
                         }),
        done, std::move(channel) });
}

// Adds the time banked by ended threads to the current clocks of the running ones. A thread banks
// its time and sets `done` under the lock held here, so it is counted in one place or the other,
// not in both.
std::chrono::nanoseconds Daemon::servingCpuTime() const
{
    std::lock_guard lock(m_threadMutex);
    std::chrono::nanoseconds total = m_endedCpuTime;
    for (const Worker &worker : m_threads) {
        clockid_t clock {};
        // A thread not done holds its place until it took the lock above.
        if (!worker.done->load()
            && ::pthread_getcpuclockid(const_cast<std::thread &>(worker.thread).native_handle(), &clock) == 0)
            total += cpuTimeOf(clock);
    }
    return total;
}

// Picks the finished records under the lock and joins them outside it. `done` is set near the very
// end of a thread, so these joins are short and do not hold up a new connection for long.
void Daemon::reapThreads()
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_threadMutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            // A silenced connection's record holds its socket open.
            if (it->done->load() && !(it->channel && it->channel->isSilenced())) {
                finished.splice(finished.end(), m_threads, it++);
            } else {
                ++it;
            }
        }
    }
    for (Worker &worker : finished)
        worker.thread.join();
}

// Gives each accepted connection its own worker. Interrupted calls and connections aborted before
// they were accepted are skipped; another error, such as the one stopServing() causes by shutting
// the socket down, ends the loop.
void Daemon::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        {
            // A connection accepted while the daemon stops is closed here without getting a
            // worker.
            std::lock_guard lock(m_mutex);
            if (!m_running) {
                ::close(fd);
                return;
            }
        }
        auto channel = std::make_shared<Channel>(fd);
        // The lambda takes a bare pointer while the worker's record holds the shared one, so the
        // channel lives until that record is dropped.
        spawnWorker(
            [this, client = channel.get()] {
                {
                    // Registering and checking m_running under one lock pairs with the loop in
                    // stopServing(): a client too late for that loop shuts itself down, and
                    // serveClient then returns at its first read.
                    std::lock_guard lock(m_mutex);
                    m_clients.push_back(client);
                    if (!m_running)
                        client->shutdown();
                }
                serveClient(*client);
                // The pointer leaves the three lists before the socket is closed, all under
                // m_mutex. broadcast() and stopServing() walk those lists under the same lock, so
                // they cannot touch a closed channel.
                std::lock_guard lock(m_mutex);
                std::erase(m_clients, client);
                std::erase(m_listenClients, client);
                std::erase(m_tunnels, client);
                // The host learns at once that the phone ended the
                // connection, although its record, which keeps a silenced
                // connection's socket open, is reaped later.
                if (!client->isSilenced())
                    client->close();
            },
            channel);
    }
}

// The Daemon owns the phone through a unique_ptr, so the returned reference stays valid when more
// phones are added.
Phone &Daemon::addPhone(Profile profile)
{
    std::lock_guard lock(m_mutex);
    // The default UDID is numbered from 1 in 16 hexadecimal digits: the first phone gets
    // 00008130-0000000000000001, the tenth one ending in 000A.
    if (profile.udid.isEmpty())
        profile.udid = QStringLiteral("00008130-%1").arg(m_phones.size() + 1, 16, 16, QLatin1Char('0')).toUpper();
    const QString folder = m_work.filePath(QString::number(m_phones.size()));
    m_phones.push_back(std::make_unique<Phone>(this, std::move(profile), folder));
    return *m_phones.back();
}

Phone *Daemon::phone(const QString &udid) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &phone : m_phones) {
        if (phone->udid() == udid)
            return phone.get();
    }
    return nullptr;
}

QList<Phone *> Daemon::phones() const
{
    std::lock_guard lock(m_mutex);
    QList<Phone *> list;
    for (const auto &phone : m_phones)
        list.append(phone.get());
    return list;
}

void Daemon::setPairRecord(const QString &udid, const QByteArray &record)
{
    std::lock_guard lock(m_mutex);
    m_pairRecords[udid] = record;
}

std::optional<QByteArray> Daemon::pairRecord(const QString &udid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_pairRecords.find(udid);
    if (it == m_pairRecords.end())
        return std::nullopt;
    return it->second;
}

void Daemon::removePairRecord(const QString &udid)
{
    std::lock_guard lock(m_mutex);
    m_pairRecords.erase(udid);
}

// Builds the record without storing it; setPairRecord() does that. It carries the same BUID that
// ReadBUID answers with.
QByteArray Daemon::makePairRecord(const QString &hostId, const QString &wifiAddress) const
{
    // The fields and certificates a host's pairing stores. libimobiledevice
    // presents the root certificate and key in TLS, not the host's.
    const FixtureIdentity &identity = fixtureIdentity();
    QVariantMap record {
        { QStringLiteral("HostID"), hostId },
        { QStringLiteral("SystemBUID"), m_buid },
        { QStringLiteral("HostCertificate"), identity.hostCertificate },
        { QStringLiteral("HostPrivateKey"), identity.hostPrivateKey },
        { QStringLiteral("DeviceCertificate"), identity.deviceCertificate },
        { QStringLiteral("RootCertificate"), identity.rootCertificate },
        { QStringLiteral("RootPrivateKey"), identity.rootPrivateKey },
        { QStringLiteral("EscrowBag"), QByteArray(32, '\x5a') },
    };
    if (!wifiAddress.isEmpty())
        record.insert(QStringLiteral("WiFiMACAddress"), wifiAddress);
    return Plist::fromVariant(record).toXml();
}

// Returns a copy taken under the lock, as serving threads may append at the same time.
QList<Received> Daemon::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

quint32 Daemon::nextNetworkAddress()
{
    // 127.0.0.0/8 is all loopback on Linux. The process id picks the address
    // so that phones of test processes running side by side never meet on the
    // fixed lockdown port; the counter separates the phones of one process.
    std::lock_guard lock(m_mutex);
    const quint32 pid = quint32(::getpid()) & 0x3fffff;
    const quint32 host = ((pid << 2) + (m_addressCounter++ & 3) + 2) & 0xffffff;
    return (127u << 24) | host;
}

// Takes no lock itself: the callers here hold m_mutex, which guards the entries.
QVariantMap Daemon::deviceRecord(const Entry &entry) const
{
    const QString udid = entry.phone->udid();
    QVariantMap properties {
        { QStringLiteral("DeviceID"), entry.deviceId },
        { QStringLiteral("SerialNumber"), udid },
    };
    if (entry.transport == Transport::Usb) {
        properties.insert(QStringLiteral("ConnectionType"), QStringLiteral("USB"));
        properties.insert(QStringLiteral("ConnectionSpeed"), 480000000);
        // Adding the id gives each attached phone its own location: id 3 becomes 0x01100003.
        properties.insert(QStringLiteral("LocationID"), 0x01100000 + entry.deviceId);
        properties.insert(QStringLiteral("ProductID"), 0x12a8);
        // Works on a copy, since remove() changes the string in place and `udid` has to keep its
        // dash.
        properties.insert(QStringLiteral("USBSerialNumber"), QString(udid).remove(QLatin1Char('-')));
    } else {
        // A BSD sockaddr_in: length, family, port, address, zero padding.
        QByteArray sockaddr(16, '\0');
        sockaddr[0] = 16;
        sockaddr[1] = 2;
        qToBigEndian(quint16(lockdownPort), sockaddr.data() + 2);
        qToBigEndian(entry.phone->networkAddress(), sockaddr.data() + 4);
        properties.insert(QStringLiteral("ConnectionType"), QStringLiteral("Network"));
        properties.insert(QStringLiteral("NetworkAddress"), sockaddr);
        properties.insert(QStringLiteral("InterfaceIndex"), 1);
        // The name the phone announces itself under, as a daemon that
        // found it by DNS-SD lists it: dots and backslashes escaped, then the type.
        QString name = phoneInstanceName(entry.phone->value(QString(), QStringLiteral("WiFiAddress")).toString());
        // Backslashes have to be doubled first. The other way round, the backslash put before a
        // dot would be doubled too, and "a.b" would become "a\\\\.b" instead of "a\\.b".
        name.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('.'), QStringLiteral("\\."));
        properties.insert(
            QStringLiteral("EscapedFullServiceName"), name + QStringLiteral("._apple-mobdev2._tcp.local."));
    }
    return {
        { QStringLiteral("DeviceID"), entry.deviceId },
        { QStringLiteral("MessageType"), QStringLiteral("Attached") },
        { QStringLiteral("Properties"), properties },
    };
}

// With an announcer set, network phones are reported to it instead of being listed, so they get no
// DeviceID and no Attached event. An empty function goes back to listing them.
void Daemon::setNetworkAnnouncer(NetworkAnnouncer announcer)
{
    std::lock_guard lock(m_mutex);
    m_announcer = std::move(announcer);
}

void Daemon::deviceAttached(Phone *phone, Transport transport)
{
    if (transport == Transport::Network) {
        NetworkAnnouncer announcer;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and called outside it, so the announcer may call back into the
            // Daemon.
            announcer = m_announcer;
        }
        if (announcer) {
            announcer(*phone, true);
            return;
        }
    }
    QVariantMap event;
    {
        std::lock_guard lock(m_mutex);
        Entry entry { phone, transport, m_nextDeviceId++ };
        m_entries.push_back(entry);
        event = deviceRecord(entry);
    }
    // Called after the lock is released, because broadcast() takes m_mutex itself.
    broadcast(event);
}

void Daemon::deviceDetached(Phone *phone, Transport transport)
{
    if (transport == Transport::Network) {
        NetworkAnnouncer announcer;
        {
            std::lock_guard lock(m_mutex);
            announcer = m_announcer;
        }
        if (announcer) {
            announcer(*phone, false);
            return;
        }
    }
    int deviceId = 0;
    {
        std::lock_guard lock(m_mutex);
        // A phone attached over both cable and network has two entries with different ids, so the
        // transport has to match too. Without a matching entry nothing is sent.
        const auto it = std::find_if(m_entries.begin(), m_entries.end(),
            [&](const Entry &e) { return e.phone == phone && e.transport == transport; });
        if (it == m_entries.end())
            return;
        deviceId = it->deviceId;
        m_entries.erase(it);
    }
    broadcast(
        { { QStringLiteral("MessageType"), QStringLiteral("Detached") }, { QStringLiteral("DeviceID"), deviceId } });
}

// Frames the message and sends it in one write. The length counts the header: a 300-byte body is
// sent as 316.
bool Daemon::sendMessage(Channel &channel, quint32 tag, const QVariantMap &message)
{
    const QByteArray body = Plist::fromVariant(message).toXml();
    QByteArray frame(16, Qt::Uninitialized);
    qToLittleEndian(quint32(16 + body.size()), frame.data());
    qToLittleEndian(muxVersion, frame.data() + 4);
    qToLittleEndian(muxPlistMessage, frame.data() + 8);
    qToLittleEndian(tag, frame.data() + 12);
    // A listening client gets events from other threads while its own thread answers it; the lock
    // keeps their frames from mixing. It may be taken with m_mutex already held, as in
    // broadcast(), so m_mutex must not be requested while holding it.
    std::lock_guard lock(m_writeMutex);
    return channel.write(frame + body);
}

void Daemon::broadcast(const QVariantMap &message)
{
    // Held while sending, so that a client's worker cannot remove and close its channel in the
    // middle. Failed sends are ignored here; the client's own thread finds out at its next read.
    std::lock_guard lock(m_mutex);
    for (Channel *client : m_listenClients)
        sendMessage(*client, 0, message);
}

bool Daemon::sendResult(Channel &channel, quint32 tag, int number)
{
    return sendMessage(channel, tag,
        { { QStringLiteral("MessageType"), QStringLiteral("Result") }, { QStringLiteral("Number"), number } });
}

// Reads requests one after another until the connection fails, a length is out of range or a
// Connect hands the socket over. Of the header, only the length and the tag are used; the tag goes
// back in the reply so the client can match the two.
void Daemon::serveClient(Channel &channel)
{
    for (;;) {
        quint32 header[4];
        if (!channel.readExact(header, sizeof(header)))
            return;
        const quint32 length = qFromLittleEndian(header[0]);
        const quint32 tag = qFromLittleEndian(header[3]);
        // The length includes the 16-byte header, so a smaller value would make the subtraction
        // below wrap around. The upper limit bounds what is allocated for a client.
        if (length < 16 || length > 1024 * 1024)
            return;
        const auto body = channel.read(length - 16);
        if (!body)
            return;
        const QVariantMap request = Plist::parse(*body).toVariant().toMap();
        const QString type = request.value(QStringLiteral("MessageType")).toString();
        {
            // Recorded before the reply is sent, so a caller that has seen the reply finds the
            // request in received().
            std::lock_guard lock(m_mutex);
            m_received.append({ QStringLiteral("usbmuxd"), type, request });
        }
        if (type == QLatin1String("Connect")) {
            // On success the socket belongs to the phone from here on.
            if (connectClient(channel, tag, request))
                return;
        } else if (!answer(channel, tag, type, request)) {
            return;
        }
    }
}

// Returns true when serveClient() must stop reading from the socket: it was handed over, or a
// reply could not be sent. After a refusal that was delivered it returns false, and the client may
// send another request.
bool Daemon::connectClient(Channel &channel, quint32 tag, const QVariantMap &request)
{
    const int deviceId = request.value(QStringLiteral("DeviceID")).toInt();
    // The client sends the port in network byte order inside an integer. On a little-endian
    // machine port 80 arrives as 20480 (0x5000) and is swapped back to 80.
    const quint16 port = qFromBigEndian(quint16(request.value(QStringLiteral("PortNumber")).toUInt()));
    Phone *target = nullptr;
    Transport transport = Transport::Usb;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.deviceId == deviceId) {
                target = entry.phone;
                transport = entry.transport;
            }
        }
    }
    if (!target)
        return !sendResult(channel, tag, resultBadDevice);
    if (transport == Transport::Network)
        return tunnelOverNetwork(channel, tag, *target, port);
    // The port is claimed before the success reply, so success is not reported for a port the
    // phone refuses. A claim that is not served has to be given back with releaseClaim().
    const auto service = target->claimPort(port, Transport::Usb);
    if (!service)
        return !sendResult(channel, tag, resultConnectionRefused);
    {
        // Listed before the reply goes out, so a silent restart treats the connection as a tunnel
        // as soon as the client learns of its success. The worker in acceptLoop() takes it off the
        // list.
        std::lock_guard lock(m_mutex);
        m_tunnels.push_back(&channel);
    }
    if (sendResult(channel, tag, resultOk))
        target->serve(*service, channel, Transport::Usb);
    else
        target->releaseClaim(*service);
    return true;
}

// A daemon that lists a network phone reaches it over the network: the
// client's socket is relayed to a TCP connection to the phone's address and
// port, and a port nothing listens on is refused as a cable phone's is.
bool Daemon::tunnelOverNetwork(Channel &channel, quint32 tag, Phone &phone, quint16 port)
{
    const int remote = phone.connectOverNetwork(port);
    if (remote < 0)
        return !sendResult(channel, tag, resultConnectionRefused);
    // The relay uses the bare descriptor, so these bytes pass by the Channel's budgets and
    // counters. `remote` belongs to this method and is closed whether or not the relay ran.
    if (sendResult(channel, tag, resultOk))
        relay(channel.fd(), remote);
    ::close(remote);
    return true;
}

// Copies bytes both ways until either side closes or the daemon stops
// (which shuts the client's socket down).
void Daemon::relay(int client, int remote)
{
    pollfd fds[2] { { client, POLLIN, 0 }, { remote, POLLIN, 0 } };
    char buffer[64 * 1024];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // poll reports POLLHUP and POLLERR without being asked. They are handled like data:
            // recv then returns what is left, zero or an error, and the last two end the relay.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            // send may take part of the buffer, so it repeats until the whole block is out; the
            // next recv would overwrite the rest. MSG_NOSIGNAL turns a closed peer into an error
            // instead of a SIGPIPE that would end the process.
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t w = ::send(fds[1 - i].fd, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return;
                sent += w;
            }
        }
    }
}

// Returns whether the reply was sent, not whether the request succeeded: a refused request still
// returns true and the connection goes on.
bool Daemon::answer(Channel &channel, quint32 tag, const QString &type, const QVariantMap &request)
{
    const QString recordId = request.value(QStringLiteral("PairRecordID")).toString();
    if (type == QLatin1String("ListDevices")) {
        QVariantList list;
        {
            // The list is built under the lock but sent after it is released, so a slow client
            // does not hold up the other threads here.
            std::lock_guard lock(m_mutex);
            for (const Entry &entry : m_entries)
                list.append(deviceRecord(entry));
        }
        return sendMessage(channel, tag, { { QStringLiteral("DeviceList"), list } });
    }
    if (type == QLatin1String("Listen")) {
        // Under the lock, so that no attach or detach falls between the
        // phones listed here and the events that follow.
        std::lock_guard lock(m_mutex);
        bool ok = sendResult(channel, tag, resultOk);
        // The events carry tag 0, as in broadcast(), because they answer no request. After a
        // failed send the && skips the remaining ones.
        for (const Entry &entry : m_entries)
            ok = ok && sendMessage(channel, 0, deviceRecord(entry));
        m_listenClients.push_back(&channel);
        return ok;
    }
    if (type == QLatin1String("ReadPairRecord")) {
        const auto record = pairRecord(recordId);
        return record ? sendMessage(channel, tag, { { QStringLiteral("PairRecordData"), *record } })
                      : sendResult(channel, tag, resultBadDevice);
    }
    if (type == QLatin1String("SavePairRecord")) {
        const QByteArray data = request.value(QStringLiteral("PairRecordData")).toByteArray();
        // A record id is a UDID; one that could name a path is refused.
        if (recordId.isEmpty() || data.isEmpty() || recordId.contains(QLatin1Char('/')))
            return sendResult(channel, tag, resultBadCommand);
        setPairRecord(recordId, data);
        return sendResult(channel, tag, resultOk);
    }
    if (type == QLatin1String("DeletePairRecord")) {
        // Deleting a record that does not exist also succeeds, since erasing a missing key changes
        // nothing.
        removePairRecord(recordId);
        return sendResult(channel, tag, resultOk);
    }
    if (type == QLatin1String("ReadBUID"))
        return sendMessage(channel, tag, { { QStringLiteral("BUID"), m_buid } });
    // Reached by an unknown type and by a request without a MessageType, whose type is empty.
    return sendResult(channel, tag, resultBadCommand);
}

} // namespace VirtualPhone
