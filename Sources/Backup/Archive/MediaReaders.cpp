// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/MediaReaders.h"

#include "DeviceServices/SQLiteFile.h"
#include "Platform/Workers/Workers.h"

#include <sqlite3.h>

namespace Qivo::BackupContents {

// Picks camera roll files and voice recordings out of the backup's file list, and looks up
// recording titles in an SQLite database. The two listing functions ask the archive for entries in
// a domain and filter them by file name once the answer arrives; the title lookup asks for a
// database copy and reads that. Follow-up work runs on the long-jobs pool. Titles are keyed by
// bare file name, so a caller matches them to a recording by the last part of its path.
const PhoneDatabase voiceMemoTitlesDatabase { QStringLiteral("AppDomainGroup-group.com.apple.VoiceMemos.shared"),
    QStringLiteral("Recordings/CloudRecordings.db") };
const PhoneDatabase legacyVoiceMemoTitlesDatabase { QStringLiteral("MediaDomain"),
    QStringLiteral("Media/Recordings/Recordings.db") };

namespace {

const QString cameraRollDomain = QStringLiteral("CameraRollDomain");

QString fileName(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString lowerExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // "IMG_1.MOV" gives "mov"; a name without a dot gives an empty string, which neither extension
    // set holds, so the camera roll keeps such a file and the recordings drop it.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const QSet<QString> &cameraRollSkippedExtensions()
{
    static const QSet<QString> extensions { QStringLiteral("aae"), QStringLiteral("plist"), QStringLiteral("db"),
        QStringLiteral("sqlite") };
    return extensions;
}

const QSet<QString> &voiceMemoExtensions()
{
    static const QSet<QString> extensions { QStringLiteral("m4a"), QStringLiteral("qta"), QStringLiteral("caf") };
    return extensions;
}

QThreadPool *pool()
{
    return &WorkerPools::shared().longJobs();
}

// Column 0 is the path and columns 1 to titleColumns are titles in order of preference; the first
// that is neither null nor empty wins. insert replaces an existing key, so of two titled rows with
// the same file name the one read later counts.
void storeTitle(sqlite3_stmt *stmt, int titleColumns, QHash<QString, QString> &titles)
{
    const auto path = textColumn(stmt, 0);
    if (!path)
        return;
    for (int column = 1; column <= titleColumns; ++column) {
        if (const auto title = textColumn(stmt, column); title && !title->isEmpty()) {
            titles.insert(fileName(*path), *title);
            return;
        }
    }
}

} // namespace

QList<BackupEntry> cameraRollMedia(const QList<BackupEntry> &entries)
{
    QList<BackupEntry> media;
    for (const BackupEntry &entry : entries) {
        const QString name = fileName(entry.relativePath);
        if (!name.startsWith(u'.') && !cameraRollSkippedExtensions().contains(lowerExtension(name)))
            media.append(entry);
    }
    return media;
}

QList<BackupEntry> voiceMemoRecordings(const QList<BackupEntry> &entries)
{
    QList<BackupEntry> recordings;
    for (const BackupEntry &entry : entries)
        if (voiceMemoExtensions().contains(lowerExtension(fileName(entry.relativePath))))
            recordings.append(entry);
    return recordings;
}

QFuture<ReadResult<QList<BackupEntry>>> readCameraRoll(BackupArchive &archive)
{
    return archive.entries(cameraRollDomain, QStringLiteral("Media/DCIM/%"))
        .then(pool(), [](const BackupArchive::Result<QList<BackupEntry>> &entries) -> ReadResult<QList<BackupEntry>> {
            if (!entries.ok())
                return entries.error();
            return cameraRollMedia(entries.value());
        });
}

QFuture<ReadResult<QList<BackupEntry>>> readVoiceMemos(BackupArchive &archive)
{
    using Listed = BackupArchive::Result<QList<BackupEntry>>;
    // Both lists are asked for at once; the archive answers them in turn.
    QList<QFuture<Listed>> lists { archive.entries(voiceMemoTitlesDatabase.domain, QStringLiteral("Recordings/%")),
        archive.entries(legacyVoiceMemoTitlesDatabase.domain, QStringLiteral("Media/Recordings/%")) };
    // whenAll keeps the order of `lists`, so the app group's entries come first, and both futures
    // are finished by then, so result() does not wait. One failed list fails the whole read, even
    // when the other succeeded.
    return QtFuture::whenAll(lists.begin(), lists.end())
        .then(pool(), [](const QList<QFuture<Listed>> &done) -> ReadResult<QList<BackupEntry>> {
            QList<BackupEntry> entries;
            for (const QFuture<Listed> &list : done) {
                const Listed listed = list.result();
                if (!listed.ok())
                    return listed.error();
                entries += listed.value();
            }
            return voiceMemoRecordings(entries);
        });
}

ReadResult<QHash<QString, QString>> readVoiceMemoTitlesAt(const QString &path)
{
    auto opened = openDatabaseCopy(path);
    if (!opened.ok())
        return opened.error();
    SQLiteFile &file = **opened;
    QString table;
    for (const QString &candidate : { QStringLiteral("ZCLOUDRECORDING"), QStringLiteral("ZRECORDING") }) {
        if (file.tableExists(candidate)) {
            table = candidate;
            break;
        }
    }
    if (table.isEmpty()) {
        // A failed check can also leave `table` empty, so the error is looked at before the answer
        // becomes an empty map.
        if (file.hasReadError())
            return *file.readError();
        return QHash<QString, QString>();
    }
    const QSet<QString> columns = file.columnNames(table);
    QList<QByteArray> titleColumns;
    // This order sets storeTitle's preference: ZCUSTOMLABEL is used where ZENCRYPTEDTITLE is null
    // or empty. Only columns the table has are named, since SQLite rejects a query with an unknown
    // one.
    for (const char *name : { "ZENCRYPTEDTITLE", "ZCUSTOMLABEL" })
        if (columns.contains(QLatin1String(name)))
            titleColumns.append(name);
    if (!columns.contains(QStringLiteral("ZPATH")) || titleColumns.isEmpty())
        return QHash<QString, QString>();
    const QByteArray sql = "SELECT ZPATH, " + titleColumns.join(", ") + " FROM " + table.toLatin1();
    QHash<QString, QString> titles;
    const int count = int(titleColumns.size());
    forEachRow(file, sql, [&](sqlite3_stmt *stmt) { storeTitle(stmt, count, titles); });
    if (file.hasReadError())
        return *file.readError();
    return titles;
}

QFuture<ReadResult<QHash<QString, QString>>> readVoiceMemoTitles(BackupArchive &archive)
{
    using Copy = BackupArchive::Result<std::optional<QString>>;
    using Titles = ReadResult<QHash<QString, QString>>;
    const auto read = [](const Copy &copy) -> Titles {
        if (!copy.ok())
            return copy.error();
        if (!copy.value())
            return QHash<QString, QString>();
        return readVoiceMemoTitlesAt(*copy.value());
    };
    return archive.database(voiceMemoTitlesDatabase.domain, voiceMemoTitlesDatabase.relativePath)
        .then(pool(),
            [&archive, read](const Copy &first) -> QFuture<Titles> {
                // An error or a found copy settles the result here, so a first database without
                // titles does not lead on to the second. The ready future gives both branches the
                // same type, which unwrap() then flattens.
                if (!first.ok() || first.value())
                    return QtFuture::makeReadyFuture(read(first));
                return archive
                    .database(legacyVoiceMemoTitlesDatabase.domain, legacyVoiceMemoTitlesDatabase.relativePath)
                    .then(pool(), read);
            })
        .unwrap();
}

} // namespace Qivo::BackupContents
