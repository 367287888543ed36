// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <memory>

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
    // The same service on another bus; main thread only.
    static std::unique_ptr<NotificationCenter> onBus(const QDBusConnection &bus);
};

// The org.freedesktop.Notifications.Notify call for one notice: a new notice
// every time (replaces_id 0), no actions, the server's default expiry.
QDBusMessage notifyCall(const QString &title, const QString &body);

} // namespace Qivo
