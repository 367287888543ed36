// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Daemon.h"
#include "Phone.h"
#include "Profile.h"

#include <QTemporaryDir>

#include <memory>

namespace VirtualPhone {

// Test fixture helper: a daemon on a private socket in a temporary folder,
// USBMUXD_SOCKET_ADDRESS pointed at it for this process, and one phone that
// trusts this host and is attached over the cable. Everything stops when the
// harness goes out of scope.
class Harness
{
public:
    explicit Harness(Profile profile = defaultProfile());
    ~Harness();

    bool isReady() const { return m_ready; }
    Daemon &daemon() { return *m_daemon; }
    Phone &phone() { return *m_phone; }
    QString hostId() const { return m_hostId; }

    // Another phone, paired with this host (or not) and attached over the transport.
    Phone &addPhone(Profile profile, Transport transport, bool paired = true);
    // Stores this host's pair record in the daemon and makes the phone trust it.
    void pair(Phone &phone);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<Daemon> m_daemon;
    Phone *m_phone = nullptr;
    QString m_hostId;
    QByteArray m_previousAddress;
    bool m_hadAddress = false;
    bool m_ready = false;
};

} // namespace VirtualPhone
