// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/FileConduitListing.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Qivo {

// Counts and removes the crash reports a phone hands to a computer. Blocking;
// each call opens its own device session and frees it. Any failure gives its
// DeviceError (the session's, the copy service's, or InvalidReply for an
// entry that cannot be read or sizes that overflow), never a partial count,
// and leaves one warning with it in "qivo.services".
namespace DiagnosticLogs {

struct Summary
{
    int fileCount = 0;
    qint64 bytes = 0;
    bool operator==(const Summary &) const = default;
};

// Asks the phone to move its pending reports into the copy area first (up
// to 10 s; a mover that does not answer is ignored), then sums the area.
DeviceResult<Summary> summary(const QString &udid);
// Removes every top-level entry of the area and returns what is left.
DeviceResult<Summary> deleteAll(const QString &udid);

// ---- The steps, over any AFC file system ---------------------------------

inline constexpr int deepestLevel = 15;

struct Entry
{
    enum class Kind { File, Directory, Other };
    Kind kind = Kind::Other;
    qint64 size = 0;
};

// The names of a folder without ".", ".." and names holding "/"; none when
// the folder cannot be read.
std::optional<QStringList> listCrashDirectory(AfcFileSystem &afc, const QString &path);
// A path the phone removed meanwhile or cannot describe is `other`, and
// counted in `leftOut` when given (FileConduitListing.h); an unreadable one
// is none.
std::optional<Entry> crashEntryKind(
    AfcFileSystem &afc, const QString &path, FileConduit::LeftOutEntries *leftOut = nullptr);
// Sums `path`, `depth` levels below the root; deeper than 15 gives none.
std::optional<Summary> walkCrashDirectory(AfcFileSystem &afc, const QString &path, int depth);
std::optional<Summary> removeCrashReports(AfcFileSystem &afc);

} // namespace DiagnosticLogs

} // namespace Qivo
