#include "ClientSession.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupServiceState.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/notification_proxy.h>

#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace VirtualPhone;
using namespace QivoTest;

namespace {

const QString backupService = QLatin1String(Services::backup);

struct BackupFree
{
    void operator()(mobilebackup2_client_t c) const { mobilebackup2_client_free(c); }
};
using BackupClient = std::unique_ptr<std::remove_pointer_t<mobilebackup2_client_t>, BackupFree>;

// A small host for the phone's backup service: it keeps the backup folder
// in memory, answers the phone's device-link messages with
// libimobiledevice's status responses and refuses any path outside the
// phone's own folder, as a careful host would.
class MemoryHost
{
public:
    MemoryHost(mobilebackup2_client_t client, const QString &udid)
        : m_client(client)
        , m_udid(udid)
    {
    }

    std::map<QString, QByteArray> files; // "<UDID>/Status.plist" → bytes
    std::set<QString> folders;
    qint64 freeBytes = qint64(1) << 40;
    QStringList received; // the device-link message names, in order
    QList<QVariantList> messages;
    QStringList refused; // what the host would not do
    bool disconnected = false;
    bool refuseRootListing = false; // "" is not listed (a host that keeps its root to itself)
    bool listingNotADictionary = false;
    std::map<QString, QList<qsizetype>> blocks; // payload of each data block the phone uploaded, per path

    // Serves until the phone's final process message; none when the phone
    // disconnected or the link broke.
    std::optional<QVariantMap> serve()
    {
        for (;;) {
            plist_t message = nullptr;
            char *name = nullptr;
            if (mobilebackup2_receive_message(m_client, &message, &name) != MOBILEBACKUP2_E_SUCCESS)
                return std::nullopt;
            const QVariantList list = Plist(message).toVariant().toList();
            const QString kind = QString::fromUtf8(name);
            free(name);
            received.append(kind);
            messages.append(list);
            if (kind == QLatin1String("DLMessageProcessMessage"))
                return list.value(1).toMap();
            if (kind == QLatin1String("DLMessageDisconnect")) {
                disconnected = true;
                return std::nullopt;
            }
            if (!answer(kind, list))
                return std::nullopt;
        }
    }

    bool acceptable(const QString &path) const
    {
        return (path == m_udid || path.startsWith(m_udid + QLatin1Char('/'))
                   || path.startsWith(QLatin1String("_unback_/")))
            && !path.contains(QLatin1String("//")) && !path.contains(QLatin1Char('\\'))
            && !path.split(QLatin1Char('/')).contains(QStringLiteral("..")) && path.toUtf8().size() <= 1024;
    }

private:
    bool status(int code, const QVariant &value = {})
    {
        Plist node = value.isValid() ? Plist::fromVariant(value) : Plist();
        return mobilebackup2_send_status_response(m_client, code, code == 0 ? nullptr : "Refused", node.get())
            == MOBILEBACKUP2_E_SUCCESS;
    }

    bool refuse(const QString &what)
    {
        refused.append(what);
        return status(-1);
    }

    bool answer(const QString &kind, const QVariantList &list)
    {
        if (kind == QLatin1String("DLMessageGetFreeDiskSpace"))
            return status(0, freeBytes);
        if (kind == QLatin1String("DLContentsOfDirectory")) {
            const QString path = list.value(1).toString();
            if ((!path.isEmpty() && !acceptable(path)) || (path.isEmpty() && refuseRootListing))
                return refuse(path);
            if (listingNotADictionary)
                return status(0, QStringLiteral("not a listing"));
            return status(0, listing(path));
        }
        if (kind == QLatin1String("DLMessageCreateDirectory")) {
            const QString path = list.value(1).toString();
            if (!acceptable(path))
                return refuse(path);
            folders.insert(path);
            return status(0);
        }
        if (kind == QLatin1String("DLMessageUploadFiles"))
            return receiveFiles();
        if (kind == QLatin1String("DLMessageDownloadFiles"))
            return sendFiles(list.value(1).toList());
        if (kind == QLatin1String("DLMessageRemoveItems")) {
            for (const QVariant &path : list.value(1).toList()) {
                if (!acceptable(path.toString()))
                    return refuse(path.toString());
            }
            for (const QVariant &path : list.value(1).toList())
                files.erase(path.toString());
            return status(0);
        }
        if (kind == QLatin1String("DLMessageCopyItem")) {
            if (list.value(1).typeId() != QMetaType::QString || list.value(2).typeId() != QMetaType::QString)
                return refuse(QStringLiteral("CopyItem without two paths"));
            if (!acceptable(list.value(1).toString()) || !acceptable(list.value(2).toString()))
                return refuse(list.value(2).toString());
            files[list.value(2).toString()] = files[list.value(1).toString()];
            return status(0);
        }
        if (kind == QLatin1String("DLMessageMoveItems")) {
            const QVariantMap moves = list.value(1).toMap();
            for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
                if (!acceptable(it.key()) || !acceptable(it.value().toString()))
                    return refuse(it.value().toString());
            }
            for (auto it = moves.cbegin(); it != moves.cend(); ++it)
                files[it.value().toString()] = files[it.key()];
            return status(0);
        }
        return refuse(kind);
    }

