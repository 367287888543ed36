// SPDX-License-Identifier: GPL-3.0-or-later
// A cable phone's tunnel through the front: for a client of this process it
// is the daemon's own connection, handed over once the daemon answered the
// Connect, so no byte of it passes the front; for a client of another
// process the front relays it.
#include "Platform/NetworkPhones/MuxFront.h"
#include "Platform/NetworkPhones/MuxWire.h"

#include "Eventually.h"
#include "Slowness.h"
#include "TunnelProbe.h"
#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <usbmuxd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qivo::NetworkPhones;
using QivoTest::eventually;

namespace {

constexpr int waitMs = 10000;

QByteArray frameBytes(const MuxWire::Frame &frame)
{
    QByteArray bytes(MuxWire::headerBytes, Qt::Uninitialized);
    qToLittleEndian(quint32(MuxWire::headerBytes + frame.body.size()), bytes.data());
    qToLittleEndian(frame.version, bytes.data() + 4);
    qToLittleEndian(frame.type, bytes.data() + 8);
    qToLittleEndian(frame.tag, bytes.data() + 12);
    return bytes + frame.body;
}

// `size` bytes from the socket, or what came before it ended; bounded so a
// broken tunnel fails the test instead of hanging it.
QByteArray receive(int fd, qsizetype size)
{
    QByteArray bytes;
    while (bytes.size() < size) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, QivoTest::boundMs(waitMs)) != 1)
            break;
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, size_t(std::min<qsizetype>(size - bytes.size(), sizeof chunk)), 0);
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

// Whether the thread is blocked waiting for a descriptor to be readable (the
// phone library waits for the daemon's answer in select).
bool waitsInPollOrSelect(pid_t thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (thread == 0 || !file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const long call = file.readAll().split(' ').value(0).trimmed().toLong(&ok);
    if (!ok)
        return false;
    for (const long waiting : { long(SYS_pselect6), long(SYS_ppoll)
#ifdef SYS_select
                                                        ,
             long(SYS_select)
#endif
#ifdef SYS_poll
                 ,
             long(SYS_poll)
#endif
         }) {
        if (call == waiting)
            return true;
    }
    return false;
}

// How many descriptors of this process are connected to the socket at `path`.
int connectedTo(const QString &path)
{
    const std::string wanted = QFile::encodeName(path).toStdString();
    int count = 0;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        count += ok && QivoTest::peerPath(fd) == wanted;
    }
    return count;
}

// The system daemon as far as one Connect goes: it holds its answer until
// told, answers as the case says, and is then the phone's port, sending back
// whatever it receives.
class ConnectStandIn
{
public:
    struct Answer
    {
        int number = MuxWire::resultOk;
        QByteArray phoneSpeaksFirst; // the port's first bytes, in the same write as the answer
        bool inTwoPieces = false; // the header, then the rest
    };

    ConnectStandIn(QString path, Answer answer)
        : m_path(std::move(path))
        , m_answer(std::move(answer))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(m_path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_listen, 4) == 0)
            m_thread = std::thread([this] { serve(); });
    }
    ~ConnectStandIn()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            ::shutdown(m_listen, SHUT_RDWR);
            if (m_client >= 0)
                ::shutdown(m_client, SHUT_RDWR);
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    bool listening() const { return m_thread.joinable(); }
    QString path() const { return m_path; }
    bool heardConnect() const { return m_heard; }
    void answer()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

private:
    void serve()
    {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard lock(m_mutex);
            m_client = client;
            if (client < 0 || m_stopping)
                return;
        }
        MuxWire::Frame request;
        if (MuxWire::readFrame(client, &request)) {
            m_heard = true;
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_released || m_stopping; });
            lock.unlock();
            const QByteArray result = frameBytes(MuxWire::resultFrame(request.tag, m_answer.number));
            bool sent;
            if (m_answer.inTwoPieces) {
                sent = MuxWire::writeAll(client, result.constData(), MuxWire::headerBytes)
                    && MuxWire::writeAll(client, result.constData() + MuxWire::headerBytes,
                        size_t(result.size()) - MuxWire::headerBytes);
            } else {
                const QByteArray bytes = result + m_answer.phoneSpeaksFirst;
                sent = MuxWire::writeAll(client, bytes.constData(), size_t(bytes.size()));
            }
            char buffer[512];
            for (ssize_t n;
                 sent && m_answer.number == MuxWire::resultOk && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
                sent = MuxWire::writeAll(client, buffer, size_t(n));
        }
        std::lock_guard lock(m_mutex);
        ::close(client);
        m_client = -1;
    }

    QString m_path;
    Answer m_answer;
    int m_listen = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_client = -1;
    bool m_released = false;
    bool m_stopping = false;
    std::atomic<bool> m_heard { false };
    std::thread m_thread;
};

struct TunnelCase
{
    const char *name;
    bool whileTheClientWaits; // answered only once the client waits for it
    ConnectStandIn::Answer answer;
};

class FrontTunnel : public ::testing::TestWithParam<TunnelCase>
{
protected:
    void SetUp() override
    {
        m_hadAddress = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
        m_address = qgetenv("USBMUXD_SOCKET_ADDRESS");
    }
    void TearDown() override
    {
        if (m_hadAddress)
            qputenv("USBMUXD_SOCKET_ADDRESS", m_address);
        else
            qunsetenv("USBMUXD_SOCKET_ADDRESS");
    }

