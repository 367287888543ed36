#include "BackupService.h"

#include "Channel.h"
#include "Phone.h"
#include "Plist.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>

#include <cmath>
#include <functional>
#include <utility>

// The phone's backup service (com.apple.mobilebackup2): a device-link
// service in which the phone drives the transfer. The host asks for a
// backup, restore or listing; the phone then sends device-link messages
// (upload, download, list, create, remove …), waits for the host's status
// response to each and streams the files in raw blocks on the same
// connection. Everything runs on the connection's own thread.
namespace VirtualPhone {

std::shared_ptr<BackupState> makeBackupState(const Profile &profile)
{
    return std::make_shared<BackupState>(profile);
}

void clearBackupFaults(BackupState &state)
{
    state.errorCode = 0;
    state.errorAlways = false;
    state.claimedSize.reset();
    state.skipFinishedStatus = false;
    state.disconnectInsteadOfFinishing = false;
    state.stallBeforeFile = -1;
    state.restoreExtraPaths.clear();
    state.injection.reset();
    state.cancelAfterFiles = -1;
    state.rawStreamBytes.reset();
    state.closeAfter.clear();
}

namespace {

using namespace BackupWire;

const QString backupDomain = QStringLiteral("com.apple.mobile.backup");
const QString willEncryptKey = QStringLiteral("WillEncrypt");
const QString emptyParameterString = QLatin1String(emptyParameter);

// ErrorCode of a request that failed on the host's side (a refused reply, a
// file the host does not have). The phone's own codes: 105 no space on the
// host, the profile's code for a wrong password.
constexpr int hostFailedErrorCode = 1;
constexpr int insufficientSpaceErrorCode = 105;
constexpr int unknownMessageErrorCode = 2;

constexpr int filesPerMessage = 64;
constexpr qsizetype bytesPerMessage = 32 * 1024 * 1024;
// The most one downloaded file may hold; the host is not trusted either.
constexpr qint64 maxDownloadedFile = qint64(1) << 30;

QString str(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// "17.5.1" → 1705, for checks like "16.1 and later".
int versionNumber(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    return parts.value(0).toInt() * 100 + parts.value(1).toInt();
}

QString storedPath(const QString &folder, const QString &fileId)
{
    return folder + QLatin1Char('/') + fileId.left(2) + QLatin1Char('/') + fileId;
}

// Secrets never enter the record: tests print it when they fail.
QVariant redacted(const QVariant &message)
{
    QVariantList list = message.toList();
    QVariantMap body = list.value(1).toMap();
    bool changed = false;
    for (const char *key : { "OldPassword", "NewPassword", "Password" }) {
        if (body.contains(QLatin1String(key))) {
            body.insert(QLatin1String(key), QStringLiteral("<secret>"));
            changed = true;
        }
    }
    QVariantMap options = body.value(QStringLiteral("Options")).toMap();
    if (options.contains(QStringLiteral("Password"))) {
        options.insert(QStringLiteral("Password"), QStringLiteral("<secret>"));
        body.insert(QStringLiteral("Options"), options);
        changed = true;
    }
    if (!changed)
        return message;
    list[1] = body;
    return list;
}

} // namespace

class BackupSession
{
public:
    BackupSession(Phone &phone, Channel &channel)
        : m_phone(phone)
        , m_channel(channel)
        , m_state(phone.backupState())
        , m_name(QLatin1String(Services::backup))
        , m_folder(phone.udid())
    {
    }

    void run()
    {
        if (!handshake())
            return;
        while (const auto message = m_channel.readPlist()) {
            const QVariantList list = message->toList();
            const QString kind = list.value(0).toString();
            const QVariantMap body = list.value(1).toMap();
            const QString name = str(body, "MessageName");
            m_phone.record(m_name, name.isEmpty() ? kind : name, redacted(*message));
            if (kind == QLatin1String("DLMessageDisconnect"))
                return;
            if (closeAfter(name.isEmpty() ? kind : name))
                return;
            if (!m_phone.passStall(m_name, m_channel))
                return;
            if (kind != QLatin1String("DLMessageProcessMessage")) {
                if (!finish(unknownMessageErrorCode, QStringLiteral("Unexpected device link message")))
                    return;
                continue;
            }
            if (!handle(name, body))
                return;
        }
    }

private:
    struct Status
    {
        qint64 code = 0;
        QString text;
        QVariant value;
    };
    struct Downloaded
    {
        QString path;
        QByteArray bytes;
        bool ok = false;
        QString error;
    };
    struct Upload
    {
        QString devicePath;
        QString path;
        std::function<QByteArray()> bytes;
        qint64 size = 0;
        bool counted = false; // one of the backup's files (stall, cancel)
    };

    // --- requests ---

    bool handle(const QString &name, const QVariantMap &body)
    {
        if (name == QLatin1String("Hello"))
            return hello(body);
        if (const auto injected = takeInjectedError())
            return finish(*injected, QStringLiteral("The backup service failed (injected)"));
        if (const auto raw = takeRawStream())
            return rawStream(*raw);
        m_failure = {};
        bool ok = false;
        if (name == QLatin1String("Backup"))
            ok = backup(body);
        else if (name == QLatin1String("Restore"))
            ok = restore(body);
        else if (name == QLatin1String("Info"))
            ok = info(body);
        else if (name == QLatin1String("List"))
            ok = list(body);
        else if (name == QLatin1String("Unback"))
            ok = unback(body);
        else if (name == QLatin1String("EnableCloudBackup"))
            ok = enableCloudBackup(body);
        else if (name == QLatin1String("ChangePassword"))
            ok = changePassword(body);
        else
            return finish(unknownMessageErrorCode, QStringLiteral("Unknown message: ") + name);
        if (ok)
            return true;
        if (m_lost || m_channel.isClosed())
            return false;
        return finish(m_failure.first, m_failure.second);
    }

