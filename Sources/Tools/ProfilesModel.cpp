#include "Tools/ProfilesModel.h"

#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workers/Workers.h"

#include <QPromise>

#include <memory>

namespace Qivo {

namespace {

struct Loaded
{
    std::optional<QList<ConfigurationProfile>> profiles;
    std::optional<ProfileManager::Management> management;
};

struct Removed
{
    bool acknowledged = false;
    std::optional<QList<ConfigurationProfile>> listed; // read again after an acknowledged removal
};

} // namespace

ProfilesModel::Device ProfilesModel::Device::phone()
{
    Device device;
    device.fetchProfiles = [](const QString &udid) { return ProfileManager::listProfiles(udid); };
    device.removeProfile = [](const ConfigurationProfile &profile, const QString &udid) {
        return ProfileManager::removeInstalledProfile(profile, udid);
    };
    device.fetchManagement = [](const QString &udid) { return ProfileManager::readManagement(udid); };
    return device;
}

ProfilesModel::ProfilesModel(QObject *parent)
    : ProfilesModel(Device::phone(), parent)
{
}

ProfilesModel::ProfilesModel(Device device, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
{
}

void ProfilesModel::setActiveWrites(int count)
{
    setIfChanged(this, m_activeWrites, count, &ProfilesModel::activeWritesChanged);
}

void ProfilesModel::switchDevice(const std::optional<QString> &udid)
{
    if (udid != m_udid) {
        m_session = QUuid::createUuid();
        m_udid = udid;
        setProfiles({});
        setManagement(std::nullopt);
        setPhase(DesignSystem::OperationPhase::idle());
        setRemovingIDs({});
        setLastError(std::nullopt);
    }
    Q_EMIT deviceSwitched();
}

bool ProfilesModel::isCurrent(const QUuid &session, const QString &udid) const
{
    return session == m_session && m_udid == udid;
}

void ProfilesModel::load(const QString &udid)
{
    switchDevice(udid);
    if (m_phase.isRunning())
        return;
    // A removal failure nobody has seen yet outlives the load.
    if (m_errorShown)
        setLastError(std::nullopt);
    setPhase(DesignSystem::OperationPhase::running());
    const QUuid session = m_session;
    const quint64 epoch = m_listEpoch;
    const Device device = m_device;
    whenReady(Workers::shortJob([device, udid] {
        Loaded loaded;
        loaded.profiles = device.fetchProfiles(udid);
        loaded.management = device.fetchManagement(udid);
        return loaded;
    }),
        this, [this, session, udid, epoch](const Loaded &loaded) {
            if (!isCurrent(session, udid))
                return;
            if (epoch == m_listEpoch)
                setProfiles(loaded.profiles.value_or(QList<ConfigurationProfile>()));
            const std::optional<ProfileManager::Management> &management = loaded.management;
            setManagement(
                management && (management->isSupervised || management->organization) ? management : std::nullopt);
            // A removal since the load began brought a fresher list already.
            const bool listKnown = loaded.profiles || epoch != m_listEpoch;
            setPhase(listKnown ? DesignSystem::OperationPhase::idle()
                               : DesignSystem::OperationPhase::failed(localized(u"profiles.unavailable")));
        });
}

QFuture<void> ProfilesModel::remove(const ConfigurationProfile &profile, const QString &udid, const QUuid &session)
{
    const auto listed = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
        [&profile](const ConfigurationProfile &shown) { return shown.id == profile.id; });
    if ((canStartOperation && !canStartOperation()) || !isCurrent(session, udid) || !profile.isRemovable
        || listed == m_profiles.cend() || m_removingIDs.contains(profile.id))
        return QtFuture::makeReadyFuture();

    setActiveWrites(m_activeWrites + 1);
    QSet<QString> removing = m_removingIDs;
    removing.insert(profile.id);
    setRemovingIDs(removing);

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const Device device = m_device;
    whenReady(Workers::shortJob([device, profile, udid] {
        Removed removed;
        removed.acknowledged = device.removeProfile(profile, udid);
        // An acknowledgement alone is not trusted: some phones keep the profile.
        if (removed.acknowledged)
            removed.listed = device.fetchProfiles(udid);
        return removed;
    }),
        this, [this, profile, udid, session, done](const Removed &removed) {
            finishRemoval(profile, udid, session, removed.listed, removed.acknowledged);
            done->finish();
        });
    return done->future();
}

void ProfilesModel::finishRemoval(const ConfigurationProfile &profile, const QString &udid, const QUuid &session,
    std::optional<QList<ConfigurationProfile>> listed, bool acknowledged)
{
    if (isCurrent(session, udid)) {
        bool stillListed = !acknowledged;
        if (acknowledged) {
            ++m_listEpoch;
            if (listed) {
                stillListed = std::any_of(listed->cbegin(), listed->cend(),
                    [&profile](const ConfigurationProfile &left) { return left.id == profile.id; });
                setProfiles(*listed);
            } else {
                // The list could not be read again: trust the phone's answer.
                QList<ConfigurationProfile> kept = m_profiles;
                kept.removeIf([&profile](const ConfigurationProfile &shown) { return shown.id == profile.id; });
                setProfiles(kept);
            }
        }
        if (stillListed) {
            m_errorShown = false;
            setLastError(localized(u"profiles.removeFailed", profile.name));
        } else {
            setLastError(std::nullopt);
        }
    }
    if (session == m_session) {
        QSet<QString> removing = m_removingIDs;
        removing.remove(profile.id);
        setRemovingIDs(removing);
    }
    setActiveWrites(m_activeWrites - 1);
}

void ProfilesModel::noteErrorShown()
{
    if (m_lastError)
        m_errorShown = true;
}

void ProfilesModel::setPhase(const DesignSystem::OperationPhase &phase)
{
    setIfChanged(this, m_phase, phase, &ProfilesModel::phaseChanged);
}

void ProfilesModel::setProfiles(const QList<ConfigurationProfile> &profiles)
{
    setIfChanged(this, m_profiles, profiles, &ProfilesModel::profilesChanged);
}

void ProfilesModel::setManagement(const std::optional<ProfileManager::Management> &management)
{
    setIfChanged(this, m_management, management, &ProfilesModel::managementChanged);
}

void ProfilesModel::setRemovingIDs(const QSet<QString> &ids)
{
    setIfChanged(this, m_removingIDs, ids, &ProfilesModel::removingIDsChanged);
}

void ProfilesModel::setLastError(const std::optional<QString> &error)
{
    // Once cleared, no error has been seen.
    if (!error && m_lastError)
        m_errorShown = false;
    setIfChanged(this, m_lastError, error, &ProfilesModel::lastErrorChanged);
}

} // namespace Qivo
