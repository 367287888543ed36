#pragma once

#include "Device/DeviceState.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

class AppState;
struct ConfigurationProfile;

// What the profiles sheet shows of the state's profiles model, and its
// actions: the add menu and a removal after a confirmation. The sheet is
// about the phone connected when it opens; reopening loads again.
class ProfilesSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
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

    explicit ProfilesSheetModel(QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);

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

    // The add menu's tools; unset: the phone tools for the sheet's phone.
    std::function<void()> installFonts;
    std::function<void()> addProfile;

Q_SIGNALS:
    void appStateChanged();
    void changed();

private:
    ConnectedDevice device() const;

    QPointer<AppState> m_state;
    ConnectedDevice m_device; // the phone the sheet opened for
};

} // namespace Qivo
