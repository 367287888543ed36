// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Tools/ProfileManager.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// The configuration profiles installed on the current phone and its
// management state. One load and one removal per profile at a time; every
// answer that comes back after the phone or the session changed is dropped.
// Main thread only; the device calls run on worker threads.
class ProfilesModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activeWrites READ activeWrites NOTIFY activeWritesChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    // The phone's profile service; blocking, called on worker threads only.
    struct Device
    {
        std::function<DeviceResult<QList<ConfigurationProfile>>(const QString &udid)> fetchProfiles;
        std::function<DeviceResult<std::monostate>(const ConfigurationProfile &profile, const QString &udid)>
            removeProfile;
        std::function<DeviceResult<std::optional<ProfileManager::Management>>(const QString &udid)> fetchManagement;
        static Device phone();
    };

    explicit ProfilesModel(QObject *parent = nullptr);
    ProfilesModel(Device device, QObject *parent);

    // Asked before any operation on the phone starts; false refuses it.
    std::function<bool()> canStartOperation = [] { return true; };

    const QList<ConfigurationProfile> &profiles() const { return m_profiles; }
    // Present only for a supervised phone or one that names an organization.
    const std::optional<ProfileManager::Management> &management() const { return m_management; }
    Qivo::DesignSystem::OperationPhase phase() const { return m_phase; }
    const QSet<QString> &removingIDs() const { return m_removingIDs; }
    // The last failed removal's message with its cause, kept until a view
    // has shown it.
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<QString> &udid() const { return m_udid; }
    QUuid sessionID() const { return m_session; }
    // Profile removals in progress, whatever phone they were for.
    int activeWrites() const { return m_activeWrites; }
    void setActiveWrites(int count);

    // A new phone (or none) starts a new session with nothing listed; the
    // same phone again changes nothing.
    void switchDevice(const std::optional<QString> &udid);
    // Lists the phone's profiles and reads its management state, unless a
    // load for it is under way.
    void load(const QString &udid);
    // Removes `profile` when the gates allow it (the operation gate, the
    // phone and session it was offered under, removable, still listed, not
    // already being removed); the phone is asked for its list again after
    // it acknowledged, so a profile it kept shows as a failure. The future
    // ends with the removal.
    QFuture<void> remove(const ConfigurationProfile &profile, const QString &udid, const QUuid &session);
    // A view has shown lastError: the next load may clear it.
    void noteErrorShown();

Q_SIGNALS:
    void activeWritesChanged();
    void phaseChanged();
    void deviceSwitched();
    void profilesChanged();
    void managementChanged();
    void removingIDsChanged();
    void lastErrorChanged();

private:
    bool isCurrent(const QUuid &session, const QString &udid) const;
    void setPhase(const Qivo::DesignSystem::OperationPhase &phase);
    void setProfiles(const QList<ConfigurationProfile> &profiles);
    void setManagement(const std::optional<ProfileManager::Management> &management);
    void setRemovingIDs(const QSet<QString> &ids);
    void setLastError(const std::optional<QString> &error);
    void finishRemoval(const ConfigurationProfile &profile, const QString &udid, const QUuid &session,
        const DeviceResult<std::monostate> &removal,
        const std::optional<DeviceResult<QList<ConfigurationProfile>>> &listed);

    Device m_device;
    int m_activeWrites = 0;
    Qivo::DesignSystem::OperationPhase m_phase;
    std::optional<QString> m_udid;
    QUuid m_session = QUuid::createUuid();
    QList<ConfigurationProfile> m_profiles;
    std::optional<ProfileManager::Management> m_management;
    QSet<QString> m_removingIDs;
    std::optional<QString> m_lastError;
    bool m_errorShown = false;
    // Moves on with every acknowledged removal: a list read before it may
    // still hold the removed profile and is dropped.
    quint64 m_listEpoch = 0;
};

} // namespace Qivo
