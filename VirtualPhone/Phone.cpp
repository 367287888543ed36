// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

#include "Channel.h"
#include "Daemon.h"
#include "DefaultBackup.h"
#include "DeviceKey.h"
#include "FileArea.h"
#include "ProfileService.h"
#include "Slowness.h"
#include "Springboard.h"

#include <QDir>

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace VirtualPhone {

namespace {

// Keeps the backup's profile files those the store lists: a stub that is
// no longer listed goes, a new or changed one is written, the rest keep
// their times, so the next backup sends only what changed.
void followProfilesInBackup(ProfileStore &store, const std::weak_ptr<BackupState> &backup)
{
    const QString domain = QLatin1String(configurationProfilesDomain);
    // Only the store's handler touches it, one call at a time.
    auto backedUp = std::make_shared<FileTree>();
    store.setChangeHandler([backup, domain, backedUp](const QList<InstalledProfile> &profiles) {
        // The handler holds the backup state only weakly, so it does not keep it alive. Once the
        // state is gone, a change in the store has nothing to update.
        const std::shared_ptr<BackupState> state = backup.lock();
        if (!state)
            return;
        FileTree files = configurationProfileFiles(profiles);
        // Held over both loops, so that anyone reading the content under this mutex sees the old
        // list or the new one, never a mixture.
        std::lock_guard lock(state->contentMutex);
        for (const auto &[path, bytes] : *backedUp) {
            if (!files.contains(path))
                state->content.removeFile(domain, path);
        }
        for (const auto &[path, bytes] : files) {
            const auto old = backedUp->find(path);
            if (old == backedUp->end() || old->second != bytes)
                state->content.setFile(domain, path, bytes);
        }
        *backedUp = std::move(files);
    });
}

} // namespace

// The profile is moved into m_profile first, and everything after that reads the member, since the
// parameter no longer holds it. The served folders are filled here too, before any transport is
// attached.
Phone::Phone(Daemon *daemon, Profile profile, const QString &workFolder)
    : m_daemon(daemon)
    , m_profile(std::move(profile))
    , m_udid(m_profile.udid)
    , m_work(workFolder)
    , m_backup(makeBackupState(m_profile))
    , m_springboard(std::make_shared<SpringboardState>(m_profile))
{
    // The empty domain name holds the root values, the ones a client gets when it names no domain.
    // The phone's identifier overrides whatever the profile's root had under that key.
    m_values[QString()] = m_profile.root;
    m_values[QString()].insert(QStringLiteral("UniqueDeviceID"), m_udid);
    // A key the profile brings is kept; the shared device key only fills the gap.
    if (!m_values[QString()].contains(QStringLiteral("DevicePublicKey")))
        m_values[QString()].insert(QStringLiteral("DevicePublicKey"), devicePublicKeyPem());
    for (const auto &[name, values] : m_profile.domains)
        m_values[name] = values;
    m_sessionTls = m_profile.sessionTls;
    m_tlsServices = m_profile.tlsServices;
    m_developerImage = m_profile.developerImageMounted;
    m_link.setLink(m_profile.link);
    writeFileTree(mediaFolder(), m_profile.media);
    if (m_profile.photoLibrary)
        writePhotoLibrary(mediaFolder() + QStringLiteral("/PhotoData"));
    for (const App &app : m_profile.apps)
        writeFileTree(containerFolder(app.bundleId()), app.container);
    writeFileTree(crashFolder(), m_profile.crashLogs);
    if (m_profile.backup.holdsConfigurationProfiles)
        followProfilesInBackup(*m_profiles, m_backup);
}

Phone::~Phone()
{
    shutdownAll();
}

// Stops everything that may be blocked on this phone. Raising m_stopping and notifying ends the
// waits in this class, and shutting the channels down ends reads and writes in progress. The
// channels stay in the list until unregisterChannel takes them out.
void Phone::shutdownAll()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const Registration &r : m_channels)
        r.channel->shutdown();
    // The accept threads close these descriptors; forget them so that a
    // later call never touches a number the process has reused.
    for (int fd : m_networkListeners)
        ::shutdown(fd, SHUT_RDWR);
    m_networkListeners.clear();
    m_changed.notify_all();
}