    std::optional<qint64> takeRawStream()
    {
        std::lock_guard lock(m_phone.m_mutex);
        return std::exchange(m_state.rawStreamBytes, std::nullopt);
    }

    // The limit of this socket path for a bench: the bytes of the upload
    // framing's data blocks, full 32 KiB blocks from one buffer made once,
    // then the closing message. No file names, no status to wait for.
    bool rawStream(qint64 bytes)
    {
        QByteArray block(5 + maxBlockPayload, char(0x5a));
        qToBigEndian(quint32(maxBlockPayload + 1), block.data());
        block[4] = codeFileData;
        for (qint64 left = bytes; left > 0; left -= maxBlockPayload) {
            if (left < maxBlockPayload) {
                block.resize(5 + qsizetype(left));
                qToBigEndian(quint32(left + 1), block.data());
            }
            if (!m_channel.write(block))
                return lost();
        }
        return finish(0, {});
    }

    bool hello(const QVariantMap &body)
    {
        double chosen = 0;
        for (const QVariant &offered : body.value(QStringLiteral("SupportedProtocolVersions")).toList()) {
            const double version = offered.toDouble();
            for (const double supported : { 2.0, 2.1 }) {
                if (std::fabs(version - supported) < 1e-6 && supported > chosen)
                    chosen = supported;
            }
        }
        QVariantMap reply { { QStringLiteral("MessageName"), QStringLiteral("Response") } };
        if (chosen == 0) {
            reply.insert(QStringLiteral("ErrorCode"), 1);
            reply.insert(QStringLiteral("ErrorDescription"), QStringLiteral("No common protocol version"));
        } else {
            reply.insert(QStringLiteral("ErrorCode"), 0);
            reply.insert(QStringLiteral("ProtocolVersion"), chosen);
        }
        return sendDl({ QStringLiteral("DLMessageProcessMessage"), reply });
    }

    bool backup(const QVariantMap &body)
    {
        const QVariantMap options = body.value(QStringLiteral("Options")).toMap();
        const bool force = options.value(QStringLiteral("ForceFullBackup")).toBool();
        m_filesSent = 0;
        m_progress = 0.0;
        if (versionNumber(m_phone.value({}, QStringLiteral("ProductVersion")).toString()) >= 1601 && hasPasscode()
            && !passcodePrompt())
            return lost();

        // Room on the host first: the phone will not start what cannot fit.
        const auto space = request({ QStringLiteral("DLMessageGetFreeDiskSpace") });
        if (!space)
            return false;
        const qint64 needed = claimedSize();
        if (space->value.toLongLong() < needed)
            return fail(insufficientSpaceErrorCode, QStringLiteral("Insufficient free disk space on the host"));

        // What the host has: its backup root, then the phone's folder. A
        // host may refuse to list either (a folder not made yet, a root it
        // keeps to itself): that counts as nothing there.
        if (!listing(QString()))
            return false;
        const auto folder = listing(m_folder);
        if (!folder)
            return false;
        const QVariantMap mine = *folder;
        if (!request({ QStringLiteral("DLMessageCreateDirectory"), m_folder }))
            return false;
        if (const auto injection = takeInjection()) {
            if (!inject(*injection))
                return false;
        }

        const std::optional<BackupEncryption> encryption = currentEncryption();
        const BackupEncryption *keys = encryption ? &*encryption : nullptr;
        std::optional<QByteArray> previous;
        std::optional<QList<BackupEntry>> previousEntries;
        if (!force && mine.contains(QStringLiteral("Manifest.db"))) {
            QList<Downloaded> got;
            if (!download({ m_folder + QStringLiteral("/Manifest.db") }, &got))
                return false;
            if (got.isEmpty() || !got.first().ok)
                return fail(hostFailedErrorCode, QStringLiteral("The host could not send the last Manifest.db"));
            QByteArray plain = got.first().bytes;
            if (keys) {
                const auto decrypted = BackupCrypto::decrypt(keys->manifestKeyPlain, plain);
                plain = decrypted.value_or(QByteArray());
            }
            previous = plain;
            previousEntries = BackupContent::readManifestDb(plain);
        }

        QDateTime started = QDateTime::currentDateTimeUtc();
        {
            // Dated in a later whole second than the backup before: the
            // property lists keep whole seconds.
            std::lock_guard lock(m_phone.m_mutex);
            if (m_state.lastBackupDate.isValid()) {
                const QDateTime next
                    = QDateTime::fromSecsSinceEpoch(m_state.lastBackupDate.toSecsSinceEpoch() + 1, Qt::UTC);
                started = std::max(started, next);
            }
        }
        const bool full = !previous.has_value();
        if (!uploadOne(
                QStringLiteral("Status.plist"), BackupContent::statusPlist(QStringLiteral("new"), started, full)))
            return false;

        BackupContent::Plan plan;
        QList<BackupEntry> entries;
        {
            std::lock_guard lock(m_state.contentMutex);
            plan = m_state.content.plan(previous);
            entries = m_state.content.entries();
        }
        if (!uploadPlan(plan, keys))
            return false;
        // Every file is in: what is left (removals, manifests, the last
        // Status.plist) is announced at 100 %.
        m_progress = 100.0;
        if (!plan.removeFileIds.isEmpty()) {
            QVariantList paths;
            for (const QString &fileId : plan.removeFileIds)
                paths.append(storedPath(m_folder, fileId));
            if (!request({ QStringLiteral("DLMessageRemoveItems"), paths, QVariantMap(), progress() }))
                return false;
        }

        // The manifest lists every entry; an unchanged file keeps the key it
        // was stored with, a sent one the key it was sent with now.
        // Looked up by file ID: a backup has tens of thousands of entries.
        const QHash<QString, const BackupEntry *> sentById = byFileId(plan.upload);
        const QHash<QString, const BackupEntry *> keptById
            = previousEntries ? byFileId(*previousEntries) : QHash<QString, const BackupEntry *>();
        for (BackupEntry &entry : entries) {
            if (const BackupEntry *sent = sentById.value(entry.fileId))
                entry.encryptionKey = sent->encryptionKey;
            else if (const BackupEntry *kept = keptById.value(entry.fileId))
                entry.encryptionKey = kept->encryptionKey;
        }
        QByteArray manifestDb;
        {
            std::lock_guard lock(m_state.contentMutex);
            manifestDb = m_state.content.manifestDb(entries, keys);
        }
        const QByteArray manifestPlist = BackupContent::manifestPlist(lockdownValues(), started, keys);
        QList<Upload> manifests {
            plainUpload(m_folder + QStringLiteral("/Manifest.db"), manifestDb),
            plainUpload(m_folder + QStringLiteral("/Manifest.plist"), manifestPlist),
        };
        if (!upload(manifests))
            return false;

        bool skipFinished = false;
        bool disconnect = false;
        {
            std::lock_guard lock(m_phone.m_mutex);
            skipFinished = m_state.skipFinishedStatus;
            disconnect = m_state.disconnectInsteadOfFinishing;
        }
        const QDateTime finished = std::max(started, QDateTime::currentDateTimeUtc());
        {
            std::lock_guard lock(m_phone.m_mutex);
            m_state.lastBackupDate = finished;
        }
        if (!skipFinished
            && !uploadOne(
                QStringLiteral("Status.plist"), BackupContent::statusPlist(QStringLiteral("finished"), finished, full)))
            return false;
        if (disconnect) {
            sendDl({ QStringLiteral("DLMessageDisconnect"), emptyParameterString });
            return lost();
        }
        return finish(0, {});
    }

