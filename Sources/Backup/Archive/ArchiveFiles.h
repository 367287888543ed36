#pragma once

#include <QString>

#include <optional>

namespace Qivo::ArchiveFiles {

// <root>/<xx>/<fileID> when the fileID is 40 lower-case hexadecimal digits,
// the stored file lies inside the backup folder once links are resolved, and
// it is itself a regular file and no link; none otherwise.
std::optional<QString> storedFilePath(const QString &root, const QString &fileID);

// The on-disk size of a file (not following a link); none when unreadable.
std::optional<qint64> fileSize(const QString &path);

// True when something, even a dangling link, lies at `path`.
bool exists(const QString &path);

// Copies a regular file to a destination that must not exist (created
// exclusively, never through a link, with `mode`). A partial copy is removed.
bool copyFile(const QString &source, const QString &destination, int mode);

// Sets the modification time (not following a link); errors are ignored.
void setModified(const QString &path, qint64 msecsSinceEpoch);

// A folder only this user can enter, made with mode 0700; false when it
// cannot be made or something that is no folder (or a link) is in the way.
bool makePrivateFolder(const QString &path);

// Removes a folder and everything in it without following links; errors
// are ignored.
void removeTree(const QString &path);

// The one name a Manifest.db path gives a copy: its last component, a
// trailing "/" dropped; none for "", ".", "..".
std::optional<QString> lastComponent(const QString &relativePath);

} // namespace Qivo::ArchiveFiles