void Phone::resumeServing()
{
    std::lock_guard lock(m_mutex);
    // Only lowers the flag. Channels already shut down and listeners already dropped do not come
    // back by themselves.
    m_stopping = false;
}

QString Phone::mediaFolder() const
{
    return m_work + QStringLiteral("/media");
}

QString Phone::containerFolder(const QString &bundleId) const
{
    return m_work + QStringLiteral("/containers/") + bundleId;
}

QString Phone::crashFolder() const
{
    return m_work + QStringLiteral("/crashes");
}

// --- attach and detach ---

bool Phone::attach(Transport transport)
{
    {
        // Attaching twice is harmless: the second call succeeds without telling the daemon again.
        // The mutex is let go before the network is opened and before the daemon is called, so
        // neither runs while this lock is held.
        std::lock_guard lock(m_mutex);
        if (m_attached.count(transport))
            return true;
    }
    if (transport == Transport::Network && !openNetwork())
        return false;
    {
        // Recorded before the daemon hears of it, because registerChannel shuts down any channel
        // whose transport is not in this set, and a client may connect as soon as the device is
        // announced.
        std::lock_guard lock(m_mutex);
        m_attached.insert(transport);
    }
    m_daemon->deviceAttached(this, transport);
    return true;
}

void Phone::detach(Transport transport)
{
    {
        // Removing the transport and shutting its channels happen under one lock. A channel being
        // opened at that moment is either in the list already and shut here, or finds the
        // transport gone in registerChannel and is shut there.
        std::lock_guard lock(m_mutex);
        if (!m_attached.erase(transport))
            return;
        for (const Registration &r : m_channels) {
            if (r.via == transport)
                r.channel->shutdown();
        }
        // Threads held in passStall, acceptTls or waitForFileLock sleep on this condition, not on
        // the socket, so they must be woken to notice that their channel has closed.
        m_changed.notify_all();
    }
    if (transport == Transport::Network)
        closeNetwork();
    retirePorts(transport);
    // Told last and without the mutex, when the listeners and ports of this transport have already
    // been dealt with.
    m_daemon->deviceDetached(this, transport);
}

void Phone::detach()
{
    // A transport that is not attached is passed over, so this can be called in any state.
    detach(Transport::Usb);
    detach(Transport::Network);
}

bool Phone::isAttached(Transport transport) const
{
    std::lock_guard lock(m_mutex);
    return m_attached.count(transport) > 0;
}

quint32 Phone::networkAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_address;
}

void Phone::setIpv6Address(const Ipv6Address &address)
{
    std::lock_guard lock(m_mutex);
    m_ipv6Address = address;
}

std::optional<Phone::Ipv6Address> Phone::ipv6Address() const
{
    std::lock_guard lock(m_mutex);
    return m_ipv6Address;
}

// --- trust ---

void Phone::trustHost(const QString &hostId)
{
    std::lock_guard lock(m_mutex);
    m_trustedHosts.insert(hostId);
}

void Phone::forgetHosts()
{
    std::lock_guard lock(m_mutex);
    m_trustedHosts.clear();
}

QSet<QString> Phone::trustedHosts() const
{
    std::lock_guard lock(m_mutex);
    return m_trustedHosts;
}

void Phone::setPairingAnswer(PairingAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void Phone::lock()
{
    std::lock_guard lock(m_mutex);
    m_locked = true;
    // The value stays true after unlock(), which clears only the flag behind isLocked().
    m_values[QString()].insert(QStringLiteral("PasswordProtected"), true);
}

void Phone::unlock()
{
    std::lock_guard lock(m_mutex);
    m_locked = false;
}

bool Phone::isLocked() const
{
    std::lock_guard lock(m_mutex);
    return m_locked;
}

void Phone::setSessionTls(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_sessionTls = enabled;
}

bool Phone::sessionTls() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionTls;
}

