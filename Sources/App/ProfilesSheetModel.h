// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceState.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

class ProfilesModel;
struct ConfigurationProfile;

namespace DesignSystem {
class MenuCardPresenter;
}

// What the profiles sheet shows of the profiles model, and its actions: the
// add menu and a removal after a confirmation. The sheet is about the phone
// connected when it opens; reopening loads again. Made once by the state's
// wiring; main thread only.
class ProfilesSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application state")
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    Q_PROPERTY(Content content READ content NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)

public:
    enum class Content { Loading, Failed, Empty, List };
    Q_ENUM(Content)

    // What the sheet reads and does; filled by whoever makes it (the
    // application's wiring, or a test). An empty function does nothing.
    struct Environment
    {
        // None: the sheet shows no profiles and loads none.
        QPointer<ProfilesModel> profiles;
        // None: no menu or dialog is shown.
        QPointer<DesignSystem::MenuCardPresenter> presenter;
        std::function<DeviceState()> deviceState;
        // A new value: another connection of a phone, a replug too.
        std::function<QUuid()> connectionID;
        // Something runs that a new install would interrupt.
        std::function<bool()> isBusy;
        // The add menu's tools, for the sheet's phone.
        std::function<void(const ConnectedDevice &phone)> installFonts;
        std::function<void(const ConnectedDevice &phone)> addProfile;
    };

    explicit ProfilesSheetModel(Environment environment = {}, QObject *parent = nullptr);

    const Environment &environment() const { return m_environment; }

    // "<model> · <name>" of the sheet's phone.
    QString subtitle() const;
    // Supervision or enrolment; empty without a management state.
    QString banner() const;
    Content content() const;
    // The failure or empty text of those two states.
    QString message() const;
    // One map per profile: id, name, secondary, removable, removing.
    QVariantList rows() const;
    QString lastError() const;
    // Empty while loading or with no profiles.
    QString countText() const;

    // The holds-updates note, the organization and the description, joined.
    static QString secondaryLine(const ConfigurationProfile &profile);

    // Called when the sheet shows, and again when the phone changes under it.
    Q_INVOKABLE void load();
    // The add menu at the add button.
    Q_INVOKABLE void openAddMenu(QRectF buttonFrame);
    // The removal confirmation of one listed profile.
    Q_INVOKABLE void confirmRemoval(const QString &profileID);
    // The view shows lastError now.
    Q_INVOKABLE void errorShown();

Q_SIGNALS:
    void changed();

private:
    DeviceState deviceState() const;
    QUuid connectionID() const;

    Environment m_environment;
    ConnectedDevice m_device; // the phone the sheet opened for
};

} // namespace Qivo
