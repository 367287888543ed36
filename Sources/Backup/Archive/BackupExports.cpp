// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupExports.h"

#include "Backup/Archive/BackupTextFormats.h"
#include "Backup/Archive/BookmarksReader.h"
#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/MediaReaders.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"
#include "Backup/Archive/VCardWriter.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/SafeFileName.h"
#include "Platform/Workers/Workers.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace Qivo::BackupContents {

namespace {

// Writes everything of one content kind from an opened backup into a destination folder.
// exportContents starts the reader for the kind, and writeAfterReading chains the writing step to
// it on the long-job pool, so a reader's failure skips the writing. Photos and recordings are
// first paired with export names and then extracted one by one by extractEntries. The other kinds
// are turned into text in memory and handed to the text file writers.
QThreadPool *exportPool()
{
    return &WorkerPools::shared().longJobs();
}

// The extension as the numbered names see it: after the last dot, where the
// dot neither starts nor ends the name.
QString extensionOf(const QString &name)
{
    // "a.tar.gz" gives "gz", while ".hidden" and "name." give nothing. The test for zero or less
    // covers both a missing dot (-1) and a leading one.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

// A name the backup holds, as the one path component it is written under:
// the rule every export follows (Platform/Text/SafeFileName.h), so that a
// name from a phone never reads otherwise than it is ("IMG_\u202Egpj.exe"),
// never holds a control character or a slash, and always fits the file
// system, cut on a character boundary with its extension kept.
QString exportName(const QString &name)
{
    return FileNames::safeLeafName(name, localized(u"backupBrowse.untitled"));
}

// lstat looks at the entry itself and does not follow links, so a symbolic link whose target is
// gone still counts as something there.
bool somethingAt(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString fileNameOf(BackupContentKind kind, const char *extension)
{
    return title(kind) + QLatin1String(extension);
}

// Chains `write` to a reader: it runs on the export pool and only when the read succeeded.
// Otherwise the reader's failure is passed on as the export's own result and nothing is written.
template <typename T, typename Write> QFuture<ExportResult> writeAfterReading(QFuture<ReadResult<T>> read, Write write)
{
    return read.then(exportPool(), [write = std::move(write)](const ReadResult<T> &result) -> ExportResult {
        if (!result.ok())
            return result.failure();
        return write(result.value());
    });
}

} // namespace

QString entryFileName(const BackupEntry &entry)
{
    // A path without a slash is already a file name and is returned whole.
    const qsizetype slash = entry.relativePath.lastIndexOf(u'/');
    return slash < 0 ? entry.relativePath : entry.relativePath.mid(slash + 1);
}

// Keeps the order of the entries and lets equal names through. Two files of the same name from
// different folders are only told apart when extractEntries numbers them.
QList<NamedEntry> cameraRollNames(const QList<BackupEntry> &entries)
{
    QList<NamedEntry> named;
    named.reserve(entries.size());
    for (const BackupEntry &entry : entries)
        named.append({ entry, exportName(entryFileName(entry)) });
    return named;
}

QList<NamedEntry> voiceMemoNames(const QList<BackupEntry> &entries, const QHash<QString, QString> &titles)
{
    QList<NamedEntry> named;
    named.reserve(entries.size());
    for (const BackupEntry &entry : entries) {
        const QString fileName = entryFileName(entry);
        // The titles are keyed by the full file name, extension included, so the lookup uses the
        // name as the backup has it, before it is made safe.
        const auto title = titles.constFind(fileName);
        if (title == titles.constEnd()) {
            named.append({ entry, exportName(fileName) });
            continue;
        }
        // The title replaces only the base name; the extension still comes from the file.
        // "20200101.m4a" with the title "Talk: part 1" is handed to exportName as "Talk- part
        // 1.m4a".
        const QString extension = extensionOf(fileName);
        named.append({ entry,
            exportName(extension.isEmpty() ? safeFileName(*title) : safeFileName(*title) + u'.' + extension) });
    }
    return named;
}

std::optional<QString> extractEntries(BackupArchive &archive, BackupContentKind kind, const QString &destination,
    const QList<NamedEntry> &entries, const ExportProgress &progress, const ExportFailure &failed,
    const ExportFileSystem &fs)
{
    if (entries.isEmpty())
        return std::nullopt;
    const std::optional<QString> folder = makeUniqueFolder(title(kind), destination, fs);
    if (!folder)
        return std::nullopt;
    const int total = int(entries.size());
    // Reported before the first extraction so that the receiver knows the total while that file is
    // still being extracted.
    if (progress)
        progress(0, total);
    int extracted = 0;
    for (const NamedEntry &named : entries) {
        const std::optional<QString> file = createNumbered(
            *folder, named.name,
            [&archive, &named](const QString &path) {
                // result() blocks this worker until the archive has finished the file, so the next
                // extraction is not asked for before this one ends.
                if (archive.extract(named.entry, path).result())
                    return 0;
                // The archive never touches a destination that exists and
                // removes what it wrote itself: what lies there now was put
                // there by someone else, so the next name is tried.
                return somethingAt(path) ? EEXIST : EIO;
            },
            fs);
        // A failed file does not stop the loop; the ones after it are still extracted.
        if (file)
            ++extracted;
        else if (failed)
            failed(named.name, named.entry.relativePath);
        // Counts successes, not attempts. With three files of which the second fails, the calls
        // are 0, 1, 1 and 2 of 3, so the count reaches the total only when every file was
        // extracted.
        if (progress)
            progress(extracted, total);
    }
    // One missing file is enough to give no folder path, although the folder and the other files
    // remain on disk.
    if (extracted != total)
        return std::nullopt;
    return folder;
}

std::optional<QString> writeContactsFile(
    const QList<Contact> &contacts, const QString &destination, const ExportFileSystem &fs)
{
    // The cards are joined with nothing between them, so each card has to bring its own line end.
    QString text;
    for (const Contact &contact : contacts)
        text += writeVCard(contact);
    return writeTextFile(text, fileNameOf(BackupContentKind::Contacts, ".vcf"), destination, fs);
}

std::optional<QString> writeCallsFile(const QList<Call> &calls, const QString &destination, const ExportFileSystem &fs)
{
    return writeTextFile(callListCSV(calls), fileNameOf(BackupContentKind::Calls, ".csv"), destination, fs);
}

std::optional<QString> writeBookmarksFile(
    const BookmarkNodePtr &root, const QString &destination, const ExportFileSystem &fs)
{
    if (!root)
        return std::nullopt;
    return writeTextFile(bookmarksHTML(*root), fileNameOf(BackupContentKind::Bookmarks, ".html"), destination, fs);
}

// All transcripts are built before the first file is written, so the text of every conversation is
// in memory at once.
QList<TextFileEntry> conversationEntries(const QList<Conversation> &conversations)
{
    QList<TextFileEntry> entries;
    entries.reserve(conversations.size());
    for (const Conversation &conversation : conversations)
        entries.append({ conversation.name, messageTranscript(conversation.messages), std::nullopt });
    return entries;
}

// Titles are passed on as stored; like the conversation names above, they are not made safe as
// file names in this step.
QList<TextFileEntry> noteEntries(const QList<Note> &notes)
{
    QList<TextFileEntry> entries;
    entries.reserve(notes.size());
    for (const Note &note : notes)
        entries.append({ note.title, note.text, note.modified });
    return entries;
}

QFuture<ExportResult> exportContents(BackupContentKind kind, const std::shared_ptr<BackupArchive> &archive,
    const QString &destination, ExportProgress progress, ExportFailure failed, ExportFileSystem fs)
{
    // The photo and recording steps capture the archive because they still extract from it after
    // the list is read. The other steps capture just the destination and file system, since the
    // values they receive hold all they write.
    switch (kind) {
    case BackupContentKind::Photos:
        return writeAfterReading(
            readCameraRoll(*archive), [archive, destination, progress, failed, fs](const QList<BackupEntry> &files) {
                return extractEntries(
                    *archive, BackupContentKind::Photos, destination, cameraRollNames(files), progress, failed, fs);
            });
    case BackupContentKind::VoiceMemos:
        // The titles are read before the recordings are listed: a title
        // database that cannot be read ends the export before anything is
        // made.
        return readVoiceMemoTitles(*archive)
            .then(exportPool(),
                [archive, destination, progress, failed, fs](
                    const ReadResult<QHash<QString, QString>> &titles) -> QFuture<ExportResult> {
                    // This step returns a future on both paths, so a failure has to be wrapped in
                    // a finished one; unwrap() below then flattens the nested future into a single
                    // result.
                    if (!titles.ok())
                        return QtFuture::makeReadyFuture(ExportResult(titles.failure()));
                    // The recordings are listed only now, after the titles arrived. The titles
                    // travel along as `names`, because `titles` is gone once this step returns.
                    return writeAfterReading(readVoiceMemos(*archive),
                        [archive, destination, progress, failed, fs, names = titles.value()](
                            const QList<BackupEntry> &recordings) {
                            return extractEntries(*archive, BackupContentKind::VoiceMemos, destination,
                                voiceMemoNames(recordings, names), progress, failed, fs);
                        });
                })
            .unwrap();
    case BackupContentKind::Messages:
        return writeAfterReading(
            readConversations(*archive), [destination, fs](const QList<Conversation> &conversations) {
                return writeTextFiles(BackupContentKind::Messages, destination, conversationEntries(conversations), fs);
            });
    case BackupContentKind::Notes:
        return writeAfterReading(readNotes(*archive), [destination, fs](const QList<Note> &notes) {
            return writeTextFiles(BackupContentKind::Notes, destination, noteEntries(notes), fs);
        });
    case BackupContentKind::Bookmarks:
        return writeAfterReading(readBookmarks(*archive),
            [destination, fs](const BookmarkNodePtr &root) { return writeBookmarksFile(root, destination, fs); });
    case BackupContentKind::Contacts:
        return writeAfterReading(readContacts(*archive),
            [destination, fs](const QList<Contact> &contacts) { return writeContactsFile(contacts, destination, fs); });
    case BackupContentKind::Calls:
        return writeAfterReading(readCalls(*archive),
            [destination, fs](const QList<Call> &calls) { return writeCallsFile(calls, destination, fs); });
    }
    // Reached only by a value outside the enum; it counts as a successful export without a path.
    return QtFuture::makeReadyFuture(ExportResult(std::optional<QString>()));
}

} // namespace Qivo::BackupContents
