#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class AppState;

// What the root view draws over the pages: which overlay cards show now. A
// phone-bound sheet whose flag is set shows only while a phone is connected;
// an open backup browser hides the backups card. Main thread only.
class RootSheets : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the sheets")
    Q_PROPERTY(bool settings READ settings NOTIFY changed)
    Q_PROPERTY(bool about READ about NOTIFY changed)
    Q_PROPERTY(bool deviceDetails READ deviceDetails NOTIFY changed)
    Q_PROPERTY(bool hardwareCheck READ hardwareCheck NOTIFY changed)
    Q_PROPERTY(bool storage READ storage NOTIFY changed)
    Q_PROPERTY(bool profiles READ profiles NOTIFY changed)
    Q_PROPERTY(bool backups READ backups NOTIFY changed)
    Q_PROPERTY(bool backupBrowser READ backupBrowser NOTIFY changed)
    Q_PROPERTY(bool isOverlayOpen READ isOverlayOpen NOTIFY changed)
    Q_PROPERTY(bool usesHighlightTint READ usesHighlightTint NOTIFY tintChanged)

public:
    explicit RootSheets(AppState &state);

    bool settings() const;
    bool about() const;
    bool deviceDetails() const;
    bool hardwareCheck() const;
    bool storage() const;
    bool profiles() const;
    bool backups() const;
    bool backupBrowser() const;
    bool isOverlayOpen() const;
    // The transfer page tints the window with the highlight colour.
    bool usesHighlightTint() const;

    // Each card's close action, also run by a click on its backdrop.
    Q_INVOKABLE void closeSettings();
    Q_INVOKABLE void closeAbout();
    Q_INVOKABLE void closeDeviceDetails();
    Q_INVOKABLE void closeHardwareCheck();
    Q_INVOKABLE void closeStorage();
    Q_INVOKABLE void closeProfiles();
    Q_INVOKABLE void closeBackups();
    // Hides the browser and asks it to close its archive, at once or when
    // the running record export ends.
    Q_INVOKABLE void closeBackupBrowser();

Q_SIGNALS:
    void changed();
    void tintChanged();

private:
    bool phoneConnected() const;

    QPointer<AppState> m_state;
};

} // namespace Qivo
