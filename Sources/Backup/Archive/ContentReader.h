// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every reader of the phone's databases inside a stored backup shares.
// A reader asks the archive for its private copy of one database, opens the
// copy through its own SQLiteFile, checks the tables it needs, adapts its
// statement to the columns this phone's system version has and reads every
// row. Statements are built by concatenation, and the only values ever
// written into them are row ids as decimal integers.

#include "Backup/Archive/BackupArchive.h"
#include "DeviceServices/DeviceError.h"

#include <QByteArray>
#include <QFuture>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct sqlite3_stmt;

namespace Qivo {

class SQLiteFile;

namespace BackupContents {

// Why a reader read nothing: the archive's own error when it could not give
// the database copy, or SQLite's error (kept by the copy's SQLiteFile) when
// the copy does not open or a check or query on it fails. Nothing of a
// partial read is returned with it.
using ReadFailure = std::variant<BackupArchive::ReadError, DeviceError>;

template <typename T> class ReadResult
{
public:
    ReadResult(T value)
        : m_state(std::move(value))
    {
    }
    ReadResult(ReadFailure failure)
        : m_state(std::move(failure))
    {
    }
    ReadResult(BackupArchive::ReadError error)
        : m_state(ReadFailure(error))
    {
    }
    ReadResult(DeviceError error)
        : m_state(ReadFailure(std::move(error)))
    {
    }
    bool ok() const { return m_state.index() == 0; }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const ReadFailure &failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, ReadFailure> m_state;
};

// One database of the phone, as Manifest.db names it.
struct PhoneDatabase
{
    QString domain;
    QString relativePath;
};

// Opens a database copy read-write (never created): SQLite's error when it
// does not open.
DeviceResult<std::unique_ptr<SQLiteFile>> openDatabaseCopy(const QString &path);

// Prepares `sql`, calls `row` for every row and finalizes. A failed prepare,
// or stepping that ends with anything but the end of the rows, marks the
// file's read error; rows seen before a failure have been handed on.
void forEachRow(SQLiteFile &file, const QByteArray &sql, const std::function<void(sqlite3_stmt *)> &row);

// The column's name when the table has it, else `fallback` ("NULL", or "0"
// for a flag), so the positions in a select list never change.
QByteArray columnOrFallback(const QSet<QString> &columns, const char *name, const char *fallback = "NULL");

// " <prefix> <id>" with the id in decimal, or nothing without an id.
QByteArray idCondition(const char *prefix, std::optional<qint64> id);

// Column values. NULL is absent; a present empty text is an empty string; a
// zero-length blob counts as absent. A flag is true only for exactly 1.
bool isNull(sqlite3_stmt *stmt, int column);
std::optional<qint64> integerColumn(sqlite3_stmt *stmt, int column);
std::optional<double> realColumn(sqlite3_stmt *stmt, int column);
std::optional<QString> textColumn(sqlite3_stmt *stmt, int column);
std::optional<QByteArray> blobColumn(sqlite3_stmt *stmt, int column);
bool flagColumn(sqlite3_stmt *stmt, int column);

// The whole text as a number in the C locale, as strtod reads it (exponents,
// "inf" and "nan" included); none for leading white space, trailing text or
// an empty text.
std::optional<double> parseCNumber(const QString &text);

// Runs `read` on the database copy of `database`, off the archive, on the
// shared worker pool: the archive's error when it cannot give the copy,
// `empty` when the backup has no such database, else what `read` makes of
// the copy's path.
template <typename T>
QFuture<ReadResult<T>> readDatabase(BackupArchive &archive, const PhoneDatabase &database, T empty,
    std::function<ReadResult<T>(const QString &path)> read);

} // namespace BackupContents

} // namespace Qivo

#include "Backup/Archive/ContentReaderImpl.h"
