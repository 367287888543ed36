#include "Platform/Notifications/Notifications.h"

#include "Platform/Logging/PlatformLog.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace Qivo {
namespace {

class DesktopNotifications final : public NotificationCenter
{
public:
    void post(const QString &title, const QString &body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            qCWarning(lcPlatform) << "notice not shown: no session bus";
            return;
        }
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(notifyCall(title, body)));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *done) {
            const QDBusPendingReply<uint> reply = *done;
            if (reply.isError())
                qCWarning(lcPlatform) << "notice not shown:" << reply.error().name();
            done->deleteLater();
        });
    }
};

} // namespace

NotificationCenter &NotificationCenter::desktop()
{
    static DesktopNotifications center;
    return center;
}

QDBusMessage notifyCall(const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Qivo") << uint(0) << QString() << title << body << QStringList() << QVariantMap()
         << int(-1);
    return call;
}

} // namespace Qivo
