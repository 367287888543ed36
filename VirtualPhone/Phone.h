// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupServiceState.h"
#include "Link.h"
#include "Profile.h"
#include "ProfileService.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace VirtualPhone {

class Channel;
class Daemon;
class SpringboardState;

enum class Transport { Usb, Network };

// What the phone's owner answers when the trust dialog comes up.
enum class PairingAnswer { Pending, Accept, Deny };

// How an IORegistry request names its entry: "EntryClass" or "EntryName".
enum class RegistryLookup { ByClass, ByName };

// Find My as lockdown answers it ("com.apple.fmip" "IsAssociated").
enum class FindMy { On, Off, NotBoolean, Missing };

// One request a service received, for tests to assert on what the client sent.
struct Received
{
    QString service; // "com.apple.afc", "com.apple.mobile.lockdown", …
    QString command; // "GetValue", "FileOpen", "Restart", …
    QVariant message; // the request as received (AFC: path, mode, size …)
};

// Faults of one service, applied to every connection opened while they are set.
struct ServiceFaults
{
    std::optional<qint64> dropAfterBytes; // the phone closes after sending this many bytes
    std::optional<qint64> dropAfterBytesReceived; // … or after receiving this many
    bool stall = false; // requests are read but answered only after unstall
    QString error; // every request is answered with this error
    // Answered with these bytes as the property list: every request
    // (springboard), every GetValue of a session (lockdown).
    QByteArray rawReply;
    bool diskFull = false; // AFC writes fail with "no space left"
    QList<QByteArray> extraNames; // AFC listings end with these names, as a faulty phone might send
    bool askTls = false; // StartService asks for TLS; the service then closes at once
    bool stallHandshake = false; // the phone's side of a TLS handshake waits for unstallTlsHandshake
};

// One TLS handshake a connection of the phone ran, as OpenSSL numbers the
// versions (TLS1_2_VERSION, 0x0303): what the host's ClientHello offered and
// what was settled on, 0 when the phone refused it.
struct TlsHandshake
{
    int offered = 0;
    int negotiated = 0;
};

namespace Services {
inline constexpr char lockdown[] = "com.apple.mobile.lockdown";
inline constexpr char afc[] = "com.apple.afc";
inline constexpr char houseArrest[] = "com.apple.mobile.house_arrest";
inline constexpr char springboard[] = "com.apple.springboardservices";
inline constexpr char screenshot[] = "com.apple.mobile.screenshotr";
inline constexpr char diagnostics[] = "com.apple.mobile.diagnostics_relay";
inline constexpr char companion[] = "com.apple.companion_proxy";
inline constexpr char airTraffic[] = "com.apple.atc";
inline constexpr char crashMover[] = "com.apple.crashreportmover";
inline constexpr char crashCopy[] = "com.apple.crashreportcopymobile";
inline constexpr char installation[] = "com.apple.mobile.installation_proxy";
inline constexpr char notification[] = "com.apple.mobile.notification_proxy";
inline constexpr char backup[] = "com.apple.mobilebackup2";
inline constexpr char profiles[] = "com.apple.mobile.MCInstall";
} // namespace Services

inline constexpr quint16 lockdownPort = 62078;

// A virtual phone. Every verb may be called from the test thread while
// connections are served on the daemon's threads.
class Phone
{
public:
    Phone(Daemon *daemon, Profile profile, const QString &workFolder);
    ~Phone();
    Phone(const Phone &) = delete;
    Phone &operator=(const Phone &) = delete;

    QString udid() const { return m_udid; }

    // Plugging in and out. A phone can be attached over both at once.
    bool attach(Transport transport = Transport::Usb);
    void detach(Transport transport);
    void detach();
    bool isAttached(Transport transport) const;
    // The loopback IPv4 address a network phone is served on (host order).
    quint32 networkAddress() const;
    // A phone on a network of IPv6 only: from its next attach over the
    // network it is served at `address` on the interface `interfaceIndex`
    // (the scope of a link-local address) instead of on loopback IPv4, and
    // announced there.
    struct Ipv6Address
    {
        QString address;
        int interfaceIndex = 0;
    };
    void setIpv6Address(const Ipv6Address &address);
    std::optional<Ipv6Address> ipv6Address() const;