    // Reads a backup folder back from the host: its manifests and every
    // stored file they list.
    struct Fetched
    {
        QVariantMap manifest;
        QList<BackupEntry> entries;
        std::optional<BackupCrypto::Keybag> keybag;
        std::map<QString, QByteArray> files; // path on the host → bytes
    };

    bool fetchBackup(const QString &source, const QVariantMap &options, Fetched *out)
    {
        QList<Downloaded> got;
        if (!download({ source + QStringLiteral("/Manifest.plist"), source + QStringLiteral("/Manifest.db") }, &got))
            return false;
        if (got.size() != 2 || !got[0].ok || !got[1].ok)
            return fail(hostFailedErrorCode, QStringLiteral("The host has no complete backup in ") + source);
        out->manifest = Plist::parse(got[0].bytes).toVariant().toMap();
        QByteArray db = got[1].bytes;
        if (out->manifest.value(QStringLiteral("IsEncrypted")).toBool()) {
            QString password = options.value(QStringLiteral("Password")).toString();
            if (password.isEmpty())
                password = backupPassword();
            out->keybag = BackupCrypto::unlockKeybag(
                out->manifest.value(QStringLiteral("BackupKeyBag")).toByteArray(), password);
            const auto manifestKey = out->keybag ? BackupCrypto::unwrapFileKey(
                                         *out->keybag, out->manifest.value(QStringLiteral("ManifestKey")).toByteArray())
                                                 : std::nullopt;
            const auto plain = manifestKey ? BackupCrypto::decrypt(*manifestKey, db) : std::nullopt;
            if (!plain)
                return fail(m_phone.profile().backup.wrongPasswordErrorCode,
                    QStringLiteral("The backup cannot be opened with this password"));
            db = *plain;
        }
        const auto entries = BackupContent::readManifestDb(db);
        if (!entries)
            return fail(hostFailedErrorCode, QStringLiteral("The host's Manifest.db is not readable"));
        out->entries = *entries;
        QStringList paths;
        for (const BackupEntry &entry : out->entries) {
            if (entry.flags == 1)
                paths.append(storedPath(source, entry.fileId));
        }
        int perMessage = filesPerMessage;
        int stall = -1;
        {
            std::lock_guard lock(m_phone.m_mutex);
            paths += m_state.restoreExtraPaths;
            perMessage = m_state.filesPerMessage;
            stall = m_state.stallBeforeFile;
        }
        for (qsizetype at = 0; at < paths.size(); at += perMessage) {
            // Held before the request that asks for the stored file of the
            // stall's index, as a backup is held before its file.
            if (stall >= at && stall < at + perMessage && !stallBefore(stall))
                return lost();
            QList<Downloaded> batch;
            if (!download(paths.mid(at, perMessage), &batch))
                return false;
            for (const Downloaded &file : batch) {
                if (file.ok)
                    out->files[file.path] = file.bytes;
            }
        }
        return true;
    }

    // The folder a request reads: the source it names (a restore may come
    // from another phone's backup), else the phone's own.
    QString sourceOf(const QVariantMap &body) const
    {
        const QString source = str(body, "SourceIdentifier");
        return source.isEmpty() ? m_folder : source;
    }

