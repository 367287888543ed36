// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Phone.h"
#include "Profile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace VirtualPhone {

class Channel;

// The virtual usbmuxd: a UNIX socket that lists the attached phones, reports
// attach and detach events, tunnels connections to a phone's ports and keeps
// the host's pair records. Every connection is served on a thread of its own;
// stop() (or the destructor) closes them all and joins the threads.
class Daemon
{
public:
    explicit Daemon(const QString &socketPath);
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    bool start(QString *error = nullptr);
    // Closes every connection, the silenced ones too, and joins their threads.
    void stop();
    // The daemon dies and comes back on the same socket, as a restarted
    // usbmuxd does: every connection through it is cut, and the phones still
    // attached are listed again under new device ids. `whileDown` runs between
    // the two (a test waits there until the client saw the daemon go).
    bool restart(const std::function<void()> &whileDown = {}, QString *error = nullptr);
    // With `silent`, later restarts cut the daemon's own connections only:
    // those tunnelled to a phone stay open and answer nothing more, their
    // reads unanswered (half-open, as a real phone or daemon can leave a
    // connection that died), until closeSilencedConnections() or stop().
    void silenceTunnelsOnRestart(bool silent);
    // With `afresh`, later restarts number the phones from 1 again, as
    // usbmuxd does at its start, so a lone phone keeps its device id and a
    // client that did not see the daemon go sees no change in its list.
    void numberAfreshOnRestart(bool afresh);
    // Closes the silenced connections, so their hosts see them end at last.
    void closeSilencedConnections();
    // The connections silenced by restarts and not yet closed.
    int silencedConnections() const;
    QString socketPath() const { return m_socketPath; }
    QString buid() const { return m_buid; }

    // The phone is created detached; attach it with Phone::attach.
    Phone &addPhone(Profile profile);
    Phone *phone(const QString &udid) const;
    QList<Phone *> phones() const;

    // Pair records as usbmuxd stores them: the XML plist bytes per UDID.
    void setPairRecord(const QString &udid, const QByteArray &record);
    std::optional<QByteArray> pairRecord(const QString &udid) const;
    void removePairRecord(const QString &udid);
    // A pair record for a new host id, as a client that paired would save it,
    // with the fixture certificates (DeviceKey.h), so TLS sessions work,
    // and the phone's Wi-Fi address, which a client reads as it pairs (left
    // out when none is given).
    QByteArray makePairRecord(const QString &hostId, const QString &wifiAddress = {}) const;

    // Network phones are not listed: their attaching and detaching over the
    // network is told to `announcer` instead, which announces them on the
    // local network as a real phone is (Announcer.h). Set before the first
    // phone attaches over the network.
    using NetworkAnnouncer = std::function<void(Phone &phone, bool attached)>;
    void setNetworkAnnouncer(NetworkAnnouncer announcer);

    // The usbmuxd requests received (service "usbmuxd").
    QList<Received> received() const;

    // The processor time the threads that serve the daemon's connections and
    // the phones' services have spent so far, those that ended too: what a
    // bench sets apart from its host's share of one process's time.
    std::chrono::nanoseconds servingCpuTime() const;

    // --- used by phones ---
    void spawn(std::function<void()> work);
    void deviceAttached(Phone *phone, Transport transport);
    void deviceDetached(Phone *phone, Transport transport);
    quint32 nextNetworkAddress();

private:
    struct Entry
    {
        Phone *phone;
        Transport transport;
        int deviceId;
    };
    void acceptLoop();
    // `silent`: the tunnels to phones are silenced instead of cut, and their
    // threads kept apart until they are closed.
    void stopServing(bool silent);
    void serveClient(Channel &channel);
    // True when the client's socket is done with: tunnelled to a phone, or lost.
    bool connectClient(Channel &channel, quint32 tag, const QVariantMap &request);
    bool tunnelOverNetwork(Channel &channel, quint32 tag, Phone &phone, quint16 port);
    static void relay(int client, int remote);
    // False when the client is gone.
    bool answer(Channel &channel, quint32 tag, const QString &type, const QVariantMap &request);
    bool sendResult(Channel &channel, quint32 tag, int number);
    QVariantMap deviceRecord(const Entry &entry) const;
    bool sendMessage(Channel &channel, quint32 tag, const QVariantMap &message);
    void broadcast(const QVariantMap &message);
    void reapThreads();

    QString m_socketPath;
    QString m_buid;
    int m_listenFd = -1;
    QTemporaryDir m_work;

    mutable std::mutex m_mutex;
    std::list<std::unique_ptr<Phone>> m_phones;
    std::vector<Entry> m_entries;
    int m_nextDeviceId = 1;
    std::map<QString, QByteArray> m_pairRecords;
    QList<Received> m_received;
    std::vector<Channel *> m_clients;
    std::vector<Channel *> m_listenClients;
    std::vector<Channel *> m_tunnels; // the clients whose socket a phone serves
    bool m_silenceTunnels = false;
    bool m_numberAfresh = false;
    std::mutex m_writeMutex;
    quint32 m_addressCounter = 0;
    NetworkAnnouncer m_announcer;

    mutable std::mutex m_threadMutex;
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        // A client connection's channel, held here so that a silenced one
        // stays open after its thread ended; none for a phone's own work.
        std::shared_ptr<Channel> channel;
    };
    void spawnWorker(std::function<void()> work, std::shared_ptr<Channel> channel);
    std::list<Worker> m_threads;
    // The time of the serving threads that ended (under m_threadMutex).
    std::chrono::nanoseconds m_endedCpuTime { 0 };
    std::list<Worker> m_silenced; // under m_threadMutex
    std::thread m_acceptThread;
    bool m_running = false;
};

} // namespace VirtualPhone