    // Trust: hosts whose pair record the phone accepts, and the dialog's answer.
    void trustHost(const QString &hostId);
    void forgetHosts();
    QSet<QString> trustedHosts() const;
    void trust() { setPairingAnswer(PairingAnswer::Accept); }
    void deny() { setPairingAnswer(PairingAnswer::Deny); }
    void setPairingAnswer(PairingAnswer answer);
    void lock();
    void unlock();
    bool isLocked() const;
    // Sessions switch to TLS after StartSession (EnableSessionSSL true), as
    // on every real phone; plain text when a test turns it off.
    void setSessionTls(bool enabled);
    bool sessionTls() const;
    // Makes Pair and StartSession answer this lockdown error text ("" clears).
    void failPairing(const QString &errorText);

    // Lockdown values; an empty domain is the root dictionary.
    QVariant value(const QString &domain, const QString &key) const;
    QVariantMap domain(const QString &domain) const;
    void setValue(const QString &domain, const QString &key, const QVariant &value);
    void removeValue(const QString &domain, const QString &key);
    // Makes a whole domain unreadable, as on a phone that does not have it.
    void removeDomain(const QString &domain);
    void setBattery(int percent, bool charging);
    void setStorage(qint64 totalBytes, qint64 availableBytes);
    // The diagnostics relay's IORegistry (PhoneDiagnostics.cpp): the
    // profile's entries at first, then what these leave, for a part swapped,
    // added or removed between two reads. An invalid entry removes it.
    void setRegistryEntry(RegistryLookup by, const QString &key, const QVariant &entry);
    QVariant registryEntry(RegistryLookup by, const QString &key) const;