    QVariantMap listing(const QString &path) const
    {
        const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
        QVariantMap entries;
        const auto add = [&](const QString &full, bool folder, qint64 size) {
            if (!full.startsWith(prefix))
                return;
            const QString rest = full.mid(prefix.size());
            const QString name = rest.section(QLatin1Char('/'), 0, 0);
            if (name.isEmpty())
                return;
            const bool isFolder = folder || rest.contains(QLatin1Char('/'));
            entries.insert(name,
                QVariantMap {
                    { QStringLiteral("DLFileType"),
                        isFolder ? QStringLiteral("DLFileTypeDirectory") : QStringLiteral("DLFileTypeRegular") },
                    { QStringLiteral("DLFileSize"), isFolder ? 0 : size } });
        };
        for (const QString &folder : folders)
            add(folder, true, 0);
        for (const auto &[name, bytes] : files)
            add(name, false, bytes.size());
        return entries;
    }

    bool readExact(char *at, quint32 size)
    {
        while (size > 0) {
            uint32_t got = 0;
            if (mobilebackup2_receive_raw(m_client, at, size, &got) != MOBILEBACKUP2_E_SUCCESS || got == 0)
                return false;
            at += got;
            size -= got;
        }
        return true;
    }

    std::optional<quint32> readU32()
    {
        char bytes[4];
        if (!readExact(bytes, 4))
            return std::nullopt;
        return qFromBigEndian<quint32>(bytes);
    }

    std::optional<QByteArray> readBytes(quint32 size)
    {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (!readExact(bytes.data(), size))
            return std::nullopt;
        return bytes;
    }

    bool writeAll(const QByteArray &bytes)
    {
        uint32_t sent = 0;
        return mobilebackup2_send_raw(m_client, bytes.constData(), uint32_t(bytes.size()), &sent)
            == MOBILEBACKUP2_E_SUCCESS
            && sent == uint32_t(bytes.size());
    }

    static QByteArray u32(quint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToBigEndian(value, bytes.data());
        return bytes;
    }

    // Names are read whatever their length (the stream stays in step) and
    // judged afterwards; a block with an unknown code spoils its file.
    bool receiveFiles()
    {
        bool spoiled = false;
        for (;;) {
            const auto deviceLength = readU32();
            if (!deviceLength)
                return false;
            if (*deviceLength == 0)
                break;
            const auto device = readBytes(*deviceLength);
            const auto nameLength = device ? readU32() : std::nullopt;
            const auto name = nameLength ? readBytes(*nameLength) : std::nullopt;
            if (!name)
                return false;
            QByteArray data;
            QList<qsizetype> sizes;
            bool good = true;
            for (;;) {
                const auto length = readU32();
                if (!length || *length == 0)
                    return false;
                const auto block = readBytes(*length);
                if (!block)
                    return false;
                if (block->at(0) == 0x0C) {
                    data += block->mid(1);
                    sizes.append(block->size() - 1);
                } else if (block->at(0) == 0x00)
                    break;
                else
                    good = false;
            }
            const QString path = QString::fromUtf8(*name);
            blocks[path] = sizes;
            if (!good || !acceptable(path)) {
                refused.append(path.left(64));
                spoiled = true;
                continue;
            }
            files[path] = data;
        }
        return spoiled ? status(-1) : status(0);
    }

    bool sendFiles(const QVariantList &paths)
    {
        QVariantMap errors;
        for (const QVariant &item : paths) {
            const QByteArray name = item.toString().toUtf8();
            QByteArray out = u32(quint32(name.size())) + name;
            const auto it = files.find(item.toString());
            if (acceptable(item.toString()) && it != files.end()) {
                if (!it->second.isEmpty())
                    out += u32(quint32(it->second.size() + 1)) + '\x0C' + it->second;
                out += u32(1) + '\x00';
            } else {
                if (!acceptable(item.toString()))
                    refused.append(item.toString());
                const QByteArray text = QByteArrayLiteral("No such file or directory");
                out += u32(quint32(text.size() + 1)) + '\x06' + text;
                errors.insert(item.toString(),
                    QVariantMap { { QStringLiteral("DLFileErrorString"), QString::fromUtf8(text) },
                        { QStringLiteral("DLFileErrorCode"), -6 } });
            }
            if (!writeAll(out))
                return false;
        }
        if (!writeAll(u32(0)))
            return false;
        if (errors.isEmpty())
            return status(0);
        Plist node = Plist::fromVariant(errors);
        return mobilebackup2_send_status_response(m_client, -13, "Multi status", node.get()) == MOBILEBACKUP2_E_SUCCESS;
    }

    mobilebackup2_client_t m_client;
    QString m_udid;
};

class BackupServiceTest : public DeviceTest
{
public:
    void SetUp() override
    {
        DeviceTest::SetUp();
        target = &phone();
        // No passcode unless a test gives the phone one.
        phone().setPasscode(false);
    }

    // The phone under test: the harness's phone unless a fixture adds another.
    Phone &subject() { return *target; }
    Phone *target = nullptr;

    BackupClient start(lockdownd_error_t *result = nullptr, bool escrow = true)
    {
        Handshake session = handshake(device.get());
        if (!session.client)
            return nullptr;
        lockdownd_service_descriptor_t descriptor = nullptr;
        const lockdownd_error_t started = escrow
            ? lockdownd_start_service_with_escrow_bag(session.client.get(), MOBILEBACKUP2_SERVICE_NAME, &descriptor)
            : lockdownd_start_service(session.client.get(), MOBILEBACKUP2_SERVICE_NAME, &descriptor);
        if (result)
            *result = started;
        if (started != LOCKDOWN_E_SUCCESS)
            return nullptr;
        Descriptor holder(descriptor);
        mobilebackup2_client_t client = nullptr;
        if (mobilebackup2_client_new(device.get(), descriptor, &client) != MOBILEBACKUP2_E_SUCCESS)
            return nullptr;
        return BackupClient(client);
    }

