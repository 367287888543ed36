// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DeviceSession.h"

#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Process/BrokenPipes.h"
#include "Platform/Text/SafeFileName.h"

#include <usbmuxd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Qivo {

namespace {

// The handles that have run a full handshake, by UDID: the latest
// attachment of each phone seen. A phone unplugged and plugged again, or a
// restarted daemon, lists it under another device id, and its next handle
// starts afresh.
struct KnownHandles
{
    std::mutex mutex;
    std::map<QByteArray, std::shared_ptr<DeviceHandle::Shared>> byUdid;
};

KnownHandles &knownHandles()
{
    static KnownHandles known;
    return known;
}

void remember(const std::shared_ptr<DeviceHandle::Shared> &shared)
{
    if (!shared->hasDeviceId)
        return;
    KnownHandles &known = knownHandles();
    std::lock_guard lock(known.mutex);
    known.byUdid[shared->udid] = shared;
}

void forget(const std::shared_ptr<DeviceHandle::Shared> &shared)
{
    KnownHandles &known = knownHandles();
    std::lock_guard lock(known.mutex);
    const auto it = known.byUdid.find(shared->udid);
    if (it != known.byUdid.end() && it->second == shared)
        known.byUdid.erase(it);
}

std::atomic<std::chrono::milliseconds::rep> startBoundMs { 30000 };

std::timed_mutex connectTurn;
constexpr std::chrono::milliseconds connectTurnWait(50);

// The host's id in the pair record the daemon keeps for this phone; none
// without a record (the full handshake then pairs).
std::optional<QByteArray> pairedHostId(const QByteArray &udid)
{
    char *data = nullptr;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.constData(), &data, &size) != 0 || !data)
        return std::nullopt;
    OwnedHandle<plist_t, plist_free> record(parsePropertyList(QByteArrayView(data, qsizetype(size))));
    std::free(data);
    if (!record)
        return std::nullopt;
    const auto fields = plistToFoundation(record.get());
    if (!fields)
        return std::nullopt;
    const QString hostId = fields->toMap().value(QLatin1String(Phone::pairRecordHostId)).toString();
    if (hostId.isEmpty())
        return std::nullopt;
    return hostId.toUtf8();
}

// The start of a session, bounded. libimobiledevice retries its TLS
// handshake 100 ms apart for as long as a read of the non-blocking socket
// finds nothing, so a phone that stops answering mid-handshake without
// closing kept the start waiting for ever: once the start outlasts the
// bound, its connection is shut down and the start fails. The connection is
// either known from the start (`fd`, made blocking meanwhile, so the
// handshake waits for the phone's answer instead of sleeping past it; it is
// non-blocking again afterwards, since the library's later reads wait with a
// timeout of their own that a blocking socket would let a record cut short
// defeat), or opened inside the start and told from the sockets held
// `before` it once the bound ran out (while another thread's new connection
// keeps it ambiguous, the watch looks again a bound later).
class SessionStartWatch
{
public:
    // `port` tells the connection among the new ones (a tunnel through the
    // daemon, or TCP to it); `eager` looks for it from the start, so that a
    // handshake inside a library call that also opens the connection finds
    // it blocking.
    SessionStartWatch(int fd, service_sockets *before, std::chrono::milliseconds bound,
        std::uint16_t port = Phone::lockdownPort, bool eager = false)
        : m_fd(fd)
        , m_before(before)
        , m_port(port)
    {
        makeBlocking();
        if (m_fd < 0 && !m_before)
            return;
        m_watch = std::thread([this, bound, eager] { watch(bound, eager); });
    }
    SessionStartWatch(const SessionStartWatch &) = delete;
    SessionStartWatch &operator=(const SessionStartWatch &) = delete;
    ~SessionStartWatch()
    {
        finish();
        service_sockets_free(m_before);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Looks for the connection again when it was not told apart: another
    // thread's short request to the daemon (a pair record, a device list)
    // is over by the time the session's first request is answered. Once
    // found it is made blocking. Whether it is known.
    bool lookAgain()
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0 && m_before && !m_expired) {
            m_fd = service_sockets_find_new_connection(m_before, m_port);
            makeBlocking();
        }
        return m_fd >= 0;
    }

    // Ends the watch; whether the bound ran out (the connection is then shut).
    bool finish()
    {
        if (m_watch.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_finished = true;
            }
            m_changed.notify_all();
            m_watch.join();
        }
        if (m_flags >= 0) {
            ::fcntl(m_fd, F_SETFL, m_flags);
            m_flags = -1;
        }
        return m_expired;
    }

