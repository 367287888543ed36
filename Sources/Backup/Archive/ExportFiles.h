// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The file-system side of exporting backup contents into a folder the user
// picked: folders and text files that never replace anything, and the
// modification date taken over from the source. Nothing is ever written
// outside the given folder, nothing that exists is overwritten, and what an
// export wrote stays when a later step fails. All of it blocks: callers run
// it off the main thread.

#include "Backup/Archive/BackupContents.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace Qivo::BackupContents {

// How the exports reach the disk. The defaults are the system calls; tests
// put a file in the way just before a name is created, or make a write fail
// as a full disk does.
struct ExportFileSystem
{
    // Called with a path just before it is created exclusively.
    std::function<void(const QString &path)> beforeCreate;
    // Writes like write(2): bytes written, or -1 with errno set.
    std::function<ssize_t(int fd, const char *data, size_t size)> write;
};

// One text file of a folder export.
struct TextFileEntry
{
    QString title; // made safe as the file's base name
    QString text;
    std::optional<QDateTime> modified;
};

// `folder`/`name`, or the first free numbered form of the name ("Photos 2",
// "Notes 3.txt"): `create` is called with each candidate and answers whether
// it made it, or errno (EEXIST moves on to the next number; anything else
// ends the search). None for a name that is no single path component, or
// when `create` fails for any reason but EEXIST.
std::optional<QString> createNumbered(const QString &folder, const QString &name,
    const std::function<int(const QString &path)> &create, const ExportFileSystem &fs = {});

// A new folder `name` (or its first free numbered form) inside `parent`,
// which must exist. None when it cannot be made.
std::optional<QString> makeUniqueFolder(const QString &name, const QString &parent, const ExportFileSystem &fs = {});

// A new file `fileName` (or its first free numbered form) in `folder` holding
// the UTF-8 bytes of `text` (no byte order mark added): the file's path.
// A file that appears at a chosen name before it is created is left alone
// and the next number is tried. When writing fails (a full disk included)
// the partial file is removed and the result is none.
std::optional<QString> writeTextFile(
    const QString &text, const QString &fileName, const QString &folder, const ExportFileSystem &fs = {});

// Sets the modification date of the file at `path` (not following a link);
// failures are ignored.
void setModificationDate(const QString &path, const QDateTime &date);

// The record's file (its fileText under its fileName) in `folder`, dated
// with the record's modification date when it has one. None only when the
// file could not be written.
std::optional<QString> writeRecordFile(const Record &record, const QString &folder, const ExportFileSystem &fs = {});

// A new folder named after the kind in `destination` with one ".txt" file per
// entry, each dated with its entry's date. None when there are no entries
// (no folder is made), when the folder cannot be made, or when any file
// could not be written; the files written stay.
std::optional<QString> writeTextFiles(BackupContentKind kind, const QString &destination,
    const QList<TextFileEntry> &entries, const ExportFileSystem &fs = {});

} // namespace Qivo::BackupContents
