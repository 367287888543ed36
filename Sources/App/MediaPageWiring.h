// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class AppState;
class MediaViewModel;

// The phone as the media page takes it: whether one is connected (not while
// pairing), over the network, its UDID and connection, and the installed
// apps' names for the album menu's source albums. Follows the device
// coordinator and the apps model; main thread only.
class MediaPagePhone : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application state")
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool wireless READ wireless NOTIFY changed)
    Q_PROPERTY(QString udid READ udid NOTIFY changed)
    Q_PROPERTY(QString connectionID READ connectionID NOTIFY changed)
    // Bundle identifier → the app's name.
    Q_PROPERTY(QVariantMap appNames READ appNames NOTIFY appNamesChanged)

public:
    using QObject::QObject;

    bool connected() const { return m_connected; }
    bool wireless() const { return m_wireless; }
    const QString &udid() const { return m_udid; }
    const QString &connectionID() const { return m_connectionID; }
    const QVariantMap &appNames() const { return m_appNames; }

    void setPhone(bool connected, bool wireless, const QString &udid, const QString &connectionID);
    void setAppNames(const QVariantMap &names);

Q_SIGNALS:
    void changed();
    void appNamesChanged();

private:
    bool m_connected = false;
    bool m_wireless = false;
    QString m_udid;
    QString m_connectionID;
    QVariantMap m_appNames;
};

// The state's media model over a scanner of its own, its environment filled
// from the state: the device-operation gate, the maintenance ledger, the
// duplicate scan, the scanner's copies for viewing and the viewer's
// decoded-photo cache, the state's media settings. The state owns it.
MediaViewModel *makeMediaModel(AppState &state);

// The media tab over the state's media model: the phone it is shown for.
// Called once by the state, which owns the result.
MediaPagePhone *wireMediaPage(AppState &state);

} // namespace Qivo