    // A started service after the protocol version exchange.
    BackupClient ready()
    {
        BackupClient client = start();
        if (!client)
            return nullptr;
        double versions[] = { 2.0, 2.1 };
        double remote = 0;
        if (mobilebackup2_version_exchange(client.get(), versions, 2, &remote) != MOBILEBACKUP2_E_SUCCESS)
            return nullptr;
        return client;
    }

    static bool send(mobilebackup2_client_t client, const char *request, const QVariantMap &options = {},
        const char *source = nullptr)
    {
        Plist node = Plist::fromVariant(options);
        return mobilebackup2_send_request(
                   client, request, "ignored-target", source, options.isEmpty() ? nullptr : node.get())
            == MOBILEBACKUP2_E_SUCCESS;
    }

    static bool sendMessage(mobilebackup2_client_t client, const char *message, const QVariantMap &fields)
    {
        Plist node = Plist::fromVariant(fields);
        return mobilebackup2_send_message(client, message, node.get()) == MOBILEBACKUP2_E_SUCCESS;
    }

    static int errorCode(const std::optional<QVariantMap> &end)
    {
        return end ? end->value(QStringLiteral("ErrorCode"), -1000).toInt() : -1000;
    }

    // The commands the phone's backup service recorded, without the host's replies.
    QStringList phoneSide()
    {
        QStringList list = subject().commands(backupService);
        list.removeAll(QStringLiteral("DLMessageStatusResponse"));
        return list;
    }

    QString folder(const char *name) { return subject().udid() + QLatin1Char('/') + QLatin1String(name); }
};

} // namespace

TEST_F(BackupServiceTest, VersionExchangeAgreesOnTheNewestCommonVersion)
{
    const struct
    {
        const char *name;
        std::vector<double> offered;
        mobilebackup2_error_t result;
        double agreed;
    } cases[] = {
        { "both", { 2.0, 2.1 }, MOBILEBACKUP2_E_SUCCESS, 2.1 },
        { "older only", { 2.0 }, MOBILEBACKUP2_E_SUCCESS, 2.0 },
        { "none in common", { 3.0 }, MOBILEBACKUP2_E_NO_COMMON_VERSION, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackupClient client = start();
        ASSERT_TRUE(client);
        std::vector<double> offered = c.offered;
        double remote = 0;
        EXPECT_EQ(
            mobilebackup2_version_exchange(client.get(), offered.data(), char(offered.size()), &remote), c.result);
        if (c.result == MOBILEBACKUP2_E_SUCCESS) {
            EXPECT_DOUBLE_EQ(remote, c.agreed);
        }
    }
    // The device-link start as the client performs it, then Hello.
    const QStringList commands = subject().commands(backupService);
    EXPECT_EQ(commands.mid(0, 4),
        (QStringList { QStringLiteral("DLMessageVersionExchange"), QStringLiteral("DLVersionsOk"),
            QStringLiteral("DLMessageDeviceReady"), QStringLiteral("Hello") }));
}

TEST_F(BackupServiceTest, StartsOnlyWithTheEscrowBag)
{
    lockdownd_error_t result = LOCKDOWN_E_UNKNOWN_ERROR;
    EXPECT_FALSE(start(&result, false));
    EXPECT_EQ(result, LOCKDOWN_E_ESCROW_LOCKED);
    EXPECT_TRUE(start(&result, true));
    EXPECT_EQ(result, LOCKDOWN_E_SUCCESS);
}

TEST_F(BackupServiceTest, BackupDrivesTheHostAndRecordsBothSides)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    subject().clearReceived();
    ASSERT_TRUE(send(client.get(), "Backup"));
    const auto end = host.serve();
    ASSERT_TRUE(end);
    EXPECT_EQ(errorCode(end), 0);

    // The first backup: nothing to download; Status.plist, the phone's files
    // (if its profile has any), the manifests and the finished Status.plist.
    // Each stored-file folder "<UDID>/<xx>" is asked for before its first file.
    int files = 0;
    QSet<QString> folders;
    for (const BackupEntry &e : subject().backupEntries()) {
        files += e.flags == 1;
        if (e.flags == 1)
            folders.insert(e.fileId.left(2));
    }
    QStringList expected { QStringLiteral("DLMessageGetFreeDiskSpace"), QStringLiteral("DLContentsOfDirectory"),
        QStringLiteral("DLContentsOfDirectory"), QStringLiteral("DLMessageCreateDirectory"),
        QStringLiteral("DLMessageUploadFiles") };
    ASSERT_LE(files, 64) << "the default content fits one upload message";
    for (qsizetype i = 0; i < folders.size(); ++i)
        expected.append(QStringLiteral("DLMessageCreateDirectory"));
    for (int i = 0; i < 2 + (files + 63) / 64; ++i)
        expected.append(QStringLiteral("DLMessageUploadFiles"));
    expected.append(QStringLiteral("DLMessageProcessMessage"));
    EXPECT_EQ(host.received, expected);
    EXPECT_EQ(host.messages[1], (QVariantList { QStringLiteral("DLContentsOfDirectory"), QString() }));
    EXPECT_EQ(host.messages[2], (QVariantList { QStringLiteral("DLContentsOfDirectory"), subject().udid() }));
    EXPECT_EQ(host.messages[3], (QVariantList { QStringLiteral("DLMessageCreateDirectory"), subject().udid() }));
    for (const char *name : { "Status.plist", "Manifest.db", "Manifest.plist" })
        EXPECT_TRUE(host.files.count(folder(name))) << name;
    EXPECT_TRUE(host.refused.isEmpty());

    // Every message the phone sent but the last is followed by the host's answer, recorded as received.
    const QList<Received> trace = subject().received(backupService);
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_EQ(trace.first().command, QStringLiteral("Backup"));
    int answered = 0;
    for (qsizetype i = 0; i < trace.size(); ++i) {
        if (!trace[i].command.startsWith(QLatin1String("DL"))
            || trace[i].command == QLatin1String("DLMessageStatusResponse"))
            continue;
        ++answered;
        qsizetype next = i + 1;
        while (next < trace.size() && trace[next].command.endsWith(QLatin1String("File")))
            ++next;
        ASSERT_LT(next, trace.size()) << qPrintable(trace[i].command);
        EXPECT_EQ(trace[next].command, QStringLiteral("DLMessageStatusResponse")) << qPrintable(trace[i].command);
        EXPECT_EQ(trace[next].message.toList().value(1).toLongLong(), 0);
    }
    EXPECT_EQ(answered, expected.size() - 1);
    EXPECT_EQ(subject().commands(backupService).count(QStringLiteral("UploadedFile")), 4 + files);
    EXPECT_EQ(trace.last().command, QStringLiteral("Finished"));

    // The next backup finds the manifest in the phone's folder and reads it
    // back first; a forced full backup does not.
    for (const bool force : { false, true }) {
        SCOPED_TRACE(force ? "forced full" : "incremental");
        host.received.clear();
        ASSERT_TRUE(send(client.get(), "Backup", { { QStringLiteral("ForceFullBackup"), force } }));
        EXPECT_EQ(errorCode(host.serve()), 0);
        EXPECT_EQ(host.received.contains(QStringLiteral("DLMessageDownloadFiles")), !force);
        EXPECT_EQ(host.received.count(QStringLiteral("DLContentsOfDirectory")), 2);
    }

    // A host that will not list its root still has the phone's folder listed.
    host.refuseRootListing = true;
    host.received.clear();
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_EQ(errorCode(host.serve()), 0);
    EXPECT_TRUE(host.received.contains(QStringLiteral("DLMessageDownloadFiles")));
}

