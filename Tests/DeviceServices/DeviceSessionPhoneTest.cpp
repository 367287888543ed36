// SPDX-License-Identifier: GPL-3.0-or-later
// The lockdown sessions every operation starts, through libimobiledevice
// against the virtual phone: the TLS version they settle on, the library
// handle they share, and a phone that stops answering mid-handshake.
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/SpringboardReader.h"

#include "PhoneTest.h"
#include "PrintTo.h"
#include "Slowness.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qivo;
namespace Services = VirtualPhone::Services;

namespace {

struct StartBound
{
    explicit StartBound(std::chrono::milliseconds bound)
        : previous(LockdownSession::setSessionStartBound(bound))
    {
    }
    ~StartBound() { LockdownSession::setSessionStartBound(previous); }
    std::chrono::milliseconds previous;
};

class DeviceSessionPhoneTest : public QivoTest::PhoneTest
{
protected:
    // A lockdown session and AFC on it, through one handle.
    std::optional<DeviceError> openAfc() { return openAfcOn(udid()); }
    static std::optional<DeviceError> openAfcOn(const QString &id)
    {
        auto device = DeviceHandle::open(id);
        if (!device)
            return device.error();
        auto lockdown = LockdownSession::start(*device, Phone::Label::files);
        if (!lockdown)
            return lockdown.error();
        auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
        if (!afc)
            return afc.error();
        return std::nullopt;
    }

    // Every handshake of the service settled on TLS 1.2 or later.
    void expectModernTls(const char *service, qsizetype atLeast)
    {
        EXPECT_TRUE(phone().waitForTlsHandshakes(QLatin1String(service), int(atLeast)));
        const QList<VirtualPhone::TlsHandshake> handshakes = phone().tlsHandshakes(QLatin1String(service));
        for (const VirtualPhone::TlsHandshake &handshake : handshakes) {
            EXPECT_GE(handshake.negotiated, TLS1_2_VERSION)
                << service << ": offered 0x" << std::hex << handshake.offered << ", settled on 0x"
                << handshake.negotiated;
        }
    }

