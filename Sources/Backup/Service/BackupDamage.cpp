// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Service/BackupDamage.h"

#include "Backup/Service/BackupIntegrity.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace Qivo::BackupIntegrity {

namespace {

// Uses lstat, so a symbolic link is described itself and a dangling one still counts as present.
// Every failure gives none, not only a missing entry.
std::optional<struct stat> entryStatus(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Folds the bytes in from the most significant one: 0x10 0x00 gives 4096. At most 8 bytes fit the
// result.
quint64 bigEndian(const unsigned char *bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// A file that starts as an SQLite database does and is no shorter than its
// header says (where the header's page count is valid: its change counter
// matches the one the count was written with).
bool isWholeDatabase(const QString &path, qint64 size)
{
    constexpr int magicBytes = 16;
    constexpr int headerBytes = 100;
    // O_NOFOLLOW makes a link fail to open, which counts as not whole. damage() has already ruled
    // out anything but a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<unsigned char, headerBytes> header {};
    const ssize_t read = ::pread(fd, header.data(), header.size(), 0);
    ::close(fd);
    // The 16 compared bytes are the 15 letters and the literal's terminating zero.
    if (size < headerBytes || read != headerBytes || std::memcmp(header.data(), "SQLite format 3", magicBytes) != 0)
        return false;
    quint64 pageBytes = bigEndian(header.data() + 16, 2);
    // 65536 does not fit in two bytes, so the SQLite header stores it as 1.
    if (pageBytes == 1)
        pageBytes = 65536;
    const bool pageValid = pageBytes >= 512 && pageBytes <= 65536 && (pageBytes & (pageBytes - 1)) == 0;
    const quint64 pages = bigEndian(header.data() + 28, 4);
    const bool countValid = bigEndian(header.data() + 24, 4) == bigEndian(header.data() + 92, 4);
    // Length is judged only when both page size and count can be relied on. With 4096-byte pages
    // and a count of 10, 40960 bytes or more pass and 40959 fail.
    return !pageValid || !countValid || quint64(size) >= pages * pageBytes;
}

} // namespace

std::optional<QString> damagedFile(const QString &folder)
{
    const std::optional<Damage> found = damage(folder);
    return found ? std::optional<QString>(found->file) : std::nullopt;
}

std::optional<Damage> damage(const QString &folder)
{
    const QString info = QStringLiteral("Info.plist");
    const QString status = QStringLiteral("Status.plist");
    const QString manifest = QStringLiteral("Manifest.plist");
    const QString database = QStringLiteral("Manifest.db");
    const auto at = [&folder](const QString &name) { return folder + u'/' + name; };
    const auto present = [&](const QString &name) { return entryStatus(at(name)).has_value(); };
    if (!present(info) && !present(status) && !present(manifest) && !present(database))
        return std::nullopt;
    // The second read only fetches the cause; a dictionary that reads well but lacks a valid UDID
    // is still reported as Info.plist.
    if (!readMetadata(folder)) {
        PlistFault cause = PlistFault::None;
        readDictionary(at(info), &cause);
        return Damage { info, cause };
    }
    for (const QString &name : { status, manifest }) {
        PlistFault cause = PlistFault::None;
        if (present(name) && !readDictionary(at(name), &cause))
            return Damage { name, cause };
    }
    // Until the run has finished, Manifest.db may be legitimately partial, so it is not looked at.
    const auto statusValue = readDictionary(at(status));
    if (!statusValue || statusValue->value(QStringLiteral("SnapshotState")).toString() != QStringLiteral("finished"))
        return std::nullopt;
    // An encrypted backup's Manifest.db is encrypted whole: only its presence
    // and length can be looked at without the password.
    const auto manifestValue = readDictionary(at(manifest));
    const bool encrypted = manifestValue && manifestValue->value(QStringLiteral("IsEncrypted")).toBool();
    const auto db = entryStatus(at(database));
    // A missing Manifest.db is not reported here. The file type is tested first, so a link counts
    // as damage without being opened.
    if (db
        && (!S_ISREG(db->st_mode)
            || (encrypted ? db->st_size == 0 : !isWholeDatabase(at(database), qint64(db->st_size)))))
        return Damage { database };
    return std::nullopt;
}

} // namespace Qivo::BackupIntegrity