    bool restore(const QVariantMap &body)
    {
        const QString source = sourceOf(body);
        {
            std::lock_guard lock(m_phone.m_mutex);
            m_state.restored.clear();
        }
        const QVariantMap options = body.value(QStringLiteral("Options")).toMap();
        Fetched fetched;
        if (!fetchBackup(source, options, &fetched))
            return false;
        {
            std::lock_guard lock(m_phone.m_mutex);
            m_state.restored = fetched.files;
        }
        // What arrived becomes the phone's content, as a restore leaves a phone.
        const RestoredBackup restored { source, fetched.entries, fetched.keybag, fetched.files,
            options.value(QStringLiteral("RemoveItemsNotRestored")).toBool() };
        {
            std::lock_guard lock(m_state.contentMutex);
            applyRestoredBackup(m_state.content, restored);
        }
        return finish(0, {});
    }

    bool unback(const QVariantMap &body)
    {
        const QString source = sourceOf(body);
        QVariantMap options = body.value(QStringLiteral("Options")).toMap();
        if (body.contains(QStringLiteral("Password")))
            options.insert(QStringLiteral("Password"), body.value(QStringLiteral("Password")));
        Fetched fetched;
        if (!fetchBackup(source, options, &fetched))
            return false;
        QList<Upload> plain;
        for (const BackupEntry &entry : fetched.entries) {
            const auto stored = fetched.files.find(storedPath(source, entry.fileId));
            if (entry.flags != 1 || stored == fetched.files.end())
                continue;
            QByteArray bytes = stored->second;
            if (fetched.keybag) {
                const auto key = BackupCrypto::unwrapFileKey(*fetched.keybag, entry.encryptionKey);
                const auto decrypted = key ? BackupCrypto::decrypt(*key, bytes) : std::nullopt;
                if (!decrypted)
                    continue;
                bytes = *decrypted;
            }
            plain.append(
                plainUpload(QStringLiteral("_unback_/") + entry.domain + QLatin1Char('/') + entry.relativePath, bytes));
        }
        {
            std::lock_guard lock(m_phone.m_mutex);
            m_state.restored = fetched.files;
        }
        // As in a backup, the host writes a file only into a folder that
        // exists: each folder is asked for before its first file is sent.
        QSet<QString> folders;
        for (qsizetype at = 0; at < plain.size(); at += filesPerMessage) {
            const QList<Upload> batch = plain.mid(at, filesPerMessage);
            for (const Upload &file : batch) {
                const QString folder = file.path.section(QLatin1Char('/'), 0, -2);
                if (folders.contains(folder))
                    continue;
                folders.insert(folder);
                if (!request({ QStringLiteral("DLMessageCreateDirectory"), folder }))
                    return false;
            }
            if (!upload(batch))
                return false;
        }
        return finish(0, {});
    }

    bool info(const QVariantMap &body)
    {
        const QString source = sourceOf(body);
        QList<Downloaded> got;
        if (!download({ source + QStringLiteral("/Info.plist") }, &got))
            return false;
        if (got.isEmpty() || !got.first().ok)
            return fail(hostFailedErrorCode, QStringLiteral("The host has no Info.plist in ") + source);
        const Plist parsed = Plist::parse(got.first().bytes);
        const QString content
            = QString::fromUtf8(parsed ? Plist::fromVariant(parsed.toVariant()).toXml() : got.first().bytes);
        return finish(0, {}, content);
    }

    bool list(const QVariantMap &body)
    {
        const QString source = sourceOf(body);
        QList<Downloaded> got;
        if (!download({ source + QStringLiteral("/Manifest.db") }, &got))
            return false;
        if (got.isEmpty() || !got.first().ok)
            return fail(hostFailedErrorCode, QStringLiteral("The host has no Manifest.db in ") + source);
        const auto entries = BackupContent::readManifestDb(got.first().bytes);
        if (!entries)
            return fail(hostFailedErrorCode, QStringLiteral("The host's Manifest.db is not readable"));
        QString csv = QStringLiteral("Domain,RelativePath,FileID,Size,Flags\n");
        for (const BackupEntry &entry : *entries)
            csv += QStringLiteral("%1,%2,%3,%4,%5\n")
                       .arg(entry.domain, entry.relativePath, entry.fileId)
                       .arg(entry.size)
                       .arg(entry.flags);
        return finish(0, {}, csv);
    }

    bool enableCloudBackup(const QVariantMap &body)
    {
        QVariant state = body.value(QStringLiteral("CloudBackupState"));
        if (!state.isValid())
            state = body.value(QStringLiteral("Options")).toMap().value(QStringLiteral("CloudBackupState"));
        m_phone.setValue(backupDomain, QStringLiteral("CloudBackupEnabled"), state.toBool());
        return finish(0, {});
    }

    bool changePassword(const QVariantMap &body)
    {
        const bool hasOld = body.contains(QStringLiteral("OldPassword"));
        const bool hasNew = body.contains(QStringLiteral("NewPassword"));
        const QString oldPassword = str(body, "OldPassword");
        const QString newPassword = str(body, "NewPassword");
        const int wrong = m_phone.profile().backup.wrongPasswordErrorCode;
        const bool encrypting = m_phone.value(backupDomain, willEncryptKey).toBool();
        if (!hasOld && !hasNew)
            return fail(wrong, QStringLiteral("No password given"));
        if (!hasOld && encrypting)
            return fail(wrong, QStringLiteral("Backups are already encrypted; the old password is needed"));
        if (hasOld && (!encrypting || oldPassword != backupPassword()))
            return fail(wrong, QStringLiteral("The old password is wrong"));
        if (hasNew && newPassword.isEmpty())
            return fail(wrong, QStringLiteral("The new password is empty"));
        if (hasPasscode() && !passcodePrompt())
            return lost();
        m_phone.setBackupPassword(hasNew ? newPassword : QString());
        return finish(0, {});
    }

