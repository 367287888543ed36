// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitItems.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>

#include <optional>

namespace Qivo::FileConduit {

// The file conduit's listing and info steps over any AFC file system: entry
// names that stay in their folder, the phone's file info, folder listings
// and sizes, the free names an upload lands under.

inline constexpr int deepestLevel = 127;
// The free-name search asks the phone once per candidate: "Trip" to
// "Trip 1000" at most, then gives up with AlreadyExists.
inline constexpr int freeNameAttempts = 1000;

// Not empty, not "." or "..", no "/" and no NUL: a name that stays in its folder.
bool isValidEntryName(const QString &name);
QString joinRemotePath(const QString &folder, const QString &name);
// The longest name, in UTF-8 bytes, the phone's and most computers' file
// systems hold.
inline constexpr int nameLimitBytes = 255;
// "photo.jpg", 2 -> "photo 2.jpg"; "notes", 2 -> "notes 2"; "archive.tar.gz" -> "archive.tar 2.gz".
// A result longer than `limitBytes` in UTF-8 loses characters (whole ones)
// at the end of the part before the extension; an extension too long to
// keep is numbered as part of the name.
QString numberedFileName(const QString &name, int n, int limitBytes = nameLimitBytes);
bool isHiddenAtMediaRoot(const QString &name);
// ".qivo-<UUID>.upload": the hidden name an upload is built under. Such a
// name is never listed, counted or copied; one no upload of this process is
// still writing is a leftover of a cut copy, removed when its folder is next
// listed.
bool isUploadTemporaryName(const QString &name);
// Whether an upload of this process is writing under that name now.
bool isLiveUploadTemporary(const QString &name);
// Marks a name as being written (true) or no longer (false).
void claimUploadTemporary(const QString &name, bool claimed);

// Whether the phone's answer to the info of an entry its folder just listed
// leaves that entry out of the walk instead of failing it: 8, the entry
// vanished in between (on a live phone the camera, an app or the system
// removes files at any moment), or 20, the phone lists a name it cannot
// describe (one of 256 to 1,020 bytes). Any other answer, a lost connection
// above all, is not about that one entry.
bool isLeftOutOfWalk(afc_error_t code);

// The entries one folder's walk left out, told in one log line for the
// folder. Not thread-safe.
class LeftOutEntries
{
public:
    // Counts the entry at `path` and returns true when `code` leaves it out
    // (isLeftOutOfWalk); false, counting nothing, otherwise.
    bool leaveOut(afc_error_t code, const QString &path);
    using LogCategory = const QLoggingCategory &(*)();
    // One warning in `category` with the folder, the count and the first
    // entry's cause; nothing when no entry was left out.
    void tell(LogCategory category, const QString &folder) const;

private:
    qsizetype m_count = 0;
    std::optional<DeviceError> m_first;
};

struct RemoteInfo
{
    QByteArray kind; // "S_IFDIR", "S_IFREG", anything else, or empty
    qint64 size = 0;
    std::optional<QDateTime> modificationDate;
};
// Reads "st_size" (0 when empty or unparsable), "st_ifmt" and "st_mtime"
// (nanoseconds since 1970; unparsable means no date).
RemoteInfo parseRemoteInfo(const QHash<QByteArray, QByteArray> &info);
std::optional<RemoteInfo> fileInfo(AfcFileSystem &afc, const QString &path);

// Upload temporaries are left out of the items; the names of those no
// upload of this process is writing go to `temporaries` when given. Entries
// that vanish or cannot be described are left out too (LeftOutEntries).
DeviceResult<QList<TransferItem>> readDirectory(
    AfcFileSystem &afc, const TransferSource &source, const QString &path, QStringList *temporaries = nullptr);
// Removes the upload temporaries of `folder` that no upload of this process
// is writing; a failure to remove one is left for the next listing.
void removeUploadLeftovers(AfcFileSystem &afc, const QString &folder, const QStringList &temporaries);
// None when a folder of the tree cannot be read or an entry's info fails
// but for the entries a walk leaves out, which add nothing.
std::optional<qint64> sizeOfPath(AfcFileSystem &afc, const QString &path, int level = 0);
QHash<QString, qint64> sizeOfPaths(AfcFileSystem &afc, const QStringList &paths);

// The first free phone path for `name` in `folder`, asking at most
// freeNameAttempts candidates, one request each (a taken name's answer is
// confirmed by the next one). Errors: AlreadyExists when every candidate is
// taken; the phone's AFC code when it answers anything but "exists" or "not
// found", a lost connection for a cut answer.
DeviceResult<QString> availableRemotePath(AfcFileSystem &afc, const QString &folder, const QString &name);

} // namespace Qivo::FileConduit
