// SPDX-License-Identifier: GPL-3.0-or-later
#include "Harness.h"

#include <QUuid>

namespace VirtualPhone {

// On failure this returns early with no phone, so isReady() must be checked before phone() is
// used.
Harness::Harness(Profile profile)
    : m_hostId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    // Kept apart from the value, because qgetenv returns an empty array both for an unset variable
    // and for an empty one.
    m_hadAddress = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
    m_previousAddress = qgetenv("USBMUXD_SOCKET_ADDRESS");
    const QString socket = m_folder.filePath(QStringLiteral("usbmuxd.sock"));
    m_daemon = std::make_unique<Daemon>(socket);
    QString error;
    if (!m_folder.isValid() || !m_daemon->start(&error)) {
        qWarning("virtual phone: %s", qPrintable(error));
        return;
    }
    qputenv("USBMUXD_SOCKET_ADDRESS", QByteArrayLiteral("UNIX:") + QFile::encodeName(socket));
    m_phone = &addPhone(std::move(profile), Transport::Usb, true);
    m_ready = m_phone->isAttached(Transport::Usb);
}

Harness::~Harness()
{
    // The daemon object exists even after a failed start, so this needs no null check.
    m_daemon->stop();
    if (m_hadAddress)
        qputenv("USBMUXD_SOCKET_ADDRESS", m_previousAddress);
    else
        qunsetenv("USBMUXD_SOCKET_ADDRESS");
}

Phone &Harness::addPhone(Profile profile, Transport transport, bool paired)
{
    Phone &phone = m_daemon->addPhone(std::move(profile));
    // Pairing comes before attaching, so a host that notices the phone already finds its pair
    // record.
    if (paired)
        pair(phone);
    phone.attach(transport);
    return phone;
}

void Harness::pair(Phone &phone)
{
    m_daemon->setPairRecord(phone.udid(),
        m_daemon->makePairRecord(m_hostId, phone.value(QString(), QStringLiteral("WiFiAddress")).toString()));
    phone.trustHost(m_hostId);
}

} // namespace VirtualPhone