TEST_F(BackupServiceTest, FaultsEndTheBackupAsAPhoneWould)
{
    const struct
    {
        const char *name;
        std::function<void(Phone &, MemoryHost &)> arrange;
        int errorCode; // -1000: no final process message
        QStringList phoneSends; // messages the host must have seen
        QStringList never; // and must not have
    } cases[] = {
        { "error 208", [](Phone &p, MemoryHost &) { p.failBackupRequests(208); }, 208, {},
            { QStringLiteral("DLMessageGetFreeDiskSpace") } },
        { "host too small for the claimed size",
            [](Phone &p, MemoryHost &h) {
                p.claimBackupSize(1000);
                h.freeBytes = 999;
            },
            105, { QStringLiteral("DLMessageGetFreeDiskSpace") }, { QStringLiteral("DLMessageUploadFiles") } },
        { "disconnect instead of finishing", [](Phone &p, MemoryHost &) { p.disconnectInsteadOfFinishing(); }, -1000,
            { QStringLiteral("DLMessageUploadFiles"), QStringLiteral("DLMessageDisconnect") }, {} },
        { "listing that is not a dictionary", [](Phone &, MemoryHost &h) { h.listingNotADictionary = true; }, 1,
            { QStringLiteral("DLContentsOfDirectory") }, { QStringLiteral("DLMessageCreateDirectory") } },
        // The host lists a Manifest.db (here a folder) but has no file to send.
        { "listed manifest the host cannot send",
            [](Phone &p, MemoryHost &h) { h.folders.insert(p.udid() + QStringLiteral("/Manifest.db")); }, 1,
            { QStringLiteral("DLMessageDownloadFiles") }, { QStringLiteral("DLMessageUploadFiles") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackupClient client = ready();
        ASSERT_TRUE(client);
        MemoryHost host(client.get(), subject().udid());
        c.arrange(subject(), host);
        ASSERT_TRUE(send(client.get(), "Backup"));
        const auto end = host.serve();
        EXPECT_EQ(errorCode(end), c.errorCode);
        if (end && c.errorCode != 0) {
            EXPECT_FALSE(end->value(QStringLiteral("ErrorDescription")).toString().isEmpty());
        }
        for (const QString &message : c.phoneSends)
            EXPECT_TRUE(host.received.contains(message)) << qPrintable(message);
        for (const QString &message : c.never)
            EXPECT_FALSE(host.received.contains(message)) << qPrintable(message);
        subject().clearFaults();
    }

    // 208 once: the request after it goes through; always: every request fails.
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    subject().failBackupRequests(208);
    ASSERT_TRUE(send(client.get(), "EnableCloudBackup", { { QStringLiteral("CloudBackupState"), false } }));
    EXPECT_EQ(errorCode(host.serve()), 208);
    ASSERT_TRUE(send(client.get(), "EnableCloudBackup", { { QStringLiteral("CloudBackupState"), false } }));
    EXPECT_EQ(errorCode(host.serve()), 0);
    EXPECT_EQ(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled")),
        QVariant(false));
    subject().failBackupRequests(208, true);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(send(client.get(), "Info"));
        EXPECT_EQ(errorCode(host.serve()), 208);
    }

    // Without the "finished" state the backup still reports success: only
    // the Status.plist left behind tells a host it is incomplete.
    subject().failBackupRequests(0);
    subject().skipFinishedStatus();
    subject().clearReceived();
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_EQ(errorCode(host.serve()), 0);
    int statusUploads = 0;
    for (const Received &r : subject().received(backupService)) {
        if (r.command == QLatin1String("UploadedFile")
            && r.message.toMap().value(QStringLiteral("Path")).toString() == folder("Status.plist"))
            ++statusUploads;
    }
    EXPECT_EQ(statusUploads, 1);
}

TEST_F(BackupServiceTest, RestoreAndInfoReadFromTheHost)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());

    // A source folder the host does not have: both manifests come back as
    // error blocks under a multi status, and the restore fails.
    ASSERT_TRUE(send(client.get(), "Restore", {}, "OTHER-SOURCE"));
    const auto end = host.serve();
    EXPECT_NE(errorCode(end), 0);
    ASSERT_EQ(host.messages.size(), 2);
    EXPECT_EQ(host.messages[0].value(1).toList(),
        (QVariantList { QStringLiteral("OTHER-SOURCE/Manifest.plist"), QStringLiteral("OTHER-SOURCE/Manifest.db") }));
    QStringList failed;
    qint64 multiStatus = 0;
    for (const Received &r : subject().received(backupService)) {
        if (r.command == QLatin1String("DownloadedFile") && !r.message.toMap().value(QStringLiteral("Ok")).toBool())
            failed.append(r.message.toMap().value(QStringLiteral("Path")).toString());
        if (r.command == QLatin1String("DLMessageStatusResponse"))
            multiStatus = r.message.toList().value(1).toLongLong();
    }
    EXPECT_EQ(failed,
        (QStringList { QStringLiteral("OTHER-SOURCE/Manifest.plist"), QStringLiteral("OTHER-SOURCE/Manifest.db") }));
    EXPECT_EQ(multiStatus, -13);
    EXPECT_TRUE(subject().restoredFiles().empty());

    // Info reads the host's Info.plist of the phone's folder.
    host.files[folder("Info.plist")]
        = Plist::fromVariant(QVariantMap { { QStringLiteral("Device Name"), QStringLiteral("Test Phone") } }).toXml();
    ASSERT_TRUE(send(client.get(), "Info"));
    const auto info = host.serve();
    EXPECT_EQ(errorCode(info), 0);
    EXPECT_TRUE(info->value(QStringLiteral("Content")).toString().contains(QLatin1String("Test Phone")));
}

