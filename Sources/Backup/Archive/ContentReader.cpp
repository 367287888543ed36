// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ContentReader.h"

#include "DeviceServices/SQLiteFile.h"

#include <sqlite3.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Qivo::BackupContents {

// Gives the readers their access to SQLite: opening a copy, stepping through a statement, adapting
// SQL to the columns present and turning column values into Qt types. Failures while reading rows
// are marked on the `SQLiteFile`, not returned, so callers ask `hasReadError` after `forEachRow`.
DeviceResult<std::unique_ptr<SQLiteFile>> openDatabaseCopy(const QString &path)
{
    return SQLiteFile::open(path, false);
}

void forEachRow(SQLiteFile &file, const QByteArray &sql, const std::function<void(sqlite3_stmt *)> &row)
{
    sqlite3_stmt *stmt = nullptr;
    // SQLite reports success with a null statement for SQL that is empty or just a comment; that
    // counts as a failure too.
    if (sqlite3_prepare_v2(file.db(), sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
        file.markReadError(QStringLiteral("sqlite3_prepare_v2"));
        sqlite3_finalize(stmt);
        return;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        row(stmt);
    if (rc != SQLITE_DONE)
        file.markReadError();
    sqlite3_finalize(stmt);
}

QByteArray columnOrFallback(const QSet<QString> &columns, const char *name, const char *fallback)
{
    return columns.contains(QLatin1String(name)) ? QByteArray(name) : QByteArray(fallback);
}

QByteArray idCondition(const char *prefix, std::optional<qint64> id)
{
    if (!id)
        return {};
    // The leading space lets the result follow a table name directly: "WHERE ROWID =" and 7 give "
    // WHERE ROWID = 7".
    return QByteArray(" ") + prefix + ' ' + QByteArray::number(*id);
}

bool isNull(sqlite3_stmt *stmt, int column)
{
    return sqlite3_column_type(stmt, column) == SQLITE_NULL;
}

std::optional<qint64> integerColumn(sqlite3_stmt *stmt, int column)
{
    if (isNull(stmt, column))
        return std::nullopt;
    return qint64(sqlite3_column_int64(stmt, column));
}

std::optional<double> realColumn(sqlite3_stmt *stmt, int column)
{
    if (isNull(stmt, column))
        return std::nullopt;
    return sqlite3_column_double(stmt, column);
}

std::optional<QString> textColumn(sqlite3_stmt *stmt, int column)
{
    if (isNull(stmt, column))
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    // A null pointer for a value that is not NULL means SQLite ran out of memory while converting;
    // it reads as an empty text.
    if (!text)
        return QString();
    // The length is asked for after the text, so it counts the UTF-8 bytes; passing it keeps text
    // beyond an embedded NUL.
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

std::optional<QByteArray> blobColumn(sqlite3_stmt *stmt, int column)
{
    const void *data = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    if (!data || size <= 0)
        return std::nullopt;
    // Copied, because SQLite's pointer is valid only until the next step or conversion.
    return QByteArray(static_cast<const char *>(data), size);
}

bool flagColumn(sqlite3_stmt *stmt, int column)
{
    return !isNull(stmt, column) && sqlite3_column_int64(stmt, column) == 1;
}

std::optional<double> parseCNumber(const QString &text)
{
    // Created once and kept for the life of the process. With it "1.5" parses the same where the
    // user's locale writes a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || std::isspace(static_cast<unsigned char>(utf8.front())) || !cLocale)
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(utf8.constData(), &end, cLocale);
    // Comparing with the full size rejects trailing text, and also a NUL inside the text, where
    // `strtod_l` stops early.
    if (end != utf8.constData() + utf8.size())
        return std::nullopt;
    return value;
}

} // namespace Qivo::BackupContents