    // Every handshake of the service offered TLS 1.2 or later in its
    // ClientHello and settled on it.
    void expectModernTlsOffered(VirtualPhone::Phone &on, const char *service)
    {
        const QList<VirtualPhone::TlsHandshake> handshakes = on.tlsHandshakes(QLatin1String(service));
        EXPECT_FALSE(handshakes.isEmpty()) << service;
        for (const VirtualPhone::TlsHandshake &handshake : handshakes) {
            EXPECT_GE(handshake.offered, TLS1_2_VERSION) << service << ": offered 0x" << std::hex << handshake.offered;
            EXPECT_GE(handshake.negotiated, TLS1_2_VERSION)
                << service << ": settled on 0x" << std::hex << handshake.negotiated;
        }
    }
};

// What a thread of this process waits in, as the kernel shows it while the
// thread is blocked: the system call and its first argument.
struct BlockedCall
{
    long call = -1;
    long firstArgument = -1;
};

std::optional<BlockedCall> blockedCall(pid_t thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    BlockedCall blocked;
    bool ok = false;
    blocked.call = fields.value(0).toLong(&ok);
    if (!ok || fields.size() < 2)
        return std::nullopt; // "running"
    blocked.firstArgument = fields.at(1).toLong(&ok, 0);
    return ok ? std::optional(blocked) : std::nullopt;
}

bool isSocket(long fd)
{
    struct stat info;
    return fd >= 0 && ::fstat(int(fd), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Watches `thread` until it waits in a read of a socket: while a phone keeps
// its side of a handshake back, a start whose connection was made blocking
// waits in the read of the phone's answer, one on the library's non-blocking
// socket sleeps between its tries for as long as the phone is silent. False
// when the thread ended (or the safety net ran out) without such a read.
bool waitsInARead(pid_t thread)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(QivoTest::boundMs(60000));
    while (std::chrono::steady_clock::now() < giveUp) {
        if (!QFile::exists(QStringLiteral("/proc/self/task/%1").arg(thread)))
            return false;
        if (const std::optional<BlockedCall> blocked = blockedCall(thread)) {
            if ((blocked->call == SYS_read || blocked->call == SYS_recvfrom) && isSocket(blocked->firstArgument))
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Whether the one connection to a phone opened since `before` is non-blocking.
std::optional<bool> newConnectionIsNonBlocking(const service_sockets *before, std::uint16_t port)
{
    const int fd = service_sockets_find_new_connection(before, port);
    if (fd < 0)
        return std::nullopt;
    const int flags = ::fcntl(fd, F_GETFL);
    ::close(fd);
    return (flags & O_NONBLOCK) != 0;
}

} // namespace

// The phone refuses anything older, so a session that fell back would fail;
// the record shows what each one settled on.
TEST_F(DeviceSessionPhoneTest, EverySessionSettlesOnTls12OrLater)
{
    phone().serveOverTls(QLatin1String(Services::afc));
    // The first session teaches the handle the phone's version; the later
    // ones start on that handle without the question.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<DeviceError> failed = openAfc();
        ASSERT_FALSE(failed) << describe(*failed).toStdString();
    }
    EXPECT_EQ(phone().commands(QLatin1String(Services::lockdown)).count(QStringLiteral("StartSession")), 3);
    // The operations' own sessions, one after the other.
    const auto listing
        = FileConduit::listDirectory(udid(), TransferSource::media(), QStringLiteral("/DCIM/100APPLE")).result();
    EXPECT_FALSE(listing.error.has_value());
    EXPECT_EQ(listing.items.size(), 4);
    EXPECT_TRUE(SpringboardReader::readHomeScreen(udid(), 4).has_value());
    expectModernTls(Services::lockdown, 5);
    expectModernTls(Services::afc, 4);
}

TEST_F(DeviceSessionPhoneTest, AHandleIsSharedOnlyWithinOneAttachment)
{
    ASSERT_FALSE(openAfc());
    auto first = DeviceHandle::open(udid());
    auto second = DeviceHandle::open(udid());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());

    // Plugged in again, the phone has another device id: a handle of its
    // own, whose first session asks the version again.
    phone().detach();
    ASSERT_TRUE(phone().attach());
    auto replugged = DeviceHandle::open(udid());
    ASSERT_TRUE(replugged);
    EXPECT_NE(replugged->get(), first->get());
    phone().clearReceived();
    ASSERT_FALSE(openAfc());
    ASSERT_FALSE(openAfc());
    const QStringList sent = phone().commands(QLatin1String(Services::lockdown));
    EXPECT_EQ(sent.count(QStringLiteral("StartSession")), 2);
    EXPECT_EQ(sent.count(QStringLiteral("GetValue")), 1) << sent.join(u' ').toStdString();
    expectModernTls(Services::lockdown, 2);

    // A restarted daemon lists it again too.
    ASSERT_TRUE(harness.daemon().restart());
    phone().clearReceived();
    ASSERT_FALSE(openAfc());
    EXPECT_EQ(phone().commands(QLatin1String(Services::lockdown)).count(QStringLiteral("GetValue")), 1);
}

// A phone that answers StartSession and then never its side of the TLS
// handshake, without closing: the start fails as a timeout once its bound
// runs out, on a handle's first session and on a later one, on the cable and
// over the network, and the phone is reached again once it answers.
TEST_F(DeviceSessionPhoneTest, APhoneThatStallsMidHandshakeFailsTheStartAsTimeout)
{
    VirtualPhone::Phone &wireless = harness.addPhone(
        VirtualPhone::defaultProfile(QStringLiteral("00008130-00AABBCCDDEEFF13"), QStringLiteral("Wireless")),
        VirtualPhone::Transport::Network);
    for (VirtualPhone::Phone *target : { &phone(), &wireless }) {
        SCOPED_TRACE(target == &wireless ? "over the network" : "on the cable");
        const QString id = target->udid();
        for (const bool later : { false, true }) {
            SCOPED_TRACE(later ? "a later session" : "a handle's first session");
            if (later) {
                ASSERT_FALSE(openAfcOn(id));
            }
            target->clearReceived();
            target->stallTlsHandshake(QLatin1String(Services::lockdown));
            // Short for the stalled start only: a healthy one on a busy machine
            // keeps the whole bound.
            std::optional<StartBound> bound(std::in_place, std::chrono::milliseconds(200));
            auto started = std::async(std::launch::async, [&]() -> std::optional<DeviceError> {
                auto device = DeviceHandle::open(id);
                if (!device)
                    return device.error();
                auto lockdown = LockdownSession::start(*device, Phone::Label::app);
                if (!lockdown)
                    return lockdown.error();
                return std::nullopt;
            });
            if (started.wait_for(std::chrono::milliseconds(QivoTest::boundMs(60000))) != std::future_status::ready) {
                // Free the waiting start before failing.
                target->detach();
                started.wait();
                FAIL() << "the session start waited past every bound";
            }
            const std::optional<DeviceError> error = started.get();
            bound.reset();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, DeviceError::Kind::Timeout) << describe(*error).toStdString();
            for (const VirtualPhone::TlsHandshake &handshake : target->tlsHandshakes(QLatin1String(Services::lockdown)))
                EXPECT_EQ(handshake.negotiated, 0) << "no stalled handshake may complete";

            target->unstallTlsHandshake(QLatin1String(Services::lockdown));
            EXPECT_FALSE(openAfcOn(id));
        }
    }
}

// A service whose start asks for TLS runs the handshake inside its client's
// creation: a phone that stalls there fails the start as a timeout once the
// bound runs out, and the service is reached again once it answers, over
// TLS 1.2 or later.
TEST_F(DeviceSessionPhoneTest, AServiceThatStallsMidHandshakeFailsTheStartAsTimeout)
{
    phone().serveOverTls(QLatin1String(Services::springboard));
    auto device = DeviceHandle::open(udid());
    ASSERT_TRUE(device);
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    ASSERT_TRUE(lockdown) << describe(lockdown.error()).toStdString();
    phone().clearReceived();
    phone().stallTlsHandshake(QLatin1String(Services::springboard));
    std::optional<StartBound> bound(std::in_place, std::chrono::milliseconds(200));
    auto started = std::async(std::launch::async, [&]() -> std::optional<DeviceError> {
        auto client = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
        if (!client)
            return client.error();
        return std::nullopt;
    });
    if (started.wait_for(std::chrono::milliseconds(QivoTest::boundMs(60000))) != std::future_status::ready) {
        phone().detach();
        started.wait();
        FAIL() << "the service start waited past every bound";
    }
    const std::optional<DeviceError> error = started.get();
    bound.reset();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DeviceError::Kind::Timeout) << describe(*error).toStdString();