private:
    void watch(std::chrono::milliseconds bound, bool eager)
    {
        std::unique_lock lock(m_mutex);
        auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const bool looking = eager && m_fd < 0 && !m_expired;
            const auto wake = looking ? std::min(std::chrono::steady_clock::now() + eagerLook, deadline) : deadline;
            if (m_changed.wait_until(lock, wake, [this] { return m_finished; }))
                return;
            if (m_fd < 0) {
                m_fd = service_sockets_find_new_connection(m_before, m_port);
                if (looking)
                    makeBlocking();
            }
            if (std::chrono::steady_clock::now() < deadline)
                continue;
            if (m_fd >= 0) {
                m_expired = true;
                ::shutdown(m_fd, SHUT_RDWR);
                if (!eager)
                    return;
                // An eager look may have taken another thread's connection,
                // opened and closed again just before the call opened its
                // own: should the call outlast another bound, the one new
                // connection then is shut as well.
                ::close(m_fd);
                m_fd = -1;
                m_flags = -1;
            }
            deadline += bound;
        }
    }

    void makeBlocking()
    {
        if (m_fd < 0)
            return;
        m_flags = ::fcntl(m_fd, F_GETFL);
        if (m_flags >= 0 && (m_flags & O_NONBLOCK))
            ::fcntl(m_fd, F_SETFL, m_flags & ~O_NONBLOCK);
    }

    // How often an eager watch looks for the connection: the library reads
    // the pair record and loads its keys between the connect and the
    // handshake's first read, which the look must fall in to spare the
    // handshake its first sleep.
    static constexpr std::chrono::microseconds eagerLook { 200 };

    int m_fd; // a duplicate of the connection's socket, or -1
    service_sockets *m_before;
    std::uint16_t m_port;
    int m_flags = -1; // the socket's own flags, while it is made blocking
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_expired = false;
    std::thread m_watch;
};

// A session on a handle that knows the phone's version: the full
// handshake's steps but the version question, watched, on a blocking
// connection. A refusal or failure is returned; none either when the
// session started (`started` is then its client) or when the phone must be
// paired first (no pair record), which the full handshake does.
std::optional<DeviceResult<LockdownSession>> startKnown(
    const std::shared_ptr<DeviceHandle::Shared> &shared, const char *label, lockdownd_client_t *started)
{
    // Sessions started together would each see the others' connections to
    // the daemon open meanwhile: they take turns over the pair record and
    // the connect, though never for long, since a daemon slow to answer one
    // must not hold the rest.
    std::unique_lock turn(connectTurn, std::defer_lock);
    (void)turn.try_lock_for(connectTurnWait);
    const std::optional<QByteArray> hostId = pairedHostId(shared->udid);
    if (!hostId)
        return std::nullopt;
    service_sockets *before = service_sockets_now();
    lockdownd_client_t client = nullptr;
    const auto made = lockdownd_client_new(shared->device.get(), &client, label);
    OwnedHandle<lockdownd_client_t, lockdownd_client_free> owned(client);
    if (made != LOCKDOWN_E_SUCCESS || !owned) {
        service_sockets_free(before);
        // A handle gone stale (a daemon restarted under the same numbers) is not kept.
        forget(shared);
        if (made == LOCKDOWN_E_SUCCESS)
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_client_new"));
        return deviceError(made, QStringLiteral("lockdownd_client_new"));
    }
    const int fd = service_sockets_find_new_connection(before, Phone::lockdownPort);
    if (turn.owns_lock())
        turn.unlock();
    if (fd >= 0) {
        service_sockets_free(before);
        before = nullptr;
    }
    const char *operation = "lockdownd_query_type";
    bool expired = false;
    lockdownd_error_t code = LOCKDOWN_E_UNKNOWN_ERROR;
    {
        SessionStartWatch watch(fd, before, LockdownSession::sessionStartBound());
        char *type = nullptr;
        code = lockdownd_query_type(owned.get(), &type);
        std::free(type);
        if (code == LOCKDOWN_E_SUCCESS) {
            if (!watch.lookAgain())
                qCDebug(lcServices) << "session start: its connection is not told apart from another opened meanwhile";
            operation = "lockdownd_start_session";
            code = lockdownd_start_session(owned.get(), hostId->constData(), nullptr, nullptr);
        }
        expired = watch.finish();
    }
    if (expired)
        return deviceError(DeviceError::Kind::Timeout, QLatin1String(operation));
    if (code != LOCKDOWN_E_SUCCESS)
        return deviceError(code, QLatin1String(operation));
    *started = owned.release();
    return std::nullopt;
}

