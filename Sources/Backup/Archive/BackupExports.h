// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Exports of everything of one kind out of an opened stored backup into a
// folder the user picked: the camera roll's and the recordings' files with
// their archived dates, one vCard file of all contacts, one text file per
// conversation or note, one CSV file of the calls, one bookmark file.
// Nothing existing is overwritten (names are numbered instead) and nothing
// written is rolled back when a later step fails.

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"
#include "Backup/Archive/ExportFiles.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo::BackupContents {

// (files extracted so far, files to extract); called on the exporting
// worker thread.
using ExportProgress = std::function<void(int done, int total)>;

// A file of a photo or recording export that could not be written: the name
// it was to have and its path in the backup. Called on the exporting worker
// thread, once for each such file, before the progress that follows it.
using ExportFailure = std::function<void(const QString &name, const QString &backupPath)>;

// The written folder or file, none when nothing usable was written, or the
// reader's failure.
using ExportResult = ReadResult<std::optional<QString>>;

// Exports every item of `kind` into `destination`. The files are written on
// a long-job worker (WorkerPools), one after another; the archive's own
// calls (database copies, file lists, extractions) run on the archive one at
// a time, and a photo or recording export holds its worker while it waits
// for each extraction. The archive is kept alive until the export ends. None when the kind has nothing to export as a
// folder (no files, conversations, notes or bookmark tree), when the folder
// or file cannot be made, or when any file of a folder failed; contacts and
// calls always give their file, empty or with the header only. Progress is
// reported by the photo and recording exports only. Failures: a reader's
// failure, unchanged; files and folders made before it stay.
QFuture<ExportResult> exportContents(BackupContentKind kind, const std::shared_ptr<BackupArchive> &archive,
    const QString &destination, ExportProgress progress = {}, ExportFailure failed = {}, ExportFileSystem fs = {});

// ---- The steps, on what the readers gave --------------------------------

// A backup file and the name it is exported under.
struct NamedEntry
{
    BackupEntry entry;
    QString name;
};

// The file name of a backup path: its last component.
QString entryFileName(const BackupEntry &entry);

// Camera-roll files under their own names, made safe as every export name
// is (FileNames::safeLeafName: no bidirectional or control characters, no
// slash, no name of dots, at most 255 bytes less room for a counter, cut on
// a character boundary with the extension kept; "Untitled" when nothing is
// left).
QList<NamedEntry> cameraRollNames(const QList<BackupEntry> &entries);

// Recordings under their titles made safe, with the file's extension, where
// `titles` (file name → title) has one; else under their own names; either
// made safe as above.
QList<NamedEntry> voiceMemoNames(const QList<BackupEntry> &entries, const QHash<QString, QString> &titles);

// A new folder named after the kind in `destination` with every file
// extracted from the archive under its name (numbered when two collide).
// Blocks on the archive's extractions. None when there are no files
// (nothing is made or reported), when the folder cannot be made, or when
// any file failed (each named to `failed`); the files extracted stay.
std::optional<QString> extractEntries(BackupArchive &archive, BackupContentKind kind, const QString &destination,
    const QList<NamedEntry> &entries, const ExportProgress &progress, const ExportFailure &failed = {},
    const ExportFileSystem &fs = {});

// The single-file kinds: the file's path, none when it cannot be written.
std::optional<QString> writeContactsFile(
    const QList<Contact> &contacts, const QString &destination, const ExportFileSystem &fs = {});
std::optional<QString> writeCallsFile(
    const QList<Call> &calls, const QString &destination, const ExportFileSystem &fs = {});
// None also when the backup has no bookmark tree.
std::optional<QString> writeBookmarksFile(
    const BookmarkNodePtr &root, const QString &destination, const ExportFileSystem &fs = {});

// The text files of the folder kinds: conversations under their names
// without dates, notes under their titles with their modification dates.
QList<TextFileEntry> conversationEntries(const QList<Conversation> &conversations);
QList<TextFileEntry> noteEntries(const QList<Note> &notes);

} // namespace Qivo::BackupContents