    // --- faults ---

    std::optional<int> takeInjectedError()
    {
        std::lock_guard lock(m_phone.m_mutex);
        if (m_state.errorCode == 0)
            return std::nullopt;
        const int code = m_state.errorCode;
        if (!m_state.errorAlways)
            m_state.errorCode = 0;
        return code;
    }

    std::optional<BackupInjection> takeInjection()
    {
        std::lock_guard lock(m_phone.m_mutex);
        std::optional<BackupInjection> injection;
        injection.swap(m_state.injection);
        return injection;
    }

    // Sends the hostile message and reads the host's answer; a refusal ends
    // the backup, an acceptance (a host fault the test will see in the
    // record) lets it go on.
    bool inject(const BackupInjection &injection)
    {
        using Kind = BackupInjection::Kind;
        const QString status = m_folder + QStringLiteral("/Status.plist");
        m_phone.record(m_name, QStringLiteral("Injection"),
            QVariantMap { { QStringLiteral("Kind"), int(injection.kind) },
                { QStringLiteral("Message"), injection.message }, { QStringLiteral("Path"), injection.path } });
        const QString message = injection.message;
        std::optional<Status> reply;
        if (injection.kind == Kind::RawMessage) {
            if (!m_channel.writeFramed(injection.raw))
                return lost();
            reply = awaitStatus();
        } else if (injection.kind == Kind::CopyItemWithoutStrings) {
            reply = request({ QStringLiteral("DLMessageCopyItem"), 1, QVariantMap() }, false);
        } else if (injection.kind == Kind::LongUploadName) {
            const QString name = m_folder + QLatin1Char('/');
            const QString longName = name + QString(maxName + 1 - name.toUtf8().size(), QLatin1Char('a'));
            reply = uploadRaw(longName, codeFileData);
        } else if (injection.kind == Kind::BadFirstBlock) {
            reply = uploadRaw(status, codeBadBlock);
        } else if (message == QLatin1String("DLMessageUploadFiles")) {
            reply = uploadRaw(injection.path, codeFileData);
        } else if (message == QLatin1String("DLMessageDownloadFiles")) {
            QList<Downloaded> got;
            if (!download({ injection.path }, &got, false))
                return false;
            reply = m_lastStatus;
        } else if (message == QLatin1String("DLMessageMoveItems")) {
            reply = request({ message, QVariantMap { { status, injection.path } }, QVariantMap(), 0.0 }, false);
        } else if (message == QLatin1String("DLMessageCopyItem")) {
            reply = request({ message, status, injection.path }, false);
        } else if (message == QLatin1String("DLMessageRemoveItems")) {
            reply = request({ message, QVariantList { injection.path }, QVariantMap(), 0.0 }, false);
        } else {
            reply = request({ message, injection.path }, false);
        }
        if (!reply)
            return m_lost || m_channel.isClosed() ? lost() : false;
        if (reply->code != 0)
            return fail(hostFailedErrorCode, QStringLiteral("The host refused ") + message);
        return true;
    }

    std::optional<Status> uploadRaw(const QString &path, char firstCode)
    {
        if (!sendDl({ QStringLiteral("DLMessageUploadFiles"), QVariantMap(), 0.0, 1 }))
            return lostStatus();
        if (!writeFile(path.toUtf8(), path.toUtf8(), QByteArrayLiteral("x"), firstCode) || !writeEndOfList())
            return lostStatus();
        return awaitStatus();
    }

    bool stallBefore(int index)
    {
        {
            std::lock_guard lock(m_phone.m_mutex);
            if (m_state.stallBeforeFile != index)
                return true;
        }
        m_phone.record(m_name, QStringLiteral("Stall"), index);
        std::unique_lock lock(m_phone.m_mutex);
        m_phone.m_changed.wait(
            lock, [&] { return m_phone.m_stopping || m_channel.isClosed() || m_state.stallBeforeFile != index; });
        return !m_phone.m_stopping && !m_channel.isClosed();
    }

    void afterFile(int done)
    {
        bool cancel = false;
        {
            std::lock_guard lock(m_phone.m_mutex);
            cancel = m_state.cancelAfterFiles == done;
        }
        if (cancel) {
            m_phone.record(m_name, QStringLiteral("Cancel"), done);
            m_phone.postNotification(QStringLiteral("com.apple.itunes-client.syncCancelRequest"));
        }
    }

    // The same fact the diagnostics relay answers as "PasswordConfigured".
    bool hasPasscode() const { return m_phone.value({}, QStringLiteral("PasswordProtected")).toBool(); }

    // The phone asks its owner for the passcode and goes on once it is typed.
    bool passcodePrompt()
    {
        m_phone.record(m_name, QStringLiteral("PasscodePrompt"), {});
        m_phone.postNotification(QStringLiteral("com.apple.LocalAuthentication.ui.presented"));
        {
            std::unique_lock lock(m_phone.m_mutex);
            m_phone.m_changed.wait(lock, [&] {
                return m_phone.m_stopping || m_channel.isClosed() || m_state.passcodeCues > 0
                    || m_state.passcodeEntry == PasscodeEntry::AtOnce;
            });
            if (m_phone.m_stopping || m_channel.isClosed())
                return false;
            if (m_state.passcodeCues > 0)
                --m_state.passcodeCues;
        }
        m_phone.postNotification(QStringLiteral("com.apple.LocalAuthentication.ui.dismissed"));
        return true;
    }

