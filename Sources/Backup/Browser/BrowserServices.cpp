// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserServices.h"

#include "Backup/Archive/BackupTextFormats.h"
#include "Backup/Archive/BookmarksReader.h"
#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/ExportFiles.h"
#include "Backup/Archive/ItemRows.h"
#include "Backup/Archive/MediaReaders.h"
#include "Backup/Archive/NotesReader.h"
#include "DeviceServices/SQLiteFile.h"
#include "Platform/Workers/Workers.h"
#include "Platform/Workspace/FileManager.h"

namespace Qivo {

using namespace BackupContents;

namespace {

// Connects the browser's reads and writes to the archive's readers and writers. standard() fills
// the table of functions; countKind picks a reader by kind and reduces its answer to a number.
// Message counts and searches go through readDatabase, which runs countMessagesAt or
// searchMessagesAt on a path. Both open the file with openMessageTables, so a failed open stays an
// error while a missing table becomes 0 or an empty batch. The readers take the archive by
// reference, so the continuations added here carry the shared pointer.
template <typename T> ReadResult<qint64> sizeOf(const ReadResult<QList<T>> &read)
{
    if (!read.ok())
        return read.failure();
    return qint64(read.value().size());
}

// The message database copy opened with its two tables checked: the file,
// none when a table is missing, or SQLite's error.
DeviceResult<std::unique_ptr<SQLiteFile>> openMessageTables(const QString &path, bool &tablesPresent)
{
    // Cleared before anything can fail: every early return leaves it false, and only finding both
    // tables sets it.
    tablesPresent = false;
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened;
    SQLiteFile &file = **opened;
    for (const QString &table : { QStringLiteral("message"), QStringLiteral("chat_message_join") }) {
        const bool exists = file.tableExists(table);
        // Asked before `exists` is used, since a failed read would otherwise pass for a missing
        // table and be counted as 0 messages.
        if (file.hasReadError())
            return *file.readError();
        // Still a success that carries the open file, so callers must look at tablesPresent before
        // they query it.
        if (!exists)
            return opened;
    }
    tablesPresent = true;
    return opened;
}

} // namespace

BackupBrowserServices BackupBrowserServices::standard()
{
    BackupBrowserServices services;
    services.openArchive = [](const BackupRecord &record, const std::optional<QString> &password) {
        // Record and password are captured by value, because the job may run after the caller's
        // references have gone.
        return Workers::longJob([record, password] { return BackupArchive::open(record, password); });
    };
    services.writeRecord = [](const Record &record, const QString &folder) {
        return Workers::shortJob([record, folder] { return writeRecordFile(record, folder); });
    };
    services.countKind = &BrowserReaders::countKind;
    services.loadItems = &itemLoader;
    services.loadRecord = &recordLoader;
    services.exportKind = [](BackupContentKind kind, const ArchivePtr &archive, const QString &folder,
                              ExportProgress progress, ExportFailure failed) {
        return exportContents(kind, archive, folder, std::move(progress), std::move(failed));
    };
    services.searchMessages = &BrowserReaders::searchMessages;
    services.reveal = [](const QString &path) { FileManager::reveal(path); };
    services.revealWritten
        = [](const QString &path, const QString &written) { FileManager::revealWritten(path, written); };
    return services;
}

void BackupBrowserServices::revealExport(const QString &path, const QString &written) const
{
    // Calling an empty std::function throws, so both hooks are tested; with neither set the call
    // does nothing.
    if (revealWritten)
        revealWritten(path, written);
    else if (reveal)
        reveal(path);
}

namespace BrowserReaders {

ReadResult<qint64> countMessagesAt(const QString &path)
{
    bool tables = false;
    auto opened = openMessageTables(path, tables);
    if (!opened.ok())
        return opened.error();
    if (!tables)
        return qint64(0);
    return countMessages(**opened);
}

ReadResult<MessageSearchBatch> searchMessagesAt(const QString &path, const QString &normalizedQuery, qint64 after)
{
    bool tables = false;
    auto opened = openMessageTables(path, tables);
    if (!opened.ok())
        return opened.error();
    if (!tables)
        return MessageSearchBatch {};
    // Each batch opens the file anew and no cursor is kept between calls, so `after` alone says
    // where the search goes on.
    return searchMessageBatch(normalizedQuery, **opened, after);
}

BackupBrowserServices::Read<qint64> countKind(BackupContentKind kind, const BackupBrowserServices::ArchivePtr &archive)
{
    // Each continuation holds the archive until its reader has answered.
    switch (kind) {
    case BackupContentKind::Photos:
        return readCameraRoll(*archive).then([archive](const ReadResult<QList<BackupEntry>> &r) { return sizeOf(r); });
    case BackupContentKind::VoiceMemos:
        return readVoiceMemos(*archive).then([archive](const ReadResult<QList<BackupEntry>> &r) { return sizeOf(r); });
    case BackupContentKind::Contacts:
        return readContacts(*archive).then([archive](const ReadResult<QList<Contact>> &r) { return sizeOf(r); });
    case BackupContentKind::Messages:
        // The continuation passes the answer on unchanged and is there for its capture: removed as
        // a no-op, it could let the archive go during the read.
        return readDatabase<qint64>(*archive, messagesDatabase, 0, &countMessagesAt)
            .then([archive](ReadResult<qint64> r) { return r; });
    case BackupContentKind::Calls:
        return readCalls(*archive).then([archive](const ReadResult<QList<Call>> &r) { return sizeOf(r); });
    case BackupContentKind::Notes:
        return readNotes(*archive).then([archive](const ReadResult<QList<Note>> &r) { return sizeOf(r); });
    case BackupContentKind::Bookmarks:
        return readBookmarks(*archive).then([archive](const ReadResult<BookmarkNodePtr> &r) -> ReadResult<qint64> {
            if (!r.ok())
                return r.failure();
            // A successful read may carry a null tree, which counts as 0.
            return qint64(r.value() ? bookmarkCount(*r.value()) : 0);
        });
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // about a kind that has no case.
    return QtFuture::makeReadyFuture(ReadResult<qint64>(qint64(0)));
}

BackupBrowserServices::Read<MessageSearchBatch> searchMessages(
    const QString &normalizedQuery, const BackupBrowserServices::ArchivePtr &archive, qint64 after)
{
    return readDatabase<MessageSearchBatch>(*archive, messagesDatabase, MessageSearchBatch {},
        [normalizedQuery, after](const QString &path) { return searchMessagesAt(path, normalizedQuery, after); })
        .then([archive](ReadResult<MessageSearchBatch> r) { return r; });
}

} // namespace BrowserReaders

} // namespace Qivo
