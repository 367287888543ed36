// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaExportStore.h"

#include "Media/PhotoLibrary/CatalogHelpers.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/SafeFileName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qivo {

namespace {

using Entry = MediaExportManifest::ManifestEntry;
// The caller passes errno as a value, so it has to be read right after the failing call. The
// detail pairs the attempted step with the system's own words for the code.
MediaFileError systemError(int code, const QString &what)
{
    return MediaFileError { MediaFileError::Kind::System, code,
        what + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(code)) };
}

// Refusals come from this code's own rules and not from a system call, so their code stays 0.
MediaFileError refused(MediaFileError::Kind kind, const QString &what)
{
    return MediaFileError { kind, 0, what };
}

// lstat: true/false, or none when the question itself failed.
std::optional<bool> isSymbolicLink(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return S_ISLNK(st.st_mode);
}

// Uses lstat, so a link whose target is gone still counts as existing. The searches for a free
// name depend on that: such a name is taken and must be skipped.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Works on the text of the path and leaves links unresolved. Comparing the result with
// canonicalFilePath therefore shows whether a folder is reached through a link, the test used by
// findExisting and safeFileURL.
QString standardized(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Symbolic links resolved; a path whose end does not exist yet keeps that
// end after its resolved ancestors.
QString resolved(const QString &path)
{
    QString existing = standardized(path);
    QStringList rest;
    // Strips pieces off the end until something exists. For "/a/b/c" with only "/a" present, rest
    // becomes "b", "c" and existing ends as "/a"; prepending keeps the pieces in path order.
    while (!existing.isEmpty() && !exists(existing)) {
        const int slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return {};
        rest.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    // A link with no target passes the lstat test above but has no canonical path, so the result
    // is empty. An empty result fails the prefix test in safeFileURL.
    QString base = QFileInfo(existing).canonicalFilePath();
    if (base.isEmpty())
        return {};
    for (const QString &part : std::as_const(rest))
        base += (base.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
    return base;
}

// Converts to UTC before formatting and drops fractions of a second, giving text such as
// "2024-05-01T12:03:27Z".
QString isoDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

// Accepts the one layout isoDate writes: 19 characters of date and time plus the "Z", 20 in all.
// Text with fractions of a second or a numeric offset is refused.
std::optional<QDateTime> parseIsoDate(const QString &text)
{
    if (text.size() != 20 || !text.endsWith(u'Z'))
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// Shared by the manifest and the journal, so both hold entries in the same form. Unset optional
// fields leave their key out, and optionalString reads a missing key back as unset.
QJsonObject entryObject(const Entry &entry)
{
    // JSON numbers are handled as doubles here, which hold whole numbers exactly up to 2^53, about
    // 9 million gigabytes, so file sizes survive the round trip.
    QJsonObject object { { QStringLiteral("id"), entry.id }, { QStringLiteral("name"), entry.name },
        { QStringLiteral("originalSize"), double(entry.originalSize) },
        { QStringLiteral("exportedSize"), double(entry.exportedSize) },
        { QStringLiteral("verified"), entry.verified } };
    if (entry.exportedRelativePath)
        object.insert(QStringLiteral("exportedRelativePath"), *entry.exportedRelativePath);
    if (entry.sourceFingerprint)
        object.insert(QStringLiteral("sourceFingerprint"), *entry.sourceFingerprint);
    if (entry.contentDigest)
        object.insert(QStringLiteral("contentDigest"), *entry.contentDigest);
    return object;
}

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Refuses fractions: 12.5 becomes 12 in the cast and no longer compares equal, while 12
    // passes.
    if (number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

// A missing or null optional key is absent; any other type fails.
bool optionalString(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    // The return value reports only whether the type was acceptable. When the key is absent or
    // null, out keeps what it held, which is unset for the fresh objects passed in here.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// One missing or mistyped required field rejects the entire entry. The callers differ in what that
// costs: decoded gives up the whole manifest, while the journal replay skips just that line.
std::optional<Entry> entryFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Entry entry;
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const auto original = integer(object.value(QLatin1String("originalSize")));
    const auto exported = integer(object.value(QLatin1String("exportedSize")));
    const QJsonValue verified = object.value(QLatin1String("verified"));
    if (!id.isString() || !name.isString() || !original || !exported || !verified.isBool())
        return std::nullopt;
    entry.id = id.toString();
    entry.name = name.toString();
    entry.originalSize = *original;
    entry.exportedSize = *exported;
    entry.verified = verified.toBool();
    if (!optionalString(object, "exportedRelativePath", entry.exportedRelativePath)
        || !optionalString(object, "sourceFingerprint", entry.sourceFingerprint)
        || !optionalString(object, "contentDigest", entry.contentDigest))
        return std::nullopt;
    return entry;
}

// Replaces the file in one step, checking every write: a short write (a
// full disk, a file-size limit) leaves the old file as it was and no
// temporary behind.
std::optional<MediaFileError> writeReplacing(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return systemError(errno, QStringLiteral("create ") + temporary);
    std::optional<MediaFileError> failure;
    for (qint64 done = 0; done < bytes.size() && !failure;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as EIO. Treating it as a failure
        // also keeps the loop from spinning without progress.
        if (n <= 0)
            failure = systemError(n < 0 ? errno : EIO, QStringLiteral("write ") + temporary);
        else
            done += n;
    }
    // The data must reach the disk before the rename. Otherwise a power cut could leave the final
    // name pointing at a file whose contents were not yet written.
    if (!failure && ::fsync(fd) != 0)
        failure = systemError(errno, QStringLiteral("fsync ") + temporary);
    // The close comes first in the condition so that it runs even after an earlier failure; that
    // earlier error is the one kept. Some file systems report a failed write only at this point.
    if (::close(fd) != 0 && !failure)
        failure = systemError(errno, QStringLiteral("close ") + temporary);
    if (!failure && ::rename(native.constData(), QFile::encodeName(path).constData()) != 0)
        failure = systemError(errno, QStringLiteral("rename to ") + path);
    if (failure) {
        ::unlink(native.constData());
        return failure;
    }
    // Syncing the folder makes the rename itself last through a power cut. Its result is ignored
    // because the new file is already in place by now, and reporting an error would suggest that
    // the old one was kept.
    const int folder
        = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

} // namespace

// ---- digests ----

QString stringSHA256Hex(const QString &text)
{
    // Hashes the UTF-8 bytes of the text and returns 64 lowercase hex digits.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---- manifest format ----

QByteArray MediaExportManifest::encoded() const
{
    QJsonArray entries;
    for (const Entry &entry : items)
        entries.append(entryObject(entry));
    QJsonObject object { { QStringLiteral("createdAt"), isoDate(createdAt) },
        { QStringLiteral("destination"), destination }, { QStringLiteral("items"), entries } };
    // Unset fields are left out instead of written as placeholders, so decoded gives them back as
    // unset and the comparison of schema and device in findExisting fails for them.
    if (schemaVersion)
        object.insert(QStringLiteral("schemaVersion"), *schemaVersion);
    if (deviceID)
        object.insert(QStringLiteral("deviceID"), *deviceID);
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// All or nothing: a bad date, a single bad entry or a mistyped optional field makes the whole
// manifest unreadable. Unknown keys are ignored. The schema number is read but not judged here;
// findExisting and verifiedIDs compare it with currentSchema.
std::optional<MediaExportManifest> MediaExportManifest::decoded(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue created = object.value(QLatin1String("createdAt"));
    const QJsonValue destination = object.value(QLatin1String("destination"));
    const QJsonValue items = object.value(QLatin1String("items"));
    if (!created.isString() || !destination.isString() || !items.isArray())
        return std::nullopt;
    MediaExportManifest manifest;
    const auto date = parseIsoDate(created.toString());
    if (!date)
        return std::nullopt;
    manifest.createdAt = *date;
    manifest.destination = destination.toString();
    for (const QJsonValue &value : items.toArray()) {
        auto entry = entryFrom(value);
        if (!entry)
            return std::nullopt;
        manifest.items.append(std::move(*entry));
    }
    const QJsonValue schema = object.value(QLatin1String("schemaVersion"));
    if (!schema.isUndefined() && !schema.isNull()) {
        const auto version = integer(schema);
        if (!version)
            return std::nullopt;
        manifest.schemaVersion = int(*version);
    }
    if (!optionalString(object, "deviceID", manifest.deviceID))
        return std::nullopt;
    return manifest;
}

QByteArray MediaExportManifest::encodedEntry(const ManifestEntry &entry)
{
    // The compact form has no line breaks, and a line feed inside a name is escaped by JSON, so
    // one entry stays one journal line.
    return QJsonDocument(entryObject(entry)).toJson(QJsonDocument::Compact);
}

std::optional<MediaExportManifest::ManifestEntry> MediaExportManifest::decodedEntry(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // Valid JSON that is not an object, such as an array, is handed on as a null value, which
    // entryFrom rejects.
    return entryFrom(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
}

int MediaExportResult::verifiedCount() const
{
    // Counts the flags stored in the manifest. It reads neither verifiedIDs nor the disk, so it
    // can differ from the size of that set.
    int count = 0;
    for (const auto &entry : manifest.items)
        count += entry.verified ? 1 : 0;
    return count;
}

// ---- naming ----

MediaExportNaming mediaExportNamingFromRaw(const QVariant &stored)
{
    // The type is tested before the text because QVariant would also convert other types, such as
    // a byte array, to a matching string. An invalid or unknown value falls back to Original.
    return stored.typeId() == QMetaType::QString && stored.toString() == QLatin1String("captureDate")
        ? MediaExportNaming::CaptureDate
        : MediaExportNaming::Original;
}

MediaExportNaming currentMediaExportNaming()
{
    return mediaExportNamingFromRaw(Settings::standard().value(SettingsKey::mediaExportNaming));
}

// Tries three forms in turn. For photos all taken at 14.03.27, IMG_1.HEIC gets "2024-05-01
// 14.03.27.HEIC", the next one, IMG_2.HEIC, gets "2024-05-01 14.03.27 IMG_2.HEIC", and another
// IMG_2.HEIC gets "2024-05-01 14.03.27 IMG_2 2.HEIC". Each name handed out is remembered, so the
// same namer has to serve the whole run.
std::optional<QString> MediaExportNamer::captureDateName(const MediaItem &item)
{
    if (naming != MediaExportNaming::CaptureDate || !item.date)
        return std::nullopt;
    // Dots stand between hours, minutes and seconds because a colon is not allowed in file names
    // on some file systems.
    const QString stamp = item.date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const QFileInfo name(item.name);
    const QString ext = name.suffix();
    const QString suffix = ext.isEmpty() ? QString() : u'.' + ext;
    QString candidate = stamp + suffix;
    if (usedNames.contains(candidate.toLower()))
        candidate = stamp + u' ' + name.completeBaseName() + suffix;
    if (usedNames.contains(candidate.toLower())) {
        const QString base = QFileInfo(candidate).completeBaseName();
        for (int k = 2;; ++k) {
            candidate = base + u' ' + QString::number(k) + suffix;
            if (!usedNames.contains(candidate.toLower()))
                break;
        }
    }
    // Stored in lower case, as each lookup above is, so names differing only in case collide here
    // and not on a disk that ignores case.
    usedNames.insert(candidate.toLower());
    return candidate;
}

// ---- the store ----

MediaExportStore::MediaExportStore(QString directory, MediaExportManifest manifest)
    : m_directory(std::move(directory))
    , m_manifest(std::move(manifest))
{
    // Builds the two lookups from the loaded manifest. Positions stay valid because the store
    // replaces entries in place or appends them and does not remove any. If an id occurs twice,
    // the later position wins.
    for (int i = 0; i < m_manifest.items.size(); ++i) {
        const Entry &entry = m_manifest.items[i];
        m_positions.insert(entry.id, i);
        if (entry.exportedRelativePath)
            m_reserved.insert(*entry.exportedRelativePath);
    }
}

MediaFileResult<MediaExportStore> MediaExportStore::open(
    const QString &parent, const QString &deviceID, const QDateTime &now)
{
    if (auto found = findExisting(parent, deviceID))
        return MediaExportStore(found->first, std::move(found->second));
    // The folder path is built on the canonical parent so that it equals its own canonical form.
    // safeFileURL demands this of the folder, and would refuse each path in one reached through a
    // link.
    const QString base = QFileInfo(parent).canonicalFilePath();
    if (base.isEmpty())
        return systemError(ENOENT, QStringLiteral("export folder in ") + parent);
    QString candidate = base + u'/' + folderName;
    for (int n = 2; exists(candidate); ++n)
        candidate = base + u'/' + folderName + u' ' + QString::number(n);
    // mkdir fails if something took the name since the search, so a folder made by someone else is
    // not adopted by accident.
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) != 0)
        return systemError(errno, QStringLiteral("mkdir ") + candidate);
    MediaExportManifest manifest;
    // Cut to whole seconds because the file format stores no more; the manifest in memory then
    // equals the one read back.
    manifest.createdAt = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), QTimeZone::utc());
    manifest.destination = candidate;
    manifest.schemaVersion = MediaExportManifest::currentSchema;
    manifest.deviceID = deviceID;
    MediaExportStore store(candidate, std::move(manifest));
    // Written at once, before any copy, since findExisting recognises a folder as this phone's by
    // its manifest.
    if (auto error = store.saveExportManifest())
        return *error;
    return store;
}

std::optional<std::pair<QString, MediaExportManifest>> MediaExportStore::findExisting(
    const QString &parent, const QString &deviceID)
{
    const QString base = QFileInfo(parent).canonicalFilePath();
    if (base.isEmpty())
        return std::nullopt;
    // Tries "Qivo Media", then "Qivo Media 2" and so on. A folder of another phone, of another
    // schema or without a readable manifest is passed over, and the first name that does not exist
    // ends the search.
    for (int n = 1;; ++n) {
        const QString candidate = base + u'/' + folderName + (n == 1 ? QString() : u' ' + QString::number(n));
        if (!exists(candidate))
            return std::nullopt;
        auto manifest = loadExportManifest(candidate);
        // A manifest without a device id is no match, because an unset optional does not equal a
        // string. The last test turns down a candidate that is itself a link.
        if (manifest && manifest->schemaVersion == MediaExportManifest::currentSchema && manifest->deviceID == deviceID
            && QFileInfo(candidate).canonicalFilePath() == standardized(candidate))
            return std::make_pair(candidate, std::move(*manifest));
    }
}

// The manifest is the base and the journal holds what was recorded after it. Without a readable
// manifest the journal is not consulted, while an absent, unreadable or linked journal still
// yields the manifest alone.
std::optional<MediaExportManifest> MediaExportStore::loadExportManifest(const QString &folder)
{
    const QString manifestPath = folder + u'/' + manifestName;
    if (isSymbolicLink(manifestPath).value_or(false))
        return std::nullopt;
    const auto bytes = readWholeFile(manifestPath);
    if (!bytes)
        return std::nullopt;
    auto manifest = MediaExportManifest::decoded(*bytes);
    if (!manifest)
        return std::nullopt;
    const QString journalPath = folder + u'/' + journalName;
    if (isSymbolicLink(journalPath).value_or(false))
        return manifest;
    const auto journal = readWholeFile(journalPath);
    if (!journal)
        return manifest;
    QHash<QString, int> index;
    for (int i = 0; i < manifest->items.size(); ++i)
        index.insert(manifest->items[i].id, i);
    for (const QByteArray &line : journal->split('\n')) {
        if (line.isEmpty())
            continue;
        // A torn last line costs only that line.
        auto entry = MediaExportManifest::decodedEntry(line);
        if (!entry)
            continue;
        // Later lines win. An id already known is replaced in place; a new one is appended and
        // indexed at once, so a further line for it replaces that entry instead of adding a
        // duplicate.
        if (const auto it = index.constFind(entry->id); it != index.constEnd()) {
            manifest->items[*it] = std::move(*entry);
        } else {
            index.insert(entry->id, int(manifest->items.size()));
            manifest->items.append(std::move(*entry));
        }
    }
    return manifest;
}

std::optional<MediaFileError> MediaExportStore::saveExportManifest()
{
    const QString journalPath = m_directory + u'/' + journalName;
    // The manifest must be safely replaced before the journal goes. If the run stops between the
    // two steps, the journal is replayed over entries that are already there, which changes
    // nothing; the reverse order could lose them.
    if (auto error = writeReplacing(m_directory + u'/' + manifestName, m_manifest.encoded()))
        return error;
    // The flag covers journals written by this object. The look at the disk also catches one left
    // by an earlier run, whose entries were replayed on loading and are now part of the manifest.
    if (m_journalPending || exists(journalPath))
        ::unlink(QFile::encodeName(journalPath).constData());
    m_journalPending = false;
    return std::nullopt;
}

std::optional<MediaFileError> MediaExportStore::appendExportJournal(const Entry &entry)
{
    const QByteArray line = MediaExportManifest::encodedEntry(entry) + '\n';
    const QString journalPath = m_directory + u'/' + journalName;
    const QByteArray native = QFile::encodeName(journalPath);
    if (isSymbolicLink(journalPath).value_or(false))
        return refused(MediaFileError::Kind::WriteInvalidFileName, journalPath);
    // Creating the journal is kept apart from opening it for append, so a failure to create gets
    // its own error kind. EEXIST is no failure: the file appeared in the meantime and the open
    // below uses it.
    if (!exists(journalPath)) {
        const int created = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (created < 0 && errno != EEXIST)
            return refused(MediaFileError::Kind::WriteUnknown, journalPath);
        if (created >= 0)
            ::close(created);
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return systemError(errno, QStringLiteral("open ") + journalPath);
    std::optional<MediaFileError> failure;
    qint64 written = 0;
    // A write may take only part of the line, so the loop carries on from where it stopped; an
    // interrupted call is repeated.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = systemError(errno, QStringLiteral("write ") + journalPath);
            break;
        }
        written += n;
    }
    // The line is what keeps a copy recorded if the computer stops now.
    if (!failure && ::fsync(fd) != 0)
        failure = systemError(errno, QStringLiteral("fsync ") + journalPath);
    ::close(fd);
    // Set only once the line is complete and synced.
    if (!failure)
        m_journalPending = true;
    return failure;
}

QString MediaExportStore::relativeTo(const QString &path) const
{
    // The caller must pass a path below m_directory, as no prefix is checked here. With the folder
    // "/x/Qivo Media" (13 characters), the path "/x/Qivo Media/A/b.jpg" is cut from position 14
    // and gives "A/b.jpg".
    return path.mid(m_directory.size() + 1);
}

std::optional<MediaFileError> MediaExportStore::record(
    const MediaItem &item, const QString &filePath, const QString &digest)
{
    const QString relative = relativeTo(filePath);
    const auto safe = safeFileURL(relative, m_directory);
    // Rebuilding the path from its relative part must give the same path back. This catches a path
    // outside the folder, which relativeTo would have cut at a meaningless place, as well as one
    // that is not in clean form.
    if (!safe || *safe != filePath)
        return refused(MediaFileError::Kind::WriteInvalidFileName, filePath);
    // The file is not opened here: both sizes come from the item, and the verified flag rests on
    // the caller having finished the copy and computed its digest.
    Entry entry { item.id, item.name, item.size, item.size, true, relative, item.sourceFingerprint(), digest };
    if (const auto it = m_positions.constFind(item.id); it != m_positions.constEnd()) {
        m_manifest.items[*it] = entry;
    } else {
        m_positions.insert(item.id, int(m_manifest.items.size()));
        m_manifest.items.append(entry);
    }
    m_reserved.insert(relative);
    // Memory is already updated at this point, so an error means that the journal lacks the entry,
    // while a later saveExportManifest would still write it.
    return appendExportJournal(entry);
}

std::optional<MediaExportManifest::ManifestEntry> MediaExportStore::entryForID(const QString &id) const
{
    const auto it = m_positions.constFind(id);
    if (it == m_positions.constEnd())
        return std::nullopt;
    return m_manifest.items[*it];
}

// Finds a free path but does not add it to m_reserved; record does that. Until the file exists or
// record has run, a second call with the same name can return the same path, so finish one copy
// before asking for the next.
MediaFileResult<QString> MediaExportStore::reserveDestination(const QString &relativeName)
{
    // A camera roll's names come from the phone: each goes through the safe
    // name rule of every export (no bidirectional or control characters, a
    // long one shortened with its extension kept); "." and ".." stay to be
    // refused.
    QStringList pieces = relativeName.split(u'/');
    for (QString &piece : pieces) {
        if (!piece.isEmpty() && piece != QLatin1String(".") && piece != QLatin1String("..")
            && !piece.contains(QChar(0)))
            piece = FileNames::safeLeafName(piece, localized(u"backupBrowse.untitled"));
    }
    // Pieces left unrenamed above are turned down here, so "DCIM//a.jpg" is refused for its empty
    // piece instead of being quietly repaired.
    const auto base = safeFileURL(pieces.join(u'/'), m_directory);
    if (!base)
        return refused(MediaFileError::Kind::WriteInvalidFileName, relativeName);
    const QFileInfo info(*base);
    const QString ext = info.suffix();
    // Splits at the last dot, so that the number goes before the extension: "a.tar.gz" becomes
    // "a.tar 2.gz".
    const QString stem = ext.isEmpty() ? info.fileName() : info.fileName().chopped(ext.size() + 1);
    QString candidate = *base;
    // The disk alone is not enough: the path of a recorded copy stays taken even after the file
    // was deleted, so two entries do not come to share one path.
    for (int k = 2; exists(candidate) || m_reserved.contains(relativeTo(candidate)); ++k)
        candidate = info.path() + u'/' + stem + u' ' + QString::number(k) + (ext.isEmpty() ? QString() : u'.' + ext);
    if (!QDir().mkpath(QFileInfo(candidate).path()))
        return systemError(errno ? errno : EIO, QStringLiteral("mkdir ") + QFileInfo(candidate).path());
    return candidate;
}

std::optional<QString> MediaExportStore::safeFileURL(const QString &relativePath, const QString &folder)
{
    const QStringList pieces = relativePath.split(u'/');
    if (pieces.isEmpty())
        return std::nullopt;
    // An empty piece also covers an empty path, a leading slash and a trailing one, since
    // splitting leaves an empty string in each of those cases.
    for (const QString &piece : pieces)
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..") || piece.contains(QChar(0)))
            return std::nullopt;
    // The folder has to exist and be given by its canonical path. With a link anywhere in it, the
    // two forms differ and nothing inside is accepted.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || root != standardized(folder))
        return std::nullopt;
    const QString candidate = QDir::cleanPath(root + u'/' + relativePath);
    // No step below the canonical root a link, and each one there or
    // missing: the candidate resolves to itself, inside the root, and the
    // resolution (a second walk of every component) can be skipped.
    bool plain = true;
    // Climbs from the full path towards the root, one parent at a time. Missing steps are fine,
    // because reserveDestination asks about files and folders that are yet to be made. The length
    // test ends the climb even if the root were not met exactly.
    for (QString step = candidate; step != root && step.size() > root.size(); step = QFileInfo(step).path()) {
        struct stat st;
        if (::lstat(QFile::encodeName(step).constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return std::nullopt;
        } else if (errno != ENOENT) {
            plain = false; // a step that cannot be read: the resolution decides
        }
    }
    if (!plain && !resolved(candidate).startsWith(root + u'/'))
        return std::nullopt;
    return candidate;
}

// Cheap comparisons come first and the disk is touched last. The fingerprint must match the item
// as it is now, so a photo changed on the phone no longer counts as exported. The file's real size
// is compared as well, but its contents are not read.
bool MediaExportStore::isExported(const Entry &entry, const MediaItem &item, const QString &folder)
{
    if (!entry.verified || entry.id != item.id)
        return false;
    if (!entry.sourceFingerprint || *entry.sourceFingerprint != item.sourceFingerprint())
        return false;
    if (entry.originalSize != item.size || entry.exportedSize != entry.originalSize)
        return false;
    if (!entry.contentDigest || !entry.exportedRelativePath)
        return false;
    const auto path = safeFileURL(*entry.exportedRelativePath, folder);
    if (!path)
        return false;
    struct stat st;
    return ::stat(QFile::encodeName(*path).constData(), &st) == 0 && qint64(st.st_size) == entry.originalSize;
}

bool MediaExportStore::verifyEntry(
    const Entry &entry, const MediaItem &item, const QString &folder, const std::shared_ptr<Cancellation> &cancellation)
{
    // Also guarantees that the path and digest read below are set, and spares reading a file whose
    // size is already wrong.
    if (!isExported(entry, item, folder))
        return false;
    const auto path = safeFileURL(*entry.exportedRelativePath, folder);
    const auto digest = fileContentDigest(*path, [&cancellation] { return Cancellation::raised(cancellation); });
    // No digest, whatever kept it from being computed, counts as not verified, so false does not
    // prove that the contents differ.
    return digest && *digest == *entry.contentDigest;
}

QSet<QString> MediaExportStore::verifiedIDs(
    const MediaExportManifest &manifest, const QString &deviceID, const QList<MediaItem> &items, const QString &folder)
{
    QSet<QString> ids;
    if (manifest.schemaVersion != MediaExportManifest::currentSchema || manifest.deviceID != deviceID)
        return ids;
    // Holds pointers into items, which stay valid because the list is not changed during the call.
    // If an id occurs twice, the first item is used.
    QHash<QString, const MediaItem *> byID;
    for (const MediaItem &item : items)
        if (!byID.contains(item.id))
            byID.insert(item.id, &item);
    // Reads each file that passes the quick check in full, so the time grows with the size of the
    // export. No cancellation is passed on. Entries whose item is no longer in the list are left
    // out.
    for (const Entry &entry : manifest.items)
        if (const auto *item = byID.value(entry.id); item && verifyEntry(entry, *item, folder))
            ids.insert(entry.id);
    return ids;
}

} // namespace Qivo