    // --- content ---

    qint64 claimedSize()
    {
        {
            std::lock_guard lock(m_phone.m_mutex);
            if (m_state.claimedSize)
                return *m_state.claimedSize;
        }
        std::lock_guard lock(m_state.contentMutex);
        qint64 total = 0;
        for (const BackupEntry &entry : m_state.content.entries())
            total += entry.size;
        return total;
    }

    QString backupPassword() const { return m_phone.backupPassword(); }

    // The keys of this phone's password, made once per password.
    std::optional<BackupEncryption> currentEncryption()
    {
        if (!m_phone.value(backupDomain, willEncryptKey).toBool())
            return std::nullopt;
        QString password;
        {
            std::lock_guard lock(m_phone.m_mutex);
            password = m_state.password;
            const auto it = m_state.encryptions.find(password);
            if (it != m_state.encryptions.end())
                return it->second;
        }
        const BackupProfile &profile = m_phone.profile().backup;
        BackupEncryption made = makeBackupEncryption(
            password, profile.keybagIterations, profile.dataProtectionIterations, profile.generated.seed);
        std::lock_guard lock(m_phone.m_mutex);
        return m_state.encryptions.emplace(password, std::move(made)).first->second;
    }

    QVariantMap lockdownValues() const
    {
        std::lock_guard lock(m_phone.m_mutex);
        QVariantMap values;
        for (const auto &[domain, map] : m_phone.m_values) {
            if (domain.isEmpty()) {
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    values.insert(it.key(), it.value());
            } else {
                values.insert(domain, map);
            }
        }
        return values;
    }

    static QHash<QString, const BackupEntry *> byFileId(const QList<BackupEntry> &list)
    {
        QHash<QString, const BackupEntry *> map;
        map.reserve(list.size());
        for (const BackupEntry &entry : list)
            map.insert(entry.fileId, &entry);
        return map;
    }

    static Upload plainUpload(const QString &path, const QByteArray &bytes)
    {
        return { path, path, [bytes] { return bytes; }, bytes.size(), false };
    }

    bool uploadOne(const QString &name, const QByteArray &bytes)
    {
        return upload({ plainUpload(m_folder + QLatin1Char('/') + name, bytes) });
    }

    // The backup's files, in messages of a bounded number of files and bytes.
    bool uploadPlan(BackupContent::Plan &plan, const BackupEncryption *keys)
    {
        QList<Upload> batch;
        qint64 batchBytes = 0;
        // Each message announces the share of the backup's files that is in
        // once its own files are, as a phone's progress rises through a backup.
        qsizetype files = 0;
        for (const BackupEntry &entry : plan.upload)
            files += entry.flags == 1 ? 1 : 0;
        qsizetype announced = 0;
        const auto send = [&] {
            announced += batch.size();
            m_progress = 100.0 * double(announced) / double(files);
            return upload(batch);
        };
        // The host writes a file only into a folder that exists: each
        // "<UDID>/<xx>" folder is asked for before its first file is sent.
        QSet<QString> folders;
        int perMessage = filesPerMessage;
        {
            std::lock_guard lock(m_phone.m_mutex);
            perMessage = m_state.filesPerMessage;
        }
        for (qsizetype i = 0; i < plan.upload.size(); ++i) {
            BackupEntry *entry = &plan.upload[i];
            if (entry->flags != 1)
                continue;
            const QString folder = m_folder + QLatin1Char('/') + entry->fileId.left(2);
            if (!folders.contains(folder)) {
                folders.insert(folder);
                if (!request({ QStringLiteral("DLMessageCreateDirectory"), folder }))
                    return false;
            }
            const quint32 index = quint32(i);
            batch.append({ entry->domain + QLatin1Char('/') + entry->relativePath, storedPath(m_folder, entry->fileId),
                [this, entry, keys, index] {
                    std::lock_guard lock(m_state.contentMutex);
                    return m_state.content.storedBytes(*entry, keys, index);
                },
                entry->size, true });
            batchBytes += entry->size;
            if (batch.size() >= perMessage || batchBytes >= bytesPerMessage) {
                if (!send())
                    return false;
                batch.clear();
                batchBytes = 0;
            }
        }
        return batch.isEmpty() || send();
    }

    // --- device-link messages and streams ---

    bool upload(const QList<Upload> &files)
    {
        qint64 total = 0;
        for (const Upload &file : files)
            total += file.size;
        if (!sendDl({ QStringLiteral("DLMessageUploadFiles"), QVariantMap(), progress(), total }))
            return lost();
        for (const Upload &file : files) {
            if (file.counted && !stallBefore(m_filesSent))
                return lost();
            const QByteArray bytes = file.bytes();
            if (!writeFile(file.devicePath.toUtf8(), file.path.toUtf8(), bytes, codeFileData))
                return lost();
            m_phone.record(m_name, QStringLiteral("UploadedFile"),
                QVariantMap { { QStringLiteral("Path"), file.path }, { QStringLiteral("Size"), bytes.size() } });
            if (file.counted)
                afterFile(++m_filesSent);
        }
        if (!writeEndOfList())
            return lost();
        const auto status = awaitStatus();
        if (!status)
            return false;
        if (status->code != 0)
            return fail(hostFailedErrorCode, QStringLiteral("The host failed to store the files"));
        return true;
    }

