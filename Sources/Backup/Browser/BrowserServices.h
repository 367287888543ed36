// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/BackupExports.h"
#include "Backup/Archive/ContentReader.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Records/BackupRecord.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// What the backup browser reads and writes through. The defaults are the
// archive's readers and writers, each running off the main thread; tests
// hand in their own.
struct BackupBrowserServices
{
    template <typename T> using Read = QFuture<BackupContents::ReadResult<T>>;
    using ArchivePtr = std::shared_ptr<BackupArchive>;

    // Opens a stored backup with an optional password, on a worker.
    std::function<QFuture<BackupArchive::Opened>(const BackupRecord &, const std::optional<QString> &password)>
        openArchive;
    // Writes one record as a file into the folder: its path, none on failure.
    std::function<QFuture<std::optional<QString>>(const BackupContents::Record &, const QString &folder)> writeRecord;
    // How many items of the kind the backup holds.
    std::function<Read<qint64>(BackupContentKind, const ArchivePtr &)> countKind;
    // The list rows of a browsable kind.
    std::function<Read<QList<BackupContents::Item>>(BackupContentKind, const ArchivePtr &)> loadItems;
    // The record of one row; none when the reader does not find it.
    std::function<Read<std::optional<BackupContents::Record>>(BackupContentKind, qint64, const ArchivePtr &)>
        loadRecord;
    // Everything of a kind into a folder; progress and the files that could
    // not be written may come from any thread.
    std::function<QFuture<BackupContents::ExportResult>(BackupContentKind, const ArchivePtr &, const QString &folder,
        BackupContents::ExportProgress, BackupContents::ExportFailure)>
        exportKind;
    // The next batch of the message search after a message row id. A backup
    // without a message database, or one lacking its tables, answers an
    // empty last batch.
    std::function<Read<BackupContents::MessageSearchBatch>(
        const QString &normalizedQuery, const ArchivePtr &, qint64 after)>
        searchMessages;
    // Shows a written file or folder in the file manager.
    std::function<void(const QString &path)> reveal;
    // The same for what an export just wrote, `written` saying what and
    // where for a desktop that shows no folder; none: reveal is used.
    std::function<void(const QString &path, const QString &written)> revealWritten;
    void revealExport(const QString &path, const QString &written) const;

    static BackupBrowserServices standard();
};

// The defaults, also for benchmarks and end-to-end tests.
namespace BrowserReaders {

// Photos and recordings by their file lists, contacts, calls and notes by
// their readers, bookmarks by the tree's bookmark count, messages by the
// message count of the message database (0 without one or its tables).
BackupBrowserServices::Read<qint64> countKind(BackupContentKind kind, const BackupBrowserServices::ArchivePtr &archive);

// The message count on a database copy: 0 when the message or
// chat_message_join table is missing; SQLite's error otherwise.
BackupContents::ReadResult<qint64> countMessagesAt(const QString &path);

// One search batch on a database copy, the tables checked first.
BackupContents::ReadResult<BackupContents::MessageSearchBatch> searchMessagesAt(
    const QString &path, const QString &normalizedQuery, qint64 after);

BackupBrowserServices::Read<BackupContents::MessageSearchBatch> searchMessages(
    const QString &normalizedQuery, const BackupBrowserServices::ArchivePtr &archive, qint64 after);

} // namespace BrowserReaders

} // namespace Qivo
