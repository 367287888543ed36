// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>

#include <optional>

namespace Qivo::ArchiveFiles {

// A stored file that passed the location checks, and its on-disk size.
struct StoredFile
{
    int folder = -1; // the "<xx>" folder, open for the pass (not owned)
    char name[41] = {}; // the fileID
    qint64 size = 0;
};

// The location checks of one pass over many stored files: the backup
// folder is resolved once and each "<xx>" folder once, so a file costs one
// fstatat. The answers are those of storedFilePath().
class StoredFiles
{
public:
    explicit StoredFiles(const QString &root);
    ~StoredFiles();
    StoredFiles(const StoredFiles &) = delete;
    StoredFiles &operator=(const StoredFiles &) = delete;

    // The fileID as Manifest.db holds it (UTF-8).
    std::optional<StoredFile> find(QByteArrayView fileID);
    QString pathOf(const StoredFile &file) const;
    // The process may open it for reading.
    static bool isReadable(const StoredFile &file);

private:
    std::optional<QString> m_base; // resolved, none when the root is unusable
    std::array<int, 256> m_folders; // by "<xx>": open folder, -1 refused, -2 not yet seen
};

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