TEST_F(BackupServiceTest, ChangePasswordChecksTheOldOneAndSetsWillEncrypt)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    const QString backupDomain = QStringLiteral("com.apple.mobile.backup");
    const auto willEncrypt = [&] { return subject().value(backupDomain, QStringLiteral("WillEncrypt")).toBool(); };
    const QString target = QStringLiteral("TargetIdentifier");
    const int wrong = subject().profile().backup.wrongPasswordErrorCode;

    const struct
    {
        const char *name;
        QVariantMap fields;
        int errorCode;
        bool encryptingAfter;
        QString passwordAfter;
    } steps[] = {
        { "turn on", { { QStringLiteral("NewPassword"), QStringLiteral("first") } }, 0, true, QStringLiteral("first") },
        { "turn on again", { { QStringLiteral("NewPassword"), QStringLiteral("other") } }, wrong, true,
            QStringLiteral("first") },
        { "change with a wrong old password",
            { { QStringLiteral("OldPassword"), QStringLiteral("nope") },
                { QStringLiteral("NewPassword"), QStringLiteral("second") } },
            wrong, true, QStringLiteral("first") },
        { "change",
            { { QStringLiteral("OldPassword"), QStringLiteral("first") },
                { QStringLiteral("NewPassword"), QStringLiteral("second") } },
            0, true, QStringLiteral("second") },
        { "turn off with a wrong password", { { QStringLiteral("OldPassword"), QStringLiteral("first") } }, wrong, true,
            QStringLiteral("second") },
        { "turn off", { { QStringLiteral("OldPassword"), QStringLiteral("second") } }, 0, false, QString() },
    };
    EXPECT_FALSE(willEncrypt());
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        QVariantMap fields = step.fields;
        fields.insert(target, subject().udid());
        ASSERT_TRUE(sendMessage(client.get(), "ChangePassword", fields));
        const auto end = host.serve();
        EXPECT_EQ(errorCode(end), step.errorCode);
        if (step.errorCode != 0) {
            EXPECT_FALSE(end->value(QStringLiteral("ErrorDescription")).toString().isEmpty());
        }
        EXPECT_EQ(willEncrypt(), step.encryptingAfter);
        EXPECT_EQ(subject().backupPassword(), step.passwordAfter);
    }
    // No password reaches the record.
    for (const Received &r : subject().received(backupService)) {
        const QByteArray text = Plist::fromVariant(r.message).toXml();
        EXPECT_FALSE(text.contains("first") || text.contains("second") || text.contains("nope"));
    }
}

