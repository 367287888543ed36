// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <future>

namespace VirtualPhone {

using namespace BackupWire;

namespace {

const QString emptyParameterString = QLatin1String(emptyParameter);

// "17.5.1" → 1705, for checks like "16.1 and later".
int versionNumber(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    return parts.value(0).toInt() * 100 + parts.value(1).toInt();
}

} // namespace

bool BackupSession::backup(const QVariantMap &body)
{
    const QVariantMap options = body.value(QStringLiteral("Options")).toMap();
    const bool force = options.value(QStringLiteral("ForceFullBackup")).toBool();
    m_filesSent = 0;
    m_progress = 0.0;
    if (versionNumber(m_phone.value({}, QStringLiteral("ProductVersion")).toString()) >= 1601 && hasPasscode()
        && !passcodePrompt())
        return lost();
    // What the phone holds now, not what it held when it started.
    m_phone.followLiveState();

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
    bool hostHasManifest = false;
    std::optional<QList<BackupEntry>> previousEntries;
    BackupPhoneWork work;
    if (!force && mine.contains(QStringLiteral("Manifest.db"))) {
        QList<Downloaded> got;
        if (!download({ m_folder + QStringLiteral("/Manifest.db") }, &got))
            return false;
        if (got.isEmpty() || !got.first().ok)
            return fail(hostFailedErrorCode, QStringLiteral("The host could not send the last Manifest.db"));
        QElapsedTimer reading;
        reading.start();
        hostHasManifest = true;
        const QByteArray &stored = got.first().bytes;
        {
            // The host still holds the last backup this phone made: the
            // phone knows its rows from its own record, as a phone knows
            // which of its files changed since, without reading them back.
            std::lock_guard lock(m_state.contentMutex);
            if (m_state.lastManifest.holds(stored, keys))
                previousEntries = m_state.lastManifest.readBack();
        }
        if (!previousEntries) {
            QByteArray plain = stored;
            if (keys) {
                const auto decrypted = BackupCrypto::decrypt(keys->manifestKeyPlain, plain);
                plain = decrypted.value_or(QByteArray());
            }
            previousEntries = BackupContent::readManifestDb(plain);
        }
        work.readManifest = double(reading.nsecsElapsed()) / 1e9;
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
    const bool full = !hostHasManifest;
    if (!uploadOne(QStringLiteral("Status.plist"), BackupContent::statusPlist(QStringLiteral("new"), started, full)))
        return false;

    BackupContent::Plan plan;
    QList<BackupEntry> entries;
    QElapsedTimer timer;
    timer.start();
    {
        std::lock_guard lock(m_state.contentMutex);
        plan = m_state.content.plan(previousEntries ? &*previousEntries : nullptr);
        entries = m_state.content.entries();
    }
    work.plan = double(timer.nsecsElapsed()) / 1e9;

    // The manifest lists every entry; an unchanged file keeps the key it
    // was stored with, a sent one the key it is sent with now, known before
    // its bytes go. Looked up by file ID: a backup has tens of thousands of
    // entries.
    for (qsizetype i = 0; i < plan.upload.size(); ++i)
        plan.upload[i].encryptionKey = m_state.content.storedKey(plan.upload[i], keys, quint32(i));
    {
        const QHash<QString, const BackupEntry *> sentById = byFileId(plan.upload);
        const QHash<QString, const BackupEntry *> keptById
            = previousEntries ? byFileId(*previousEntries) : QHash<QString, const BackupEntry *>();
        for (BackupEntry &entry : entries) {
            if (const BackupEntry *sent = sentById.value(entry.fileId))
                entry.encryptionKey = sent->encryptionKey;
            else if (const BackupEntry *kept = keptById.value(entry.fileId))
                entry.encryptionKey = kept->encryptionKey;
        }
    }
    // With every row known, the phone writes the new manifest while its
    // files travel, as a phone's processor works while the cable carries;
    // with digests of the files' bytes it waits until they are in, whatever
    // changed meanwhile.
    KeptManifest kept;
    {
        std::lock_guard lock(m_state.contentMutex);
        kept = m_state.lastManifest;
    }
    std::future<QByteArray> writing
        = std::async(m_state.content.recordsDigests() ? std::launch::deferred : std::launch::async, [&, keys] {
              QElapsedTimer writeTimer;
              writeTimer.start();
              QByteArray written = m_state.content.manifestDb(entries, keys, &kept);
              work.writeManifest = double(writeTimer.nsecsElapsed()) / 1e9;
              return written;
          });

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

    timer.restart();
    const QByteArray manifestDb = writing.get();
    work.writeWaited = double(timer.nsecsElapsed()) / 1e9;
    {
        std::lock_guard lock(m_state.contentMutex);
        m_state.lastManifest = std::move(kept);
    }
    const QByteArray manifestPlist = BackupContent::manifestPlist(lockdownValues(), started, keys);
    {
        std::lock_guard lock(m_phone.m_mutex);
        m_state.lastBackupWork = work;
    }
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

// The backup's files, in messages of a bounded number of files and bytes.
bool BackupSession::uploadPlan(BackupContent::Plan &plan, const BackupEncryption *keys)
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

qint64 BackupSession::claimedSize()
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

// The keys of this phone's password, made once per password.
std::optional<BackupEncryption> BackupSession::currentEncryption()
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

QVariantMap BackupSession::lockdownValues() const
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

QHash<QString, const BackupEntry *> BackupSession::byFileId(const QList<BackupEntry> &list)
{
    QHash<QString, const BackupEntry *> map;
    map.reserve(list.size());
    for (const BackupEntry &entry : list)
        map.insert(entry.fileId, &entry);
    return map;
}

// --- verbs ---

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

BackupPhoneWork Phone::lastBackupWork() const
{
    std::lock_guard lock(m_mutex);
    return m_backup->lastBackupWork;
}

QList<BackupEntry> Phone::backupEntries() const
{
    followLiveState();
    std::lock_guard lock(m_backup->contentMutex);
    return m_backup->content.entries();
}

} // namespace VirtualPhone