// Runs `run`, a library call that opens a connection to the phone's `port`
// and runs a TLS handshake on it before it returns: the connection is looked
// for while it runs, made blocking once found (its flags restored when `run`
// returns) and shut once the bound runs out. Whether the bound ran out. The
// turn keeps other sessions' daemon connections from hiding it meanwhile.
bool connectAndHandshakeWatched(std::uint16_t port, const std::function<void()> &run)
{
    std::unique_lock turn(connectTurn, std::defer_lock);
    (void)turn.try_lock_for(connectTurnWait);
    SessionStartWatch watch(-1, service_sockets_now(), LockdownSession::sessionStartBound(), port, true);
    run();
    return watch.finish();
}

} // namespace

bool createServiceClientWatched(lockdownd_service_descriptor_t service, const std::function<void()> &create)
{
    const std::uint16_t port = service->port;
    if (!service->ssl_enabled) {
        service_sockets *before = service_sockets_now();
        create();
        service_sockets_block_new(before, port);
        return false;
    }
    service_sockets *before = service_sockets_now();
    const bool expired = connectAndHandshakeWatched(port, create);
    service_sockets_block_new(before, port);
    return expired;
}

DeviceResult<DeviceHandle> DeviceHandle::open(const QString &udid)
{
    ignoreBrokenPipes();
    if (udid.isEmpty())
        return deviceError(DeviceError::Kind::InvalidArgument, QStringLiteral("idevice_new_with_options"));
    idevice_t device = nullptr;
    const QByteArray id = udid.toUtf8();
    const auto code
        = idevice_new_with_options(&device, id.constData(), static_cast<idevice_options>(Phone::lookupOptions));
    if (code != IDEVICE_E_SUCCESS || !device) {
        if (device)
            idevice_free(device);
        return deviceError(
            code == IDEVICE_E_SUCCESS ? IDEVICE_E_NO_DEVICE : code, QStringLiteral("idevice_new_with_options"));
    }
    auto shared = std::make_shared<Shared>();
    shared->device.reset(device);
    shared->udid = id;
    shared->daemon = qgetenv("USBMUXD_SOCKET_ADDRESS");
    shared->hasDeviceId = idevice_get_handle(device, &shared->deviceId) == IDEVICE_E_SUCCESS;
    if (shared->hasDeviceId) {
        KnownHandles &known = knownHandles();
        std::lock_guard lock(known.mutex);
        const auto it = known.byUdid.find(id);
        if (it != known.byUdid.end() && it->second->deviceId == shared->deviceId
            && it->second->daemon == shared->daemon)
            return DeviceHandle(it->second);
    }
    return DeviceHandle(std::move(shared));
}

std::chrono::milliseconds LockdownSession::sessionStartBound()
{
    return std::chrono::milliseconds(startBoundMs.load());
}

std::chrono::milliseconds LockdownSession::setSessionStartBound(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(startBoundMs.exchange(bound.count()));
}