TEST_F(BackupServiceTest, PasscodePromptHoldsTheChangeUntilThePasscodeIsTyped)
{
    subject().setPasscode(true);
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    const char *names[]
        = { "com.apple.LocalAuthentication.ui.presented", "com.apple.LocalAuthentication.ui.dismissed", nullptr };
    ASSERT_EQ(np_observe_notifications(np, names), NP_E_SUCCESS);
    ASSERT_TRUE(
        subject().waitForRequest(QLatin1String(Services::notification), QStringLiteral("ObserveNotification"), 2));
    NotificationInbox inbox;
    ASSERT_EQ(inbox.listen(np), NP_E_SUCCESS);

    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(sendMessage(client.get(), "ChangePassword",
        { { QStringLiteral("TargetIdentifier"), subject().udid() },
            { QStringLiteral("NewPassword"), QStringLiteral("pw") } }));
    std::optional<QVariantMap> end;
    std::thread waiter([&] { end = host.serve(); });
    ASSERT_TRUE(subject().waitForRequest(backupService, QStringLiteral("PasscodePrompt")));
    EXPECT_EQ(inbox.waitFor(), QStringList { QLatin1String(names[0]) });
    EXPECT_FALSE(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool());
    subject().enterPasscode();
    waiter.join();
    EXPECT_EQ(errorCode(end), 0);
    EXPECT_TRUE(subject().value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool());
    EXPECT_EQ(inbox.waitFor(2).last(), QLatin1String(names[1]));
    np_client_free(np);
}

TEST_F(BackupServiceTest, BackupPromptsForThePasscodeFrom16Point1)
{
    const struct
    {
        const char *version;
        bool passcode;
        bool prompts;
    } cases[] = {
        { "16.0.3", true, false },
        { "16.1", true, true },
        { "17.5.1", true, true },
        { "17.5.1", false, false },
    };
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.passcode ? " with passcode" : " without"));
        subject().setValue({}, QStringLiteral("ProductVersion"), QLatin1String(c.version));
        subject().setPasscode(c.passcode);
        subject().clearReceived();
        // Typed ahead: the prompt, if any, is answered as soon as it shows.
        subject().enterPasscode();
        ASSERT_TRUE(send(client.get(), "Backup"));
        EXPECT_EQ(errorCode(host.serve()), 0);
        const QStringList commands = subject().commands(backupService);
        EXPECT_EQ(commands.contains(QStringLiteral("PasscodePrompt")), c.prompts);
        // The prompt comes before the phone asks the host anything.
        if (c.prompts) {
            EXPECT_LT(commands.indexOf(QStringLiteral("PasscodePrompt")),
                commands.indexOf(QStringLiteral("DLMessageGetFreeDiskSpace")));
        }
    }
}

