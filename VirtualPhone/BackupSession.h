// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupServiceState.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

// The phone's backup service (com.apple.mobilebackup2): a device-link
// service in which the phone drives the transfer. The host asks for a
// backup, restore or listing; the phone then sends device-link messages
// (upload, download, list, create, remove …), waits for the host's status
// response to each and streams the files in raw blocks on the same
// connection. Everything runs on the connection's own thread.
//
// One session's jobs live in files of their own: the message loop and the
// device-link exchange (BackupService.cpp), the raw file streams
// (BackupSessionStreams.cpp), a backup (BackupSessionBackup.cpp), the requests
// that read a backup back from the host (BackupSessionRestore.cpp), the
// faults a test injects (BackupSessionFaults.cpp) and the owner's prompts and
// settings (BackupSessionPrompts.cpp).
namespace VirtualPhone {

class Channel;
class Phone;

namespace BackupWire {
// ErrorCode of a request that failed on the host's side (a refused reply, a
// file the host does not have). The phone's own codes: 105 no space on the
// host, the profile's code for a wrong password.
inline constexpr int hostFailedErrorCode = 1;
inline constexpr int insufficientSpaceErrorCode = 105;
inline constexpr int unknownMessageErrorCode = 2;

inline constexpr int filesPerMessage = 64;
inline constexpr qsizetype bytesPerMessage = 32 * 1024 * 1024;
// The most one downloaded file may hold; the host is not trusted either.
inline constexpr qint64 maxDownloadedFile = qint64(1) << 30;

inline const QString backupDomain = QStringLiteral("com.apple.mobile.backup");
inline const QString willEncryptKey = QStringLiteral("WillEncrypt");

// "<folder>/<first two of the file ID>/<file ID>", where a backup keeps a file.
QString storedPath(const QString &folder, const QString &fileId);
} // namespace BackupWire

class BackupSession
{
public:
    BackupSession(Phone &phone, Channel &channel);

    void run();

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
    // A backup folder read back from the host: its manifests and every
    // stored file they list.
    struct Fetched
    {
        QVariantMap manifest;
        QList<BackupEntry> entries;
        std::optional<BackupCrypto::Keybag> keybag;
        std::map<QString, QByteArray> files; // path on the host → bytes
    };

    // --- requests and the device-link exchange ---
    bool handle(const QString &name, const QVariantMap &body);
    bool hello(const QVariantMap &body);
    bool handshake();
    std::optional<Status> request(const QVariantList &message, bool requireOk = true);
    std::optional<Status> awaitStatus();
    bool sendDl(const QVariantList &message);
    bool closeAfter(const QString &step);
    bool finish(int code, const QString &description, const QVariant &content = {});
    bool protocolError(const QString &what);

    // --- raw file streams ---
    bool upload(const QList<Upload> &files);
    bool writeFile(const QByteArray &devicePath, const QByteArray &path, const QByteArray &bytes, char firstCode);
    bool writeEndOfList();
    bool download(const QStringList &paths, QList<Downloaded> *out, bool requireOk = true);
    std::optional<QVariantMap> listing(const QString &path);
    static Upload plainUpload(const QString &path, const QByteArray &bytes);
    bool uploadOne(const QString &name, const QByteArray &bytes);

    // --- a backup ---
    bool backup(const QVariantMap &body);
    bool uploadPlan(BackupContent::Plan &plan, const BackupEncryption *keys);
    qint64 claimedSize();
    std::optional<BackupEncryption> currentEncryption();
    QVariantMap lockdownValues() const;
    static QHash<QString, const BackupEntry *> byFileId(const QList<BackupEntry> &list);

    // --- reading a backup back ---
    bool fetchBackup(const QString &source, const QVariantMap &options, Fetched *out);
    QString sourceOf(const QVariantMap &body) const;
    bool restore(const QVariantMap &body);
    bool unback(const QVariantMap &body);
    bool info(const QVariantMap &body);
    bool list(const QVariantMap &body);

    // --- faults ---
    std::optional<int> takeInjectedError();
    std::optional<BackupInjection> takeInjection();
    bool inject(const BackupInjection &injection);
    std::optional<Status> uploadRaw(const QString &path, char firstCode);
    bool stallBefore(int index);
    void afterFile(int done);
    std::optional<qint64> takeRawStream();
    bool rawStream(qint64 bytes);

    // --- the owner's prompts and settings ---
    bool passcodePrompt();
    bool hasPasscode() const;
    QString backupPassword() const;
    bool changePassword(const QVariantMap &body);
    bool enableCloudBackup(const QVariantMap &body);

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

} // namespace VirtualPhone