    QTemporaryDir folder;

private:
    bool m_hadAddress = false;
    QByteArray m_address;
};

} // namespace

TEST_P(FrontTunnel, TheClientReadsTheDaemonsAnswerAndThePhonesBytes)
{
    const TunnelCase &c = GetParam();
    ConnectStandIn daemon(folder.filePath(QStringLiteral("daemon.sock")), c.answer);
    ASSERT_TRUE(daemon.listening());
    MuxFront front(folder.filePath(QStringLiteral("front.sock")), daemon.path());
    QString error;
    ASSERT_TRUE(front.start(&error)) << error.toStdString();
    qputenv("USBMUXD_SOCKET_ADDRESS", QFile::encodeName(QStringLiteral("UNIX:") + front.socketPath()));

    std::atomic<pid_t> clientThread { 0 };
    int tunnel = -1;
    std::thread client([&] {
        clientThread = pid_t(::syscall(SYS_gettid));
        tunnel = usbmuxd_connect(1, QivoTest::lockdownPort);
    });
    if (c.whileTheClientWaits) {
        EXPECT_TRUE(eventually([&] { return daemon.heardConnect() && waitsInPollOrSelect(clientThread); }, waitMs));
        // Until the daemon answers, the client's connection is the front's:
        // swapped earlier, the client would wait on the connection it had,
        // which nothing wakes once the answer comes on the other one.
        EXPECT_EQ(connectedTo(front.socketPath()), 1);
    }
    daemon.answer();
    client.join();

    if (c.answer.number != MuxWire::resultOk) {
        EXPECT_LT(tunnel, 0);
        front.stop();
        return;
    }
    ASSERT_GE(tunnel, 0);
    const std::string peer = QivoTest::peerPath(tunnel);
    if (c.answer.inTwoPieces) {
        // Not all of the answer may lie there when the front looks: then the
        // front relays, as for a client of another process.
        EXPECT_TRUE(peer == daemon.path().toStdString() || peer == front.socketPath().toStdString()) << peer;
    } else {
        EXPECT_EQ(peer, daemon.path().toStdString()) << "the daemon's own connection, not the front's";
    }
    if (!c.answer.phoneSpeaksFirst.isEmpty()) {
        EXPECT_EQ(receive(tunnel, c.answer.phoneSpeaksFirst.size()), c.answer.phoneSpeaksFirst);
    }
    const QByteArray ping("ping, then the rest of a session");
    ASSERT_TRUE(MuxWire::writeAll(tunnel, ping.constData(), size_t(ping.size())));
    EXPECT_EQ(receive(tunnel, ping.size()), ping);
    ::close(tunnel);
    front.stop();
}

INSTANTIATE_TEST_SUITE_P(Answers, FrontTunnel,
    ::testing::Values(TunnelCase { "AnsweredAtOnce", false, {} },
        TunnelCase { "AnsweredWhileTheClientWaits", true, {} },
        TunnelCase { "ThePhoneSpeaksFirst", true, { MuxWire::resultOk, QByteArray("hello from the phone"), false } },
        TunnelCase { "AnsweredInTwoPieces", true, { MuxWire::resultOk, {}, true } },
        TunnelCase { "Refused", true, { MuxWire::resultConnectionRefused, {}, false } }),
    [](const ::testing::TestParamInfo<TunnelCase> &info) { return std::string(info.param.name); });

// The same phone, through the same front, from this process and from another.
TEST(FrontTunnelClients, ThisProcessGetsTheDaemonsConnectionAnotherARelay)
{
    VirtualPhone::Harness harness;
    ASSERT_TRUE(harness.isReady());
    QTemporaryDir folder;
    MuxFront front(folder.filePath(QStringLiteral("front.sock")), harness.daemon().socketPath());
    QString error;
    ASSERT_TRUE(front.start(&error)) << error.toStdString();
    qputenv("USBMUXD_SOCKET_ADDRESS", QFile::encodeName(QStringLiteral("UNIX:") + front.socketPath()));
    const QByteArray udid = harness.phone().udid().toUtf8();
    const std::string lockdown = "com.apple.mobile.lockdown";

    idevice_t device = nullptr;
    ASSERT_EQ(idevice_new_with_options(&device, udid.constData(), IDEVICE_LOOKUP_USBMUX), IDEVICE_E_SUCCESS);
    idevice_connection_t connection = nullptr;
    ASSERT_EQ(idevice_connect(device, QivoTest::lockdownPort, &connection), IDEVICE_E_SUCCESS);
    int fd = -1;
    ASSERT_EQ(idevice_connection_get_fd(connection, &fd), IDEVICE_E_SUCCESS);
    EXPECT_EQ(QivoTest::peerPath(fd), harness.daemon().socketPath().toStdString());
    EXPECT_EQ(QivoTest::queryType(connection), lockdown);
    idevice_disconnect(connection);
    idevice_free(device);

    QProcess other;
    other.start(QStringLiteral(QIVO_FRONT_CLIENT_EXE), { QString::fromUtf8(udid) });
    ASSERT_TRUE(other.waitForFinished(QivoTest::boundMs(30000)));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    const QList<QByteArray> lines = other.readAllStandardOutput().split('\n');
    EXPECT_EQ(lines.value(0).toStdString(), "peer " + front.socketPath().toStdString());
    EXPECT_EQ(lines.value(1).toStdString(), "type " + lockdown);
    front.stop();
}