void Phone::failPairing(const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_pairingError = errorText;
}

// --- values ---

QVariant Phone::value(const QString &domain, const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // Looked up with find, so asking for an unknown domain does not create it. An unknown domain
    // or key gives an invalid QVariant.
    const auto it = m_values.find(domain);
    return it == m_values.end() ? QVariant() : it->second.value(key);
}

QVariantMap Phone::domain(const QString &domain) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(domain);
    return it == m_values.end() ? QVariantMap() : it->second;
}

void Phone::setValue(const QString &domain, const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_values[domain].insert(key, value);
}

void Phone::removeValue(const QString &domain, const QString &key)
{
    std::lock_guard lock(m_mutex);
    // Takes out one key and leaves the domain in place even when it ends up empty; removeDomain
    // drops the domain as a whole.
    m_values[domain].remove(key);
}

void Phone::removeDomain(const QString &domain)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(domain);
}

// Keeps the four battery values consistent with each other: external power follows `charging`, and
// the battery counts as full from 100 percent.
void Phone::setBattery(int percent, bool charging)
{
    std::lock_guard lock(m_mutex);
    QVariantMap &battery = m_values[QStringLiteral("com.apple.mobile.battery")];
    battery.insert(QStringLiteral("BatteryCurrentCapacity"), percent);
    battery.insert(QStringLiteral("BatteryIsCharging"), charging);
    battery.insert(QStringLiteral("ExternalConnected"), charging);
    battery.insert(QStringLiteral("FullyCharged"), percent >= 100);
}

// Updates both disk usage domains alike. The system's share is kept and the data share follows
// from it: a total of 128 with 28 for the system leaves 100 for data. A domain without a system
// value counts it as 0.
void Phone::setStorage(qint64 totalBytes, qint64 availableBytes)
{
    std::lock_guard lock(m_mutex);
    for (const QString &name :
        { QStringLiteral("com.apple.disk_usage"), QStringLiteral("com.apple.disk_usage.factory") }) {
        QVariantMap &usage = m_values[name];
        const qint64 system = usage.value(QStringLiteral("TotalSystemCapacity")).toLongLong();
        usage.insert(QStringLiteral("TotalDiskCapacity"), totalBytes);
        usage.insert(QStringLiteral("TotalDataCapacity"), totalBytes - system);
        usage.insert(QStringLiteral("TotalDataAvailable"), availableBytes);
        usage.insert(QStringLiteral("AmountDataAvailable"), availableBytes);
    }
}

// --- faults and records ---

void Phone::failAfterBytes(const QString &service, qint64 bytes)
{
    // This limit stays in force until it is changed or clearFaults() runs, unlike the budgets
    // below, which are used up by the first taker.
    std::lock_guard lock(m_mutex);
    m_faults[service].dropAfterBytes = bytes;
}

void Phone::failNextConnectionAfterBytes(const QString &service, qint64 bytes)
{
    // One budget per service: a second call before it is taken replaces the first.
    std::lock_guard lock(m_mutex);
    m_nextConnectionBudgets[service] = bytes;
}

namespace {

// Reads and removes the entry in one go. The caller must hold m_mutex, so that two connections
// starting together cannot both get the same budget.
std::optional<qint64> takeBudget(std::map<QString, qint64> &budgets, const QString &service)
{
    const auto it = budgets.find(service);
    if (it == budgets.end())
        return std::nullopt;
    const qint64 bytes = it->second;
    budgets.erase(it);
    return bytes;
}

} // namespace

std::optional<qint64> Phone::takeNextConnectionBudget(const QString &service)
{
    std::lock_guard lock(m_mutex);
    return takeBudget(m_nextConnectionBudgets, service);
}

void Phone::failNextOpenerAfterBytes(const QString &service, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_nextOpenerBudgets[service] = bytes;
}

std::optional<qint64> Phone::takeNextOpenerBudget(const QString &service)
{
    std::lock_guard lock(m_mutex);
    return takeBudget(m_nextOpenerBudgets, service);
}

