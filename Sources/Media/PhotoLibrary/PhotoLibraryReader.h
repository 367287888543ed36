// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/AfcFileSystem.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>

#include <libimobiledevice/afc.h>
#include <sqlite3.h>

#include <functional>
#include <optional>

namespace Qivo {

class Clock;

// Reads the phone's Photos.sqlite in place over AFC, through the read-only
// SQLite file system, into one PhotoLibrary: smart, user and source albums,
// the assets with the facts the media page filters by, the iCloud flag and
// the trash. Nothing is written to the phone and nothing is kept here. The
// database is read once, first statement to last, and the read only counts
// when the database file's facts and its log's salts are the same after it
// as before.
namespace PhotoLibraryReader {

inline constexpr char databasePath[] = "/PhotoData/Photos.sqlite";
inline constexpr char logPath[] = "/PhotoData/Photos.sqlite-wal";

// Asked before every prepare and every step; true stops the read.
using Cancelled = std::function<bool()>;

// Opens the phone's photo session for the UDID and reads on the long-job
// pool. Cancelling the future stops the read at its next statement or row
// (the future then holds no result). Never throws. The result:
//   connectFailed      no device, lockdown session or AFC service for the UDID
//   openFailed         the database could not be opened in place
//   unsupportedSchema  no ZASSET/ZGENERICASSET, no ZGENERICALBUM, or assets
//                      without ZDIRECTORY/ZFILENAME
//   readFailed         a statement failed, the read was cancelled, or the
//                      database changed on the phone while it was read
QFuture<PhotoLibraryResult> load(const QString &udid);

// The read with its consistency check, inside an open AFC session. Logs
// one line "library: read in …" in "qivo.media" on every outcome; `clock`
// measures it (the system's when none).
PhotoLibraryResult readPhotoLibrary(afc_client_t afc, const Cancelled &cancelled = {}, const Clock *clock = nullptr);

// The contents of an open database: the library or unsupportedSchema;
// readFailed for any statement failure or a cancellation.
PhotoLibraryResult readLibraryContents(sqlite3 *db, const Cancelled &cancelled = {});

// "st_size" and "st_mtime" (required) and "st_ino" (when reported) of the
// database file; none when they cannot be had (a reply cut short among them).
std::optional<QHash<QString, QString>> statPhotosDatabase(AfcFileSystem &files);

// The two salts of the log's header (its bytes 16 to 23); none when there
// is no log or its header cannot be read whole.
std::optional<QByteArray> readWalSalts(AfcFileSystem &files);

// Those facts out of the phone's file info. Kept only when size and mtime
// are there.
std::optional<QHash<QString, QString>> databaseFacts(const QHash<QByteArray, QByteArray> &info);

} // namespace PhotoLibraryReader

} // namespace Qivo
