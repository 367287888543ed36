// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/ProfilesModel.h"

#include "Device/DeviceErrorText.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workers/Workers.h"

#include <QPromise>

#include <memory>

namespace Qivo {

namespace {

// Carries both answers of one load from the worker to the main thread. Each half can fail alone;
// load() reports a failed list but treats failed management as none.
struct Loaded
{
    DeviceResult<QList<ConfigurationProfile>> profiles;
    DeviceResult<std::optional<ProfileManager::Management>> management;
};

// `listed` has two levels: it is empty when the removal failed and no list was asked for, and it
// holds an error when the phone acknowledged but the second read failed.
struct Removed
{
    DeviceResult<std::monostate> removal;
    std::optional<DeviceResult<QList<ConfigurationProfile>>> listed; // read again after an acknowledged removal
};

} // namespace

// Binds the three calls to ProfileManager with its default wait of 30 seconds per reply. The
// lambdas capture nothing, so a copy can go to a worker without ties to the model.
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
    // The session and the phone are replaced before the setters emit, so a slot that runs on their
    // signals already sees the new session. The count of active writes is left alone, because a
    // removal for the previous phone still runs and lowers it when it ends.
    if (udid != m_udid) {
        m_session = QUuid::createUuid();
        m_udid = udid;
        setProfiles({});
        setManagement(std::nullopt);
        setPhase(DesignSystem::OperationPhase::idle());
        setRemovingIDs({});
        setLastError(std::nullopt);
    }
    // Emitted on every call, also for the same phone, and so by every load() as well.
    Q_EMIT deviceSwitched();
}

// The session is needed besides the phone: after a switch from A to B and back to A the phone
// matches again, but an answer asked for during the first A carries an older session.
bool ProfilesModel::isCurrent(const QUuid &session, const QString &udid) const
{
    return session == m_session && m_udid == udid;
}

void ProfilesModel::load(const QString &udid)
{
    switchDevice(udid);
    // Tested after the switch, which sets the phase to idle for a new phone; a load still running
    // for the previous phone therefore does not block this one.
    if (m_phase.isRunning())
        return;
    // A removal failure nobody has seen yet outlives the load.
    if (m_errorShown)
        setLastError(std::nullopt);
    setPhase(DesignSystem::OperationPhase::running());
    const QUuid session = m_session;
    // Lets the callback see whether a removal replaced the list meanwhile: with 4 taken here and 5
    // on return, the list just read is discarded.
    const quint64 epoch = m_listEpoch;
    // The worker gets its own copy and never touches the model, which belongs to the main thread.
    const Device device = m_device;
    whenReady(Workers::shortJob([device, udid] {
        // The two requests run one after the other, and the management state is read even when the
        // list failed.
        DeviceResult<QList<ConfigurationProfile>> profiles = device.fetchProfiles(udid);
        return Loaded { std::move(profiles), device.fetchManagement(udid) };
    }),
        this, [this, session, udid, epoch](const Loaded &loaded) {
            // Leaves the phase untouched too: it belongs to the new session, which may have a load
            // of its own running.
            if (!isCurrent(session, udid))
                return;
            // A failed read empties the list, so profiles from an earlier load do not stay beside
            // the error.
            if (epoch == m_listEpoch)
                setProfiles(loaded.profiles ? *loaded.profiles : QList<ConfigurationProfile>());
            const std::optional<ProfileManager::Management> management
                = loaded.management ? *loaded.management : std::nullopt;
            setManagement(
                management && (management->isSupervised || management->organization) ? management : std::nullopt);
            // A removal since the load began brought a fresher list already.
            if (loaded.profiles || epoch != m_listEpoch)
                setPhase(DesignSystem::OperationPhase::idle());
            else
                setPhase(DesignSystem::OperationPhase::failed(
                    failureText(localized(u"profiles.unreadable"), loaded.profiles.error())));
        });
}

QFuture<void> ProfilesModel::remove(const ConfigurationProfile &profile, const QString &udid, const QUuid &session)
{
    // Matched by identifier alone, while isRemovable and the request use the caller's copy.
    const auto listed = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
        [&profile](const ConfigurationProfile &shown) { return shown.id == profile.id; });
    // An unset gate function counts as permission. A refusal returns a finished future and changes
    // nothing, so the future alone does not tell it from a completed removal.
    if ((canStartOperation && !canStartOperation()) || !isCurrent(session, udid) || !profile.isRemovable
        || listed == m_profiles.cend() || m_removingIDs.contains(profile.id))
        return QtFuture::makeReadyFuture();

    // The count and the mark on the profile are raised before the job starts; finishRemoval takes
    // both back, so each accepted removal has to pass through it once.
    setActiveWrites(m_activeWrites + 1);
    QSet<QString> removing = m_removingIDs;
    removing.insert(profile.id);
    setRemovingIDs(removing);

    auto done = std::make_shared<QPromise<void>>();
    done->start();
    const Device device = m_device;
    whenReady(Workers::shortJob([device, profile, udid] {
        Removed removed { device.removeProfile(profile, udid), std::nullopt };
        // An acknowledgement alone is not trusted: some phones keep the profile.
        if (removed.removal)
            removed.listed = device.fetchProfiles(udid);
        return removed;
    }),
        this, [this, profile, udid, session, done](const Removed &removed) {
            // The state is updated before the future ends, so whoever waits on it finds the new
            // list and error in place.
            finishRemoval(profile, udid, session, removed.removal, removed.listed);
            done->finish();
        });
    return done->future();
}

void ProfilesModel::finishRemoval(const ConfigurationProfile &profile, const QString &udid, const QUuid &session,
    const DeviceResult<std::monostate> &removal, const std::optional<DeviceResult<QList<ConfigurationProfile>>> &listed)
{
    if (isCurrent(session, udid)) {
        // Starts as true for a failed removal, so a refused one and one that was acknowledged but
        // kept share the error path below.
        bool stillListed = !removal;
        if (removal) {
            // Raised even when the list could not be read again; otherwise a load still under way
            // could bring the removed profile back.
            ++m_listEpoch;
            if (listed && *listed) {
                const QList<ConfigurationProfile> &left = **listed;
                stillListed = std::any_of(left.cbegin(), left.cend(),
                    [&profile](const ConfigurationProfile &kept) { return kept.id == profile.id; });
                setProfiles(left);
            } else {
                // The list could not be read again: trust the phone's answer.
                QList<ConfigurationProfile> kept = m_profiles;
                kept.removeIf([&profile](const ConfigurationProfile &shown) { return shown.id == profile.id; });
                setProfiles(kept);
            }
        }
        if (stillListed) {
            // Marks the new message as unseen, so the next load() does not clear it before a view
            // has shown it.
            m_errorShown = false;
            const QString notRemoved = localized(u"profiles.removeFailed", profile.name);
            // A phone that acknowledged and kept the profile gave no cause.
            setLastError(removal ? notRemoved : failureText(notRemoved, removal.error()));
        } else {
            // A success clears the message of an earlier failed removal, seen or not.
            setLastError(std::nullopt);
        }
    }
    // A switch has already emptied the set. Without this test a late answer could erase the mark
    // of a removal of the same profile begun in the new session.
    if (session == m_session) {
        QSet<QString> removing = m_removingIDs;
        removing.remove(profile.id);
        setRemovingIDs(removing);
    }
    // Done whatever the session, because the count covers removals for earlier phones as well.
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

#include "moc_ProfilesModel.cpp"