    bool writeFile(const QByteArray &devicePath, const QByteArray &path, const QByteArray &bytes, char firstCode)
    {
        QByteArray head;
        head.reserve(8 + devicePath.size() + path.size());
        appendU32(head, quint32(devicePath.size()));
        head += devicePath;
        appendU32(head, quint32(path.size()));
        head += path;
        if (!m_channel.write(head))
            return false;
        // One write per block: header and payload leave together.
        QByteArray block;
        for (qsizetype at = 0; at < bytes.size(); at += maxBlockPayload) {
            const qsizetype size = qMin(maxBlockPayload, bytes.size() - at);
            block.resize(0);
            appendU32(block, quint32(size + 1));
            block.append(at == 0 ? firstCode : codeFileData);
            block.append(bytes.constData() + at, size);
            if (!m_channel.write(block))
                return false;
        }
        QByteArray end;
        appendU32(end, 1);
        end.append(codeSuccess);
        return m_channel.write(end);
    }

    bool writeEndOfList() { return m_channel.write(QByteArray(4, '\0')); }

    // Asks the host for files; each arrives as a name and blocks ending in
    // success or an error text.
    bool download(const QStringList &paths, QList<Downloaded> *out, bool requireOk = true)
    {
        QVariantList list;
        for (const QString &path : paths)
            list.append(path);
        if (!sendDl({ QStringLiteral("DLMessageDownloadFiles"), list, QVariantMap(), progress() }))
            return lost();
        for (;;) {
            quint32 length = 0;
            if (!m_channel.readExact(&length, 4))
                return lost();
            length = qFromBigEndian(length);
            if (length == 0)
                break;
            if (length > maxName)
                return protocolError(QStringLiteral("a file name of %1 bytes").arg(length));
            const auto name = m_channel.read(length);
            if (!name)
                return lost();
            Downloaded file;
            file.path = QString::fromUtf8(*name);
            for (;;) {
                quint32 blockLength = 0;
                if (!m_channel.readExact(&blockLength, 4))
                    return lost();
                blockLength = qFromBigEndian(blockLength);
                if (blockLength == 0 || blockLength > quint32(Channel::maxMessage))
                    return protocolError(QStringLiteral("a block of %1 bytes").arg(blockLength));
                const auto block = m_channel.read(blockLength);
                if (!block)
                    return lost();
                const char code = block->at(0);
                if (code == codeFileData) {
                    if (file.bytes.size() + block->size() - 1 > maxDownloadedFile)
                        return protocolError(QStringLiteral("a file too large"));
                    file.bytes.append(block->constData() + 1, block->size() - 1);
                } else if (code == codeSuccess) {
                    file.ok = true;
                    break;
                } else if (code == codeLocalError) {
                    file.error = QString::fromUtf8(block->mid(1));
                    break;
                } else {
                    return protocolError(QStringLiteral("block code %1").arg(int(quint8(code))));
                }
            }
            m_phone.record(m_name, QStringLiteral("DownloadedFile"),
                QVariantMap { { QStringLiteral("Path"), file.path }, { QStringLiteral("Size"), file.bytes.size() },
                    { QStringLiteral("Ok"), file.ok }, { QStringLiteral("Error"), file.error } });
            out->append(file);
        }
        const auto status = awaitStatus();
        if (!status)
            return false;
        m_lastStatus = status;
        // -13 "Multi status": some files failed, the rest arrived.
        if (requireOk && status->code != 0 && status->code != -13)
            return fail(hostFailedErrorCode, QStringLiteral("The host failed to send the files"));
        return true;
    }

    std::optional<QVariantMap> listing(const QString &path)
    {
        const auto status = request({ QStringLiteral("DLContentsOfDirectory"), path }, false);
        if (!status)
            return std::nullopt;
        if (status->code != 0)
            return QVariantMap();
        if (status->value.typeId() != QMetaType::QVariantMap) {
            fail(hostFailedErrorCode, QStringLiteral("The host's listing is not a dictionary"));
            return std::nullopt;
        }
        return status->value.toMap();
    }

    // Sends a message and waits for its status response; with requireOk a
    // code other than 0 fails the request.
    std::optional<Status> request(const QVariantList &message, bool requireOk = true)
    {
        if (!sendDl(message))
            return lostStatus();
        const auto status = awaitStatus();
        if (status && requireOk && status->code != 0) {
            fail(hostFailedErrorCode, QStringLiteral("The host failed ") + message.value(0).toString());
            return std::nullopt;
        }
        return status;
    }

    std::optional<Status> awaitStatus()
    {
        const auto reply = m_channel.readPlist();
        if (!reply)
            return lostStatus();
        const QVariantList list = reply->toList();
        const QString kind = list.value(0).toString();
        m_phone.record(m_name, kind.isEmpty() ? QStringLiteral("(not a status response)") : kind, *reply);
        if (kind != QLatin1String("DLMessageStatusResponse") || list.size() < 2) {
            // Whatever the host sent instead, the phone cannot go on with it.
            m_lost = true;
            return std::nullopt;
        }
        Status status;
        status.code = list.value(1).toLongLong();
        status.text = list.value(2).toString();
        status.value = list.value(3);
        return status;
    }

    bool sendDl(const QVariantList &message)
    {
        const QString kind = message.value(0).toString();
        if (kind != QLatin1String("DLMessageProcessMessage"))
            m_phone.record(m_name, kind, message);
        return m_channel.writePlist(message, true) && !closeAfter(kind);
    }

