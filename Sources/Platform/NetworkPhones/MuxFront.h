// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Qivo::NetworkPhones {

namespace MuxWire {
struct Frame;
}

// A phone the front lists over the network.
struct NetworkRecord
{
    QString udid;
    QString serviceName; // the instance name
    int interfaceIndex = 0;
    QHostAddress address;
    bool operator==(const NetworkRecord &) const = default;
};

// A multiplexer of our own in front of the system's daemon, on a private
// UNIX socket: every client connection gets a connection of its own to the
// daemon, and everything goes through unchanged (pair records, BUID, Connect
// to a cable phone, whose tunnel is then the daemon's connection itself for a
// client of this process, and for another's a byte relay through pipes with
// splice, never copied through our memory) except two answers, to which the
// network phones are added: ListDevices (a Network record each) and Listen
// (an Attached event for each, and later Attached and Detached as the list
// changes). A Connect to a network record's id is a TCP connection to the
// phone. While the daemon cannot be reached the socket listens no more, so a
// client finds the front refusing it as it would find the daemon's socket;
// it listens again once the daemon answers. Thread-safe; every connection is
// served on threads of its own with blocking I/O.
class MuxFront
{
public:
    static constexpr quint32 firstNetworkDeviceId = 0x10000;
    static constexpr quint16 lockdownPort = 62078;
    // How often a front whose daemon went away asks whether it is back.
    static constexpr int daemonCheckMs = 250;

    MuxFront(QString socketPath, QString daemonSocketPath);
    ~MuxFront();
    MuxFront(const MuxFront &) = delete;
    MuxFront &operator=(const MuxFront &) = delete;

    // Listens on the socket (mode 0600; a stale socket file is replaced).
    bool start(QString *error = nullptr);
    void stop();
    QString socketPath() const { return m_socketPath; }
    QString daemonSocketPath() const { return m_daemonSocketPath; }

    // The network phones to list from now on. A phone new to the list, or
    // back after it left, gets a new device id.
    void setNetworkPhones(const QList<NetworkRecord> &phones);
    QList<NetworkRecord> networkPhones() const;

    // Whether the daemon keeps a pair record for the phone: a phone is only
    // listed over the network when it paired over the cable. Blocking.
    static bool daemonHasPairRecord(const QString &daemonSocketPath, const QString &udid);

private:
    struct Listener;
    struct Listed
    {
        NetworkRecord record;
        quint32 deviceId;
    };

    bool bindListener(QString *error = nullptr);
    void goDark();
    void acceptLoop();
    void spawn(std::function<void()> work);
    void serve(int client);
    // False when the client is done with: tunnelled and finished, or gone.
    bool handleRequest(int client, int &upstream);
    void listen(int client, int upstream, const MuxWire::Frame &request);
    bool connectNetwork(int client, quint32 tag, quint32 deviceId, quint16 port);
    void relay(int a, int b);
    // Gives a client of this process the daemon's connection in place of its
    // own to the front, once the daemon's answer to Connect lies in it: the
    // daemon's socket takes the client's descriptor number, so the phone's
    // bytes no longer pass the front. False (nothing changed) for a client
    // of another process or one that cannot be found; `upstream` is then
    // still the front's.
    bool handOver(int client, int &upstream);
    void track(int fd);
    void closeTracked(int fd);
    void broadcast(const QByteArray &frame);

    QString m_socketPath;
    QString m_daemonSocketPath;
    int m_listenFd = -1; // under m_mutex
    bool m_running = false;
    bool m_dark = false; // the daemon went away: not listening until it is back
    std::condition_variable m_wake;

    mutable std::mutex m_mutex;
    std::vector<Listed> m_listed;
    quint32 m_nextDeviceId = firstNetworkDeviceId;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::set<int> m_openFds;

    std::mutex m_threadMutex;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_threads;
    std::thread m_acceptThread;
};

// Connects to a UNIX socket; -1 when nobody listens there.
int connectUnix(const QString &path);

} // namespace Qivo::NetworkPhones
