// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Power/SleepInhibitor.h"

#include "Platform/Logging/PlatformLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace Qivo {

// Each failure path returns null, so an object exists only once a valid descriptor of its own is
// held, which lets the destructor close it unconditionally.
std::unique_ptr<SleepInhibitor> SleepInhibitor::acquire(const QString &why)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return nullptr;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    // The arguments go in the order Inhibit expects: what to block as a colon-separated list, who
    // asks, why, and the mode.
    call << QStringLiteral("sleep:idle") << QStringLiteral("Qivo") << why << QStringLiteral("block");
    // logind answers at once; a bus that does not answer must not hold up the work.
    constexpr int timeoutMs = 3000;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    // A timeout also arrives here, as an error message. The check for arguments must come before
    // constFirst(), which needs a non-empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcPlatform).noquote() << "No sleep inhibitor:"
                                     << describeInhibitFailure(reply.errorName(), reply.errorMessage());
        return nullptr;
    }
    // An argument of another type converts to an invalid descriptor, which becomes -1 below, as a
    // failed fcntl does.
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The reply's descriptor closes with the message; the lock is ours to hold.
    const int held = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (held < 0)
        return nullptr;
    return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(held));
}

QString describeInhibitFailure(const QString &errorName, const QString &errorMessage)
{
    const QString dbus = QStringLiteral("org.freedesktop.DBus.Error.");
    // Spawn errors are matched by prefix because they form a family, such as
    // Spawn.ServiceNotFound; the other names must match exactly.
    if (errorName == dbus + QLatin1String("ServiceUnknown") || errorName == dbus + QLatin1String("NameHasNoOwner")
        || errorName.startsWith(dbus + QLatin1String("Spawn.")))
        return QStringLiteral("logind is not running, so nothing keeps the computer awake");
    if (errorName == dbus + QLatin1String("NoReply") || errorName == dbus + QLatin1String("Timeout")
        || errorName == dbus + QLatin1String("TimedOut"))
        return QStringLiteral("logind did not answer in time, so nothing keeps the computer awake");
    // A reply that succeeded but carried no arguments has no error name and ends here.
    if (errorName.isEmpty())
        return QStringLiteral("logind gave no lock, so nothing keeps the computer awake");
    const QString why = errorMessage.trimmed().isEmpty() ? QStringLiteral("no reason given") : errorMessage.trimmed();
    // The cut keeps the log line short: of a 250-character message the first 200 stay.
    return QStringLiteral("logind refused (%1), so nothing keeps the computer awake").arg(why.left(200));
}

// Takes ownership of the descriptor; the caller must not close it.
SleepInhibitor::SleepInhibitor(int descriptor)
    : m_descriptor(descriptor)
{
}

SleepInhibitor::~SleepInhibitor()
{
    ::close(m_descriptor);
}

} // namespace Qivo
