// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stored backups written by the virtual phone's own backup writer, opened
// with a scratch folder of the test's own.
#include "Backup/Archive/BackupArchive.h"

#include "VirtualPhone/BackupFolder.h"
#include "VirtualPhone/Profile.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

namespace QivoTest {

// Writes backups of a virtual phone into a temporary folder and opens them through BackupArchive,
// as a base for archive tests. writeBackup turns a profile into stored files and returns a record
// naming their folder; open and openOrFail take that record and give the archive the scratch
// folder. storedPath and writtenEntry lead back from an id or a domain and path to what was
// written, so writeBackup has to run before writtenEntry. The free helpers touch files and
// databases directly, without going through the archive.
inline const QString testUdid = QStringLiteral("00008110-000A1B2C3D4E5F60");
inline const QString testPassword = QStringLiteral("correct horse");

template <typename T> T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

// QFuture<void> has no result to return; as a non-template this overload wins over the template
// for it.
inline void await(QFuture<void> future)
{
    future.waitForFinished();
}

inline mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    // lstat describes a symbolic link itself, not its target. The mask drops the file type:
    // 0100600 gives 0600. A failed call gives 0, the same as a file without permission bits.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs SQL on a database file (made when missing); false when it fails.
inline bool execute(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    const bool opened = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    const bool ran = opened && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // sqlite3_open can leave a handle even when it fails, so it is closed on both paths; closing
    // null does nothing.
    sqlite3_close(db);
    return ran;
}

// A small backup: the default profile's content, or the given files
// ("<domain>/<relativePath>" → bytes) in its place.
class ArchiveTest : public ::testing::Test
{
protected:
    static VirtualPhone::Profile profile(const VirtualPhone::FileTree &files = {})
    {
        VirtualPhone::Profile p = VirtualPhone::defaultProfile();
        // An empty tree means the default content, so a backup without files cannot be asked for
        // this way.
        if (!files.empty())
            p.backup.content = files;
        return p;
    }

    // Writes the backup and answers the record the folder scan would make.
    Qivo::BackupRecord writeBackup(bool encrypted, const VirtualPhone::FileTree &files = {})
    {
        VirtualPhone::Profile phone = profile(files);
        phone.backup.recordDigests = recordDigests;
        content = std::make_unique<VirtualPhone::BackupContent>(phone);
        const QString folder = backups.filePath(testUdid);
        written = VirtualPhone::writeBackupFolder(
            *content, folder, testUdid, encrypted ? std::optional<QString>(testPassword) : std::nullopt);
        // EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(written.has_value());
        Qivo::BackupRecord record;
        record.id = testUdid;
        record.udid = testUdid;
        record.path = folder;
        record.isEncrypted = encrypted;
        return record;
    }

    Qivo::BackupArchive::Opened open(const Qivo::BackupRecord &record, std::optional<QString> password = {})
    {
        // An encrypted record without a password gets testPassword, so a test of a missing
        // password has to call BackupArchive::open itself.
        if (!password && record.isEncrypted)
            password = testPassword;
        return Qivo::BackupArchive::open(record, password, scratch.path());
    }

    std::shared_ptr<Qivo::BackupArchive> openOrFail(const Qivo::BackupRecord &record)
    {
        Qivo::BackupArchive::Opened opened = open(record);
        if (!std::holds_alternative<std::shared_ptr<Qivo::BackupArchive>>(opened)) {
            ADD_FAILURE() << "the backup did not open";
            return nullptr;
        }
        return std::get<0>(opened);
    }

    // The scratch folders the archives made, by full path.
    QStringList scratchFolders() const
    {
        QStringList folders;
        for (const QString &name :
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            folders.append(scratch.filePath(name));
        return folders;
    }

    QString storedPath(const QString &fileId) const
    {
        // The first two characters of the id name the subfolder: "ab12" is looked for at
        // "<testUdid>/ab/ab12".
        return backups.filePath(testUdid + QLatin1Char('/') + fileId.left(2) + QLatin1Char('/') + fileId);
    }

    // The pointer leads into `written` and is stale after the next writeBackup; null means no such
    // entry.
    const VirtualPhone::BackupEntry *writtenEntry(const QString &domain, const QString &relativePath) const
    {
        for (const VirtualPhone::BackupEntry &entry : *written) {
            if (entry.domain == domain && entry.relativePath == relativePath)
                return &entry;
        }
        return nullptr;
    }

    bool recordDigests = false; // the records of the next writeBackup carry digests
    QTemporaryDir backups;
    QTemporaryDir scratch;
    QTemporaryDir exports;
    std::unique_ptr<VirtualPhone::BackupContent> content;
    std::optional<QList<VirtualPhone::BackupEntry>> written;
};

} // namespace QivoTest