TEST_F(BackupServiceTest, HostileMessagesReachTheHostAsConfigured)
{
    using Kind = BackupInjection::Kind;
    const QString other = QStringLiteral("00008030-000000000000OTHER/x");
    const struct
    {
        const char *name;
        BackupInjection injection;
        QString message; // what the host got
    } cases[] = {
        { "absolute path", { Kind::Path, QStringLiteral("DLMessageCreateDirectory"), QStringLiteral("/a"), {} },
            QStringLiteral("DLMessageCreateDirectory") },
        { "climbing path", { Kind::Path, QStringLiteral("DLMessageRemoveItems"), QStringLiteral("a/../b"), {} },
            QStringLiteral("DLMessageRemoveItems") },
        { "double slash", { Kind::Path, QStringLiteral("DLMessageUploadFiles"), QStringLiteral("a//b"), {} },
            QStringLiteral("DLMessageUploadFiles") },
        { "backslash", { Kind::Path, QStringLiteral("DLMessageMoveItems"), QStringLiteral("a\\b"), {} },
            QStringLiteral("DLMessageMoveItems") },
        { "another phone's folder", { Kind::Path, QStringLiteral("DLMessageCopyItem"), other, {} },
            QStringLiteral("DLMessageCopyItem") },
        { "download of another phone's file", { Kind::Path, QStringLiteral("DLMessageDownloadFiles"), other, {} },
            QStringLiteral("DLMessageDownloadFiles") },
        { "4,097-byte name", { Kind::LongUploadName, {}, {}, {} }, QStringLiteral("DLMessageUploadFiles") },
        { "0x0B first block", { Kind::BadFirstBlock, {}, {}, {} }, QStringLiteral("DLMessageUploadFiles") },
        { "CopyItem without strings", { Kind::CopyItemWithoutStrings, {}, {}, {} },
            QStringLiteral("DLMessageCopyItem") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackupClient client = ready();
        ASSERT_TRUE(client);
        MemoryHost host(client.get(), subject().udid());
        subject().injectBackupMessage(c.injection);
        ASSERT_TRUE(send(client.get(), "Backup"));
        const auto end = host.serve();
        // The host refused and said so; the phone ended the backup there.
        EXPECT_EQ(host.refused.size(), 1);
        EXPECT_NE(errorCode(end), 0);
        ASSERT_GE(host.received.size(), 5);
        EXPECT_EQ(host.received[4], c.message);
        for (const auto &[path, bytes] : host.files)
            EXPECT_TRUE(host.acceptable(path)) << qPrintable(path.left(80));
        if (c.injection.kind == Kind::LongUploadName) {
            EXPECT_TRUE(host.files.empty());
        }
    }
}

namespace {

// A phone with files to back up: a file of three blocks among small ones.
class BackupContentTest : public BackupServiceTest
{
public:
    static QByteArray pattern(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 251);
        return bytes;
    }

    void SetUp() override
    {
        BackupServiceTest::SetUp();
        Profile profile = defaultProfile(QStringLiteral("00008101-0000BACKUPCONTENT"));
        profile.root.insert(QStringLiteral("PasswordProtected"), false);
        profile.backup.content = {
            { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.JPG"), pattern(900) },
            { QStringLiteral("HomeDomain/Library/Notes/notes.txt"), QByteArrayLiteral("a note") },
            { QStringLiteral("HomeDomain/Library/SMS/sms.db"), pattern(70000) },
        };
        target = &harness.addPhone(profile, Transport::Usb);
        device = openDevice(target->udid());
        ASSERT_TRUE(device);
        // The content model turns the profile's files into entries: none means it lost them.
        ASSERT_FALSE(subject().backupEntries().isEmpty()) << "the backup content model gave no entries";
    }

    QString stored(const BackupEntry &entry)
    {
        return subject().udid() + QLatin1Char('/') + entry.fileId.left(2) + QLatin1Char('/') + entry.fileId;
    }

    std::optional<BackupEntry> entry(const QString &relativePath)
    {
        for (const BackupEntry &e : subject().backupEntries()) {
            if (e.relativePath == relativePath)
                return e;
        }
        return std::nullopt;
    }

    int uploadedStoredFiles()
    {
        int count = 0;
        for (const Received &r : subject().received(backupService)) {
            const QString path = r.message.toMap().value(QStringLiteral("Path")).toString();
            if (r.command == QLatin1String("UploadedFile") && !path.endsWith(QLatin1String(".plist"))
                && !path.endsWith(QLatin1String("Manifest.db")))
                ++count;
        }
        return count;
    }
};

} // namespace

TEST_F(BackupContentTest, FilesTravelInBlocksAndComeBackOnRestore)
{
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);

    const auto big = entry(QStringLiteral("Library/SMS/sms.db"));
    ASSERT_TRUE(big);
    for (const BackupEntry &e : subject().backupEntries()) {
        if (e.flags != 1)
            continue;
        SCOPED_TRACE(qPrintable(e.relativePath));
        ASSERT_TRUE(host.files.count(stored(e)));
        if (e.encryptionKey.isEmpty()) {
            EXPECT_EQ(host.files[stored(e)].size(), e.size);
        }
    }
    EXPECT_EQ(host.files[stored(*big)], pattern(70000));
    // At most 32 KiB of payload per block.
    EXPECT_EQ(host.blocks[stored(*big)], (QList<qsizetype> { 32768, 32768, 70000 - 2 * 32768 }));
    for (const auto &[path, sizes] : host.blocks) {
        for (const qsizetype size : sizes)
            EXPECT_LE(size, 32 * 1024) << qPrintable(path);
    }

    // A restore reads back every stored file; a file the host lacks comes
    // back as an error block under a multi status and is recorded.
    subject().clearReceived();
    subject().requestOnRestore(subject().udid() + QStringLiteral("/ff/missing"));
    ASSERT_TRUE(send(client.get(), "Restore", {}, subject().udid().toUtf8().constData()));
    EXPECT_EQ(errorCode(host.serve()), 0);
    const auto restored = subject().restoredFiles();
    for (const BackupEntry &e : subject().backupEntries()) {
        if (e.flags == 1) {
            const auto it = restored.find(stored(e));
            EXPECT_EQ(it == restored.end() ? QByteArrayLiteral("absent") : it->second, host.files[stored(e)]);
        }
    }
    bool missingRecorded = false;
    bool multiStatus = false;
    for (const Received &r : subject().received(backupService)) {
        const QVariantMap file = r.message.toMap();
        missingRecorded |= r.command == QLatin1String("DownloadedFile")
            && file.value(QStringLiteral("Path")).toString().endsWith(QLatin1String("/ff/missing"))
            && !file.value(QStringLiteral("Ok")).toBool();
        multiStatus
            |= r.command == QLatin1String("DLMessageStatusResponse") && r.message.toList().value(1).toLongLong() == -13;
    }
    EXPECT_TRUE(missingRecorded);
    EXPECT_TRUE(multiStatus);

    ASSERT_TRUE(send(client.get(), "List"));
    const auto list = host.serve();
    ASSERT_EQ(errorCode(list), 0);
    EXPECT_TRUE(list->value(QStringLiteral("Content")).toString().contains(big->fileId));

    // Unback writes every file back in plain under its domain.
    ASSERT_TRUE(send(client.get(), "Unback"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    EXPECT_EQ(host.files[QStringLiteral("_unback_/HomeDomain/Library/SMS/sms.db")], pattern(70000));
    EXPECT_EQ(host.files[QStringLiteral("_unback_/HomeDomain/Library/Notes/notes.txt")], QByteArrayLiteral("a note"));
    // Each folder of the unpacked tree is asked for before its files arrive.
    EXPECT_TRUE(host.folders.count(QStringLiteral("_unback_/HomeDomain/Library/SMS")));
    EXPECT_TRUE(host.folders.count(QStringLiteral("_unback_/HomeDomain/Library/Notes")));
    const qsizetype fetched = host.received.lastIndexOf(QStringLiteral("DLMessageDownloadFiles"));
    const qsizetype made = host.received.indexOf(QStringLiteral("DLMessageCreateDirectory"), fetched);
    EXPECT_GT(made, fetched);
    EXPECT_LT(made, host.received.indexOf(QStringLiteral("DLMessageUploadFiles"), fetched));

    // Incremental: only the changed file travels, the deleted one is removed.
    const auto note = entry(QStringLiteral("Library/Notes/notes.txt"));
    const auto photo = entry(QStringLiteral("Media/DCIM/100APPLE/IMG_0001.JPG"));
    ASSERT_TRUE(note && photo);
    subject().setBackupFile(note->domain, note->relativePath, QByteArrayLiteral("a longer note"));
    subject().removeBackupFile(photo->domain, photo->relativePath);
    subject().clearReceived();
    host.received.clear();
    ASSERT_TRUE(send(client.get(), "Backup"));
    ASSERT_EQ(errorCode(host.serve()), 0);
    EXPECT_TRUE(host.received.contains(QStringLiteral("DLMessageDownloadFiles")));
    EXPECT_EQ(uploadedStoredFiles(), 1);
    EXPECT_FALSE(host.files.count(stored(*photo)));
    EXPECT_EQ(host.files[stored(*note)].size(), entry(note->relativePath)->size);
}

TEST_F(BackupContentTest, StallAndCancelHoldTheUploadBetweenFiles)
{
    np_client_t np = nullptr;
    ASSERT_EQ(np_client_start_service(device.get(), &np, "qivo"), NP_E_SUCCESS);
    ASSERT_EQ(np_observe_notification(np, "com.apple.itunes-client.syncCancelRequest"), NP_E_SUCCESS);
    ASSERT_TRUE(subject().waitForRequest(QLatin1String(Services::notification), QStringLiteral("ObserveNotification")));
    NotificationInbox inbox;
    ASSERT_EQ(inbox.listen(np), NP_E_SUCCESS);

    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    subject().cancelBackupAfterFiles(1);
    subject().stallBackupBeforeFile(1);
    ASSERT_TRUE(send(client.get(), "Backup"));
    std::optional<QVariantMap> end;
    std::thread serving([&] { end = host.serve(); });
    ASSERT_TRUE(subject().waitForRequest(backupService, QStringLiteral("Stall")));
    // Held after its first file, with the cancel request already posted.
    inbox.waitFor();
    EXPECT_EQ(uploadedStoredFiles(), 1);
    subject().releaseBackupStall();
    serving.join();
    EXPECT_EQ(errorCode(end), 0);
    const QList<BackupEntry> entries = subject().backupEntries();
    EXPECT_EQ(uploadedStoredFiles(),
        int(std::count_if(entries.cbegin(), entries.cend(), [](const BackupEntry &e) { return e.flags == 1; })));
    np_client_free(np);
}

TEST_F(BackupContentTest, ConnectionDroppedMidFileLeavesTheFileOut)
{
    // Well past the start and the small files, inside the 70,000-byte file.
    subject().failAfterBytes(backupService, 40000);
    BackupClient client = ready();
    ASSERT_TRUE(client);
    MemoryHost host(client.get(), subject().udid());
    ASSERT_TRUE(send(client.get(), "Backup"));
    EXPECT_FALSE(host.serve());
    EXPECT_FALSE(host.disconnected);
    const auto big = entry(QStringLiteral("Library/SMS/sms.db"));
    ASSERT_TRUE(big);
    EXPECT_FALSE(host.files.count(stored(*big)));
    // The files before it arrived whole.
    const auto note = entry(QStringLiteral("Library/Notes/notes.txt"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(host.files.count(stored(*note)));
}

// What a restore leaves on the phone, file by file: what the host sent
// replaces the phone's own; a file of the backup the host could not send
// keeps the phone's own copy, also when asked to remove what was not
// restored; only files the backup does not hold go.
TEST(PhoneRestore, AFileTheHostCouldNotSendKeepsThePhonesOwn)
{
    const QString domain = QStringLiteral("HomeDomain");
    const auto phoneContent = [&domain] {
        BackupContent content(defaultProfile(QStringLiteral("00008101-0000RESTOREKEEPS")));
        content.setFile(domain, QStringLiteral("Library/sent.txt"), "phone's sent");
        content.setFile(domain, QStringLiteral("Library/unsent.txt"), "phone's unsent");
        content.setFile(domain, QStringLiteral("Library/next.txt"), "phone's next");
        content.setFile(domain, QStringLiteral("Library/not-in-backup.txt"), "phone only");
        return content;
    };
    RestoredBackup restored;
    restored.source = QStringLiteral("SOURCE");
    for (const BackupEntry &entry : phoneContent().entries()) {
        if (entry.domain == domain && entry.relativePath != QLatin1String("Library/not-in-backup.txt"))
            restored.entries.append(entry);
        if (entry.domain == domain && entry.relativePath == QLatin1String("Library/sent.txt"))
            restored.files[restored.storedPath(entry.fileId)] = "backup's sent";
    }
    ASSERT_EQ(restored.files.size(), 1u);
    for (const bool removeOthers : { false, true }) {
        SCOPED_TRACE(removeOthers ? "removing what is not restored" : "keeping the rest");
        BackupContent phone = phoneContent();
        restored.removeOthers = removeOthers;
        applyRestoredBackup(phone, restored);
        std::map<QString, QByteArray> files;
        for (const BackupEntry &entry : phone.entries()) {
            if (entry.flags == 1 && entry.domain == domain)
                files[entry.relativePath] = phone.data(entry);
        }
        EXPECT_EQ(files[QStringLiteral("Library/sent.txt")], QByteArray("backup's sent"));
        EXPECT_EQ(files[QStringLiteral("Library/unsent.txt")], QByteArray("phone's unsent"));
        EXPECT_EQ(files[QStringLiteral("Library/next.txt")], QByteArray("phone's next"));
        EXPECT_EQ(files.count(QStringLiteral("Library/not-in-backup.txt")), removeOthers ? 0u : 1u);
    }
}
