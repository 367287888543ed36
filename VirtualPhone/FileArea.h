// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

#include <QString>

namespace VirtualPhone {

class Channel;
class Phone;

// Writes a file tree under a folder (created when missing).
bool writeFileTree(const QString &folder, const FileTree &tree);

// Writes Photos.sqlite with its WAL into the folder: the database file
// lacks the latest commits, which live only in Photos.sqlite-wal, as on a
// phone whose photo library is in use.
bool writePhotoLibrary(const QString &folder);

// Serves AFC packets on the channel with the folder as the file area's root
// until the client closes. The service name picks the faults and the record.
void serveAfc(Phone &phone, Channel &channel, const QString &root, const QString &service);
// The AFC connections of the process served so far: the next one is
// numbered one more in the record.
quint64 afcConnectionsStarted();

// AFC status codes the phone answers.
namespace AfcStatus {
inline constexpr quint64 success = 0;
inline constexpr quint64 unknownError = 1;
inline constexpr quint64 headerInvalid = 2;
inline constexpr quint64 readError = 4;
inline constexpr quint64 writeError = 5;
inline constexpr quint64 unknownPacket = 6;
inline constexpr quint64 invalidArgument = 7;
inline constexpr quint64 objectNotFound = 8;
inline constexpr quint64 objectIsDirectory = 9;
inline constexpr quint64 permissionDenied = 10;
inline constexpr quint64 notSupported = 15;
inline constexpr quint64 objectExists = 16;
inline constexpr quint64 noSpaceLeft = 18;
inline constexpr quint64 opWouldBlock = 19;
inline constexpr quint64 ioError = 20;
inline constexpr quint64 directoryNotEmpty = 33;
} // namespace AfcStatus

} // namespace VirtualPhone
