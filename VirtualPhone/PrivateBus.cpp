// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateBus.h"

namespace VirtualPhone {

// Runs a dbus-daemon as a child process and takes the bus address from what it prints. A
// successful start() leaves the daemon running; the destructor and a start() without an address
// both go through stop(), which does nothing once the process has ended.
PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start(QString *error)
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.errorString());
        return false;
    }
    QByteArray printed;
    // Output can arrive in pieces, so it is gathered until a full line is there or a wait fails.
    while (!printed.contains('\n') && m_daemon.waitForReadyRead(10000))
        printed += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(printed.trimmed());
    if (m_address.isEmpty()) {
        if (error)
            *error = QStringLiteral("dbus-daemon printed no address");
        stop();
        return false;
    }
    return true;
}

void PrivateBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    // Killed only if it ignores the polite request for ten seconds.
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
}

} // namespace VirtualPhone
