// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitListing.h"

#include "DeviceServices/DecimalText.h"
#include "DeviceServices/ServicesLog.h"
#include "Platform/Text/SafeFileName.h"

#include <QCollator>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace Qivo::FileConduit {

namespace {

// Reads phone folders over AFC into sorted items or byte totals, and decides which names are
// shown, skipped or refused. readDirectory and sizeOfPath take the same path: list the names, drop
// the dot entries, fail on a name that could leave its folder, set upload temporaries aside, then
// ask for the info of what remains and let LeftOutEntries decide whether an error costs one entry
// or the whole call. The names of running uploads are shared process-wide behind a mutex. An
// upload has to claim its name there before its file can be listed, or removeUploadLeftovers may
// delete it.
const QSet<QString> &hiddenMediaNames()
{
    // Entries must be lower case, because isHiddenAtMediaRoot lowers the phone's name before the
    // lookup: "Photos" is found as "photos".
    static const QSet<QString> names = {
        QStringLiteral("airfair"),
        QStringLiteral("airlock"),
        QStringLiteral("bridgemetadata"),
        QStringLiteral("deferred"),
        QStringLiteral("devicearchive"),
        QStringLiteral("enhancedaudiosharedkeys"),
        QStringLiteral("espresso"),
        QStringLiteral("itunes_control"),
        QStringLiteral("itunesrestore"),
        QStringLiteral("loficloudassets"),
        QStringLiteral("mediaanalysis"),
        QStringLiteral("memories"),
        QStringLiteral("motionassets"),
        QStringLiteral("music"),
        QStringLiteral("photodata"),
        QStringLiteral("photos"),
        QStringLiteral("photostreamsdata"),
        QStringLiteral("publicstaging"),
        QStringLiteral("purchases"),
        QStringLiteral("radio"),
        QStringLiteral("safari"),
    };
    return names;
}

bool isDotEntry(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

// Has to pass before a name is joined to a folder: "..", "a/b" or an empty name would lead to
// another path, and a NUL would end the path early once it is a C string.
bool isValidEntryName(const QString &name)
{
    return !name.isEmpty() && !isDotEntry(name) && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The root already ends in its slash, so "/" and "a" give "/a" instead of "//a". Any other folder
// is expected without a trailing slash.
QString joinRemotePath(const QString &folder, const QString &name)
{
    if (folder == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return folder + QLatin1Char('/') + name;
}

namespace {

// The longest start of `text` of at most `bytes` UTF-8 bytes that ends on a
// whole character (a surrogate pair is one).
QString utf8Prefix(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        // Counts the UTF-8 bytes without encoding: "a€b" takes 1 + 3 + 1, so a limit of 3 stops
        // before the "€" and leaves "a". A surrogate without its partner counts as three bytes.
        const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + size > bytes)
            break;
        used += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

} // namespace

// Only the stem is cut to fit, so the number that tells the copies apart survives: "photo.jpg"
// with 2 gives "photo 2.jpg", and under a limit of 10 bytes "phot 2.jpg". The limit must be larger
// than the space and the number, which are never cut.
QString numberedFileName(const QString &name, int n, int limitBytes)
{
    // A leading dot starts a hidden name, not an extension; a trailing dot
    // has no extension after it.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" becomes "a.tar 2.gz", while ".profile" becomes
    // ".profile 2" and "name." becomes "name. 2".
    const bool hasExtension = dot > 0 && dot != name.size() - 1;
    QString stem = hasExtension ? name.left(dot) : name;
    QString suffix = QLatin1Char(' ') + QString::number(n) + (hasExtension ? name.mid(dot) : QString());
    // An extension that leaves no byte for the stem is treated as part of the name and cut with
    // it: "a.verylongextension" with 2 and a limit of 10 gives "a.verylo 2".
    if (suffix.toUtf8().size() >= limitBytes) {
        stem = name;
        suffix = QLatin1Char(' ') + QString::number(n);
    }
    const qsizetype room = limitBytes - suffix.toUtf8().size();
    if (stem.toUtf8().size() > room)
        stem = utf8Prefix(stem, room);
    return stem + suffix;
}

bool isUploadTemporaryName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\.qivo-[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.upload$"));
    return pattern.match(name).hasMatch();
}

namespace {

// The upload temporaries being written now, by name: the UUID in each makes
// a name unique to its copy, whichever phone or folder it is on.
struct LiveTemporaries
{
    QMutex mutex;
    QSet<QString> names;
};

LiveTemporaries &liveTemporaries()
{
    static LiveTemporaries live;
    return live;
}

} // namespace

// The answer holds only for the moment of the call, as the lock is released on return. Code that
// acts on it should ask as late as it can.
bool isLiveUploadTemporary(const QString &name)
{
    LiveTemporaries &live = liveTemporaries();
    const QMutexLocker lock(&live.mutex);
    return live.names.contains(name);
}

// Claims are not counted: a second claim of a name changes nothing, and one release ends it.
// Releasing an unclaimed name is harmless.
void claimUploadTemporary(const QString &name, bool claimed)
{
    LiveTemporaries &live = liveTemporaries();
    const QMutexLocker lock(&live.mutex);
    if (claimed)
        live.names.insert(name);
    else
        live.names.remove(name);
}

bool isHiddenAtMediaRoot(const QString &name)
{
    const QString lower = name.toLower();
    return hiddenMediaNames().contains(lower) || lower.startsWith(QLatin1String("com.apple."));
}

// These codes concern a single entry, so the walk goes on without it. Any other code ends the
// listing, since the rest of it could not be relied on.
bool isLeftOutOfWalk(afc_error_t code)
{
    return code == AFC_E_OBJECT_NOT_FOUND || code == AFC_E_IO_ERROR;
}

// True tells the caller to skip the entry, false that it must fail with the code itself. Only the
// first error is kept, as the example for the log; later ones just raise the count.
bool LeftOutEntries::leaveOut(afc_error_t code, const QString &path)
{
    if (!isLeftOutOfWalk(code))
        return false;
    if (m_count++ == 0)
        m_first = deviceError(code, QStringLiteral("afc_get_file_info ") + path);
    return true;
}

void LeftOutEntries::tell(LogCategory category, const QString &folder) const
{
    if (m_count == 0)
        return;
    // m_first is set whenever the count is above zero, because leaveOut changes both together.
    qCWarning(category).noquote() << "listing" << FileNames::shortForm(folder) << "left out" << m_count
                                  << (m_count == 1 ? "entry" : "entries")
                                  << "that vanished or that the phone cannot describe, the first:"
                                  << describe(*m_first);
}

// Missing fields do not fail: without "st_ifmt" the kind stays empty and matches neither folder
// nor file, and an absent or unreadable size becomes 0.
RemoteInfo parseRemoteInfo(const QHash<QByteArray, QByteArray> &info)
{
    RemoteInfo result;
    result.kind = info.value("st_ifmt");
    result.size = Qivo::DecimalText::parseInteger(QString::fromLatin1(info.value("st_size"))).value_or(0);
    const auto mtime = info.constFind("st_mtime");
    if (mtime != info.constEnd()) {
        bool ok = false;
        const quint64 ns = mtime->toULongLong(&ok, 10);
        // A signed text gives no date. The value is in nanoseconds, so 1500000000123456789 becomes
        // 1500000000123 milliseconds and the finer digits are dropped.
        if (ok && !mtime->startsWith('-') && !mtime->startsWith('+'))
            result.modificationDate = QDateTime::fromMSecsSinceEpoch(qint64(ns / 1000000), QTimeZone::utc());
    }
    return result;
}

std::optional<RemoteInfo> fileInfo(AfcFileSystem &afc, const QString &path)
{
    QHash<QByteArray, QByteArray> info;
    if (afc.fileInfo(path, info) != AFC_E_SUCCESS)
        return std::nullopt;
    return parseRemoteInfo(info);
}

// `temporaries` may be null. Otherwise it receives bare names, not paths, which is the form
// removeUploadLeftovers joins to the folder again.
DeviceResult<QList<TransferItem>> readDirectory(
    AfcFileSystem &afc, const TransferSource &source, const QString &path, QStringList *temporaries)
{
    QStringList names;
    if (const auto code = afc.readDirectory(path, names); code != AFC_E_SUCCESS)
        return deviceError(code, QStringLiteral("afc_read_directory ") + path);
    // Hiding applies to the top of the media area alone: a "Music" folder in an app's container,
    // or deeper in the media area, is still listed.
    const bool hideSystem = source.isMedia() && path == QLatin1String("/");
    QList<TransferItem> items;
    LeftOutEntries leftOut;
    for (const QString &name : std::as_const(names)) {
        if (isDotEntry(name))
            continue;
        if (!isValidEntryName(name))
            return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("afc_read_directory ") + path,
                QStringLiteral("an entry name that leaves its folder"));
        if (hideSystem && isHiddenAtMediaRoot(name))
            continue;
        if (isUploadTemporaryName(name)) {
            // One an upload of ours is writing lands or goes on its own.
            if (temporaries && !isLiveUploadTemporary(name))
                temporaries->append(name);
            continue;
        }
        const QString child = joinRemotePath(path, name);
        QHash<QByteArray, QByteArray> raw;
        if (const auto code = afc.fileInfo(child, raw); code != AFC_E_SUCCESS) {
            if (leftOut.leaveOut(code, child))
                continue;
            return deviceError(code, QStringLiteral("afc_get_file_info ") + child);
        }
        const RemoteInfo info = parseRemoteInfo(raw);
        items.append(TransferItem { child, name, child, info.size, info.kind == "S_IFDIR", info.modificationDate });
    }
    leftOut.tell(lcServices, path);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Folders come before files, each group by name without regard to case. The sort is stable, so
    // names the collator finds equal keep the phone's order.
    std::stable_sort(items.begin(), items.end(), [&](const TransferItem &a, const TransferItem &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
    return items;
}

// Gives the whole sum or nothing: a failure at any depth passes up as nullopt, so a partial total
// is never taken for the size. System names that readDirectory hides at the media root are counted
// here.
std::optional<qint64> sizeOfPath(AfcFileSystem &afc, const QString &path, int level)
{
    // Bounds the recursion; the starting folder is level 0 when called from sizeOfPaths.
    if (level > deepestLevel)
        return std::nullopt;
    QStringList names;
    if (afc.readDirectory(path, names) != AFC_E_SUCCESS)
        return std::nullopt;
    qint64 total = 0;
    LeftOutEntries leftOut;
    for (const QString &name : std::as_const(names)) {
        if (isDotEntry(name))
            continue;
        if (!isValidEntryName(name))
            return std::nullopt;
        // Skipped as in a folder download, so a leftover does not add bytes that would not be
        // copied.
        if (isUploadTemporaryName(name))
            continue;
        const QString child = joinRemotePath(path, name);
        QHash<QByteArray, QByteArray> raw;
        if (const auto code = afc.fileInfo(child, raw); code != AFC_E_SUCCESS) {
            if (leftOut.leaveOut(code, child))
                continue;
            return std::nullopt;
        }
        const RemoteInfo info = parseRemoteInfo(raw);
        qint64 add = 0;
        if (info.kind == "S_IFDIR") {
            const auto sub = sizeOfPath(afc, child, level + 1);
            if (!sub)
                return std::nullopt;
            add = *sub;
        } else if (info.kind == "S_IFREG") {
            // A negative size counts as 0 and cannot shrink the total. Links and special files add
            // nothing.
            add = std::max<qint64>(info.size, 0);
        }
        // A phone cannot hold 2^63 bytes; a sum that large is a lying reply.
        if (__builtin_add_overflow(total, add, &total))
            return std::nullopt;
    }
    leftOut.tell(lcServices, path);
    return total;
}

void removeUploadLeftovers(AfcFileSystem &afc, const QString &folder, const QStringList &temporaries)
{
    for (const QString &name : temporaries) {
        // Asked again because an upload may have claimed the name since the list was made.
        if (isLiveUploadTemporary(name))
            continue;
        const QString path = joinRemotePath(folder, name);
        const auto code = afc.removePathAndContents(path);
        // Not found: another listing took it first.
        if (code == AFC_E_SUCCESS)
            qCInfo(lcServices).noquote() << "removed the leftover of a cut upload in" << folder;
        else if (code != AFC_E_OBJECT_NOT_FOUND)
            qCDebug(lcServices).noquote() << "leftover stays for now:" << describe(deviceError(code, path));
    }
}

// A path that could not be measured is absent from the result, which keeps "unknown" apart from a
// size of 0.
QHash<QString, qint64> sizeOfPaths(AfcFileSystem &afc, const QStringList &paths)
{
    QHash<QString, qint64> sizes;
    for (const QString &path : paths) {
        if (const auto size = sizeOfPath(afc, path, 0))
            sizes.insert(path, *size);
    }
    return sizes;
}

// Tries the name itself, then "photo 2.jpg", "photo 3.jpg" and so on. Nothing is reserved on the
// phone, so the name can be taken again before the caller uses it.
DeviceResult<QString> availableRemotePath(AfcFileSystem &afc, const QString &folder, const QString &name)
{
    // A phone that answers "exists" for every name would otherwise be asked
    // forever.
    for (int n = 1; n <= freeNameAttempts; ++n) {
        const QString candidate = joinRemotePath(folder, n == 1 ? name : numberedFileName(name, n));
        // "Taken" leads only to the next question, whose answer confirms it
        // (AfcInfo.h): a name taken on a cut reply is asked about on a
        // connection that answers nothing more. The free name's answer is a
        // status alone, whole when it comes.
        QHash<QByteArray, QByteArray> info;
        const auto code = afc.unconfirmedFileInfo(candidate, info);
        if (code == AFC_E_OBJECT_NOT_FOUND)
            return candidate;
        if (code != AFC_E_SUCCESS)
            return deviceError(code, QStringLiteral("afc_get_file_info ") + candidate);
    }
    // The last "taken" has no further question to confirm it, so it is confirmed here before all
    // the names are reported as taken.
    if (const auto code = afc.confirmAnswers(); code != AFC_E_SUCCESS)
        return deviceError(code, QStringLiteral("afc_get_file_info in ") + folder);
    return deviceError(DeviceError::Kind::AlreadyExists, QStringLiteral("free name in ") + folder,
        QStringLiteral("%1 names taken").arg(freeNameAttempts));
}

} // namespace Qivo::FileConduit
