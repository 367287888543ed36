// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>

// Synchronous file-system work on stored backups in the layout the backup
// engine writes: a backup folder's identity and date, whether it is complete,
// preserved copies made of file clones (or hard links) on the same volume,
// and the automatic copies of a phone. Nothing here keeps state; every call
// blocks, so the service calls them from worker tasks only.
//
// Folder entries beside the live backup "<UDID>":
//   "<UDID>-auto-yyyyMMdd-HHmmss-XXXXXXXX"  automatic copy (pruned)
//   "<UDID>-yyyyMMdd-HHmmss-XXXXXXXX"       copy kept by the user (never pruned)
//   ".qivo-preserving-<UUID>"               staging folder while a copy is made
// The time is when the copy was made, in local time; X is the first 8
// upper-case hex digits of a new UUID.
namespace Qivo::BackupIntegrity {

// Identity and date of a backup folder, from which every backup record is built.
struct Metadata
{
    QString udid; // Info.plist "Target Identifier", else "Unique Identifier"
    QDateTime date; // Status.plist "Date", else Info.plist "Last Backup Date", else distantPast()
    std::optional<QString> deviceName;
    std::optional<QString> productVersion;
    std::optional<QString> productType;
    bool operator==(const Metadata &) const = default;
};

// The date of a backup that records none: earlier than any real backup.
QDateTime distantPast();

// True for a regular file that is not a symbolic link (never followed).
bool isRegularFile(const QString &path);

// The dictionary at the top of a property list in any format, read only
// from a regular file that is not a symbolic link; none on any failure, and
// then *why (when given) says what the property-list gate refused in it (too
// large, too deep, a text not UTF-8 or holding U+0000), None for any other
// failure.
std::optional<QVariantMap> readDictionary(const QString &path, PlistFault *why = nullptr);

// None when Info.plist is missing, a symbolic link, unreadable, not a
// dictionary, or names no valid UDID (a present but unusable "Target
// Identifier" is not replaced by "Unique Identifier").
std::optional<Metadata> readMetadata(const QString &folder);

// Metadata, a Manifest.plist with a Boolean "IsEncrypted", a Status.plist
// whose "SnapshotState" is "finished", a non-empty regular Manifest.db, and
// no mark of an unfinished run. `Ignored` leaves Manifest.db out: whether
// everything else says the run finished.
enum class ManifestDatabase { Required, Ignored };
bool isComplete(const QString &folder, ManifestDatabase database = ManifestDatabase::Required);

// The hidden file a run leaves in the phone's folder from its start until the
// engine has finished the run and flushed the volume. The phone uploads a
// finished Status.plist before its last message, so a run cut off after it
// leaves a folder whose files all say complete: the mark says it is not.
extern const QString unfinishedRunMark;
// Removes what a stopped process left in the backup folder `directory`: the
// staging folders of copies, a live folder that was being put back, and the
// probes' scratch entries. None of them is ever a backup (a copy is one only
// once renamed, and the copy a put-back used stays under its own name), and
// the safety copy before a run needs their room. Called where nothing else
// of this process works in the folder: at start, and before a run.
void removeLeftovers(const QString &directory);

// Makes `folder` (0700) when missing and marks a run in it; 0 or the errno.
int markRunUnfinished(const QString &folder);
// Removes the mark once the run finished, durably; 0 or the errno.
int markRunFinished(const QString &folder);

// Why a preserved copy was not made. fileSystem carries the errno of the
// step that failed (creating the staging folder, a folder in it, reading an
// entry, the final rename).
enum class Failure { Incomplete, CloneUnavailable, FileSystem };
struct Error
{
    Failure failure = Failure::FileSystem;
    int code = 0; // errno for fileSystem, else 0
    bool operator==(const Error &) const = default;
};
QString describe(const Error &error);

// How one regular file is shared into the copy. Each returns 0 or an errno;
// on failure it leaves nothing at `target`. The defaults are the reflink
// ioctl (FICLONE) and a hard link; tests replace them. Both may share a file
// only because the engine never rewrites one in place (it writes a new file
// and renames it) and the archive only reads. A byte copy, when given, is
// the last resort of a volume that can do neither; it costs the backup's
// whole size again, so only the safety copy before a run uses it.
struct FileSharing
{
    std::function<int(const QString &source, const QString &target)> clone;
    std::function<int(const QString &source, const QString &target)> link;
    std::function<int(const QString &source, const QString &target)> copy;
};
FileSharing systemFileSharing();
// The system's clone and link with a byte copy behind them.
FileSharing byteCopySharing();

// The folder of a new copy, or why none was made.
using PreserveResult = std::variant<QString, Error>;

// Copies the complete backup `folder` (symbolic links in its own path
// resolved) beside itself as base["-" marker]"-"time"-"suffix. Files are
// cloned, or hard-linked where the volume cannot clone. Errors: incomplete
// before anything is written; CloneUnavailable for a symbolic link or a
// special file inside the backup, a file that can be neither cloned nor
// linked, or a copy that is not complete; fileSystem otherwise. After a
// failure no staging folder is left; the source is never changed.
PreserveResult preserveBackup(const QString &folder, const QString &base, const std::optional<QString> &marker,
    const FileSharing &sharing = systemFileSharing());

// The automatic copies of a phone in `directory`, newest first by their
// metadata date: visible folders (not symbolic links) named "<UDID>-auto-…"
// whose Info.plist names that UDID. An invalid UDID or an unreadable
// directory gives none.
QStringList automaticCopies(const QString &udid, const QString &directory);

// Keeps the live backup "<directory>/<UDID>" as an automatic copy before it
// is overwritten. Gives the copy's folder; an empty text when nothing needed
// copying (no complete live backup, an invalid UDID, or the newest automatic
// copy has the same date); the errors of preserveBackup otherwise.
PreserveResult keepPreviousBackup(
    const QString &udid, const QString &directory, const FileSharing &sharing = systemFileSharing());

// Puts the live backup `live` back as it was before a run that failed part
// way (a full disk): `copy`, the automatic copy that holds the live backup
// as it was, takes the live folder's place (moved when `moveCopy`, else its
// files shared into a new folder) and what the run wrote goes. Without a copy
// only an incomplete live folder is removed; a complete one, or a copy that
// is not complete, is never touched. None, or why it stopped (the live
// folder then is as the run left it).
std::optional<Error> undoPartialRun(
    const QString &live, const QString &copy, bool moveCopy, const FileSharing &sharing = systemFileSharing());

// Removes all but the newest `keep` automatic copies (a negative count keeps
// none). A copy that cannot be removed stays until the next prune. Copies
// kept by the user and the live backup are never touched.
void pruneAutomaticCopies(const QString &udid, const QString &directory, int keep);

// How the volume of a folder can share files into a copy, from a probe on two
// scratch files in the folder's nearest existing ancestor: clones, hard links
// only, or none (no ancestor can be written, or neither works).
enum class CloneSupport { Clones, HardLinks, None };
CloneSupport volumeSupportsCloning(const QString &folder, const FileSharing &sharing = systemFileSharing());

} // namespace Qivo::BackupIntegrity