    // Faults per service name; lockdown is Services::lockdown.
    void failAfterBytes(const QString &service, qint64 bytes);
    // The same for the next connection of the service only: the one a
    // client opens first (its session) is cut, the ones it opens later are
    // served whole.
    void failNextConnectionAfterBytes(const QString &service, qint64 bytes);
    std::optional<qint64> takeNextConnectionBudget(const QString &service);
    // The same for the next connection of the service to open a file, its
    // bytes counted from that open: a client's reader, whichever connections
    // it or others opened before (idle ones are never cut).
    void failNextOpenerAfterBytes(const QString &service, qint64 bytes);
    std::optional<qint64> takeNextOpenerBudget(const QString &service);
    void stall(const QString &service);
    void unstall(const QString &service);
    void answerError(const QString &service, const QString &errorText);
    // Every request of the service (springboard, the installation proxy; for
    // lockdown every GetValue once a session started) is answered with `body` as the reply's
    // property list, sent as it stands: a crafted reply no writer would make.
    void answerRaw(const QString &service, const QByteArray &body);
    void setDiskFull(bool full);
    // Every AFC listing of the service also names these (e.g. "a/b"), which no real folder can hold.
    void listExtraNames(const QString &service, const QList<QByteArray> &names);
    // StartService of the service answers EnableServiceSSL true and the
    // service closes its connection at once, so the switch fails.
    void askForTls(const QString &service);
    // The service answers EnableServiceSSL true and speaks TLS on its
    // connection (Profile::tlsServices); false returns it to plain text.
    void serveOverTls(const QString &service, bool enabled = true);
    // The service's next TLS handshakes (a lockdown session's, right after
    // the StartSession reply) wait before the phone's first handshake
    // message until unstallTlsHandshake, clearFaults or the phone leaves: a
    // phone that stops answering mid-handshake without closing.
    void stallTlsHandshake(const QString &service);
    void unstallTlsHandshake(const QString &service);
    // Every TLS handshake of the service's connections, oldest first
    // (cleared with clearReceived).
    QList<TlsHandshake> tlsHandshakes(const QString &service) const;
    // Blocks until that many were recorded (the phone's side ends a moment
    // after the host's), with the bound of waitForRequest.
    bool waitForTlsHandshakes(const QString &service, int count);
    // Runs the phone's side of TLS on the connection: the stall above, the
    // handshake, its record. False when it failed or the connection closed.
    bool acceptTls(const QString &service, Channel &channel);
    // Developer services (screenshotr) start on 17 and later only with the
    // developer disk image mounted (Profile::developerImageMounted).
    void mountDeveloperImage(bool mounted = true);
    // The link every connection of the phone crosses (Profile::link); off by
    // default. The timing is the pacer's clock and wait, for tests that
    // check the pacing without waiting.
    void setLink(const Link &link);
    Link link() const;
    void setLinkTiming(LinkPacer::Timing timing);
    // The requests the phone served over the link since it was last set: the
    // replies that waited for the latency and the phone's service (a bench's
    // count of the exchanges that follow one another).
    qint64 requestsServed() const;
    void refuseService(const QString &service, const QString &errorText = QStringLiteral("InvalidService"));
    // At most `connections` of the service at a time (0 lifts the limit):
    // while that many are started and not yet closed (a port not yet
    // connected to counts), StartService answers "ServiceLimit", as a phone
    // does that runs no more instances of a service; once one closes, the
    // next start is served.
    void limitConnections(const QString &service, int connections);
    // Connections of the service started and not yet closed.
    int openConnections(const QString &service) const;
    // Blocks until exactly `count` connections of the service are connected
    // to and not yet closed (a test waits for clients to open or to close),
    // with the bound of waitForRequest.
    bool waitForConnections(const QString &service, int count);
    // Connections of the service connected to since the phone started,
    // closed ones too; waitForConnectionsMade blocks until at least `count`
    // were, with the bound of waitForRequest (a client's connections all
    // opened, whether or not one was cut or closed since).
    int connectionsMade(const QString &service) const;
    bool waitForConnectionsMade(const QString &service, int count);
    // The phone drops every lockdown connection open now: the next request on
    // one is not answered and its connection closes. Later ones are served.
    void dropLockdownSessions();
    int lockdownDrops() const;
    // Answers one kind of lockdown request ("SetValue", "GetValue", …) with an error.
    void failLockdownRequest(const QString &request, const QString &errorText);
    // Runs `change` once, on the serving thread, when the service receives
    // its `reads`-th FileRead of the phone path `path` counted from this
    // call, before that read is answered: a file that changes under a
    // reader (PhotoLibrary.h has such changes). clearFaults drops it.
    void afterFileReads(const QString &service, const QString &path, int reads, std::function<void()> change);
    // Runs `change` once, on the serving thread, when the service receives
    // its `count`-th AFC request of that kind ("FileOpen", "FileWrite",
    // "RenamePath" …) counted from this call, before it is carried out: the
    // client waiting for that answer is held while `change` runs, which may
    // itself be another client of the phone (a listing beside an upload).
    // clearFaults drops it.
    void beforeOperation(const QString &service, const QString &operation, int count, std::function<void()> change);
    // The same, counting only the requests of the next AFC connection the
    // phone takes up from this call (a client's own session, opened before
    // the ones it opens beside it; a client's open returns a moment before
    // the phone takes it up): the hold is that connection's, whichever of
    // the client's connections sends its kind of request first.
    void beforeOperationOfNextConnection(
        const QString &service, const QString &operation, int count, std::function<void()> change);
    void clearFaults();
    // The next AFC request of that kind ("MakeLink", "FileWrite",
    // "RenamePath", "MakeDirectory" …) on the service is answered with this
    // status code (10 permission denied, 18 no space) and not carried out;
    // later ones are served. TransferFaults.cpp.
    void failNextOperation(const QString &service, const QString &operation, quint64 status);
    std::optional<quint64> takeOperationFault(const QString &service, const QString &operation);
    // The `count`-th AFC request of that kind from now on the service is
    // carried out, then its connection closes unanswered (the cable pulled
    // just after the phone did it); the phone stays attached.
    // TransferFaults.cpp.
    void cutAfterNextOperation(const QString &service, const QString &operation, int count = 1);
    bool takeCutAfterOperation(const QString &service, const QString &operation);
    // Connections of the service started from now on close once the phone
    // has received this many bytes of the host's requests (a cable pulled
    // mid-upload). TransferFaults.cpp.
    void failAfterBytesReceived(const QString &service, qint64 bytes);
    // The phone is unplugged when the service receives its `writes`-th
    // FileWrite counted from this call, before it is carried out.
    void detachAtFileWrite(const QString &service, int writes);
    bool takeDetachAtFileWrite(const QString &service);
    // FileRead replies of the service leave at most this many bytes a
    // second (0 lifts the limit), paced by the timing's clock and wait.
    void limitReadRate(
        const QString &service, qint64 bytesPerSecond, LinkPacer::Timing timing = LinkPacer::realTiming());
    void paceRead(const QString &service, qint64 bytes);
    // GetFileInfo of this media path answers without `st_mtime`, as some
    // entries on a phone do; not a fault, so clearFaults keeps it.
    void omitModificationTime(const QString &mediaPath);
    bool omitsModificationTime(const QString &localPath) const;
    // The entry at `phonePath` of the service's area (a file or a whole
    // folder) is removed once a READ_DIR of its folder has listed it, before
    // that listing is sent: the next GET_FILE_INFO of it, on any connection,
    // answers 8, as when the camera, an app or the system removes a file
    // between a client's two requests. Once; clearFaults drops it.
    // TransferFaults.cpp.
    void vanishAfterListing(const QString &service, const QString &phonePath);
    QStringList vanishingEntries(const QString &service) const;
    bool takeVanishing(const QString &service, const QString &phonePath);