    // The phone's side of the stalled handshake ends once it answers again,
    // on a connection already shut.
    phone().unstallTlsHandshake(QLatin1String(Services::springboard));
    EXPECT_TRUE(phone().waitForTlsHandshakes(QLatin1String(Services::springboard), 1));
    for (const VirtualPhone::TlsHandshake &handshake : phone().tlsHandshakes(QLatin1String(Services::springboard)))
        EXPECT_EQ(handshake.negotiated, 0) << "no stalled handshake may complete";
    phone().clearReceived();
    auto again = startService<sbservices_client_t>(*device, *lockdown, Phone::Service::springboard);
    ASSERT_TRUE(again) << describe(again.error()).toStdString();
    EXPECT_TRUE(SpringboardReader::readHomeScreen(udid(), 4).has_value());
    expectModernTls(Services::springboard, 2);
}

// While the phone keeps its side of the TLS handshake back, a start waits in
// the read of its answer rather than in the library's sleep between tries
// (which cost each start 100 ms, the phone's answer never being there at the
// first read): a later session on a handle and a service's own TLS, on the
// cable and over the network. (A handle's first session still sleeps: its
// connection is never made blocking while the library's handshake runs.) (A look for a connection opened inside
// the library that falls after its first read pays one sleep before it.) Each settles on TLS 1.2 or later once
// the phone answers, and leaves its connection's flags as the library set
// them: non-blocking, but a network phone's service connection, which is
// made blocking for good.
TEST_F(DeviceSessionPhoneTest, AHandshakeWaitsForThePhoneInsteadOfSleeping)
{
    const struct
    {
        const char *name;
        VirtualPhone::Transport transport;
        const char *udid;
    } phones[] = {
        { "on the cable", VirtualPhone::Transport::Usb, "00008130-00AABBCCDDEEFF11" },
        { "over the network", VirtualPhone::Transport::Network, "00008130-00AABBCCDDEEFF12" },
    };
    for (const auto &onPhone : phones) {
        SCOPED_TRACE(onPhone.name);
        const bool network = onPhone.transport == VirtualPhone::Transport::Network;
        VirtualPhone::Phone &target
            = harness.addPhone(VirtualPhone::defaultProfile(QLatin1String(onPhone.udid)), onPhone.transport);
        target.serveOverTls(QLatin1String(Services::springboard));
        const QString id = target.udid();
        std::optional<LockdownSession> kept; // the session the service starts on
        {
            // The handle's first session, which learns the phone's version.
            auto device = DeviceHandle::open(id);
            ASSERT_TRUE(device) << describe(device.error()).toStdString();
            auto first = LockdownSession::start(*device, Phone::Label::app);
            ASSERT_TRUE(first) << describe(first.error()).toStdString();
        }
        const struct
        {
            const char *name;
            bool ofService;
            bool staysNonBlocking;
        } starts[] = {
            { "a later session", false, true },
            { "a service's own TLS", true, !network },
        };
        for (const auto &start : starts) {
            SCOPED_TRACE(start.name);
            const char *service = start.ofService ? Services::springboard : Services::lockdown;
            auto device = DeviceHandle::open(id);
            ASSERT_TRUE(device) << describe(device.error()).toStdString();
            target.clearReceived();
            target.stallTlsHandshake(QLatin1String(service));
            const OwnedHandle<service_sockets *, service_sockets_free> before(service_sockets_now());
            ASSERT_TRUE(before);
            std::promise<pid_t> startingThread;
            std::optional<DeviceError> failed;
            std::optional<ServiceClient<sbservices_client_t>> client;
            std::thread starting([&] {
                startingThread.set_value(pid_t(::syscall(SYS_gettid)));
                if (start.ofService) {
                    auto started = startService<sbservices_client_t>(*device, *kept, Phone::Service::springboard);
                    if (started)
                        client.emplace(std::move(*started));
                    else
                        failed = started.error();
                    return;
                }
                auto lockdown = LockdownSession::start(*device, Phone::Label::app);
                if (lockdown)
                    kept.emplace(std::move(*lockdown));
                else
                    failed = lockdown.error();
            });
            const bool waited = waitsInARead(startingThread.get_future().get());
            target.unstallTlsHandshake(QLatin1String(service));
            starting.join();
            EXPECT_TRUE(waited) << "the start slept between tries of its handshake for as long as the phone was silent";
            ASSERT_FALSE(failed) << describe(*failed).toStdString();
            const std::uint16_t port = client ? client->descriptor()->port : std::uint16_t(Phone::lockdownPort);
            EXPECT_EQ(newConnectionIsNonBlocking(before.get(), port), std::optional(start.staysNonBlocking));
            EXPECT_TRUE(target.waitForTlsHandshakes(QLatin1String(service), 1));
            expectModernTlsOffered(target, service);
        }
    }
}

