#include "Apps/Model/AppsViewModel.h"

#include "Platform/Settings/Settings.h"

namespace Qivo {

QString rawValue(AppsSortKey key)
{
    switch (key) {
    case AppsSortKey::Name:
        return QStringLiteral("name");
    case AppsSortKey::Size:
        return QStringLiteral("size");
    case AppsSortKey::LastUsed:
        return QStringLiteral("lastUsed");
    }
    return QStringLiteral("size");
}

AppsSortKey storedAppsSortKey(const Settings &settings)
{
    const QString raw = settings.stringValue(SettingsKey::appsSortKey).value_or(QString());
    for (AppsSortKey key : { AppsSortKey::Name, AppsSortKey::Size, AppsSortKey::LastUsed }) {
        if (raw == rawValue(key))
            return key;
    }
    return AppsSortKey::Size;
}

AppsViewModel::AppsViewModel(QObject *parent)
    : QObject(parent)
{
}

void AppsViewModel::setApps(const QList<InstalledApp> &apps)
{
    if (apps == m_apps)
        return;
    m_apps = apps;
    Q_EMIT appsChanged();
}

void AppsViewModel::setUninstalling(const QSet<QString> &uninstalling, const QSet<QString> &queued)
{
    m_uninstallingIDs = uninstalling;
    m_queuedIDs = queued;
}

void AppsViewModel::setActiveWrites(int count)
{
    if (count == m_activeWrites)
        return;
    m_activeWrites = count;
    Q_EMIT activeWritesChanged();
}

void AppsViewModel::setDevice(const std::optional<QString> &udid)
{
    m_udid = udid;
    m_session = QUuid::createUuid();
    setApps({});
    m_uninstallingIDs.clear();
    m_queuedIDs.clear();
    if (m_phase != Qivo::DesignSystem::OperationPhase::idle()) {
        m_phase = Qivo::DesignSystem::OperationPhase::idle();
        Q_EMIT phaseChanged();
    }
    Q_EMIT deviceSet();
}

void AppsViewModel::loadIfNeeded(const QString &) { }

} // namespace Qivo