    // What an accepted Restart or Shutdown of the diagnostics relay does
    // (PhonePower.cpp): the phone leaves every transport and every
    // connection closes; a restart is listed again on the same transports
    // (with new device ids) before those connections close, so a client
    // that sees its connection end finds the phone back.
    void powerDown(bool restart);
    // How many times the phone restarted or shut down.
    int powerCycles() const;

    // Posts a notification to every client that observes it.
    void postNotification(const QString &name);

    // The home screen the springboard service shows and how it takes
    // writes (Springboard.h).
    SpringboardState &springboard() const { return *m_springboard; }

    // --- what a backup meets besides the backup service (PhoneSync.cpp) ---
    // Holds an exclusive lock on the media file "com.apple.itunes.lock_sync",
    // as a phone that syncs with another computer does: a client's
    // non-blocking FILE_LOCK answers 19 until the lock is released. False
    // when a client holds the lock already or the file is missing.
    bool holdSyncLock(bool held);
    // Whether the phone has a passcode: the root value "PasswordProtected",
    // which MobileGestalt answers as "PasswordConfigured".
    void setPasscode(bool set);

    // The backup service (com.apple.mobilebackup2, BackupSession.h).
    // Answers the next request (or every one) with this ErrorCode; 0 clears.
    void failBackupRequests(int errorCode, bool always = false);
    // The size a backup claims; below it the host's free space fails it with 105.
    void claimBackupSize(qint64 bytes);
    // Ends a backup with ErrorCode 0 without the "finished" Status.plist.
    void skipFinishedStatus(bool skip = true);
    // Ends a backup with DLMessageDisconnect instead of the final process message.
    void disconnectInsteadOfFinishing(bool disconnect = true);
    // Holds a backup before its file of this index (0 the first), a restore
    // before the request asking for its stored file of this index, until
    // released; the service records "Stall" when it gets there.
    void stallBackupBeforeFile(int index);
    void releaseBackupStall();
    // A Restore also asks for this path (e.g. one the host does not have).
    void requestOnRestore(const QString &path);
    // The next backup sends this hostile message (BackupServiceState.h).
    void injectBackupMessage(const BackupInjection &injection);
    // Closes the backup connection right after this step, once: a request
    // the phone received ("Backup", "Restore", …) or a device-link message it
    // sent ("DLMessageUploadFiles", "DLMessageGetFreeDiskSpace", …); "" clears.
    void closeBackupAfter(const QString &step);
    // Posts com.apple.itunes-client.syncCancelRequest after this many files of a backup.
    void cancelBackupAfterFiles(int files);
    // Bench only: the next request (any message name) is answered with this
    // many bytes in full 32 KiB data blocks [N, 0x0C, N-1 bytes] and then
    // ErrorCode 0; a reader that drops them measures the socket path alone.
    void streamNextBackupRequest(qint64 bytes);
    // The owner types the passcode at the current (or the next) prompt.
    void enterPasscode();
    void setPasscodeEntry(PasscodeEntry entry);
    // Backups are encrypted with this password (WillEncrypt true); "" turns it off.
    void setBackupPassword(const QString &password);
    QString backupPassword() const;
    // Changes to what the phone backs up, between backups.
    void setBackupFile(const QString &domain, const QString &relativePath, const QByteArray &bytes);
    void removeBackupFile(const QString &domain, const QString &relativePath);
    void touchBackupGenerated(double share, quint32 seed);
    // Bench only: the phone's own work in its last backup (test equipment,
    // not the host's cost).
    BackupPhoneWork lastBackupWork() const;
    QList<BackupEntry> backupEntries() const;
    // What the last Restore or Unback received, "<folder>/<path>" → bytes.
    // A successful Restore also makes the backup's files the phone's content
    // (backupEntries()); with RemoveItemsNotRestored the others go.
    std::map<QString, QByteArray> restoredFiles() const;

