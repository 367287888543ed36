#include "App/RootSheets.h"

#include "App/AppState.h"
#include "Backup/Archive/BackupBrowserModel.h"

namespace Qivo {

RootSheets::RootSheets(AppState &state) : QObject(&state), m_state(&state)
{
    connect(&state, &AppState::sheetsChanged, this, &RootSheets::changed);
    connect(state.deviceCoordinator(), &DeviceCoordinatorPort::stateChanged, this, &RootSheets::changed);
    connect(&state, &AppState::selectedTabChanged, this, &RootSheets::tintChanged);
}

bool RootSheets::phoneConnected() const
{
    return m_state && m_state->deviceCoordinator()->isConnected();
}

bool RootSheets::settings() const { return m_state && m_state->showSettings(); }
bool RootSheets::about() const { return m_state && m_state->showAbout(); }
bool RootSheets::deviceDetails() const { return phoneConnected() && m_state->showDeviceDetails(); }
bool RootSheets::hardwareCheck() const { return phoneConnected() && m_state->showHardwareCheck(); }
bool RootSheets::storage() const { return phoneConnected() && m_state->showStorage(); }
bool RootSheets::profiles() const { return phoneConnected() && m_state->showProfiles(); }
bool RootSheets::backups() const { return m_state && m_state->showBackups() && !m_state->showBackupBrowser(); }
bool RootSheets::backupBrowser() const { return m_state && m_state->showBackupBrowser(); }

bool RootSheets::isOverlayOpen() const
{
    if (!m_state)
        return false;
    if (m_state->showSettings() || m_state->showAbout() || m_state->showBackups() || m_state->showBackupBrowser())
        return true;
    return deviceDetails() || hardwareCheck() || storage() || profiles();
}

bool RootSheets::usesHighlightTint() const
{
    return m_state && m_state->selectedTab() == AppState::Tab::Transfer;
}

void RootSheets::closeSettings() { if (m_state) m_state->setShowSettings(false); }
void RootSheets::closeAbout() { if (m_state) m_state->setShowAbout(false); }
void RootSheets::closeDeviceDetails() { if (m_state) m_state->setShowDeviceDetails(false); }
void RootSheets::closeHardwareCheck() { if (m_state) m_state->setShowHardwareCheck(false); }
void RootSheets::closeStorage() { if (m_state) m_state->setShowStorage(false); }
void RootSheets::closeProfiles() { if (m_state) m_state->setShowProfiles(false); }
void RootSheets::closeBackups() { if (m_state) m_state->setShowBackups(false); }

void RootSheets::closeBackupBrowser()
{
    if (!m_state)
        return;
    m_state->setShowBackupBrowser(false);
    m_state->backupBrowser()->requestClose();
}

} // namespace Qivo