// Takes effect at the next passStall() for the service, which then blocks until unstall(),
// clearFaults(), a closed channel or a stopping phone lets it go.
void Phone::stall(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stall = true;
}

void Phone::unstall(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stall = false;
    // Without this the threads already waiting would not look at the flag again.
    m_changed.notify_all();
}

void Phone::stallTlsHandshake(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stallHandshake = true;
}

void Phone::unstallTlsHandshake(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].stallHandshake = false;
    m_changed.notify_all();
}

QList<TlsHandshake> Phone::tlsHandshakes(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tlsHandshakes.find(service);
    return it == m_tlsHandshakes.end() ? QList<TlsHandshake>() : it->second;
}

// Waits for the total recorded since the last clearReceived(), so handshakes that ran before this
// call count as well. Failed handshakes are included, as acceptTls records both outcomes.
bool Phone::waitForTlsHandshakes(const QString &service, int count)
{
    const std::chrono::milliseconds bound(boundMs(requestWaitBoundMs));
    std::unique_lock lock(m_mutex);
    const auto seen = [&] {
        const auto it = m_tlsHandshakes.find(service);
        return it == m_tlsHandshakes.end() ? 0 : int(it->second.size());
    };
    if (!m_changed.wait_for(lock, bound, [&] { return m_stopping || seen() >= count; })) {
        std::fprintf(stderr, "virtual phone: waited %lld ms for %d TLS handshake(s) of %s; %d ran\n",
            (long long)bound.count(), count, qPrintable(service), seen());
        return false;
    }
    // The wait also ends when the phone stops, and that is reported as false even if enough
    // handshakes were seen.
    return !m_stopping;
}

bool Phone::acceptTls(const QString &service, Channel &channel)
{
    {
        std::unique_lock lock(m_mutex);
        // No time limit: a stalled handshake lasts until the fault is lifted, the channel closes
        // or the phone stops.
        m_changed.wait(lock, [&] {
            const auto it = m_faults.find(service);
            return m_stopping || channel.isClosed() || it == m_faults.end() || !it->second.stallHandshake;
        });
        if (m_stopping || channel.isClosed())
            return false;
    }
    // Runs without the mutex, since a handshake waits for the other side and would otherwise hold
    // up every call on this phone. The lock is taken again only to record the versions.
    const bool ok = channel.startTls(phoneTlsContext());
    std::lock_guard lock(m_mutex);
    m_tlsHandshakes[service].append({ channel.offeredTlsVersion(), channel.negotiatedTlsVersion() });
    m_changed.notify_all();
    return ok;
}

void Phone::answerError(const QString &service, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].error = errorText;
}

void Phone::answerRaw(const QString &service, const QByteArray &body)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].rawReply = body;
}

void Phone::setDiskFull(bool full)
{
    // One disk backs all three file services, so they turn full and free again together.
    std::lock_guard lock(m_mutex);
    for (const char *service : { Services::afc, Services::houseArrest, Services::crashCopy })
        m_faults[QLatin1String(service)].diskFull = full;
}

void Phone::listExtraNames(const QString &service, const QList<QByteArray> &names)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].extraNames = names;
}

void Phone::askForTls(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].askTls = true;
}

void Phone::serveOverTls(const QString &service, bool enabled)
{
    std::lock_guard lock(m_mutex);
    if (enabled)
        m_tlsServices.insert(service);
    else
        m_tlsServices.remove(service);
}

void Phone::mountDeveloperImage(bool mounted)
{
    std::lock_guard lock(m_mutex);
    m_developerImage = mounted;
}

void Phone::setLink(const Link &link)
{
    m_link.setLink(link);
}

Link Phone::link() const
{
    return m_link.link();
}

qint64 Phone::requestsServed() const
{
    return m_link.requestsServed();
}

void Phone::setLinkTiming(LinkPacer::Timing timing)
{
    m_link.setTiming(std::move(timing));
}