    // The configuration profiles and their service (ProfileService.h).
    ProfileStore &configurationProfiles() { return *m_profiles; }

    // --- what a restore meets besides the transfer (PhoneRestore.cpp) ---
    // Find My: true, false, a number in place of a Boolean, or no value.
    void setFindMy(FindMy state);
    // The most of a backup's files one DLMessageUploadFiles carries (64 by
    // default, at least 1); each message announces its share of the files
    // as progress, so fewer per message give more progress values.
    void setBackupFilesPerMessage(int files);
    // The files the phone backs up, "<domain>/<relativePath>" → plain bytes:
    // what a restore must leave on the phone.
    std::map<QString, QByteArray> backupFiles() const;

    // --- the camera roll's side of AFC (CameraRoll.cpp) ---
    // GET_FILE_INFO answers this st_birthtime (ns since 1970) for a media
    // file ("DCIM/100APPLE/IMG_0001.JPG"), apart from its st_mtime.
    void setBirthTime(const QString &mediaPath, qint64 nanoseconds);
    std::optional<qint64> birthTime(const QString &localPath) const;
    // Reads of one media file stop at this offset: with an I/O error, or
    // held (stall) until clearFaults() or the phone is detached.
    void failReadAfter(const QString &mediaPath, qint64 bytes, bool stall = false);
    struct ReadFault
    {
        qint64 afterBytes = 0;
        bool stall = false;
    };
    std::optional<ReadFault> readFault(const QString &phonePath) const;
    // Returns false when the connection closed while the read was held.
    bool holdReadStall(const QString &phonePath, const Channel &channel);
    // REMOVE_PATH of this media file answers 10 (permission denied).
    void refuseRemoval(const QString &mediaPath);
    bool isRemovalRefused(const QString &phonePath) const;

