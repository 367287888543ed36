// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SQLiteFile.h"

#include <QUrl>

#include <sqlite3.h>

namespace Qivo {

namespace {

// Finalizes on every path.
struct Statement
{
    // Filled in by prepareWithText(). Finalizing a null statement does nothing, so a failed
    // prepare needs no special case.
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

bool bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because utf8 is gone
    // when this function returns and the statement is stepped later.
    return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// Prepares `sql` with `text` bound to its one parameter; false when either fails.
bool prepareWithText(sqlite3 *db, const char *sql, const QString &text, Statement &s)
{
    // Parameters are numbered from 1. If only the bind fails, the prepared statement stays in `s`
    // and is finalized by its owner.
    return sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr) == SQLITE_OK && s.stmt && bindText(s.stmt, 1, text);
}

// Turns an SQLite code into a DeviceError. The kind is chosen from the low byte, the primary code,
// so extended codes fall in with their family: 1032 & 0xff is 8, SQLITE_READONLY, hence
// PermissionDenied. The error itself keeps the full code.
DeviceError sqliteError(int code, sqlite3 *db, const QString &operation)
{
    using Kind = DeviceError::Kind;
    Kind kind = Kind::Failed;
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
        kind = Kind::NotFound;
        break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        kind = Kind::PermissionDenied;
        break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        kind = Kind::InvalidReply;
        break;
    case SQLITE_FULL:
        kind = Kind::NoSpace;
        break;
    default:
        break;
    }
    // The connection's message describes its latest failure and is the more specific one; without
    // a connection only the general text for the code is available.
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    return DeviceError { kind, operation, code, QStringLiteral("SQLite %1: %2").arg(code).arg(message) };
}

} // namespace

void SQLiteFile::markReadError(const QString &operation)
{
    // SQLite keeps only the state of the most recent call on the connection, so this must run
    // before any other call on it. Later failures leave the first error in place.
    if (!m_readError)
        m_readError = sqliteError(sqlite3_extended_errcode(m_db), m_db, operation);
}

DeviceResult<std::unique_ptr<SQLiteFile>> SQLiteFile::open(const QString &path, bool immutable)
{
    QByteArray name;
    int flags = 0;
    if (immutable) {
        // The URI form lets SQLite read the file as unchangeable; the path is
        // percent-encoded so "?", "#" and "%" in it stay part of the path.
        name = QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded) + "?immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    } else {
        name = path.toUtf8();
        // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
        flags = SQLITE_OPEN_READWRITE;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK || !db) {
        // SQLite usually hands out a connection even when opening fails. Its message has to be
        // read before the close, and the close is still required to release it; closing a null one
        // does nothing.
        DeviceError error = sqliteError(rc, db, QStringLiteral("sqlite3_open_v2"));
        sqlite3_close(db);
        return error;
    }
    return std::unique_ptr<SQLiteFile>(new SQLiteFile(db));
}

SQLiteFile::~SQLiteFile()
{
    // sqlite3_close() refuses while statements are unfinalized, so users of db() must finalize
    // theirs before this object goes.
    sqlite3_close(m_db);
}

bool SQLiteFile::tableExists(const QString &table)
{
    Statement s;
    if (!prepareWithText(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table, s)) {
        markReadError(QStringLiteral("sqlite3_prepare_v2"));
        return false;
    }
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW) {
        markReadError();
        return false;
    }
    // Runs the statement to its end, so an error after the first row is still recorded. The answer
    // stays true, since the row has already shown that the table exists.
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(s.stmt);
    if (rc != SQLITE_DONE)
        markReadError();
    return true;
}

QSet<QString> SQLiteFile::columnNames(const QString &table)
{
    QSet<QString> names;
    Statement s;
    // The table-valued form of the pragma takes the name as a bound
    // parameter, so no name can change what the statement does.
    if (!prepareWithText(m_db, "SELECT name FROM pragma_table_info(?)", table, s)) {
        markReadError(QStringLiteral("sqlite3_prepare_v2"));
        return names;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        // The type is asked before the text is fetched, because fetching may convert the value and
        // leave its type undefined.
        if (sqlite3_column_type(s.stmt, 0) == SQLITE_NULL)
            continue;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0));
        // The byte count is read after sqlite3_column_text(), so that it is the length of the
        // UTF-8 form.
        if (text)
            names.insert(QString::fromUtf8(text, sqlite3_column_bytes(s.stmt, 0)));
    }
    // Any end other than SQLITE_DONE means the set may be incomplete, which the caller can tell
    // only from the read error.
    if (rc != SQLITE_DONE)
        markReadError();
    return names;
}

} // namespace Qivo