void Phone::refuseService(const QString &service, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_refused[service] = errorText;
}

void Phone::limitConnections(const QString &service, int connections)
{
    std::lock_guard lock(m_mutex);
    // Zero or a negative number lifts the limit instead of refusing every connection.
    if (connections > 0)
        m_connectionLimits[service] = connections;
    else
        m_connectionLimits.erase(service);
}

int Phone::openConnections(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    return openConnectionsLocked(service);
}

// For callers that already hold m_mutex. Adds the connections being served to the ports listed for
// the service: 1 served and 2 ports count as 3 open.
int Phone::openConnectionsLocked(const QString &service) const
{
    const auto serving = m_serving.find(service);
    int open = serving == m_serving.end() ? 0 : serving->second;
    for (const auto &port : m_ports)
        open += port.second == service ? 1 : 0;
    return open;
}

void Phone::dropLockdownSessions()
{
    std::lock_guard lock(m_mutex);
    // Nothing is closed here. The counter only goes up, so whoever remembers an earlier
    // lockdownDrops() can tell that a drop was asked for since.
    ++m_lockdownDrops;
}

int Phone::lockdownDrops() const
{
    std::lock_guard lock(m_mutex);
    return m_lockdownDrops;
}

void Phone::failLockdownRequest(const QString &request, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_failedRequests[request] = errorText;
}

QString Phone::lockdownError(const QString &request) const
{
    std::lock_guard lock(m_mutex);
    // An error set for this very request wins over one set for lockdown as a whole. An empty
    // result means no error.
    const auto it = m_failedRequests.find(request);
    if (it != m_failedRequests.end())
        return it->second;
    const auto fault = m_faults.find(QLatin1String(Services::lockdown));
    // QueryType is spared so that a client can still be created.
    if (fault != m_faults.end() && request != QLatin1String("QueryType"))
        return fault->second.error;
    return {};
}

void Phone::clearFaults()
{
    std::lock_guard lock(m_mutex);
    // Drops the faults and triggers set on the phone and on its backup state. Settings such as the
    // trusted hosts, the TLS services and the pairing error stay, and so does the record of
    // requests.
    m_faults.clear();
    m_refused.clear();
    m_connectionLimits.clear();
    m_failedRequests.clear();
    m_requestTriggers.clear();
    m_readFaults.clear();
    m_refusedRemovals.clear();
    m_operationFaults.clear();
    m_cutAfterOperations.clear();
    m_nextConnectionBudgets.clear();
    m_nextOpenerBudgets.clear();
    m_detachAtWrite.clear();
    m_readRates.clear();
    m_vanishing.clear();
    clearBackupFaults(*m_backup);
    // Threads held by a stall find no fault any more and carry on.
    m_changed.notify_all();
}

ServiceFaults Phone::faults(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_faults.find(service);
    return it == m_faults.end() ? ServiceFaults() : it->second;
}

