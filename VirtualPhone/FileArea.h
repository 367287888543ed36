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

// AFC status codes the phone answers.
namespace AfcStatus {
inline constexpr quint64 Success = 0;
inline constexpr quint64 UnknownError = 1;
inline constexpr quint64 HeaderInvalid = 2;
inline constexpr quint64 ReadError = 4;
inline constexpr quint64 WriteError = 5;
inline constexpr quint64 UnknownPacket = 6;
inline constexpr quint64 InvalidArgument = 7;
inline constexpr quint64 ObjectNotFound = 8;
inline constexpr quint64 ObjectIsDirectory = 9;
inline constexpr quint64 PermissionDenied = 10;
inline constexpr quint64 NotSupported = 15;
inline constexpr quint64 ObjectExists = 16;
inline constexpr quint64 NoSpaceLeft = 18;
inline constexpr quint64 OpWouldBlock = 19;
inline constexpr quint64 IoError = 20;
inline constexpr quint64 DirectoryNotEmpty = 33;
} // namespace AfcStatus

} // namespace VirtualPhone
