// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>

namespace VirtualPhone {

// A D-Bus daemon of our own (dbus-daemon with the session configuration on a
// socket nobody else knows), standing in for the system bus: the stand-in
// responder serves on it and the code under test is pointed at its address.
// Stopped with the object.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool start(QString *error = nullptr);
    void stop();
    // "unix:path=…,guid=…", as DBUS_SYSTEM_BUS_ADDRESS takes it.
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace VirtualPhone