// A connection opened inside a watched library call is looked for from the
// call's start, so another thread's connection that opened just before it
// (and closed again) can be taken for it: the bound then shuts that one.
// Should the call outlast another bound, the one new connection is shut
// too, so a stalled handshake still ends. Played with a stand-in for the
// library call, against a socket of this test's own.
TEST(SessionStartWatch, AConnectionTakenForAnotherThreadsStillEndsTheStalledCall)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("daemon")));
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const auto connectToListener = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };

    const StartBound bound(std::chrono::milliseconds(100));
    lockdownd_service_descriptor_t descriptor
        = static_cast<lockdownd_service_descriptor_t>(std::calloc(1, sizeof(struct lockdownd_service_descriptor)));
    descriptor->port = 1;
    descriptor->ssl_enabled = 1;
    const ServiceDescriptor owned(descriptor);
    std::atomic<int> own { -1 };
    bool takenForIt = false;
    bool endedByTheWatch = false;
    auto watched = std::async(std::launch::async, [&] {
        return createServiceClientWatched(descriptor, [&] {
            // The other thread's connection, alone and non-blocking: the
            // watch takes it once it is made blocking.
            const int other = connectToListener();
            ::fcntl(other, F_SETFL, ::fcntl(other, F_GETFL) | O_NONBLOCK);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(QivoTest::boundMs(60000));
            while (!takenForIt && std::chrono::steady_clock::now() < giveUp) {
                takenForIt = (::fcntl(other, F_GETFL) & O_NONBLOCK) == 0;
                std::this_thread::yield();
            }
            // The call's own connection, on which its handshake stalls.
            own = connectToListener();
            ::close(other);
            char byte = 0;
            endedByTheWatch = ::recv(own, &byte, 1, 0) == 0;
        });
    });
    const bool finished
        = watched.wait_for(std::chrono::milliseconds(QivoTest::boundMs(60000))) == std::future_status::ready;
    if (!finished && own >= 0)
        ::shutdown(own, SHUT_RDWR); // free the stalled call before failing
    EXPECT_TRUE(finished) << "the stalled call outlasted every bound";
    EXPECT_TRUE(watched.get()) << "the bound ran out";
    EXPECT_TRUE(takenForIt);
    EXPECT_TRUE(endedByTheWatch);
    if (own >= 0)
        ::close(own);
    ::close(listener);
}
