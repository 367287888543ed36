// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSet>
#include <QString>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace Qivo::PhotoLibraryReader {

// Thrown inside the reader for any failed statement or a cancellation, and
// caught before a result leaves it.
struct ReadFailure
{
};

// One connection's statements. Every statement is prepared whole; the
// cancellation check runs before the prepare and before each step; a step
// ending other than done throws ReadFailure, as does a failed prepare. The
// statement is finalised on every path.
class Statements
{
public:
    Statements(sqlite3 *db, std::function<bool()> cancelled)
        : m_db(db)
        , m_cancelled(std::move(cancelled))
    {
    }

    // Runs `sql`, calling `row` with the statement for each row.
    void run(const QString &sql, const std::function<void(sqlite3_stmt *)> &row) const;

    bool tableExists(const QString &name) const;
    QSet<QString> tableColumns(const QString &table) const;
    QSet<qint64> readPrimaryKeys(const QString &sql) const;

private:
    void checkCancelled() const;

    sqlite3 *m_db;
    std::function<bool()> m_cancelled;
};

// A name written as a quoted SQL identifier: in double quotes, inner ones doubled.
QString quotedIdentifier(const QString &name);

// Column 0..n as text; an empty string for NULL.
QString columnText(sqlite3_stmt *statement, int column);
bool columnIsNull(sqlite3_stmt *statement, int column);

} // namespace Qivo::PhotoLibraryReader