// Logs a request, wakes those waiting for one, and fires the triggers that it completes. Triggers
// are counted under the mutex, but their changes run after it is released, because a change may
// well call a method such as detach() that takes the mutex itself.
void Phone::record(const QString &service, const QString &command, const QVariant &message)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        m_received.append({ service, command, message });
        m_changed.notify_all();
        if (!m_requestTriggers.empty()) {
            const QString path = message.toMap().value(QStringLiteral("path")).toString();
            for (auto it = m_requestTriggers.begin(); it != m_requestTriggers.end();) {
                // The countdown stands last, so it only drops for a request that passed each test
                // before it. A trigger set to 3 ignores other commands and paths and fires on the
                // third match. An empty path or an unset connection matches whatever arrives.
                if (it->service == service && it->command == command && (it->path.isEmpty() || it->path == path)
                    && (!it->connection
                        || message.toMap().value(QStringLiteral("connection")).toULongLong() == *it->connection)
                    && --it->left <= 0) {
                    // The change is moved out before the entry is erased, so each trigger fires
                    // once. Collecting them also keeps the list from changing under this loop when
                    // a change adds a trigger of its own.
                    due.push_back(std::move(it->change));
                    it = m_requestTriggers.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const auto &change : due)
        change();
}

void Phone::afterFileReads(const QString &service, const QString &path, int reads, std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    // Counts matching FileRead requests from now on, not earlier ones. An empty path counts reads
    // of any file.
    m_requestTriggers.push_back({ service, QStringLiteral("FileRead"), path, reads, std::move(change), {} });
}

void Phone::beforeOperation(const QString &service, const QString &operation, int count, std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    // A count below 1 is treated as 1, the very next such request.
    m_requestTriggers.push_back({ service, operation, {}, std::max(count, 1), std::move(change), {} });
}

void Phone::beforeOperationOfNextConnection(
    const QString &service, const QString &operation, int count, std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    // Tied to the number the next connection will get, worked out under the lock at this moment.
    // Requests on connections that are already open therefore do not count down.
    m_requestTriggers.push_back(
        { service, operation, {}, std::max(count, 1), std::move(change), afcConnectionsStarted() + 1 });
}

int Phone::serviceStarts(const QString &service) const
{
    int starts = 0;
    // Works from the recorded requests, so it counts how often a start was asked for, whatever the
    // answer was, and begins again at 0 after clearReceived().
    for (const Received &request : received(QLatin1String(Services::lockdown))) {
        if (request.command == QLatin1String("StartService")
            && request.message.toMap().value(QStringLiteral("Service")).toString() == service)
            ++starts;
    }
    return starts;
}

QList<Received> Phone::received(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    // An empty service name stands for all of them, in the order they arrived.
    if (service.isEmpty())
        return m_received;
    QList<Received> list;
    for (const Received &r : m_received) {
        if (r.service == service)
            list.append(r);
    }
    return list;
}

QStringList Phone::commands(const QString &service) const
{
    QStringList list;
    for (const Received &r : received(service))
        list.append(r.command);
    return list;
}

void Phone::clearReceived()
{
    // Counts taken from the log start over, so a later waitForRequest() needs fresh requests. The
    // totals behind connectionsMade() are kept.
    std::lock_guard lock(m_mutex);
    // Its storage too: a long run (a bench listing thousands of files) would
    // otherwise keep the capacity of every request it ever recorded.
    m_received = {};
    m_tlsHandshakes.clear();
}

bool Phone::waitForRequest(const QString &service, const QString &command, int count)
{
    return waitForRequest(service, command, count, std::chrono::milliseconds(boundMs(requestWaitBoundMs)));
}

// Counts over the whole log, so requests that came before the call count too, and it can return at
// once. False means that the time ran out or the phone is stopping.
bool Phone::waitForRequest(const QString &service, const QString &command, int count, std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    const auto seen = [&] {
        return int(std::count_if(m_received.cbegin(), m_received.cend(),
            [&](const Received &r) { return r.service == service && r.command == command; }));
    };
    if (!m_changed.wait_for(lock, bound, [&] { return m_stopping || seen() >= count; })) {
        // The mutex is held again once wait_for returns, which is why seen() can still walk the
        // log for the message.
        std::fprintf(stderr, "virtual phone: waited %lld ms for %d %s request(s) of %s; %d arrived\n",
            (long long)bound.count(), count, qPrintable(command), qPrintable(service), seen());
        return false;
    }
    return !m_stopping;
}

bool Phone::waitForReceived(const std::function<bool(const QList<Received> &)> &done, const char *what)
{
    const std::chrono::milliseconds bound(boundMs(requestWaitBoundMs));
    std::unique_lock lock(m_mutex);
    // `done` runs under the mutex, at the start and after each wake-up. It should judge only the
    // list it is given and not call Phone methods that take the mutex.
    if (!m_changed.wait_for(lock, bound, [&] { return m_stopping || done(m_received); })) {
        std::fprintf(stderr, "virtual phone: waited %lld ms for %s\n", (long long)bound.count(), what);
        return false;
    }
    return !m_stopping;
}

bool Phone::waitForConnections(const QString &service, int count)
{
    // Asks for exactly `count`, since connections also end: waiting for 0 waits until the last one
    // has gone.
    return waitForCount(
        m_serving, service, [count](int n) { return n == count; }, count, "connected");
}

// The map comes by reference and is read only after the mutex is taken here, so callers can pass a
// member without locking it themselves.
bool Phone::waitForCount(const std::map<QString, int> &counts, const QString &service,
    const std::function<bool(int)> &reached, int count, const char *what)
{
    const std::chrono::milliseconds bound(boundMs(requestWaitBoundMs));
    std::unique_lock lock(m_mutex);
    const auto counted = [&] {
        const auto it = counts.find(service);
        return it == counts.end() ? 0 : it->second;
    };
    if (!m_changed.wait_for(lock, bound, [&] { return m_stopping || reached(counted()); })) {
        std::fprintf(stderr, "virtual phone: waited %lld ms for %d connection(s) of %s; %d %s\n",
            (long long)bound.count(), count, qPrintable(service), counted(), what);
        return false;
    }
    return !m_stopping;
}

int Phone::connectionsMade(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto made = m_made.find(service);
    return made == m_made.end() ? 0 : made->second;
}

bool Phone::waitForConnectionsMade(const QString &service, int count)
{
    // At least `count`, because a connection that has been made stays counted after it closes.
    // Wanting 2 is also met when 3 were made in the meantime.
    return waitForCount(
        m_made, service, [count](int n) { return n >= count; }, count, "made");
}

// The gate a service passes before going on. It returns at once when no stall is set, and
// otherwise waits without a time limit. False tells the caller to give up the connection.
bool Phone::passStall(const QString &service, const Channel &channel)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        const auto it = m_faults.find(service);
        return m_stopping || channel.isClosed() || it == m_faults.end() || !it->second.stall;
    });
    return !m_stopping && !channel.isClosed();
}

