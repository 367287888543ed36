// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

struct sqlite3;

namespace Qivo {

// One SQLite database on this computer. Users run their own statements on
// db() and call markReadError() when a prepare, bind or step fails; the
// first error is kept (sticky), so a reader checks readError() once after
// the whole read and reports it. Errors are DeviceErrors like the phone's:
// the operation, SQLite's code and its message (never a row's content).
class SQLiteFile
{
public:
    // immutable: opened read-only as a file that cannot change (no locks, no
    // journal or log recovery, nothing written beside it, so a read-only
    // folder is fine). Otherwise opened read-write without creating: the file
    // must exist. Errors: NotFound when it cannot be opened (missing, or a
    // folder that cannot be entered), PermissionDenied, InvalidReply for a
    // file that is no database, Failed otherwise.
    static DeviceResult<std::unique_ptr<SQLiteFile>> open(const QString &path, bool immutable);

    ~SQLiteFile();
    SQLiteFile(const SQLiteFile &) = delete;
    SQLiteFile &operator=(const SQLiteFile &) = delete;

    sqlite3 *db() const { return m_db; }
    bool hasReadError() const { return m_readError.has_value(); }
    const std::optional<DeviceError> &readError() const { return m_readError; }
    // Keeps the connection's last error under `operation`, unless one is kept.
    void markReadError(const QString &operation = QStringLiteral("sqlite3_step"));

    // True when a table (not a view) of that name exists. A failing query
    // sets the read-error flag and answers false.
    bool tableExists(const QString &table);

    // The column names of a table; empty for a missing table. A failing query
    // sets the read-error flag and returns what was gathered so far.
    QSet<QString> columnNames(const QString &table);

private:
    explicit SQLiteFile(sqlite3 *db)
        : m_db(db)
    {
    }

    sqlite3 *m_db;
    std::optional<DeviceError> m_readError;
};

} // namespace Qivo
