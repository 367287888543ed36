// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Notifications/Notifications.h"

#include "Platform/Logging/PlatformLog.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace Qivo {
namespace {

// Sends desktop notices as D-Bus method calls without waiting for the answer. Each post asks a
// stored function for the connection, builds the message with notifyCall and hands the pending
// reply to a watcher; a missing bus or an error reply ends as a log warning, never as a result to
// the caller. The two factories differ only in the function they supply.
class DesktopNotifications final : public NotificationCenter
{
public:
    explicit DesktopNotifications(std::function<QDBusConnection()> bus)
        : m_bus(std::move(bus))
    {
    }

    void post(const QString &title, const QString &body) override
    {
        QDBusConnection bus = m_bus();
        if (!bus.isConnected()) {
            qCWarning(lcPlatform) << "notice not shown: no session bus";
            return;
        }
        // The watcher has no parent, so it outlives this call and must delete itself once the
        // reply or error has arrived.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(notifyCall(title, body)));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *done) {
            // A reply that does not carry the expected uint also counts as an error here.
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError())
                qCWarning(lcPlatform) << "notice not shown:" << reply.error().name();
            done->deleteLater();
        });
    }

private:
    std::function<QDBusConnection()> m_bus;
};

} // namespace

NotificationCenter &NotificationCenter::desktop()
{
    // The session bus is looked up at each notice, so a bus that appears
    // after start is used.
    static DesktopNotifications center([] { return QDBusConnection::sessionBus(); });
    return center;
}

std::unique_ptr<NotificationCenter> NotificationCenter::onBus(const QDBusConnection &bus)
{
    // The lambda keeps its own copy of the connection handle, so the caller's may go away first.
    return std::make_unique<DesktopNotifications>([bus] { return bus; });
}

QDBusMessage notifyCall(const QString &title, const QString &body)
{
    // Argument order and types form the D-Bus signature, hence the explicit uint and int.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Qivo") << uint(0) << QString() << title << body << QStringList() << QVariantMap()
         << int(-1);
    return call;
}

} // namespace Qivo