    // What the services received, oldest first.
    QList<Received> received(const QString &service = {}) const;
    // How many times lockdown was asked to start this service.
    int serviceStarts(const QString &service) const;
    QStringList commands(const QString &service) const;
    void clearReceived();
    // Blocks until a request of the service has been recorded or the phone
    // stops; for stepping a client that runs on another thread. A request
    // that never comes ends the wait after a safety-net bound (stretched in
    // a slower test build): false, with a line on stderr naming what was
    // waited for, so the test fails there instead of hanging to its timeout.
    static constexpr int requestWaitBoundMs = 60000;
    bool waitForRequest(const QString &service, const QString &command, int count = 1);
    bool waitForRequest(const QString &service, const QString &command, int count, std::chrono::milliseconds bound);
    // … or until the requests recorded satisfy `done` (called with the
    // phone's lock held), with the same bound; `what` names it on stderr.
    bool waitForReceived(const std::function<bool(const QList<Received> &)> &done, const char *what);

    // Where the phone keeps its files, for tests that check what was written.
    QString mediaFolder() const;
    QString containerFolder(const QString &bundleId) const;
    QString crashFolder() const;
    const Profile &profile() const { return m_profile; }

    // --- used by the daemon and the service handlers ---
    void serveLockdown(Channel &channel, Transport via);
    // A started service's port serves one connection, as on a phone: the
    // first connection claims it (lockdown's port is never used up).
    std::optional<QString> claimPort(quint16 port, Transport via);
    // The end of a claimed service connection (served, or never served
    // because its tunnel failed); lockdown's are not counted.
    void releaseClaim(const QString &service);
    // A TCP connection to a port of the phone on the network, as a daemon
    // that tunnels to a network phone opens it: the socket, or -1 when the
    // phone is not on the network or nothing listens there.
    int connectOverNetwork(quint16 port) const;
    void serve(const QString &service, Channel &channel, Transport via);
    ServiceFaults faults(const QString &service) const;
    QString lockdownError(const QString &request) const;
    void record(const QString &service, const QString &command, const QVariant &message);
    // Returns false when the connection closed while the service was stalled.
    bool passStall(const QString &service, const Channel &channel);
    // Retries `attempt` (under the phone's lock) each time another
    // connection releases a file lock, until it succeeds; false when the
    // connection closed or the phone stopped first.
    bool waitForFileLock(const Channel &channel, const std::function<bool()> &attempt);
    void fileLocksReleased();
    // The installed apps; an uninstalled one is gone from both.
    const App *app(const QString &bundleId) const;
    QList<App> apps() const;

    // --- installed apps (Installation.cpp) ---
    // Removes the app as an uninstall does: it leaves Browse, Lookup,
    // house_arrest and the home screen, and its bytes return to the free space. False for an app
    // the phone does not have.
    bool removeApp(const QString &bundleId);
    // The next uninstall of the app answers {Error: errorText} (e.g.
    // "APIInternalError") and leaves it installed.
    void failUninstall(const QString &bundleId, const QString &errorText);
    QString takeUninstallFailure(const QString &bundleId);
    void shutdownAll();
    // Serves again after shutdownAll, as a phone does once its daemon is
    // back (Daemon::restart); network listeners closed by shutdownAll stay closed.
    void resumeServing();

private:
    // Waits, bounded, until `reached` holds for the service's count in
    // `counts` (one of the maps below); false on the bound, with a line.
    bool waitForCount(const std::map<QString, int> &counts, const QString &service,
        const std::function<bool(int)> &reached, int count, const char *what);
    friend class LockdownSession;
    struct Registration
    {
        Channel *channel;
        Transport via;
    };
    void registerChannel(Channel &channel, Transport via);
    void unregisterChannel(Channel &channel);
    bool openNetwork();
    void closeNetwork();
    struct Started
    {
        quint16 port;
        bool tls;
    };
    std::optional<Started> startService(const QString &service, Transport via, QString *error);
    int openConnectionsLocked(const QString &service) const; // m_mutex held
    // Serves a network phone's TCP port: lockdown's until the phone leaves
    // the network, a service's for its one connection.
    void acceptOn(int fd, quint16 port);
    void closeListener(int fd);
    void retirePorts(Transport via);
    void serveService(const QString &service, Channel &channel, Transport via);
    void serveNotification(Channel &channel);
    friend class BackupSession;
    void serveBackup(Channel &channel);
    // The backup of the moment (LiveBackup.cpp), for a phone whose backup
    // follows it (BackupProfile::followsPhone; nothing otherwise): brings
    // the backup's record up to the media area, the installed user apps'
    // containers and the home screen as they are now.
    void followLiveState() const;
    // After a restore took the backup's files as the content: writes its
    // camera roll into the media area and the app files into the installed
    // apps' containers, with the times the backup recorded; with
    // `removeOthers` the files there that the content lacks go.
    void writeBackRestored(bool removeOthers);
    BackupState &backupState() const { return *m_backup; }

