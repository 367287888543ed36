// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "App/ToolServices.h"
#include "DesignSystem/ActionIntercept.h"
#include "Device/DeviceState.h"

#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace Qivo {

class AppState;
namespace DesignSystem {
class MenuCardPresenter;
}

// The one-shot actions on the connected phone: rename, Wi-Fi sync, restart
// and shut down, a framed screenshot, fonts and profile files. A caller
// makes a fresh value per action from what it has at hand and calls one
// entry point; the value holds no state of its own.
//
// Every tool takes a snapshot of the phone when it starts (its UDID and the
// coordinator's connection id) and, after every wait, goes on only while
// that phone is still the connected one under the same connection;
// otherwise it ends without a word. Outcomes are reported in the
// application's dialog, and not at all without a presenter. Main thread.
class PhoneTools
{
public:
    struct Snapshot
    {
        QString udid;
        QUuid connectionID;
    };

    // Reports through the state's presenter.
    PhoneTools(AppState &state, ConnectedDevice device);
    // Reports through `presenter`; none: a tool that must ask first does
    // nothing and the others report nothing.
    PhoneTools(AppState &state, ConnectedDevice device, DesignSystem::MenuCardPresenter *presenter);

    // Asks for a new name (prefilled with the current one) at `anchor`
    // (centred for the null rectangle) and renames the phone. The rename
    // button stays disabled while the trimmed name is empty or unchanged.
    void rename(const QRectF &anchor);
    // Switches Wi-Fi sync without asking; says so when it was turned on.
    void enableWifiSync(bool enabled);
    // Nothing while the application is busy; else asks, then restarts or
    // shuts down the phone.
    void confirmPowerAction(bool shutDown);
    // Saves the phone's screen inside its frame as a PNG on the Desktop,
    // puts it on the clipboard and offers to show it.
    void screenshot();
    // The profiles sheet's add menu: fonts chosen in the file dialog go to
    // the phone as one configuration profile.
    void installFonts();
    // The profiles sheet's add menu: one configuration profile file chosen
    // in the file dialog goes to the phone unchanged.
    void addProfile();

    // Whether the snapshot's phone is still the connected one.
    static bool isCurrent(const AppState &state, const Snapshot &snapshot);
    // The profile-file step: the file's bytes when it is a configuration
    // profile (plain, or signed around one) of at most the profile
    // service's limit, checked before reading; else none. Worker threads.
    static std::optional<QByteArray> loadProfileData(const QString &path);

private:
    Snapshot snapshot() const;
    void report(const QString &title, const QString &message) const;
    void reportWithAction(
        const QString &title, const QString &message, const QString &actionTitle, std::function<void()> action) const;
    void askForFiles(const QString &title, const QString &acceptLabel, const QString &nameFilter, bool allowsMultiple,
        std::function<void(const PhoneTools &, const Snapshot &, const QStringList &)> run);
    void runFontInstall(const Snapshot &taken, const QStringList &paths) const;
    void runProfileFileInstall(const Snapshot &taken, const QString &path) const;
    enum class InstallTool { Fonts, ProfileFile };
    void reportInstall(InstallTool tool, const Snapshot &taken, const ProfileInstallOutcome &outcome) const;

    QPointer<AppState> m_state;
    QPointer<DesignSystem::MenuCardPresenter> m_presenter;
    ConnectedDevice m_device;
};

} // namespace Qivo
