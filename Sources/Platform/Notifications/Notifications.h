#pragma once

#include <QDBusMessage>
#include <QString>

namespace Qivo {

// Shows immediate notices to the user. Delivery is not confirmed: a desktop
// without a notification service, or one that hides notices, shows nothing
// and the caller is not told.
class NotificationCenter
{
public:
    virtual ~NotificationCenter() = default;
    // Shows a notice with only a title and a body, now.
    virtual void post(const QString &title, const QString &body) = 0;

    // The session bus's org.freedesktop.Notifications service. Lives until
    // the process ends; main thread only.
    static NotificationCenter &desktop();
};

// The org.freedesktop.Notifications.Notify call for one notice: a new notice
// every time (replaces_id 0), no actions, the server's default expiry.
QDBusMessage notifyCall(const QString &title, const QString &body);

} // namespace Qivo