    // The fault of closeBackupAfter: true when the connection was closed
    // after this step (once; the fault clears itself).
    bool closeAfter(const QString &step)
    {
        {
            std::lock_guard lock(m_phone.m_mutex);
            if (m_state.closeAfter.isEmpty() || m_state.closeAfter != step)
                return false;
            m_state.closeAfter.clear();
        }
        m_phone.record(m_name, QStringLiteral("Close"), step);
        m_channel.shutdown();
        m_lost = true;
        return true;
    }

    bool finish(int code, const QString &description, const QVariant &content = {})
    {
        QVariantMap body { { QStringLiteral("ErrorCode"), code } };
        if (!description.isEmpty())
            body.insert(QStringLiteral("ErrorDescription"), description);
        if (content.isValid())
            body.insert(QStringLiteral("Content"), content);
        const QVariantList message { QStringLiteral("DLMessageProcessMessage"), body };
        m_phone.record(m_name, QStringLiteral("Finished"), message);
        return m_channel.writePlist(message, true);
    }

    bool handshake()
    {
        if (!sendDl({ QStringLiteral("DLMessageVersionExchange"), 300, 0 }))
            return false;
        const auto answer = m_channel.readPlist();
        if (!answer)
            return false;
        const QVariantList reply = answer->toList();
        m_phone.record(m_name, reply.value(1).toString(), *answer);
        if (reply.value(0).toString() != QLatin1String("DLMessageVersionExchange")
            || reply.value(1).toString() != QLatin1String("DLVersionsOk"))
            return false;
        return sendDl({ QStringLiteral("DLMessageDeviceReady") });
    }

    double progress() const { return m_progress; }

    bool fail(int code, const QString &description)
    {
        if (m_failure.first == 0)
            m_failure = { code, description };
        return false;
    }
    bool lost()
    {
        m_lost = true;
        return false;
    }
    std::optional<Status> lostStatus()
    {
        m_lost = true;
        return std::nullopt;
    }
    bool protocolError(const QString &what)
    {
        m_phone.record(m_name, QStringLiteral("ProtocolError"), what);
        return lost();
    }

    Phone &m_phone;
    Channel &m_channel;
    BackupState &m_state;
    const QString m_name;
    const QString m_folder;
    std::pair<int, QString> m_failure;
    bool m_lost = false;
    int m_filesSent = 0;
    double m_progress = 0.0; // what the next message announces, percent
    std::optional<Status> m_lastStatus;
};

void Phone::serveBackup(Channel &channel)
{
    BackupSession(*this, channel).run();
}

// --- verbs ---

void Phone::failBackupRequests(int errorCode, bool always)
{
    std::lock_guard lock(m_mutex);
    m_backup->errorCode = errorCode;
    m_backup->errorAlways = always;
}

void Phone::claimBackupSize(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_backup->claimedSize = bytes;
}

void Phone::skipFinishedStatus(bool skip)
{
    std::lock_guard lock(m_mutex);
    m_backup->skipFinishedStatus = skip;
}

void Phone::disconnectInsteadOfFinishing(bool disconnect)
{
    std::lock_guard lock(m_mutex);
    m_backup->disconnectInsteadOfFinishing = disconnect;
}

void Phone::stallBackupBeforeFile(int index)
{
    std::lock_guard lock(m_mutex);
    m_backup->stallBeforeFile = index;
    m_changed.notify_all();
}

void Phone::releaseBackupStall()
{
    stallBackupBeforeFile(-1);
}

void Phone::requestOnRestore(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_backup->restoreExtraPaths.append(path);
}

void Phone::injectBackupMessage(const BackupInjection &injection)
{
    std::lock_guard lock(m_mutex);
    m_backup->injection = injection;
}

void Phone::closeBackupAfter(const QString &step)
{
    std::lock_guard lock(m_mutex);
    m_backup->closeAfter = step;
}

void Phone::cancelBackupAfterFiles(int files)
{
    std::lock_guard lock(m_mutex);
    m_backup->cancelAfterFiles = files;
}

void Phone::streamNextBackupRequest(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_backup->rawStreamBytes = bytes;
}

void Phone::enterPasscode()
{
    std::lock_guard lock(m_mutex);
    ++m_backup->passcodeCues;
    m_changed.notify_all();
}

void Phone::setPasscodeEntry(PasscodeEntry entry)
{
    std::lock_guard lock(m_mutex);
    m_backup->passcodeEntry = entry;
    m_changed.notify_all();
}

void Phone::setBackupPassword(const QString &password)
{
    std::lock_guard lock(m_mutex);
    m_backup->password = password;
    m_values[QStringLiteral("com.apple.mobile.backup")].insert(willEncryptKey, !password.isEmpty());
}

QString Phone::backupPassword() const
{
    std::lock_guard lock(m_mutex);
    return m_backup->password;
}

void Phone::setBackupFile(const QString &domain, const QString &relativePath, const QByteArray &bytes)
{
    std::lock_guard lock(m_backup->contentMutex);
    m_backup->content.setFile(domain, relativePath, bytes);
}

void Phone::removeBackupFile(const QString &domain, const QString &relativePath)
{
    std::lock_guard lock(m_backup->contentMutex);
    m_backup->content.removeFile(domain, relativePath);
}

void Phone::touchBackupGenerated(double share, quint32 seed)
{
    std::lock_guard lock(m_backup->contentMutex);
    m_backup->content.touchGenerated(share, seed);
}

QList<BackupEntry> Phone::backupEntries() const
{
    std::lock_guard lock(m_backup->contentMutex);
    return m_backup->content.entries();
}

std::map<QString, QByteArray> Phone::restoredFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_backup->restored;
}

} // namespace VirtualPhone