bool Phone::waitForFileLock(const Channel &channel, const std::function<bool()> &attempt)
{
    std::unique_lock lock(m_mutex);
    // `attempt` runs with the mutex held, once straight away and again after each wake-up, until
    // it reports success. It is not tried at all when the phone is stopping or the channel has
    // closed.
    m_changed.wait(lock, [&] { return m_stopping || channel.isClosed() || attempt(); });
    return !m_stopping && !channel.isClosed();
}

void Phone::fileLocksReleased()
{
    // Taking the mutex first closes a gap: without it, the release could fall between a waiter's
    // failed attempt and its going to sleep, and the wake-up would be lost.
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void Phone::registerChannel(Channel &channel, Transport via)
{
    std::lock_guard lock(m_mutex);
    // Only the address is stored, so the channel has to be unregistered before it is destroyed. It
    // is listed even when it is shut down right below, which lets the caller unregister it in the
    // same way in either case.
    m_channels.push_back({ &channel, via });
    if (m_stopping || !m_attached.count(via))
        channel.shutdown();
}

void Phone::unregisterChannel(Channel &channel)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_channels, [&](const Registration &r) { return r.channel == &channel; });
    m_observers.erase(&channel);
}

// --- apps ---

const App *Phone::app(const QString &bundleId) const
{
    // The result points into m_profile.apps and is not a copy, so it is good only while that list
    // stays unchanged. A removed app remains in the list and is merely hidden through
    // m_removedApps.
    std::lock_guard lock(m_mutex);
    if (m_removedApps.contains(bundleId))
        return nullptr;
    for (const App &app : m_profile.apps) {
        if (app.bundleId() == bundleId)
            return &app;
    }
    return nullptr;
}

QList<App> Phone::apps() const
{
    std::lock_guard lock(m_mutex);
    // Returns copies, which the caller can keep whatever is removed later.
    QList<App> installed;
    for (const App &app : m_profile.apps) {
        if (!m_removedApps.contains(app.bundleId()))
            installed.append(app);
    }
    return installed;
}

} // namespace VirtualPhone