DeviceResult<LockdownSession> LockdownSession::start(const DeviceHandle &device, const char *label)
{
    lockdownd_client_t client = nullptr;
    if (device.m_shared->knowsVersion.load()) {
        if (auto refused = startKnown(device.m_shared, label, &client))
            return std::move(*refused);
        if (client)
            return LockdownSession(client);
    }
    // The first session on a handle runs the library's whole handshake,
    // which reads the phone's version into it before it starts TLS (so its
    // ClientHello offers 1.2); its connection opens inside. It is looked
    // for only once the bound runs out, never made blocking: while the
    // handshake runs, other threads of the process open and use their own
    // connections to the daemon (a network front's relays among them), and
    // one taken for this and made blocking stalled its owner and this
    // handshake with it. So this start still pays the library's sleep.
    lockdownd_error_t code = LOCKDOWN_E_UNKNOWN_ERROR;
    bool expired = false;
    {
        SessionStartWatch watch(-1, service_sockets_now(), sessionStartBound());
        code = lockdownd_client_new_with_handshake(device.get(), &client, label);
        expired = watch.finish();
    }
    if (expired) {
        if (client)
            lockdownd_client_free(client);
        return deviceError(DeviceError::Kind::Timeout, QStringLiteral("lockdownd_client_new_with_handshake"));
    }
    if (code != LOCKDOWN_E_SUCCESS || !client) {
        if (client)
            lockdownd_client_free(client);
        if (code == LOCKDOWN_E_SUCCESS)
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_client_new_with_handshake"));
        return deviceError(code, QStringLiteral("lockdownd_client_new_with_handshake"));
    }
    // The handshake read the phone's version into the handle: its later
    // sessions may start without asking again.
    if (!device.m_shared->knowsVersion.exchange(true))
        remember(device.m_shared);
    return LockdownSession(client);
}

DeviceResult<LockdownSession> LockdownSession::startUnpaired(const DeviceHandle &device, const char *label)
{
    lockdownd_client_t client = nullptr;
    const auto code = lockdownd_client_new(device.get(), &client, label);
    if (code != LOCKDOWN_E_SUCCESS || !client) {
        if (client)
            lockdownd_client_free(client);
        if (code == LOCKDOWN_E_SUCCESS)
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("lockdownd_client_new"));
        return deviceError(code, QStringLiteral("lockdownd_client_new"));
    }
    return LockdownSession(client);
}

DeviceResult<ServiceDescriptor> LockdownSession::startService(const char *service)
{
    lockdownd_service_descriptor_t descriptor = nullptr;
    const auto code = lockdownd_start_service(m_client.get(), service, &descriptor);
    ServiceDescriptor owned(descriptor);
    const QString operation = QStringLiteral("lockdownd_start_service ") + QLatin1String(service);
    if (code != LOCKDOWN_E_SUCCESS)
        return deviceError(code, operation);
    if (!owned)
        return deviceError(DeviceError::Kind::ServiceUnavailable, operation);
    return owned;
}

DeviceResult<QVariant> LockdownSession::value(const char *domain, const char *key)
{
    plist_t node = nullptr;
    const auto code = lockdownd_get_value(m_client.get(), domain, key, &node);
    OwnedHandle<plist_t, plist_free> owned(node);
    const QString operation = QStringLiteral("lockdownd_get_value ") + QLatin1String(key);
    if (code != LOCKDOWN_E_SUCCESS)
        return deviceError(code, operation);
    if (!owned)
        return deviceError(DeviceError::Kind::InvalidReply, operation);
    auto converted = plistToFoundation(owned.get());
    if (!converted)
        return deviceError(DeviceError::Kind::InvalidReply, operation);
    return *converted;
}

QString shownDeviceName(const QString &name)
{
    FileNames::ShownName shown = FileNames::shownName(name);
    if (shown.cutFromBytes > 0)
        qCWarning(lcServices).noquote() << "lockdown: a device name of" << shown.cutFromBytes
                                        << "bytes is shown as its start";
    return std::move(shown.text);
}

} // namespace Qivo
