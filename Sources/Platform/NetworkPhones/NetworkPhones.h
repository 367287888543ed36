// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/NetworkPhones/KnownPhones.h"
#include "Platform/NetworkPhones/MuxFront.h"
#include "Platform/NetworkPhones/PhoneFinder.h"
#include "Platform/NetworkPhones/Presence.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Qivo::NetworkPhones {

// Phones over Wi-Fi on a desktop whose multiplexing daemon lists cable phones
// only: the announcements found through the mDNS responder (PhoneFinder),
// checked for presence (Presence), and listed beside the daemon's cable
// phones by the multiplexer front (MuxFront) the application's device
// library talks to. Main thread.
class Service : public QObject
{
    Q_OBJECT

public:
    enum class Status { Starting, NoSystemBus, NoResponder, Browsing };

    struct Options
    {
        QString frontSocket;
        QString daemonSocket;
        AvahiBrowser::Connector connector;
        PhoneFinder::Networks networks = localNetworks;
        Presence::Probe probe; // empty: Presence::standardProbe(daemonSocket)
        std::optional<QString> knownPhonesFile;
        // Runs the saving of the known phones off the GUI thread; empty: a thread of its own.
        std::function<void(std::function<void()>)> runDetached;
    };

    explicit Service(Options options, QObject *parent = nullptr);
    ~Service() override;

    bool start(QString *error = nullptr);
    // A phone read over the cable: its announcements are listed from now on.
    void rememberPhone(const QString &udid, const QString &wifiAddress);
    Status status() const;
    // One line of the support report.
    QString supportLine() const;
    // "UNIX:<front socket>", as USBMUXD_SOCKET_ADDRESS takes it.
    QString frontAddress() const;

    MuxFront &front() { return m_front; }
    PhoneFinder &finder() { return *m_finder; }
    Presence &presence() { return *m_presence; }
    QList<KnownPhone> knownPhones() const { return m_known.phones(); }

Q_SIGNALS:
    void statusChanged();

private:
    void onResponderChanged(bool running);

    Options m_options;
    KnownPhones m_known;
    MuxFront m_front;
    std::unique_ptr<PhoneFinder> m_finder;
    std::unique_ptr<Presence> m_presence;
    bool m_saidNoResponder = false;
};

// The system daemon's socket: QIVO_SYSTEM_USBMUXD_ADDRESS ("UNIX:<path>")
// when set, else /var/run/usbmuxd.
QString systemDaemonSocket();

// For the application, before its first device call: unless the user set
// USBMUXD_SOCKET_ADDRESS (the tests, the try-it phone), starts the front on
// "usbmuxd.sock" in the user's private runtime folder, over the system bus,
// and points USBMUXD_SOCKET_ADDRESS at it. None when it stays off.
std::unique_ptr<Service> startForApplication(QObject *parent = nullptr);
// The application's service, or none (off, or not started).
Service *application();
// The support report's line where the front is off.
QString supportLine(const Service *service);

} // namespace Qivo::NetworkPhones
