#pragma once

#include <QSet>
#include <QString>

#include <memory>

struct sqlite3;

namespace Qivo {

// One SQLite database on this computer. Users run their own statements on
// db() and call markReadError() when a prepare, bind or step fails; the flag
// is sticky, so a reader checks it once after the whole read and reports
// ReadError::failed.
class SQLiteFile
{
public:
    enum class ReadError { failed };

    // immutable: opened read-only as a file that cannot change (no locks, no
    // journal or log recovery, nothing written beside it, so a read-only
    // folder is fine). Otherwise opened read-write without creating: the file
    // must exist. Gives null when SQLite cannot open it.
    static std::unique_ptr<SQLiteFile> open(const QString &path, bool immutable);

    ~SQLiteFile();
    SQLiteFile(const SQLiteFile &) = delete;
    SQLiteFile &operator=(const SQLiteFile &) = delete;

    sqlite3 *db() const { return m_db; }
    bool hasReadError() const { return m_hasReadError; }
    void markReadError() { m_hasReadError = true; }

    // True when a table (not a view) of that name exists. A failing query
    // sets the read-error flag and answers false.
    bool tableExists(const QString &table);

    // The column names of a table; empty for a missing table. A failing query
    // sets the read-error flag and returns what was gathered so far.
    QSet<QString> columnNames(const QString &table);

private:
    explicit SQLiteFile(sqlite3 *db) : m_db(db) {}

    sqlite3 *m_db;
    bool m_hasReadError = false;
};

} // namespace Qivo