    Daemon *m_daemon;
    Profile m_profile;
    QString m_udid;
    QString m_work;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::set<Transport> m_attached;
    std::map<QString, QVariantMap> m_values; // "" is the root
    QSet<QString> m_trustedHosts;
    PairingAnswer m_answer = PairingAnswer::Pending;
    bool m_locked = false;
    bool m_sessionTls = true;
    QString m_pairingError;
    std::map<QString, ServiceFaults> m_faults;
    std::map<QString, QString> m_refused;
    std::map<QString, int> m_connectionLimits; // service → the most open at a time
    std::map<QString, int> m_serving; // service → connections being served now
    std::map<QString, int> m_made; // service → connections served so far
    std::map<QString, QString> m_failedRequests;
    int m_lockdownDrops = 0;
    struct RequestTrigger
    {
        QString service;
        QString command; // "FileRead", "RenamePath" …
        QString path; // empty: any path
        int left;
        std::function<void()> change;
        std::optional<quint64> connection; // the record's "connection"; none: any
    };
    std::vector<RequestTrigger> m_requestTriggers;
    QList<Received> m_received;
    std::map<QString, QList<TlsHandshake>> m_tlsHandshakes;
    std::map<std::pair<Transport, quint16>, QString> m_ports; // started, not yet connected
    QSet<QString> m_tlsServices;
    bool m_developerImage = false;
    LinkPacer m_link;
    quint16 m_nextPort = 49152;
    std::vector<Registration> m_channels;
    std::vector<int> m_networkListeners;
    quint32 m_address = 0;
    std::optional<Ipv6Address> m_ipv6Address;
    std::map<Channel *, QSet<QString>> m_observers;
    std::mutex m_writeMutex;
    std::shared_ptr<const int> m_syncLock; // the descriptor holding the lock; closing releases it
    std::shared_ptr<BackupState> m_backup;
    QSet<QString> m_removedApps;
    std::map<QString, QString> m_uninstallFailures;
    std::shared_ptr<ProfileStore> m_profiles = std::make_shared<ProfileStore>();
    std::shared_ptr<SpringboardState> m_springboard;
    std::map<QString, qint64> m_birthTimes; // local path → ns
    std::map<QString, ReadFault> m_readFaults; // "/DCIM/…" → fault
    std::map<std::pair<QString, QString>, quint64> m_operationFaults; // (service, operation) → status, once
    std::map<std::pair<QString, QString>, int> m_cutAfterOperations; // (service, operation) → requests left
    std::map<QString, int> m_detachAtWrite; // service → FileWrites left before the unplug
    std::map<QString, qint64> m_nextConnectionBudgets; // service → bytes its next connection sends
    std::map<QString, qint64> m_nextOpenerBudgets; // service → bytes its next file opener sends after the open
    std::map<QString, std::shared_ptr<LinkPacer>> m_readRates; // service → its reads' pacer
    QSet<QString> m_undated; // local paths served without st_mtime
    std::multimap<QString, QString> m_vanishing; // service → phone path removed once listed
    QSet<QString> m_refusedRemovals; // "/DCIM/…"
    int m_powerCycles = 0;
    // IORegistry entries set since the profile; an invalid one was removed.
    std::map<std::pair<RegistryLookup, QString>, QVariant> m_registryChanges;
};

} // namespace VirtualPhone
