// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSession.h"

#include "Channel.h"
#include "Phone.h"
#include "Plist.h"

#include <QSet>

namespace VirtualPhone {

using namespace BackupWire;

// Serves the requests that read a backup back from the host. Restore and unback share a fetch that
// downloads the two manifest files, unlocks them if the backup is encrypted, and then downloads
// the stored files in batches. Restore applies the result to the phone's content, while unback
// decrypts the files and uploads them again under readable paths. The info and list requests need
// just one file each and answer with text. The fetch fills its result step by step, so it is
// complete only when the call returns true.
bool BackupSession::fetchBackup(const QString &source, const QVariantMap &options, Fetched *out)
{
    QList<Downloaded> got;
    if (!download({ source + QStringLiteral("/Manifest.plist"), source + QStringLiteral("/Manifest.db") }, &got))
        return false;
    // The results are used by position, manifest first and database second, so both must have
    // arrived.
    if (got.size() != 2 || !got[0].ok || !got[1].ok)
        return fail(hostFailedErrorCode, QStringLiteral("The host has no complete backup in ") + source);
    out->manifest = Plist::parse(got[0].bytes).toVariant().toMap();
    QByteArray db = got[1].bytes;
    if (out->manifest.value(QStringLiteral("IsEncrypted")).toBool()) {
        QString password = options.value(QStringLiteral("Password")).toString();
        // A password in the request wins; the phone's own is the fallback.
        if (password.isEmpty())
            password = backupPassword();
        out->keybag
            = BackupCrypto::unlockKeybag(out->manifest.value(QStringLiteral("BackupKeyBag")).toByteArray(), password);
        const auto manifestKey = out->keybag ? BackupCrypto::unwrapFileKey(
                                     *out->keybag, out->manifest.value(QStringLiteral("ManifestKey")).toByteArray())
                                             : std::nullopt;
        // Each step runs only if the one before gave a value, so a keybag that will not open, a
        // key that will not unwrap and a failed decryption all end in the same wrong-password
        // error.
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
        // Only entries with flags 1 have a stored file to ask for; the others stay in the entry
        // list without content.
        if (entry.flags == 1)
            paths.append(storedPath(source, entry.fileId));
    }
    int perMessage = filesPerMessage;
    int stall = -1;
    {
        // These settings are copied once for the whole fetch. A stall index set later is not
        // noticed by the loop, though stallBefore() compares the copied index with the current one
        // and returns at once if it has moved.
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
            // A file the host could not send is left out and the fetch goes on, so users of this
            // map must expect gaps.
            if (file.ok)
                out->files[file.path] = file.bytes;
        }
    }
    return true;
}

// The folder a request reads: the source it names (a restore may come
// from another phone's backup), else the phone's own.
QString BackupSession::sourceOf(const QVariantMap &body) const
{
    const QString source = str(body, "SourceIdentifier");
    return source.isEmpty() ? m_folder : source;
}

bool BackupSession::restore(const QVariantMap &body)
{
    const QString source = sourceOf(body);
    {
        std::lock_guard lock(m_phone.m_mutex);
        // Cleared first, so that after a failed restore restoredFiles() does not return the files
        // of an earlier one.
        m_state.restored.clear();
    }
    const QVariantMap options = body.value(QStringLiteral("Options")).toMap();
    Fetched fetched;
    if (!fetchBackup(source, options, &fetched))
        return false;
    {
        std::lock_guard lock(m_phone.m_mutex);
        // These are the bytes as they arrived, still encrypted if the backup is.
        m_state.restored = fetched.files;
    }
    // What arrived becomes the phone's content, as a restore leaves a phone.
    const RestoredBackup restored { source, fetched.entries, fetched.keybag, fetched.files,
        options.value(QStringLiteral("RemoveItemsNotRestored")).toBool() };
    // The phone's own files as they are now are what the backup's replace.
    m_phone.followLiveState();
    {
        // The content has its own mutex, separate from the phone's, and it is released before the
        // write-back starts.
        std::lock_guard lock(m_state.contentMutex);
        applyRestoredBackup(m_state.content, restored);
    }
    m_phone.writeBackRestored(restored.removeOthers);
    return finish(0, {});
}

bool BackupSession::unback(const QVariantMap &body)
{
    const QString source = sourceOf(body);
    QVariantMap options = body.value(QStringLiteral("Options")).toMap();
    // A password at the top level overrides the one in Options, where fetchBackup() looks for it.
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
            // Every file has its own wrapped key, which the unlocked keybag opens. A file that
            // cannot be decrypted is skipped and the others are still sent.
            const auto key = BackupCrypto::unwrapFileKey(*fetched.keybag, entry.encryptionKey);
            const auto decrypted = key ? BackupCrypto::decrypt(*key, bytes) : std::nullopt;
            if (!decrypted)
                continue;
            bytes = *decrypted;
        }
        // The file "Library/a.plist" of "HomeDomain" goes to
        // "_unback_/HomeDomain/Library/a.plist". Uploads made by plainUpload() are not counted, so
        // the stall and cancel faults do not act on them.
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
            // Drops the last path part: "_unback_/HomeDomain/Library/a.plist" gives
            // "_unback_/HomeDomain/Library".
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

bool BackupSession::info(const QVariantMap &body)
{
    const QString source = sourceOf(body);
    QList<Downloaded> got;
    if (!download({ source + QStringLiteral("/Info.plist") }, &got))
        return false;
    if (got.isEmpty() || !got.first().ok)
        return fail(hostFailedErrorCode, QStringLiteral("The host has no Info.plist in ") + source);
    const Plist parsed = Plist::parse(got.first().bytes);
    // A file that parses is answered as XML; one that does not is passed on as the text it holds.
    const QString content
        = QString::fromUtf8(parsed ? Plist::fromVariant(parsed.toVariant()).toXml() : got.first().bytes);
    return finish(0, {}, content);
}

bool BackupSession::list(const QVariantMap &body)
{
    const QString source = sourceOf(body);
    QList<Downloaded> got;
    if (!download({ source + QStringLiteral("/Manifest.db") }, &got))
        return false;
    if (got.isEmpty() || !got.first().ok)
        return fail(hostFailedErrorCode, QStringLiteral("The host has no Manifest.db in ") + source);
    // The database is read as it arrived, without the password step of fetchBackup().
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

// --- verbs ---

std::map<QString, QByteArray> Phone::restoredFiles() const
{
    std::lock_guard lock(m_mutex);
    // The caller gets a copy made under the lock, so a later restore does not change it.
    return m_backup->restored;
}

} // namespace VirtualPhone
