// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace VirtualPhone {

// A path ending in a slash makes an empty folder, any other a file along with its parent folders.
// Stops at the first failure and leaves what was already written.
bool writeFileTree(const QString &folder, const FileTree &tree)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const auto &[path, bytes] : tree) {
        const QString target = folder + QLatin1Char('/') + path;
        if (path.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        // The result needs no check: if the parent is missing, opening the file fails just below.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

namespace {

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

// The library is built in a staging folder and copied out, so closing the connection changes only
// the staged files, not the pair left in the folder.
bool writePhotoLibrary(const QString &folder)
{
    QDir().mkpath(folder);
    const QString staging = folder + QStringLiteral("/.staging");
    QDir().mkpath(staging);
    const QString source = staging + QStringLiteral("/Photos.sqlite");
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(source).constData(), &db) != SQLITE_OK) {
        // SQLite may hand out a connection even when opening fails, and it must be closed all the
        // same.
        sqlite3_close(db);
        return false;
    }
    // The steps depend on their order. Automatic checkpoints are off, so commits stay in the log
    // until the TRUNCATE checkpoint moves the first three assets into the database and empties it.
    // The && chain stops at the first failing statement.
    bool ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, "PRAGMA wal_autocheckpoint=0")
        && exec(db,
            "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZKIND INTEGER, ZDIRECTORY TEXT, ZFILENAME TEXT,"
            " ZDATECREATED REAL, ZWIDTH INTEGER, ZHEIGHT INTEGER, ZTRASHEDSTATE INTEGER, ZFAVORITE INTEGER)")
        && exec(db,
            "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER,"
            " ZORIGINALFILESIZE INTEGER, ZORIGINALFILENAME TEXT)")
        && exec(db,
            "INSERT INTO ZASSET VALUES (1, 0, 'DCIM/100APPLE', 'IMG_0001.JPG', 740000000, 64, 48, 0, 0),"
            " (2, 0, 'DCIM/100APPLE', 'IMG_0002.JPG', 740003600, 64, 48, 0, 1),"
            " (3, 0, 'DCIM/100APPLE', 'IMG_0003.PNG', 740007200, 48, 64, 0, 0)")
        && exec(db,
            "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (1, 1, 0, 'IMG_0001.JPG'), (2, 2, 0, 'IMG_0002.JPG'),"
            " (3, 3, 0, 'IMG_0003.PNG')")
        && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)")
        // The last commit stays in the WAL: a reader that ignores the log
        // sees three assets, one that honours it sees four.
        && exec(db, "INSERT INTO ZASSET VALUES (4, 1, 'DCIM/100APPLE', 'IMG_0004.MOV', 740010800, 64, 48, 0, 0)")
        && exec(db, "INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (4, 4, 0, 'IMG_0004.MOV')");
    // Copy while the connection is open, before closing checkpoints the log away.
    for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
        // QFile::copy does not overwrite, so files from an earlier run have to go first.
        QFile::remove(folder + QStringLiteral("/Photos.sqlite") + suffix);
        ok = ok && QFile::copy(source + suffix, folder + QStringLiteral("/Photos.sqlite") + suffix);
    }
    sqlite3_close(db);
    QDir(staging).removeRecursively();
    return ok;
}

} // namespace VirtualPhone
